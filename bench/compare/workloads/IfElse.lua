local a, b, c, d = 0, 0, 0, 0
for i = 1, 3000000 do
  if i % 3 == 0 then a = a + 1 else b = b + 2 end
  if i > 1000 and i < 2000000 then c = c + 1 end
  if a > b or c == 5 then d = d + 1 else d = d - 1 end
end
print(string.format("%.0f", a + b * 3 + c * 7 + d * 11))
