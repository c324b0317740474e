"""Nanoseconds per call of the binding layer beside CPython built-ins of the same shape.

Run: python3 bench/calls.py
"""
import timeit

import zelto_core as zc


def ns_per_call(stmt, setup_globals, number=2_000_000, repeat=7):
    timer = timeit.Timer(stmt, globals=setup_globals)
    return min(timer.repeat(repeat=repeat, number=number)) / number * 1e9


def main():
    bar = zc.OhlcvBar(open=1.0, high=2.0)
    other = zc.OhlcvBar(open=0.5, high=3.0)
    c = 1 + 2j
    env = dict(bar=bar, other=other, c=c, zc=zc, divmod=divmod, complex=complex)
    rows = [
        ("getter", "bar.open", "c.real"),
        ("function, 2 args", "zc.OhlcvBar(None, None)", "divmod(7, 2)"),
        ("method, 1 arg", "bar.merge(other)", "c.__add__(c)"),
        ("static constructor", 'zc.Timeframe.from_str("15m")', 'complex("1+2j")'),
    ]
    print(f"{'call':28} {'ours':>22} {'built-in':>26} {'ratio':>6}")
    for name, ours, builtin in rows:
        a = ns_per_call(ours, env)
        b = ns_per_call(builtin, env)
        print(f"{name:28} {ours:>14} {a:6.1f} ns {builtin:>16} {b:6.1f} ns {a / b:6.2f}")


if __name__ == "__main__":
    main()
