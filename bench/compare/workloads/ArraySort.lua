local a = {} local x = 12345
for i = 1, 3000 do x = (x * 1103 + 12345) % 65536 a[i] = x end
for i = 2, 3000 do
  local v = a[i] local j = i - 1
  while j > 0 and a[j] > v do a[j + 1] = a[j] j = j - 1 end
  a[j + 1] = v
end
print(string.format("%.0f", a[1] + a[1500] * 3 + a[3000] * 7))
