a = [0] * 3001
x = 12345
for i in range(1, 3001):
    x = (x * 1103 + 12345) % 65536
    a[i] = x
for i in range(2, 3001):
    v = a[i]
    j = i - 1
    while j > 0 and a[j] > v:
        a[j + 1] = a[j]
        j -= 1
    a[j + 1] = v
print("%.0f" % (a[1] + a[1500] * 3 + a[3000] * 7))
