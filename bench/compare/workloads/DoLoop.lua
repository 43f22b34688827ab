local i, s = 0, 0
while i < 5000000 do i = i + 1 s = s + i / 2 end
print(string.format("%.0f", s))
