a = "The quick brown fox jumps over the lazy dog"
n = l = 0
for i in range(1, 300001):
    j = i % 40 + 1
    if a[j - 1:j + 2] == "fox":
        n += 1
    b = a[j - 1:j + 4].upper() + str(j)
    l += len(b) + a.find("lazy") + 1
print("%.0f" % (n * 10000000 + l))
