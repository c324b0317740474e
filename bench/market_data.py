"""Market data against pandas on 1,000,000 one-minute bars, measured side by side; last
from_pandas at 10^4 to 10^7 bars beside pandas' own copy of the same data, so that its
growth shows (it must stay linear).

Run: python3 bench/market_data.py
"""
import gc
import time

import numpy as np
import pandas as pd

import zelto_core as zc

N = 1_000_000
FROM_PANDAS_AIM = 3.0  # within this many times pandas' own copy of the same data
PRICES = ["open", "high", "low", "close", "volume"]


def make_frame(n=N, seed=7):
    """n one-minute bars of a geometric random walk from 100, which bench/scripts.py runs on
    too: its steps, N(0, 0.001) in the log, move a close near 100 by about 0.1, and its
    prices stay positive however long it runs (closes from 3.5 to 270 over 10^7 bars), the
    wicks being shares of the price."""
    rng = np.random.default_rng(seed)
    close = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.001, n)))
    open_ = np.concatenate([[100.0], close[:-1]])
    wick = np.abs(rng.normal(0.0, 0.0005, n))
    times = pd.date_range("2024-01-01", periods=n, freq="1min", tz="UTC")
    return pd.DataFrame({
        "open_time": times, "close_time": times + pd.Timedelta(minutes=1),
        "open": open_, "high": np.maximum(open_, close) * (1.0 + wick),
        "low": np.minimum(open_, close) * (1.0 - wick), "close": close, "volume": rng.uniform(1.0, 10.0, n),
    })


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def alternated(*fns, repeat=5):
    """The best time of each of `fns`, run in turn `repeat` times, so that a burst of load
    on a shared machine weighs on every side alike."""
    times = [float("inf")] * len(fns)
    for _ in range(repeat):
        for k, fn in enumerate(fns):
            times[k] = min(times[k], best(fn, 1))
    return times


def row(name, ours, theirs=None, theirs_name=""):
    line = f"{name:44} {ours * 1e3:9.1f} ms {ours / N * 1e9:7.1f} ns/bar"
    if theirs is not None:
        line += f"   {theirs_name:28} {theirs * 1e3:9.1f} ms   ratio {ours / theirs:5.2f}"
    print(line)


def pandas_copy(df):
    """pandas' own copy of what from_pandas reads: the float block and both time columns'
    int64 ticks. (pandas may hand out its block without copying; copy=True measures a
    real copy.)"""
    return df[PRICES].to_numpy(copy=True), df["open_time"].array.asi8.copy(), df["close_time"].array.asi8.copy()


def growth():
    """from_pandas at growing bar counts beside pandas' copy, each frame dropped before the
    next size is built."""
    print("bars        from_pandas ns/bar   pandas copy ns/bar   ratio")
    for n in (10**4, 10**5, 10**6, 10**7):
        df = make_frame(n)
        repeat = 5 if n <= 10**6 else 2
        ours, theirs = (t / n * 1e9 for t in alternated(lambda: zc.Ohlcv.from_pandas(df), lambda: pandas_copy(df),
                                                        repeat=repeat))
        print(f"{n:>10,}  {ours:18.1f}   {theirs:18.1f}   {ours / theirs:5.2f}x")
        del df
        gc.collect()


def main():
    df = make_frame()
    o = zc.Ohlcv.from_pandas(df, zc.Timeframe.Minutes(1))

    a, a_copy = alternated(lambda: zc.Ohlcv.from_pandas(df), lambda: pandas_copy(df))
    row("(a) Ohlcv.from_pandas(df), 7 columns", a, a_copy, "pandas copy of the same data")
    print(f"{'':44} aim: within {FROM_PANDAS_AIM:.0f}x")
    floats = df[PRICES]
    a2 = best(lambda: zc.Ohlcv.from_pandas(floats))
    a_block = best(lambda: df[PRICES].to_numpy(copy=True))
    row("    from_pandas, the 5 float columns", a2, a_block, "df[5 cols].to_numpy(copy=True)")
    a_view = best(lambda: df[PRICES].to_numpy())
    row("    (pandas df[5 cols].to_numpy(), no copy)", a_view)

    real_frame = pd.DataFrame
    try:
        pd.DataFrame = lambda d: d
        b_dict = best(o.to_pandas, repeat=3)
    finally:
        pd.DataFrame = real_frame
    pd.DataFrame = lambda d: d
    columns = o.to_pandas()
    pd.DataFrame = real_frame
    b_frame = best(lambda: pd.DataFrame(columns), repeat=3)
    row("(b) to_pandas: column dictionary", b_dict)
    row("    to_pandas: pandas.DataFrame(dict)", b_frame)

    indexed = df.set_index("open_time")
    agg = {"open": "first", "high": "max", "low": "min", "close": "last", "volume": "sum"}
    c = best(lambda: o.resample(zc.Timeframe.Hours(1), True))
    c_ref = best(lambda: indexed.resample("1h").agg(agg))
    row("(c) resample to 1h, aligned", c, c_ref, "pandas resample('1h').agg")
    c2 = best(lambda: o.resample(zc.Timeframe.Hours(1), False))
    row("    resample to 1h, by duration", c2, c_ref, "pandas resample('1h').agg")

    def walk():
        ctx = zc.Ctx(o)
        for _ in ctx:
            pass

    d = best(walk, repeat=3)
    row("(d) for bar in ctx", d)
    del df, o, floats, indexed, columns
    gc.collect()
    growth()


if __name__ == "__main__":
    main()
