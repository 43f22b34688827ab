cust = {}
for c in range(1, 10001):
    cust["%6d" % c] = ["CUSTOMER " + str(c), 0]
for i in range(1, 100001):
    k = i * 7919 % 10000 + 1
    rec = cust["%6d" % k]
    rec[1] = rec[1] + i % 97
t = 0
for key in sorted(cust):
    t = t + cust[key][1] * (int(key) % 100)
print("%.0f" % t)
