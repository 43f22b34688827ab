longest = total = 0
for n in range(1, 30001):
    x = n
    c = 0
    while x != 1:
        if x % 2 == 0:
            x = x // 2
        else:
            x = 3 * x + 1
        c = c + 1
    if c > longest:
        longest = c
    else:
        total = total + c
print("%.0f" % (longest * 10000000 + total))
