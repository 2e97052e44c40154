# Recursive Fibonacci of 35, as fib.qzs, for comparison with CPython.
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

print(fib(35))
