local longest, total = 0, 0
for n = 1, 30000 do
  local x, c = n, 0
  while x ~= 1 do
    if x % 2 == 0 then
      x = x // 2
    else
      x = 3 * x + 1
    end
    c = c + 1
  end
  if c > longest then
    longest = c
  else
    total = total + c
  end
end
print(string.format("%.0f", longest * 10000000 + total))
