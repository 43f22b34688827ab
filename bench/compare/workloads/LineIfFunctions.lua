local function cost(q, r)
  q = q * 3 + r
  if q > 2000 then q = q - r else q = q + r * 2 end
  return q % 97
end
local t = 0
for i = 1, 1000000 do t = t + cost(i % 1000, 7) end
print(string.format("%.0f", t))
