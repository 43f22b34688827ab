local a = "The quick brown fox jumps over the lazy dog"
local n, l = 0, 0
for i = 1, 300000 do
  local j = i % 40 + 1
  if string.sub(a, j, j + 2) == "fox" then n = n + 1 end
  local b = string.upper(string.sub(a, j, j + 4)) .. tostring(j)
  l = l + #b + string.find(a, "lazy", 1, true)
end
print(string.format("%.0f", n * 10000000 + l))
