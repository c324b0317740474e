"""The figures the user's guide and the examples state about research workflows: a script
object or backtest reused after a reset, coarser bars joined back to finer ones, a test
period that starts later, a script on a slice, the classifier example's look-ahead and the
parameter sweep's in-sample ranking. Each is measured on the data the text names: the
guide's `stock` and `fx` (tests/guide_data.py) and the examples' own series."""
from concurrent.futures import ProcessPoolExecutor
import contextlib
import io
import math
import runpy
import sys
from datetime import timedelta

import pandas as pd
import pytest

import _lib
import zelto_core as zc
from guide_data import fx, stock
from pages import GUIDE, ROOT, states

EXAMPLES = ROOT / "examples"
sys.path.insert(0, str(EXAMPLES))
import parameter_sweep  # noqa: E402  (the sweep's functions, importable by a pool's workers)

RSI = _lib.Incr_fn_main_28862f
CLASSIFIER = _lib.Incr_fn_main_49a414
FLAGS = ("startLongTrade", "endLongTrade", "startShortTrade", "endShortTrade")


def example_text(name):
    return " ".join((EXAMPLES / name).read_text().split())


def rsi_values(ctx):
    return RSI(ctx, 14).collect()["locals"]["customRSI"]


def crossing_signals(values):
    """The guide's rule: long when the custom RSI crosses above 0, flat when it crosses below."""
    return [None] + [zc.Signal.Long() if a <= 0.0 < b else zc.Signal.EquityPct(0.0) if a >= 0.0 > b else None
                     for a, b in zip(values, values[1:])]


def backtest(bars, signals):
    bt = zc.Backtest(zc.Ctx(bars, zc.Sym()))
    bt.signal_list(signals)
    return bt


def nans(values):
    return [i for i, v in enumerate(values) if math.isnan(v)]


def largest_gap(values, reference):
    """The largest difference where both have a value, and how many differ by more than 0.01."""
    gaps = [abs(a - b) for a, b in zip(values, reference) if not (math.isnan(a) or math.isnan(b))]
    return max(gaps), sum(g > 0.01 for g in gaps)


@pytest.fixture(scope="module")
def daily():
    bars = stock()
    values = rsi_values(zc.Ctx(bars))
    return bars, values, crossing_signals(values)


@pytest.fixture(scope="module")
def pool():
    with ProcessPoolExecutor(max_workers=min(8, parameter_sweep.usable_cores())) as executor:
        yield executor


# The examples

def last_flags(frame, stops):
    """The four flags of the last bar of a run on the first `stop` bars, for each stop (a
    pool's task: the frame crosses the process boundary, the bars are built here)."""
    bars = zc.Ohlcv.from_pandas(frame, zc.Timeframe.Hours(1))
    rows = []
    for stop in stops:
        flags = CLASSIFIER(zc.Ctx(bars.head(stop))).collect()["locals"]
        rows.append([flags[k][-1] for k in FLAGS])
    return rows


def classifier_signals(flags):
    """The example's mapping of the flags onto one signal per bar."""
    return [zc.Signal.Long() if long_ else zc.Signal.Short() if short else
            zc.Signal.EquityPct(0.0) if end_long or end_short else None
            for long_, end_long, short, end_short in zip(*(flags[k] for k in FLAGS))]


def test_the_classifier_example_trades_on_flags_that_read_later_bars(pool):
    states(example_text("classifier_strategy.py"),
           "on these 3000 bars, taking each bar's flags from a run on the bars up to it gives 48 long entries instead "
           "of 34, and a net profit of -1249.32 over 98 closed trades instead of -989.43 over 69.")
    states(GUIDE, "the flags read later bars, so the backtest looks ahead")
    with contextlib.redirect_stdout(io.StringIO()):
        example = runpy.run_path(str(EXAMPLES / "classifier_strategy.py"), run_name="classifier_example")
    bars, frame, whole = example["bars"], example["df"], example["flags"]
    n = len(bars)
    # Up to 2001 bars the search window starts at bar 0 whatever follows (the guide's
    # classifier section), so one run gives every flag a run on the bars up to it gives.
    first = CLASSIFIER(zc.Ctx(bars.head(2001))).collect()["locals"]
    live = {k: list(first[k]) for k in FLAGS}
    stops = list(range(2002, n + 1))
    chunks = [stops[k::16] for k in range(16)]
    by_stop = {}
    for chunk, rows in zip(chunks, pool.map(last_flags, [frame] * len(chunks), chunks)):
        by_stop.update(zip(chunk, rows))
    for stop in stops:
        for k, flag in zip(FLAGS, by_stop[stop]):
            live[k].append(flag)
    assert (sum(whole["startLongTrade"]), sum(live["startLongTrade"])) == (34, 48)
    runs = [zc.Backtest(zc.Ctx(bars, zc.Sym()), initial_capital=10_000.0) for _ in range(2)]
    for bt, flags in zip(runs, (whole, live)):
        bt.signal_list(classifier_signals(flags))
    assert runs[0].pnl_list == example["bt"].pnl_list
    assert [(round(bt.net_profit, 2), len(bt.closed_trades)) for bt in runs] == [(-989.43, 69), (-1249.32, 98)]


def sweep_figures(pool, n, in_sample=False):
    """What the sweep example prints from its halves (and its whole-series ranking)."""
    series = parameter_sweep.make_series(n)
    tasks = [(fields, frame[["open", "high", "low", "close"]], length, parameter_sweep.THRESHOLDS)
             for fields, frame in series for length in parameter_sweep.LENGTHS]
    first, second = parameter_sweep.held_out(tasks, parameter_sweep.sweep(tasks, pool, parameter_sweep.run_halves))
    order = parameter_sweep.ranked(second)
    figures = {"rank": order.index(parameter_sweep.ranked(first)[0]) + 1, "sets": len(order),
               "correlation": round(parameter_sweep.rank_correlation(first, second), 2)}
    if in_sample:
        totals = parameter_sweep.summed(tasks, parameter_sweep.sweep(tasks, pool))
        figures["top five trades"] = [totals[key]["trades"] for key in parameter_sweep.ranked(totals)[:5]]
    return figures


@pytest.mark.parametrize("n, rank, correlation", [(20_000, 54, -0.28), (2000, 14, 0.46)])
def test_the_sweep_ranks_in_sample_and_holds_a_half_out(pool, n, rank, correlation):
    text = example_text("parameter_sweep.py")
    states(text, "The ranking it prints first is in-sample: each parameter set is scored on the very bars it is "
                 "chosen on")
    states(text, "(with --bars 2000 the top five rest on 2 to 5 closed trades over the three series)")
    states(text, "With the default 20000 bars the first half's best set ranks 54 of 414 on the second half, and the "
                 "rank correlation of the two halves' net profits is -0.28; with --bars 2000 they are 14 of 414 "
                 "and 0.46.")
    states(GUIDE, "its first ranking is in-sample, then it chooses on the first half of each series and scores on "
                  "the second")
    figures = sweep_figures(pool, n, in_sample=n == 2000)
    assert (figures["rank"], figures["sets"], figures["correlation"]) == (rank, 414, correlation)
    if n == 2000:
        trades = figures["top five trades"]
        assert (min(trades), max(trades)) == (2, 5)
