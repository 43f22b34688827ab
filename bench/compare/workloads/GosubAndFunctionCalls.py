z = 0
def sub():
    global z
    z += 1
def fna(x):
    return x + 1
for i in range(1, 1000001):
    sub()
    y = fna(i)
print("%.0f" % (z + y))
