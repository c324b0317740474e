"""The backtester on 1,000,000 bars made here (seeded random walk).

Run: python3 bench/backtest.py
"""
import time

import numpy as np

import zelto_core as zc

N = 1_000_000


def make_ohlcv(n=N, seed=11):
    rng = np.random.default_rng(seed)
    close = 100.0 + np.cumsum(rng.normal(0.0, 0.1, n))
    open_ = np.concatenate([[100.0], close[:-1]])
    frame = {"open": open_, "high": np.maximum(open_, close), "low": np.minimum(open_, close), "close": close,
             "volume": np.ones(n)}

    class Frame:
        pass

    f = Frame()
    f.__dict__.update(frame)
    return zc.Ohlcv.from_pandas(f)


def best(fn, repeat=3):
    out = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        out.append(time.perf_counter() - t)
    return min(out)


def main():
    ohlcv = make_ohlcv()
    signals = [None] * N
    for i in range(0, N, 10):
        signals[i] = zc.Signal.Long() if (i // 10) % 2 == 0 else zc.Signal.Short()

    def run_list():
        bt = zc.Backtest(zc.Ctx(ohlcv))
        bt.signal_list(signals)
        return bt

    a = best(run_list)
    print(f"(a) signal_list, a signal every 10th bar: {a * 1e3:8.1f} ms  {a / N * 1e9:6.1f} ns/bar"
          f"  ({N / a / 1e6:.1f} M bars/s; {len(run_list().closed_trades)} closed trades)")

    hold = zc.Signal.Hold()

    def python_loop():
        bt = zc.Backtest(zc.Ctx(ohlcv))
        for _ in bt:
            bt.signal(hold)

    class Small:
        def signal(self, s):
            pass

    def plain_loop():
        obj = Small()
        for _ in range(N):
            obj.signal(hold)

    b = best(python_loop)
    b_ref = best(plain_loop)
    print(f"(b) for _ in bt: bt.signal(...):           {b * 1e3:8.1f} ms  {b / N * 1e9:6.1f} ns/bar")
    print(f"    plain Python loop of no-op calls:       {b_ref * 1e3:8.1f} ms  {b_ref / N * 1e9:6.1f} ns/bar"
          f"   ratio {b / b_ref:.2f}")


if __name__ == "__main__":
    main()
