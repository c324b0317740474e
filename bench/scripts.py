"""collect() of the custom RSI script on 1,000,000 bars beside the RSI of TA-Lib over the
same closes, and the collect's peak memory against the bytes its series must hold.

Run: python3 bench/scripts.py   (TA-Lib: pip install ".[bench]")
"""
import gc
import os
import subprocess
import sys

import _lib
import zelto_core as zc
from market_data import best, make_frame

N = 1_000_000
LENGTH = 20
# What one step appends: nine float and four optional-integer built-in series, the
# script's four float series (source, oscillator, gains, losses).
SERIES_BYTES_PER_BAR = 9 * 8 + 4 * 16 + 4 * 8


def make_ohlcv(n=N):
    frame = make_frame(n)
    return zc.Ohlcv.from_pandas(frame, zc.Timeframe.from_str("1m")), frame["close"].to_numpy()


def rss_bytes(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(field + " not found")


def collect_rsi(ohlcv):
    return _lib.Incr_fn_main_28862f(zc.Ctx(ohlcv), LENGTH).collect()


def peak_collect_bytes(ohlcv):
    """The resident high-water mark reached by one collect (state, columns, result list)."""
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the high-water mark to the current resident size
    before = rss_bytes("VmRSS")
    obj = _lib.Incr_fn_main_28862f(zc.Ctx(ohlcv), LENGTH)
    result = obj.collect()
    peak = rss_bytes("VmHWM") - before
    del obj, result
    return peak


def measure_memory():
    """Runs in a fresh process whose allocator maps every large block anew and returns it
    on release, so that resident memory shows what is live rather than what is reused."""
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="131072", MALLOC_TRIM_THRESHOLD_="131072")
    out = subprocess.run([sys.executable, __file__, "--memory"], env=env, capture_output=True, text=True, check=True)
    return int(out.stdout)


def main():
    ohlcv, close = make_ohlcv()
    result = collect_rsi(ohlcv)["locals"]["customRSI"]
    assert len(result) == N
    ours = best(lambda: collect_rsi(ohlcv))
    print(f"custom RSI collect() to Python lists        {ours * 1e3:8.1f} ms {ours / N * 1e9:7.1f} ns/bar")
    try:
        import talib
    except ImportError:
        print("TA-Lib not installed: pip install '.[bench]'")
    else:
        raw = best(lambda: talib.RSI(close, timeperiod=LENGTH))
        listed = best(lambda: talib.RSI(close, timeperiod=LENGTH).tolist())
        print(f"TA-Lib RSI (numpy array)                   {raw * 1e3:8.1f} ms {raw / N * 1e9:7.1f} ns/bar"
              f"   ours / theirs {ours / raw:5.1f}x")
        print(f"TA-Lib RSI, result to a Python list        {listed * 1e3:8.1f} ms {listed / N * 1e9:7.1f} ns/bar"
              f"   ours / theirs {ours / listed:5.1f}x")
    series = SERIES_BYTES_PER_BAR * N
    peak = measure_memory()
    print(f"peak memory of collect()                   {peak / 2**20:8.1f} MiB"
          f"   series {series / 2**20:.1f} MiB   ratio {peak / series:4.2f}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--memory"]:
        print(peak_collect_bytes(make_ohlcv()[0]))
    else:
        main()
