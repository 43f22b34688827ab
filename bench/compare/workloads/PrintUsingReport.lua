local f = io.open("report.txt", "wb")
local t = 0
for i = 1, 200000 do
  local c = i * 7 % 1000
  f:write(string.format("%8d  %-20s%12.2f\r\n", i, "CUSTOMER " .. c, i * 1.25))
  t = t + c
end
f:close()
print(string.format("%.0f", t))
