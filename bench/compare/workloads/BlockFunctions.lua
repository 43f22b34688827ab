local function price(qty, unit)
  if qty >= 100 then
    unit = unit - 1
    if qty >= 200 then unit = unit - 1 end
  else
    unit = unit + 1
  end
  return qty * unit
end
local t = 0
for i = 1, 1000000 do t = t + price(i % 250, 4) end
print(string.format("%.0f", t))
