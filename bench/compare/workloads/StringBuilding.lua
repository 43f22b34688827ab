local b = "" local a
for i = 1, 1000000 do a = "ab" .. "cd" .. b b = string.sub(a, 2, 4) end
print(b)
