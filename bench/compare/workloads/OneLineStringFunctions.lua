local function f(a, n, w) return a .. string.rep(" ", w - #tostring(n)) .. tostring(n) end
local t = 0
for i = 1, 1000000 do
  local x = f("ITEM", i % 1000, 6)
  t = t + (string.find(x, "7", 1, true) or 0)
end
print(string.format("%.0f", t))
