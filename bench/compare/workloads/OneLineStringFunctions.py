def f(a, n, w):
    return a + str(n).rjust(w)
t = 0
for i in range(1, 1000001):
    x = f("ITEM", i % 1000, 6)
    t = t + x.find("7") + 1
print("%.0f" % t)
