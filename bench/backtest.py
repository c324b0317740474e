"""The backtester on 1,000,000 bars of bench/market_data.py's seeded random walk, whose
prices stay positive however long it runs: a signal run beside its aim, the Python-driven
loop beside a plain Python loop of no-op method calls, and the signal run at 10^4 to 10^7
bars so that its growth shows (it must stay linear), a pyramid that never closes, whose
cost grows with bars times open trades, and runs on an instrument with a minimum quantity
beside Sym().

Run: python3 bench/backtest.py
"""
import gc

import zelto_core as zc
from market_data import alternated, best, make_frame

N = 1_000_000
SIGNAL_LIST_AIM_NS = 45.0  # per bar, a signal every 10th bar
LOOP_AIM, LOOP_LIMIT = 1.8, 2.0  # the Python-driven loop over the no-op method loop


def make_ohlcv(n=N):
    """n one-minute bars of bench/market_data.py's geometric random walk from 100, whose
    prices stay positive however long it runs."""
    return zc.Ohlcv.from_pandas(make_frame(n), zc.Timeframe.from_str("1m"))


def every_tenth(n):
    """A Long or Short signal on every 10th bar, alternating, None elsewhere."""
    signals = [None] * n
    for i in range(0, n, 10):
        signals[i] = zc.Signal.Long() if (i // 10) % 2 == 0 else zc.Signal.Short()
    return signals


def signal_run(ohlcv, signals):
    bt = zc.Backtest(zc.Ctx(ohlcv))
    bt.signal_list(signals)
    return bt


def growth():
    """ns per bar of the signal run at growing bar counts, each on its own bars, dropped
    before the next size is built."""
    print("bars        signal_list ns/bar")
    for n in (10**4, 10**5, 10**6, 10**7):
        ohlcv, signals = make_ohlcv(n), every_tenth(n)
        repeat = 5 if n <= 10**6 else 2
        t = best(lambda: signal_run(ohlcv, signals), repeat)
        print(f"{n:>10,}  {t / n * 1e9:18.1f}")
        del ohlcv, signals
        gc.collect()


def pyramid(n=20_000):
    """Size(0.1) on every bar, never closed, beside as many alternating Long and Short
    signals, which hold one trade at a time: every bar marks each open trade and every
    order passes over them, so the pyramid costs bars x open trades."""
    ohlcv = make_ohlcv(n)
    grow = [zc.Signal.Size(0.1)] * n
    flip = [zc.Signal.Long() if i % 2 == 0 else zc.Signal.Short() for i in range(n)]
    p = best(lambda: signal_run(ohlcv, grow), 3)
    f = best(lambda: signal_run(ohlcv, flip), 3)
    print(f"(c) {n:,} bars of Size(0.1), never closed: {p * 1e3:8.1f} ms  {p / n * 1e9:9.1f} ns/bar"
          f"  ({len(signal_run(ohlcv, grow).open_trades):,} trades open at the end)")
    print(f"    {n:,} bars of Long/Short, one trade open: {f * 1e3:6.1f} ms  {f / n * 1e9:9.1f} ns/bar")


def on_the_grid(n=200_000):
    """On an instrument with a minimum quantity, whose walk counts steps of the grid: the
    signal run of (a), and pyramids of 100 sizes off the grid, each closed by a partial sale
    and a CloseAll, beside the same on Sym()."""
    ohlcv = make_ohlcv(n)
    flips = every_tenth(n)
    pyramids = []
    for i in range(n):
        j = i % 102
        pyramids.append(zc.Signal.Size(0.001 + (i % 97) * 0.001013) if j < 100 else
                        zc.Signal.Size(-0.0123456) if j == 100 else zc.Signal.CloseAll())
    for name, signals in (("a signal every 10th bar", flips), ("pyramids of 100, a sale, CloseAll", pyramids)):
        times = []
        for sym in (zc.Sym(), zc.Sym.ETH_USD()):
            times.append(best(lambda: zc.Backtest(zc.Ctx(ohlcv, sym), 1e7).signal_list(signals), 3))
        print(f"(d) {n:,} bars, {name}: Sym() {times[0] * 1e3:7.1f} ms, ETH_USD {times[1] * 1e3:7.1f} ms")


def main():
    ohlcv = make_ohlcv()
    signals = every_tenth(N)
    a = best(lambda: signal_run(ohlcv, signals), 3)
    print(f"(a) signal_list, a signal every 10th bar: {a * 1e3:8.1f} ms  {a / N * 1e9:6.1f} ns/bar"
          f"  ({N / a / 1e6:.1f} M bars/s; {len(signal_run(ohlcv, signals).closed_trades)} closed trades)"
          f"   aim: under {SIGNAL_LIST_AIM_NS:.0f} ns/bar")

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

    b, b_ref = alternated(python_loop, plain_loop)
    print(f"(b) for _ in bt: bt.signal(...):           {b * 1e3:8.1f} ms  {b / N * 1e9:6.1f} ns/bar")
    print(f"    plain Python loop of no-op calls:       {b_ref * 1e3:8.1f} ms  {b_ref / N * 1e9:6.1f} ns/bar"
          f"   ratio {b / b_ref:.2f} (aim {LOOP_AIM}, within {LOOP_LIMIT})")
    del ohlcv, signals
    gc.collect()
    pyramid()
    on_the_grid()
    growth()


if __name__ == "__main__":
    main()
