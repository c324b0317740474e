"""A parameter sweep over several series, run in a process pool and again in one process.

The grid: the custom RSI `Incr_fn_main_28862f` at every length from 5 to 50, and a signal
threshold from 0 to 20: long when the RSI (which runs from -50 to 50) crosses above
+threshold, flat when it crosses below -threshold. Each parameter set is backtested on
three hourly series.

Nothing of the library crosses a process boundary: none of its objects pickles, and
cursors, backtests and script objects belong to the thread that made them. A task carries
plain data (an instrument's fields from `Sym.to_dict()`, the price columns of a data
frame, an RSI length and a list of thresholds) and returns plain results (floats and
ints); each worker builds its own `Ohlcv`, `Ctx`, script object and `Backtest`. One task
serves one series at one length: its bars are built and its RSI computed once, then one
backtest runs per threshold.

The ranking it prints first is in-sample: each parameter set is scored on the very bars it
is chosen on, so the best of 414 is in part the luck of those bars, the more so on few
trades (with --bars 2000 the top five rest on 2 to 5 closed trades over the three series).
The example then holds a part out: it chooses the sets on the first half of each series and
scores them on the second, each half backtested alone with its part of the RSI of the whole
series. With the default 20000 bars the first half's best set ranks 54 of 414 on the second
half, and the rank correlation of the two halves' net profits is -0.28; with --bars 2000
they are 14 of 414 and 0.46.

    python3 examples/parameter_sweep.py [--bars N] [--workers N]
"""
import argparse
from concurrent.futures import ProcessPoolExecutor
import os
import sys
import time

import numpy as np
import pandas as pd

import _lib
import zelto_core as zc

LENGTHS = range(5, 51)
THRESHOLDS = [2.5 * k for k in range(9)]
CAPITAL = 10_000.0


def make_series(n):
    """Seeded hourly random walks as [(instrument fields, frame), ...], the frames in the
    columns `Ohlcv.from_pandas` reads."""
    series = []
    # An instrument rounds every price to its tick (`min_tick`), so the tick must fit the
    # prices: each walk starts where, over its 20000 bars, its lowest price stays about
    # 10,000 ticks or more. A preset on data of another scale fills and marks at prices
    # rounded by more than the bars move: `Sym.ETH_USD()` rounds a currency pair near 1.10
    # to 1.1 or 1.2, and the profits are then those of the rounding. On other data use
    # `Sym()` (no rounding) or a tick that fits (the guide's "Signals and sizing").
    for seed, (sym, first) in enumerate([(zc.Sym.ETH_USD(), 3200.0), (zc.Sym.SOL_USD(), 1150.0),
                                         (zc.Sym.DOGE_USD(), 3.4)]):
        rng = np.random.default_rng(seed)
        # Steps of 1% with a mean of half their variance, so that the product does not drift
        # down (the log of 1 + x is about x - x**2 / 2).
        close = first * np.cumprod(1.0 + rng.normal(0.00005, 0.01, n))
        open_ = np.concatenate([[first], close[:-1]])
        wick = close * np.abs(rng.normal(0.0, 0.003, n))
        times = pd.date_range("2021-01-01", periods=n, freq="h", tz="UTC")
        frame = pd.DataFrame({
            "open_time": times, "close_time": times + pd.Timedelta(hours=1), "open": open_,
            "high": np.maximum(open_, close) + wick, "low": np.minimum(open_, close) - wick,
            "close": close, "volume": rng.uniform(10.0, 100.0, n),
        })
        series.append((sym.to_dict(), frame))
    return series


def crossings(values, threshold):
    """One signal per bar: long when the RSI crosses above +threshold, flat when it crosses
    below -threshold. Entry i is given on bar i, once it has closed, and fills at the open of
    bar i + 1."""
    signals = [None] * len(values)
    for i in range(1, len(values)):
        before, now = values[i - 1], values[i]
        if before <= threshold < now:
            signals[i] = zc.Signal.Long()
        elif before >= -threshold > now:
            signals[i] = zc.Signal.EquityPct(0.0)
    return signals


def rsi_of(sym_fields, frame, length):
    """The series' bars, its instrument and the custom RSI over all of its bars."""
    bars = zc.Ohlcv.from_pandas(frame, zc.Timeframe.Hours(1))
    sym = zc.Sym.from_dict(sym_fields)
    values = _lib.Incr_fn_main_28862f(zc.Ctx(bars, sym), length).collect()["locals"]["customRSI"]
    return bars, sym, values


def run_task(sym_fields, frame, length, thresholds):
    """Backtests one series at one RSI length for each threshold; returns
    [(net profit, closed trades), ...] in the order of `thresholds`."""
    bars, sym, values = rsi_of(sym_fields, frame, length)
    results = []
    for threshold in thresholds:
        signals = crossings(values, threshold)
        # One run per cursor: a fresh one for each backtest, on the same bars.
        bt = zc.Backtest(zc.Ctx(bars, sym), initial_capital=CAPITAL)
        bt.signal_list(signals)
        results.append((bt.net_profit, len(bt.closed_trades)))
    return results


def run_halves(sym_fields, frame, length, thresholds):
    """The same backtests on each half of the series alone; returns [((net profit, closed
    trades) on the first half, (the same) on the second half), ...] in the order of
    `thresholds`. The RSI is computed on the whole series and each half takes its part of the
    values: a script run on a slice would start its warm-up again at the slice's first bar."""
    bars, sym, values = rsi_of(sym_fields, frame, length)
    half = len(bars) // 2
    results = []
    for threshold in thresholds:
        signals = crossings(values, threshold)
        parts = []
        for start, stop in ((0, half), (half, len(bars))):
            # A backtest of the part's bars alone: its figures hold none of the other part.
            bt = zc.Backtest(zc.Ctx(bars.slice(slice(start, stop)), sym), initial_capital=CAPITAL)
            bt.signal_list(signals[start:stop])
            parts.append((bt.net_profit, len(bt.closed_trades)))
        results.append(tuple(parts))
    return results


def usable_cores():
    """The cores this process may run on, which an affinity mask can make fewer than the
    machine has."""
    if hasattr(os, "process_cpu_count"):  # Python 3.13 on
        return os.process_cpu_count() or 1
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def sweep(tasks, pool=None, worker=run_task):
    """Runs every task, in the pool's processes when one is given, and returns their
    results in task order."""
    run = pool.map if pool else map
    return list(run(worker, *zip(*tasks)))


def summed(tasks, results):
    """Each parameter set's figures summed over the series, from the (net profit, closed
    trades) of every task's thresholds: {(length, threshold): {"net": ..., "trades": ...,
    ticker: that series' net profit}}."""
    totals = {}
    for (sym_fields, _, length, thresholds), task_results in zip(tasks, results):
        for threshold, (net_profit, trades) in zip(thresholds, task_results):
            entry = totals.setdefault((length, threshold), {"net": 0.0, "trades": 0})
            entry["net"] += net_profit
            entry["trades"] += trades
            entry[sym_fields["ticker"]] = net_profit
    return totals


def ranked(totals):
    """The parameter sets, best net profit first (ties by length and threshold)."""
    return sorted(totals, key=lambda key: (-totals[key]["net"], key))


def rank_correlation(first, second):
    """Spearman's rank correlation of two scorings of the same parameter sets: the
    correlation of their ranks, tied sets sharing their mean rank."""
    keys = sorted(first)
    return pd.Series([first[k]["net"] for k in keys]).rank().corr(pd.Series([second[k]["net"] for k in keys]).rank())


def held_out(tasks, halves):
    """The figures of each half apart, from run_halves' results: (first, second), each as
    summed() gives it."""
    return tuple(summed(tasks, [[pair[part] for pair in results] for results in halves]) for part in (0, 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bars", type=int, default=20_000, help="bars per series (default 20000)")
    parser.add_argument("--workers", type=int, default=usable_cores(),
                        help="processes in the pool (default: the cores this process may use)")
    args = parser.parse_args()

    series = make_series(args.bars)
    tickers = [sym_fields["ticker"] for sym_fields, _ in series]
    # A task pickles what it carries: only the columns the runs read (the RSI and the
    # backtest need neither times nor volume) make it 4/7 of the frame.
    prices = [(sym_fields, frame[["open", "high", "low", "close"]]) for sym_fields, frame in series]
    tasks = [(sym_fields, frame, length, THRESHOLDS) for sym_fields, frame in prices for length in LENGTHS]
    runs = len(tasks) * len(THRESHOLDS)
    print(f"{len(series)} series of {args.bars} hourly bars; {len(LENGTHS)} RSI lengths x {len(THRESHOLDS)} "
          f"thresholds = {len(LENGTHS) * len(THRESHOLDS)} parameter sets; {runs} backtests in {len(tasks)} tasks")

    started = time.perf_counter()
    single = sweep(tasks)
    single_seconds = time.perf_counter() - started

    started = time.perf_counter()
    with ProcessPoolExecutor(max_workers=args.workers) as pool:   # start-up included in the time
        pooled = sweep(tasks, pool)
    pooled_seconds = time.perf_counter() - started
    with ProcessPoolExecutor(max_workers=args.workers) as pool:   # not timed
        halves = sweep(tasks, pool, run_halves)

    # Sum each parameter set's figures over the series. The ranking is in-sample: each set
    # is scored on the very bars it is chosen on.
    totals = summed(tasks, pooled)
    print(f"\nin-sample: the best parameter sets by net profit on the bars they are chosen on, summed over the "
          f"series ({CAPITAL:.0f} of capital each):")
    print(f"{'length':>6} {'threshold':>9} {'net profit':>11} {'trades':>6}" + "".join(f"{t:>10}" for t in tickers))
    for length, threshold in ranked(totals)[:5]:
        entry = totals[length, threshold]
        print(f"{length:>6} {threshold:>9.1f} {entry['net']:>11.2f} {entry['trades']:>6}"
              + "".join(f"{entry[t]:>10.2f}" for t in tickers))

    # Held out: the sets chosen on the first half of each series, scored on the second.
    first, second = held_out(tasks, halves)
    order = ranked(second)
    half = args.bars // 2
    print(f"\nheld out: chosen on bars 0 to {half - 1} of each series, scored on bars {half} to {args.bars - 1}:")
    print(f"{'length':>6} {'threshold':>9} {'first half':>11} {'trades':>6} {'second half':>11} {'trades':>6} {'rank':>5}")
    for key in ranked(first)[:5]:
        print(f"{key[0]:>6} {key[1]:>9.1f} {first[key]['net']:>11.2f} {first[key]['trades']:>6} "
              f"{second[key]['net']:>11.2f} {second[key]['trades']:>6} {order.index(key) + 1:>5}")
    print(f"the first half's best ranks {order.index(ranked(first)[0]) + 1} of {len(order)} on the second half; "
          f"rank correlation of the two halves' net profits {rank_correlation(first, second):.2f}")

    print(f"\none process: {single_seconds:.2f} s")
    print(f"pool of {args.workers} processes: {pooled_seconds:.2f} s (its start-up included), "
          f"{single_seconds / pooled_seconds:.1f} times as fast")
    if pooled != single:
        sys.exit("the pooled results differ from the one-process results")
    print(f"identical results: {runs} of {runs} backtests")


# A pool's workers may import this file anew (the start method "spawn", the default on
# macOS and Windows, does): only the definitions above may run then.
if __name__ == "__main__":
    main()
