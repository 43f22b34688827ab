x = 12345
b = []
for i in range(1000000):
    x = (x * 69069 + 12345) % 4294967296
    b.append((x >> 8) % 1000000)
idx = sorted(range(1000000), key=b.__getitem__)
print("%.0f" % (b[idx[0]] + b[idx[499999]] * 3 + b[idx[999999]] * 7))
