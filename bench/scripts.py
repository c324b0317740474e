"""collect() of the custom RSI script on 1,000,000 bars beside the RSI of TA-Lib over the
same closes (the two measured in turn), and the collect's peak memory against the bytes
its series must hold; then collect() of the library-function classes at their typical
parameters beside the custom RSI's, with the cost per term of the CCI's mean deviation and
per weight of the kernels; and collect() of the other indicator scripts at their default
inputs beside the custom RSI, each against its aim: 3 × the RSI's ns per bar, plus 25 ns
per exported variable beyond the first, plus 3 ns per term of a window loop that the step
walks (for the kernel estimates, per weighted term); then the classifier strategy's
collect at its defaults on 3,000 and 20,000 bars, its cost per distance of the neighbour
search beside numpy's log per value, and its peak memory; last the custom RSI's collect at
10^4 to 10^7 bars so that its growth shows (it must stay linear).

Run: python3 bench/scripts.py   (TA-Lib: pip install TA-Lib)
     python3 bench/scripts.py --classifier   (the classifier alone)
"""
import gc
import os
import subprocess
import sys

import _lib
import zelto_core as zc
from market_data import alternated, best, make_frame

N = 1_000_000
LENGTH = 20
# What one step appends: the one built-in series the script reads (hl2, which its
# averages read directly) and its own two float series (gains, losses).
SERIES_BYTES_PER_BAR = 8 + 2 * 8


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


# class -> (what it is, exported variables, window terms or kernel weights per step at the
# defaults, the inputs that double the window, or None)
SCRIPTS = {
    "Incr_fn_main_de9278": ("midline band", 12, 50, (100,)),  # deviation and extremes over L = 50
    "Incr_fn_main_380c5a": ("ATR trend", 2, 0, None),
    "Incr_fn_main_b6bc0f": ("trend-cycle oscillator", 2, 55, (110,)),  # correlation over N = 55
    "Incr_fn_main_bd878b": ("RSI supertrend", 4, 0, None),
    "Incr_fn_main_be8a4a": ("moving-average distance", 7, 0, None),
    "Incr_fn_main_87d9fe": ("three-wave oscillator", 25, 12, None),  # gaussian estimates of 8 and 4 weights
    # three kernel estimates of startAtBar + 2 = 27 weighted terms each
    "Incr_fn_main_c18f98": ("kernel-regression envelope", 11, 3 * 27, (8, 8.0, 52)),
}


def compare_scripts(ohlcv, rsi_ns):
    for name, (what, exports, terms, doubled) in SCRIPTS.items():
        cls = getattr(_lib, name)
        t = best(lambda: cls(zc.Ctx(ohlcv)).collect())
        ns = t / N * 1e9
        aim = 3 * rsi_ns + 25 * (exports - 1) + 3 * terms
        print(f"{what + ' collect()':43} {t * 1e3:8.1f} ms {ns:7.1f} ns/bar   aim {aim:6.1f} ns/bar"
              f"   x RSI {ns / rsi_ns:4.1f}")
        if doubled:
            t2 = best(lambda: cls(zc.Ctx(ohlcv), *doubled).collect())
            print(f"{f'  window {2 * terms}':43} {t2 * 1e3:8.1f} ms {t2 / N * 1e9:7.1f} ns/bar"
                  f"   {(t2 - t) / terms / N * 1e9:.2f} ns per term")


def peak_collect_bytes(collect):
    """The resident high-water mark reached by one `collect()` (state, columns, result lists)."""
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the high-water mark to the current resident size
    before = rss_bytes("VmRSS")
    result = collect()
    peak = rss_bytes("VmHWM") - before
    del result
    return peak


def measure_memory(*what):
    """Runs in a fresh process whose allocator maps every large block anew and returns it
    on release, so that resident memory shows what is live rather than what is reused.
    Nothing: the custom RSI on N bars; "classifier", n: the classifier on n bars."""
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="131072", MALLOC_TRIM_THRESHOLD_="131072")
    out = subprocess.run([sys.executable, __file__, "--memory", *map(str, what)], env=env, capture_output=True,
                         text=True, check=True)
    return int(out.stdout)


CLASSIFIER_WINDOW, CLASSIFIER_FEATURES = 2000, 5  # the defaults of W and F
CLASSIFIER_BARS = (3_000, 20_000)


def collect_classifier(ohlcv, *inputs):
    return _lib.Incr_fn_main_49a414(zc.Ctx(ohlcv), *inputs).collect()


def distance_evaluations(n, window=CLASSIFIER_WINDOW):
    """The distances the neighbour search evaluates over n bars: each bar from
    last_bar_index - W on scans min(W, bars so far) history entries."""
    return sum(min(window, b + 1) for b in range(max(n - 1 - window, 0), n))


def classifier():
    """collect() of the classifier at its defaults beside numpy's log over as many values as
    the search takes logarithms; the search alone is the run less a run without it (W < 0)."""
    import numpy as np

    rng = np.random.default_rng(5)
    runs = {}
    print("classifier collect(), defaults (K 8, W 2000, F 5)")
    for n in CLASSIFIER_BARS:
        ohlcv = make_ohlcv(n)[0]
        evaluations = distance_evaluations(n)
        logs = evaluations * CLASSIFIER_FEATURES
        t = best(lambda: collect_classifier(ohlcv))
        rest = best(lambda: collect_classifier(ohlcv, None, None, -1))
        values = 1.0 + rng.random(logs)  # in [1, 2), as 1 + |d| of two features in 0..1
        out = np.empty_like(values)
        t_log = best(lambda: np.log(values))
        t_log_into = best(lambda: np.log(values, out=out))
        runs[n] = (t, t - rest, evaluations)
        per_log, np_log = t / logs * 1e9, t_log / logs * 1e9
        print(f"  {n:>6,} bars  {t * 1e3:7.1f} ms   {evaluations:>9,} distances {t / evaluations * 1e9:6.2f} ns each"
              f"   {per_log:5.2f} ns per logarithm   np.log {np_log:5.2f} ns per value"
              f" ({t_log_into / logs * 1e9:4.2f} into a given array)   x np.log {per_log / np_log:4.2f}"
              f" (aim: within 3)")
        print(f"  {'':>6}        search {(t - rest) * 1e3:6.1f} ms, {(t - rest) / logs * 1e9:5.2f} ns per logarithm;"
              f" the rest of the step {rest * 1e3:5.1f} ms, {rest / n * 1e9:4.0f} ns per bar")
        del ohlcv, values, out
    (t_short, s_short, e_short), (t_long, s_long, e_long) = (runs[n] for n in CLASSIFIER_BARS)
    print(f"  20,000 / 3,000 bars: collect {t_long / t_short:4.2f}x (aim: at most 1.5)   search {s_long / s_short:4.2f}x"
          f"   distances {e_long / e_short:4.2f}x")
    for n in CLASSIFIER_BARS + (200_000,):
        peak = measure_memory("classifier", n)
        print(f"  peak memory of collect() on {n:>7,} bars {peak / 2**20:7.1f} MiB {peak / n:7.0f} B/bar")


def collect_function(ohlcv, name, *args):
    return getattr(_lib, name)(zc.Ctx(ohlcv)).collect(*args)


def trade_flags(n):
    """Trade flags of a long or a short entry every 50 bars, each closed 25 bars later, and
    an early flip on every other short exit."""
    return ([i % 100 == 0 for i in range(n)], [i % 100 == 25 for i in range(n)], [i % 100 == 50 for i in range(n)],
            [i % 100 == 75 for i in range(n)], [i % 200 == 75 for i in range(n)])


def kernel_cases(close, start):
    return [
        (f"rationalQuadratic (8, 8.0, {start})", "Incr_fn_rationalQuadratic_f01809", (close, 8, 8.0, start)),
        (f"gaussian (8, {start})", "Incr_fn_gaussian_07db55", (close, 8, start)),
        (f"periodic (8, 100, {start})", "Incr_fn_periodic_7c4bfe", (close, 8, 100, start)),
        (f"locallyPeriodic (8, 100, {start})", "Incr_fn_locallyPeriodic_931244", (close, 8, 100, start)),
    ]


def library_functions(ohlcv, rsi):
    """collect() of each library-function class at its typical parameters, per bar and
    against the custom RSI's collect (`rsi`, seconds) measured in the same run."""
    high, low, close, open_ = ohlcv.high, ohlcv.low, ohlcv.close, ohlcv.open
    cases = kernel_cases(close, 25) + [
        ("n_rsi (14, 1)", "Incr_fn_n_rsi_b5dcbe", (close, 14, 1)),
        ("n_cci (20, 1)", "Incr_fn_n_cci_157dda", (close, 20, 1)),
        ("n_wt (10, 11)", "Incr_fn_n_wt_6fbc51", (close, 10, 11)),
        ("n_adx (20)", "Incr_fn_n_adx_73d444", (high, low, close, 20)),
        ("regime_filter (ohlc4, -0.1, on)", "Incr_fn_regime_filter_b1bca6", (None, -0.1, True)),
        ("filter_adx (close, 14, 20, on)", "Incr_fn_filter_adx_bd2ede", (close, 14, 20, True)),
        ("filter_volatility (1, 10, on)", "Incr_fn_filter_volatility_269144", (1, 10, True)),
        ("backtest (trade statistics)", "Incr_fn_backtest_0e02ff",
         (high, low, open_, *trade_flags(len(close)), 0, 1, close, False)),
    ]
    for label, name, args in cases:
        assert len(collect_function(ohlcv, name, *args)) == N
        t = best(lambda: collect_function(ohlcv, name, *args))
        print(f"{label + ' collect()':42} {t * 1e3:8.1f} ms {t / N * 1e9:7.1f} ns/bar   / custom RSI {t / rsi:4.2f}x")
    # The mean deviation adds one term per unit of n1 beyond the fixed cost of a bar.
    short, long = 20, 200
    t_short = best(lambda: collect_function(ohlcv, "Incr_fn_n_cci_157dda", close, short, 1))
    t_long = best(lambda: collect_function(ohlcv, "Incr_fn_n_cci_157dda", close, long, 1))
    per_term = (t_long - t_short) / (long - short) / N
    print(f"{f'n_cci ({long}, 1) collect()':42} {t_long * 1e3:8.1f} ms {t_long / N * 1e9:7.1f} ns/bar"
          f"   {per_term * 1e9:.2f} ns per term")
    # A kernel window of startAtBar + 2 terms against a window of one.
    for (_, name, args), (label, _, one_term) in zip(kernel_cases(close, 25), kernel_cases(close, -1)):
        t = best(lambda: collect_function(ohlcv, name, *args))
        t_one = best(lambda: collect_function(ohlcv, name, *one_term))
        per_weight = (t - t_one) / 26 / N
        print(f"{label + ' collect()':42} {t_one * 1e3:8.1f} ms {t_one / N * 1e9:7.1f} ns/bar"
              f"   {per_weight * 1e9:.2f} ns per weight at startAtBar 25")


def growth():
    """ns per bar of collect() and of TA-Lib's RSI at growing bar counts, each on its own
    bars, dropped before the next size is built."""
    try:
        import talib
    except ImportError:
        talib = None
    print("bars        collect() ns/bar   TA-Lib RSI ns/bar   ratio")
    for n in (10**4, 10**5, 10**6, 10**7):
        ohlcv, close = make_ohlcv(n)
        repeat = 5 if n <= 10**6 else 2
        if talib is None:
            ours = best(lambda: collect_rsi(ohlcv), repeat) / n * 1e9
            line = f"{n:>10,}  {ours:16.1f}"
        else:
            ours, theirs = (t / n * 1e9 for t in alternated(lambda: collect_rsi(ohlcv),
                                                            lambda: talib.RSI(close, timeperiod=LENGTH),
                                                            repeat=repeat))
            line = f"{n:>10,}  {ours:16.1f}   {theirs:17.1f}   {ours / theirs:5.1f}x"
        print(line)
        del ohlcv, close
        gc.collect()


def main():
    ohlcv, close = make_ohlcv()
    result = collect_rsi(ohlcv)["locals"]["customRSI"]
    assert len(result) == N
    try:
        import talib
    except ImportError:
        talib = None
        ours = best(lambda: collect_rsi(ohlcv), 10)
    else:
        ours, raw, listed = alternated(lambda: collect_rsi(ohlcv), lambda: talib.RSI(close, timeperiod=LENGTH),
                                       lambda: talib.RSI(close, timeperiod=LENGTH).tolist(), repeat=10)
    print(f"custom RSI collect() to Python lists        {ours * 1e3:8.1f} ms {ours / N * 1e9:7.1f} ns/bar")
    if talib is None:
        print("TA-Lib not installed: pip install TA-Lib")
    else:
        print(f"TA-Lib RSI (numpy array)                   {raw * 1e3:8.1f} ms {raw / N * 1e9:7.1f} ns/bar"
              f"   ours / theirs {ours / raw:5.1f}x (aim: within 15x)")
        print(f"TA-Lib RSI, result to a Python list        {listed * 1e3:8.1f} ms {listed / N * 1e9:7.1f} ns/bar"
              f"   ours / theirs {ours / listed:5.1f}x")
    library_functions(ohlcv, ours)
    compare_scripts(ohlcv, ours / N * 1e9)
    classifier()
    series = SERIES_BYTES_PER_BAR * N
    peak = measure_memory()
    print(f"peak memory of collect()                   {peak / 2**20:8.1f} MiB {peak / N:7.1f} B/bar"
          f"   series {series / 2**20:.1f} MiB   ratio {peak / series:4.2f} (aim: under 100 B/bar)")
    del ohlcv, close, result
    gc.collect()
    growth()


def memory_of(what):
    if not what:
        ohlcv = make_ohlcv()[0]
        return peak_collect_bytes(lambda: collect_rsi(ohlcv))
    ohlcv = make_ohlcv(int(what[1]))[0]
    return peak_collect_bytes(lambda: collect_classifier(ohlcv))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--memory"]:
        print(memory_of(sys.argv[2:]))
    elif sys.argv[1:] == ["--classifier"]:
        classifier()
    else:
        main()
