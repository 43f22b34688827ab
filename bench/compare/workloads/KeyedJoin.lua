local cust = {}
for c = 1, 10000 do
  cust[string.format("%6d", c)] = { name = "CUSTOMER " .. c, total = 0 }
end
for i = 1, 100000 do
  local k = i * 7919 % 10000 + 1
  local rec = cust[string.format("%6d", k)]
  rec.total = rec.total + i % 97
end
local keys = {}
for key in pairs(cust) do keys[#keys + 1] = key end
table.sort(keys)
local t = 0
for _, key in ipairs(keys) do
  t = t + cust[key].total * (tonumber(key) % 100)
end
print(string.format("%.0f", t))
