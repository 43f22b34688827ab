def cost(q, r):
    q = q * 3 + r
    if q > 2000:
        q = q - r
    else:
        q = q + r * 2
    return q % 97
t = 0
for i in range(1, 1000001):
    t = t + cost(i % 1000, 7)
print("%.0f" % t)
