t = 0
with open("report.txt", "w", newline="") as f:
    for i in range(1, 200001):
        c = i * 7 % 1000
        f.write("%8d  %-20s%12.2f\r\n" % (i, "CUSTOMER " + str(c), i * 1.25))
        t = t + c
print("%.0f" % t)
