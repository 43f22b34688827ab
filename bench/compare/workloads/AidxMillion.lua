local b = {} local x = 12345
for i = 1, 1000000 do x = (x * 69069 + 12345) % 4294967296 b[i] = (x // 256) % 1000000 end
local idx = {} for i = 1, 1000000 do idx[i] = i end
table.sort(idx, function(p, q) if b[p] ~= b[q] then return b[p] < b[q] end return p < q end)
print(string.format("%.0f", b[idx[1]] + b[idx[500000]] * 3 + b[idx[1000000]] * 7))
