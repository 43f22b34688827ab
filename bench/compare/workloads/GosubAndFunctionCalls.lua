local z = 0
local function sub() z = z + 1 end
local function fna(x) return x + 1 end
for i = 1, 1000000 do sub() local y = fna(i) end
