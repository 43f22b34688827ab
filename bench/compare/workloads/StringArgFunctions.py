def weigh(k, q):
    q = q % 100 + len(k)
    if k[0:1] == "B":
        q = q * 2
    else:
        q = q + 3
    return q
t = 0
for i in range(1, 500001):
    t = t + weigh("BOLT", i) + weigh("WASHER", i + 1)
print("%.0f" % t)
