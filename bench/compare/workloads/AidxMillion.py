x = 12345
b = []
for i in range(1000000):
    x = (x * 1103515245 + 12345) % 4294967296
    b.append((x >> 8) % 1000000)
idx = sorted(range(1000000), key=b.__getitem__)
