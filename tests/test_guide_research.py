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
from test_guide_statements import nan_bars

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


def largest_gap(values, reference):
    """The largest difference where both have a value, and how many differ by more than 0.01."""
    gaps = [abs(a - b) for a, b in zip(values, reference) if not (math.isnan(a) or math.isnan(b))]
    return max(gaps), sum(g > 0.01 for g in gaps)


def used_again(bars, make, run):
    """What `run(obj, ctx)` gives on an object `make(ctx)` builds on a new cursor over `bars`,
    and what it gives again on the same object after `ctx.reset()`: (obj, first, again)."""
    ctx = zc.Ctx(bars, zc.Sym())
    obj = make(ctx)
    first = run(obj, ctx)
    ctx.reset()
    return obj, first, run(obj, ctx)


@pytest.fixture(scope="module")
def daily():
    bars = stock()
    values = rsi_values(zc.Ctx(bars))
    return bars, values, crossing_signals(values)


@pytest.fixture(scope="module")
def pool():
    with ProcessPoolExecutor(max_workers=min(8, parameter_sweep.usable_cores())) as executor:
        yield executor


# One run per cursor

def test_a_script_object_used_again_after_a_reset_carries_on(daily):
    states(GUIDE, "A reset moves only the cursor. A `Backtest` or script object used again after it carries on from "
                  "where its first run ended, without a word: each run needs a new `Backtest` and new script objects.")
    states(GUIDE, "On the daily bars `stock`, the custom RSI of length 14 (`Incr_fn_main_28862f`) collected again "
                  "after `ctx.reset()` has values on bars 0 to 46, where a new object has NaN, and differs from a new "
                  "object's values on 569 of the 2,148 bars, by up to 16.71 points; the crossing rule of [An "
                  "indicator feeding a backtest](#an-indicator-feeding-a-backtest) on it nets 115.90 instead of 167.62.")
    bars, fresh, signals = daily
    _, first, again = used_again(bars, lambda ctx: RSI(ctx, 14), lambda rsi, _: rsi.collect()["locals"]["customRSI"])
    assert repr(first) == repr(fresh)
    assert len(again) == len(bars) == 2148
    assert nan_bars(fresh) == list(range(47)) and nan_bars(again) == []
    assert sum(repr(a) != repr(b) for a, b in zip(again, fresh)) == 569
    assert round(largest_gap(again, fresh)[0], 2) == 16.71
    assert round(backtest(bars, crossing_signals(again)).net_profit, 2) == 115.90
    assert round(backtest(bars, signals).net_profit, 2) == 167.62


def test_a_backtest_used_again_after_a_reset_carries_on(daily):
    states(GUIDE, "A `Backtest` given the same signals again after a reset keeps the trade its first run left open, "
                  "bought at 240.37, and marks it at bar 0's close of 100.11: its `equity_list` has 4,296 "
                  "entries, and that trade, filled on bar 2139, closes on bar 75 for −751.57, for a net profit of "
                  "−514.22 over 127 closed trades, where one run makes 167.62 over 63.")
    bars, _, signals = daily

    def run(bt, _):
        bt.signal_list(signals)
        return (round(bt.net_profit, 2), len(bt.closed_trades)), bt.open_trades, bt.net_equity
    bt, (one_run, [left], closed_equity), _ = used_again(bars, zc.Backtest, run)
    assert one_run == (167.62, 63)
    assert (left.entry.fill_bar_index, round(left.entry.price, 2)) == (2139, 240.37)
    assert len(bt.equity_list) == 4296
    # bar 0 of the second run: the trade left open, marked at that bar's close
    assert round(bars[0].close, 2) == 100.11
    assert bt.equity_list[2148] == closed_equity + (bars[0].close - left.entry.price) * left.size
    [odd] = [t for t in bt.closed_trades if t.exit.fill_bar_index < t.entry.fill_bar_index]
    assert (odd.entry.fill_bar_index, odd.exit.fill_bar_index, round(odd.pnl, 2)) == (2139, 75, -751.57)
    assert (round(bt.net_profit, 2), len(bt.closed_trades)) == (-514.22, 127)


# what collect() of each function class takes, from the catalogue's examples
CALLS = {
    "Incr_fn_backtest_0e02ff": lambda b: (b.high, b.low, b.open, [c > o for o, c in zip(b.open, b.close)],
                                          [c <= o for o, c in zip(b.open, b.close)], [], [], [], 0, 1),
    "Incr_fn_color_green_4d10a2": lambda b: (3.5,),
    "Incr_fn_color_red_1e053d": lambda b: (5.0,),
    "Incr_fn_dualPoleFilter_1700c0": lambda b: (b.close, 20),
    "Incr_fn_filter_adx_bd2ede": lambda b: (None, 14, 20, True),
    "Incr_fn_filter_volatility_269144": lambda b: (1, 10, True),
    "Incr_fn_gaussian_07db55": lambda b: (b.close, 6, 25),
    "Incr_fn_locallyPeriodic_931244": lambda b: (b.close, 8, 24, 25),
    "Incr_fn_n_adx_73d444": lambda b: (b.high, b.low, b.close, 20),
    "Incr_fn_n_cci_157dda": lambda b: (b.close, 20, 1),
    "Incr_fn_n_rsi_b5dcbe": lambda b: (b.close, 14, 1),
    "Incr_fn_n_wt_6fbc51": lambda b: ([(h + l + c) / 3 for h, l, c in zip(b.high, b.low, b.close)],),
    "Incr_fn_normalizeDeriv_22d897": lambda b: (b.close, 50),
    "Incr_fn_normalize_25c3b0": lambda b: (b.close, 0.0, 1.0),
    "Incr_fn_periodic_7c4bfe": lambda b: (b.close, 8, 24, 25),
    "Incr_fn_rationalQuadratic_f01809": lambda b: (b.close, 8, 8.0, 25),
    "Incr_fn_regime_filter_b1bca6": lambda b: (None, -0.1, True),
    "Incr_fn_rescale_7c8ff1": lambda b: (b.close, 50.0, 150.0, -1.0, 1.0),
    "Incr_fn_tanhTransform_62b565": lambda b: (b.close, 20, 50),
    "Incr_fn_tanh_413550": lambda b: ([(c - 100.0) / 10.0 for c in b.close],),
}
# the four that give the same values again
SAME_AGAIN = {"Incr_fn_color_green_4d10a2", "Incr_fn_color_red_1e053d", "Incr_fn_rescale_7c8ff1",
              "Incr_fn_tanh_413550"}
MAINS = sorted(n for n in dir(_lib) if n.startswith("Incr_fn_main_"))


def test_the_table_of_function_classes_is_complete():
    assert set(CALLS) == {n for n in dir(_lib) if n.startswith("Incr_fn_") and n not in MAINS}
    assert len(MAINS) == 11


@pytest.mark.parametrize("name", MAINS + sorted(CALLS))
def test_every_script_object_but_four_stateless_functions_carries_on(daily, name):
    states(GUIDE, "Every main script that exports values carries on the same way, and so does every function class "
                  "but the two colour functions, `rescale` and `tanh`.")
    bars = daily[0]
    cls = getattr(_lib, name)
    if name in MAINS:
        def run(obj, _):
            return obj.collect()["locals"]
    else:
        arguments = CALLS[name](bars)

        def run(obj, _):
            return {"values": obj.collect(*arguments)}
    _, fresh, again = used_again(bars, cls, run)   # the first run is that of a new object
    if not fresh:  # a main script that exports nothing
        assert again == {}
        return
    assert [len(v) for v in again.values()] == [len(v) for v in fresh.values()] == [len(bars)] * len(fresh)
    carries_on = any(repr(again[k]) != repr(fresh[k]) for k in fresh)
    assert carries_on == (name not in SAME_AGAIN)


@pytest.mark.parametrize("name, colours", [("Incr_fn_color_green_4d10a2", 3), ("Incr_fn_color_red_1e053d", 2)])
def test_the_colour_functions_keep_nothing_over_a_reset(daily, name, colours):
    # collect() takes one prediction for every bar: bar by bar, a prediction that changes
    # through every range of the colours shows that nothing carries over the reset either
    states(GUIDE, "and so does every function class but the two colour functions, `rescale` and `tanh`.")
    bars = daily[0]
    predictions = [float(i % 11) - 1.0 for i in range(len(bars))]

    def run(obj, ctx):
        return [obj.next(predictions[i]) for i in ctx]
    _, fresh, again = used_again(bars, getattr(_lib, name), run)
    assert len(again) == len(bars) and len(set(fresh)) == colours and again == fresh


# Coarser bars joined back

def joined(bars, timeframe):
    """The custom RSI (length 14) of the coarser bars joined to the finer ones on the open time,
    as of the close time, and by a merge on the open time with ffill(), as the guide does."""
    coarse_bars = bars.resample(timeframe, True)
    coarse = coarse_bars.to_pandas()[["open_time", "close_time"]].add_prefix("coarse_")
    coarse["rsi"] = rsi_values(zc.Ctx(coarse_bars))
    fine = bars.to_pandas()
    return (pd.merge_asof(fine, coarse, left_on="open_time", right_on="coarse_open_time"),
            pd.merge_asof(fine, coarse, left_on="close_time", right_on="coarse_close_time"),
            pd.merge(fine, coarse, left_on="open_time", right_on="coarse_open_time", how="left").ffill())


@pytest.mark.parametrize("timeframe, later, most, wrong, right, trades", [
    (zc.Timeframe.Hours(4), 3750, timedelta(hours=3), -9.95, -39.25, 39),
    (zc.Timeframe.Days(1), 4792, timedelta(hours=23), 14.34, 23.38, 4),
])
def test_coarser_bars_joined_on_their_open_time_look_ahead(timeframe, later, most, wrong, right, trades):
    states(GUIDE, "On the hourly bars `fx`, the 4-hour bars joined so give 3,750 of the 5,000 hourly bars a value "
                  "from a bar that closes later, up to 3 hours later, and the daily bars give 4,792 of them one, up to "
                  "23 hours later.")
    states(GUIDE, "(with `pd.merge_asof` on `open_time`, or a merge on `open_time` followed by `ffill()`, which gives "
                  "the same)")
    states(GUIDE, "| 4h | net −9.95 over 39 trades | net −39.25 over 39 trades | "
                  "| daily | net 14.34 over 4 trades | net 23.38 over 4 trades |")
    bars = fx()
    ahead, known, filled = joined(bars, timeframe)
    assert len(ahead) == len(known) == 5000
    early = ahead["coarse_close_time"] - ahead["close_time"]
    assert (early > timedelta(0)).sum() == later and early.max() == most
    states(GUIDE, "The hourly bars before the first coarse close get NaN from the right join.")
    unmatched = known["coarse_close_time"].isna()
    assert (known["close_time"][unmatched] < known["coarse_close_time"].min()).all()
    assert known["rsi"][unmatched].isna().all() and unmatched.sum() == most // timedelta(hours=1)
    assert (known["coarse_close_time"][~unmatched] <= known["close_time"][~unmatched]).all()
    assert filled["rsi"].equals(ahead["rsi"])
    for frame, net in ((ahead, wrong), (known, right)):
        bt = backtest(bars, crossing_signals(frame["rsi"].tolist()))
        assert (round(bt.net_profit, 2), len(bt.closed_trades), len(bt.open_trades)) == (net, trades, 0)


# A test period that starts later, and a script on a slice

START = 1500


@pytest.fixture(scope="module")
def test_part(daily):
    """The backtest of bars 1500 on alone, on the signals of the whole series' RSI."""
    bars, _, signals = daily
    return backtest(bars.slice(slice(START, len(bars))), signals[START:])


def skipped_cursor(bars):
    """A new cursor over `bars` that `ctx.skip` has put on bar 1500."""
    c = zc.Ctx(bars)
    c.skip(zc.CtxSkip.bar_index(START))
    return c


def skipped(bars, index=START):
    """A backtest on a new cursor over `bars` that `Backtest.skip` has walked to bar `index`."""
    bt = zc.Backtest(zc.Ctx(bars))
    bt.skip(zc.CtxSkip.bar_index(index))
    return bt


def test_a_skip_on_a_new_cursor_moves_nothing_that_runs_on_it(daily):
    states(GUIDE, "A skip does not start the walk: on a fresh cursor, `skip` followed by `next()` still returns 0, "
                  "and a `Backtest` or a script's `collect()` on it still starts at bar 0.")
    states(GUIDE, "`zc.Backtest(c).signal_list(stock_signals[1500:])` trades the signals of bars 1500 to 2147 on bars "
                  "0 to 647, and nets −449.03.")
    bars, whole, signals = daily
    assert repr(rsi_values(skipped_cursor(bars))) == repr(whole)
    c = skipped_cursor(bars)
    bt = zc.Backtest(c)
    bt.signal_list(signals[START:])
    assert len(bt.equity_list) == 648 and c.bar_index == 647
    same = backtest(bars, signals[START:])   # the same list from bar 0
    assert bt.pnl_list == same.pnl_list and round(bt.net_profit, 2) == -449.03


def test_a_backtest_skipped_to_the_first_test_bar_runs_every_signal_late(daily):
    states(GUIDE, "`bt.skip(zc.CtxSkip.bar_index(1500))` runs bars 0 to 1500, and `signal_list` goes on from bar 1501: "
                  "entry `i` of `stock_signals` lands on bar 1501 + `i`, every signal 1,501 bars late, and the last "
                  "1,501 entries are dropped without a word. It nets 521.76. `signal_dict` keys count from bar 1501 "
                  "as well: `{1506: Long()}` places nothing, and `{5: Long()}` orders on bar 1506.")
    bars, _, signals = daily
    bt = skipped(bars)
    assert (len(bt.equity_list), bt.ctx.bar_index) == (START + 1, START)   # bars 0 to 1500 ran
    bt.signal_list(signals)
    late = backtest(bars, [None] * (START + 1) + signals[:len(bars) - START - 1])
    assert [(t.entry.order_bar_index, t.pnl) for t in bt.trades] == [(t.entry.order_bar_index, t.pnl) for t in late.trades]
    assert len(bt.equity_list) == len(bars) and round(bt.net_profit, 2) == 521.76
    for keys, ordered in (({1506: zc.Signal.Long()}, []), ({5: zc.Signal.Long()}, [1506])):
        bt = skipped(bars)
        bt.signal_dict(keys)
        assert [t.entry.order_bar_index for t in bt.trades] == ordered


def test_a_script_on_a_started_cursor_warms_up_from_its_next_bar(daily):
    states(GUIDE, "after `bt.skip(zc.CtxSkip.bar_index(1500))`, the custom RSI on `bt.ctx` gives 647 values, for bars "
                  "1501 to 2147, NaN on the first 47, then up to 9.22 points off the values of the whole run.")
    bars, whole, _ = daily
    values = rsi_values(skipped(bars).ctx)
    assert len(values) == 647 and nan_bars(values) == list(range(47))
    assert round(largest_gap(values, whole[START + 1:])[0], 2) == 9.22


def test_a_backtest_skipped_to_the_bar_before_keeps_its_warm_up_in_the_figures(daily, test_part):
    states(GUIDE, "trades as the backtest of the slice does, with a net of 481.26 and the first order on bar 1504, but "
                  "the bars it walked stay in the figures: `equity_list` has 2,148 entries, one per bar from bar 0, "
                  "and the warm-up's flat bars add returns of 0 to `returns_list`, its mean and its deviation. "
                  "`sharpe_ratio(0.0)` is 0.0341 there and 0.0623 on the slice, `sortino_ratio(0.0)` 0.0234 there "
                  "and 0.0776 on the slice.")
    states(GUIDE, "Flat bars count as zero returns, the bars a `Backtest.skip` walks among them")
    bars, _, signals = daily
    bt = skipped(bars, START - 1)
    bt.signal_list(signals[START:])
    assert [(t.entry.order_bar_index - START, t.pnl) for t in bt.trades] == \
        [(t.entry.order_bar_index, t.pnl) for t in test_part.trades]
    assert round(bt.net_profit, 2) == 481.26 and START + test_part.closed_trades[0].entry.order_bar_index == 1504
    assert len(bt.equity_list) == 2148 and set(bt.returns_list[:START]) == {0.0}
    assert bt.returns_list[START:] == test_part.returns_list
    assert (round(bt.sharpe_ratio(0.0), 4), round(test_part.sharpe_ratio(0.0), 4)) == (0.0341, 0.0623)
    assert (round(bt.sortino_ratio(0.0), 4), round(test_part.sortino_ratio(0.0), 4)) == (0.0234, 0.0776)


def test_a_script_on_a_slice_starts_its_warm_up_again(daily, test_part):
    states(GUIDE, "A slice is a series of its own: a script run on it starts its warm-up again at the slice's first bar. "
                  "On the daily bars `stock` (built in [Two longer series](#two-longer-series)), the custom RSI of "
                  "length 14 on `stock.tail(648)` is NaN on its first 47 bars, then up to 8.62 points off the values "
                  "of a run on the whole series, by more than 0.01 on 80 bars; the crossing rule of [An indicator "
                  "feeding a backtest](#an-indicator-feeding-a-backtest) on those 648 bars nets 276.08 with the values "
                  "of the slice, and 481.26 with the values of the whole run, sliced.")
    bars, whole, _ = daily
    tail = bars.tail(648)
    values = rsi_values(zc.Ctx(tail))
    assert nan_bars(values) == list(range(47))
    gap, off = largest_gap(values, whole[START:])
    assert (round(gap, 2), off) == (8.62, 80)
    assert round(backtest(tail, crossing_signals(values)).net_profit, 2) == 276.08
    assert round(test_part.net_profit, 2) == 481.26


# The examples

WINDOW = "_24070_input_wesT9I"


def last_values(frame, stops, inputs):
    """Every value the classifier exports for the last bar of a run on the first `stop` bars,
    for each stop (a pool's task: the frame crosses the process boundary, the bars are built
    here)."""
    bars = zc.Ohlcv.from_pandas(frame, zc.Timeframe.Hours(1))
    rows = []
    for stop in stops:
        values = CLASSIFIER(zc.Ctx(bars.head(stop)), **inputs).collect()["locals"]
        rows.append({k: v[-1] for k, v in values.items()})
    return rows


def values_by_stop(pool, frame, stops, inputs=None):
    """last_values of every stop, in the pool's processes: {stop: {name: value}}."""
    stops = list(stops)
    chunks = [stops[k::16] for k in range(16)]
    by_stop = {}
    for chunk, rows in zip(chunks, pool.map(last_values, [frame] * len(chunks), chunks, [inputs or {}] * len(chunks))):
        by_stop.update(zip(chunk, rows))
    return by_stop


@pytest.fixture(scope="module")
def classifier_example():
    """The names the classifier example defines, its output aside."""
    with contextlib.redirect_stdout(io.StringIO()):
        return runpy.run_path(str(EXAMPLES / "classifier_strategy.py"), run_name="classifier_example")


def classifier_signals(flags):
    """The example's mapping of the flags onto one signal per bar."""
    return [zc.Signal.Long() if long_ else zc.Signal.Short() if short else
            zc.Signal.EquityPct(0.0) if end_long or end_short else None
            for long_, end_long, short, end_short in zip(*(flags[k] for k in FLAGS))]


def test_the_classifier_example_trades_on_flags_that_read_later_bars(pool, classifier_example):
    states(example_text("classifier_strategy.py"),
           "on these 3000 bars, taking each bar's flags from a run on the bars up to it gives 48 long entries instead "
           "of 34, and a net profit of -1249.32 over 98 closed trades instead of -989.43 over 69.")
    states(GUIDE, "the flags read later bars, so the backtest looks ahead")
    example = classifier_example
    bars, frame, whole = example["bars"], example["df"], example["flags"]
    n = len(bars)
    # Up to 2001 bars the search window starts at bar 0 whatever follows (the guide's
    # classifier section), so one run gives every flag a run on the bars up to it gives.
    first = CLASSIFIER(zc.Ctx(bars.head(2001))).collect()["locals"]
    by_stop = values_by_stop(pool, frame, range(2002, n + 1))
    live = {k: list(first[k]) + [by_stop[stop][k] for stop in range(2002, n + 1)] for k in FLAGS}
    assert (sum(whole["startLongTrade"]), sum(live["startLongTrade"])) == (34, 48)
    runs = [zc.Backtest(zc.Ctx(bars, zc.Sym()), initial_capital=10_000.0) for _ in range(2)]
    for bt, flags in zip(runs, (whole, live)):
        bt.signal_list(classifier_signals(flags))
    assert runs[0].pnl_list == example["bt"].pnl_list
    assert [(round(bt.net_profit, 2), len(bt.closed_trades)) for bt in runs] == [(-989.43, 69), (-1249.32, 98)]


def test_a_window_of_the_example_s_bars_keeps_every_value_to_the_bars_up_to_it(pool, classifier_example):
    states(example_text("classifier_strategy.py"),
           "A window of at least the number of bars (`_24070_input_wesT9I=len(bars)`) keeps each bar's values to the "
           "bars up to it")
    bars, frame = classifier_example["bars"], classifier_example["df"]
    n = len(bars)
    window = {WINDOW: n}
    whole = CLASSIFIER(zc.Ctx(bars), **window).collect()["locals"]
    by_stop = values_by_stop(pool, frame, range(1, n + 1), window)   # every bar, as the last of a run
    assert len(whole) == 9 and any(whole["startLongTrade"]) and any(whole["startShortTrade"])
    for k, values in whole.items():
        assert repr([by_stop[stop][k] for stop in range(1, n + 1)]) == repr(values), k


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
    states(GUIDE, "**The ranking is in-sample.** The table the example prints first ranks each parameter set by its "
                  "net profit on the very bars it was chosen on")
    states(GUIDE, "With the default 20000 bars the first half's best set ranks 54 of 414 on the second half, and the "
                  "rank correlation of the two halves' net profits is −0.28.")
    states(GUIDE, "with `--bars 2000` the top five rest on 2 to 5 closed trades over the three series")
    figures = sweep_figures(pool, n, in_sample=n == 2000)
    assert (figures["rank"], figures["sets"], figures["correlation"]) == (rank, 414, correlation)
    if n == 2000:
        trades = figures["top five trades"]
        assert (min(trades), max(trades)) == (2, 5)
