local z, y = 0, 0
local function sub() z = z + 1 end
local function fna(x) return x + 1 end
for i = 1, 1000000 do sub() y = fna(i) end
print(string.format("%.0f", z + y))
