local m = {}
for i = 1, 1000 do local r = {} m[i] = r for j = 1, 1000 do r[j] = i + j end end
print(string.format("%.0f", m[500][700] + m[1000][1000]))
