local function scale(v, k) v = v * k + 1 k = v / 4 return k - v / 8 end
local function clamp(v, m) if v > m then v = m end return v * 2 end
local s = 0
for i = 1, 500000 do s = s + scale(i, 3) - clamp(i / 7, 1000) end
print(string.format("%d", math.floor(s)))
