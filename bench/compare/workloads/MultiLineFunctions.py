def scale(v, k):
    v = v * k + 1
    k = v / 4
    return k - v / 8
def clamp(v, m):
    if v > m:
        v = m
    return v * 2
s = 0
for i in range(1, 500001):
    s = s + scale(i, 3) - clamp(i / 7, 1000)
import math
print(math.floor(s))
