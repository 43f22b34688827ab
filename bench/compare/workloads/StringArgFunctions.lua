local function weigh(k, q)
  q = q % 100 + #k
  if k:sub(1, 1) == "B" then q = q * 2 else q = q + 3 end
  return q
end
local t = 0
for i = 1, 500000 do t = t + weigh("BOLT", i) + weigh("WASHER", i + 1) end
print(string.format("%.0f", t))
