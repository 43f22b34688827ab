def price(qty, unit):
    if qty >= 100:
        unit = unit - 1
        if qty >= 200:
            unit = unit - 1
    else:
        unit = unit + 1
    return qty * unit
t = 0
for i in range(1, 1000001):
    t = t + price(i % 250, 4)
print("%.0f" % t)
