m = [[0] * 1001 for _ in range(1001)]
for i in range(1, 1001):
    r = m[i]
    for j in range(1, 1001):
        r[j] = i + j
print("%.0f" % (m[500][700] + m[1000][1000]))
