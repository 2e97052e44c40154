# The same 20 million array steps as loop.qzs, for comparison with CPython.
def run():
    a = [0] * 1000
    total = 0
    for j in range(1, 20001):
        for i in range(1000):
            a[i] = a[i] + i + j
            total += a[i]
    print(total)

run()
