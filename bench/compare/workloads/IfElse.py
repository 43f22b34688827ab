a = b = c = d = 0
for i in range(1, 3000001):
    if i % 3 == 0:
        a += 1
    else:
        b += 2
    if i > 1000 and i < 2000000:
        c += 1
    if a > b or c == 5:
        d += 1
    else:
        d -= 1
print("%.0f" % (a + b * 3 + c * 7 + d * 11))
