import struct
rec = struct.Struct('<12s10s6si')
with open('records.dat', 'wb') as f:
    for i in range(1, 200001):
        name = ('NAME' + str(i % 1000)).encode().ljust(12)
        f.write(rec.pack(name, ('%10.2f' % (i * 1.5)).encode(), i.to_bytes(6, 'big'), i % 7))
t = 0
with open('records.dat', 'rb') as f:
    for i in range(1, 200001):
        name, a, b, c = rec.unpack(f.read(32))
        t += float(a) + int.from_bytes(b, 'big') + c
print("%.0f" % t)
