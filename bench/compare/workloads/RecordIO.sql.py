import os, sqlite3
if os.path.exists('records.db'):
    os.remove('records.db')
db = sqlite3.connect('records.db')
db.execute('CREATE TABLE r (name TEXT, a REAL, b INTEGER, c INTEGER)')
with db:
    db.executemany('INSERT INTO r VALUES (?, ?, ?, ?)',
                   (('NAME' + str(i % 1000), i * 1.5, i, i % 7) for i in range(1, 200001)))
t = 0
for name, a, b, c in db.execute('SELECT name, a, b, c FROM r'):
    t += a + b + c
db.close()
print("%.0f" % t)
