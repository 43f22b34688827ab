b = ""
for i in range(1000000):
    a = "ab" + "cd" + b
    b = a[1:4]
print(b)
