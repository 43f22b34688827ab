primes = composites = 0
for n in range(2, 60001):
    d = 2
    p = 1
    while d * d <= n:
        if n % d == 0:
            p = 0
            break
        else:
            d = d + 1
    if p == 1:
        primes = primes + 1
    else:
        composites = composites + 1
print("%.0f" % (primes * 100000 + composites))
