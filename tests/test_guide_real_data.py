"""What a user running real data meets, as the guide and the catalogue state it, measured on
the guide's own series: `fx` (5,000 hourly bars of a currency pair), `stock` (2,148 daily
bars of a share) and the classifier section's hourly bars. Missing closes in scripts,
resampled close times, comparisons by identity, half ticks, the metric functions, the
report's width and a backtest's shared cursor."""
import math
import os
import pickle
import statistics
import subprocess
import sys
from datetime import timedelta

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import _lib
import guide_data
import zelto_core as zc
from conftest import InternalError, sanitizer_env
from pages import CATALOGUE, GUIDE, states
from ta_model import is_missing
from test_guide_statements import catalogue_bars, hourly, prices, wilder_adx  # noqa: F401 (a fixture)
from test_report import ESCAPES, in_terminal

TESTS = os.path.dirname(os.path.abspath(__file__))
TF = zc.Timeframe
CLASSIFIER, ATR_TREND = _lib.Incr_fn_main_49a414, _lib.Incr_fn_main_380c5a


@pytest.fixture(scope="module")
def fx():
    return guide_data.fx()


@pytest.fixture(scope="module")
def stock():
    return guide_data.stock()


@pytest.fixture(scope="module")
def frames():
    stock_frame, fx_frame = guide_data.frames()
    return {"stock": stock_frame, "fx": fx_frame}


def holed(series, *at, field="close"):
    """The series with `field` missing on the bars `at`."""
    bars = series.bars
    for i in at:
        setattr(bars[i], field, math.nan)
    return zc.Ohlcv.from_bars(bars)


def locals_of(cls, series, **inputs):
    return cls(zc.Ctx(series), **inputs).collect()["locals"]


def entries(out):
    return [i for i, (long, short) in enumerate(zip(out["startLongTrade"], out["startShortTrade"])) if long or short]


def changes(values, start, stop):
    """The bars from `start` to `stop` - 1 on which the value is not the one before."""
    return [i for i in range(start, stop) if values[i] != values[i - 1]]


# ---------------------------------------------------------------------------------------
# Missing closes in scripts


@pytest.mark.parametrize("name, clean, fewest, most, median", [("fx", 65, 0, 16, 2), ("stock", 69, 18, 31, 22)])
def test_a_few_missing_closes_empty_the_classifier(frames, name, clean, fewest, most, median):
    states(GUIDE, "With 1% of the closes missing (the 50 bars `np.random.default_rng(seed).choice(5000, 50, "
                  "replace=False)`, seeds 0 to 9) it makes 0 to 16 entries, median 2; on `stock` (21 closes of "
                  "2,148, drawn alike) 18 to 31 instead of 69. `prediction` and `signal` have a value on every bar.")
    states(CATALOGUE, "A few missing closes can empty it, with no NaN in `prediction` or `signal`: on the guide's "
                      "`fx`, with 1% of the closes missing, 0 to 16 of its 65 entries are left")
    frame = frames[name]
    assert len(entries(locals_of(CLASSIFIER, zc.Ohlcv.from_pandas(frame)))) == clean
    counts = []
    for seed in range(10):
        holes = frame.copy()
        holes.loc[np.random.default_rng(seed).choice(len(holes), len(holes) // 100, replace=False), "close"] = np.nan
        out = locals_of(CLASSIFIER, zc.Ohlcv.from_pandas(holes))
        assert not any(is_missing(v) for v in out["prediction"] + out["signal"])
        counts.append(len(entries(out)))
    assert (min(counts), max(counts), statistics.median(counts)) == (fewest, most, median)


def test_one_missing_close_holds_the_classifiers_direction(fx):
    states(GUIDE, "With the close of bar 3200 missing it makes 51: `signal` stays 1 from bar 3193 until bar 3518, "
                  "where the complete bars change it 13 times in between. Its regime filter, which reads the bar's "
                  "(open + high + low + close) / 4, is None on bars 3200 to 3202 and then mostly False (True on 28 "
                  "of the bars 3203 to 3519, where the complete bars give 108), and `signal` changes only on bars "
                  "where its filters pass. The kernel estimate is NaN on the 27 bars 3200 to 3226 (it weighs the "
                  "last 27 closes), and the kernel filter lets no entry through there.")
    hole = holed(fx, 3200)
    whole, dirty = locals_of(CLASSIFIER, fx), locals_of(CLASSIFIER, hole)
    assert (len(entries(whole)), len(entries(dirty))) == (65, 51)
    assert changes(dirty["signal"], 3190, 3600)[:2] == [3193, 3518] and dirty["signal"][3193] == 1
    assert len(changes(whole["signal"], 3194, 3518)) == 13
    regime = [_lib.Incr_fn_regime_filter_b1bca6(zc.Ctx(s)).collect(None, -0.1, True) for s in (fx, hole)]
    assert [i for i in range(3150, 3600) if regime[1][i] is None] == [3200, 3201, 3202]
    assert [sum(1 for v in r[3203:3520] if v) for r in (regime[1], regime[0])] == [28, 108]
    # off the regime filter, the direction moves again: it was what held it
    free = {"_24087_input_IhHudS": False}
    assert len(changes(locals_of(CLASSIFIER, hole, **free)["signal"], 3194, 3518)) > 10
    kernel = [np.isnan(np.array(out["kernelEstimate"], dtype=float)) for out in (whole, dirty)]
    assert list(np.flatnonzero(kernel[1] & ~kernel[0])) == list(range(3200, 3227))
    # with the regime filter off, the complete bars enter inside those 27 bars, the holed ones do not
    inside = [[i for i in entries(locals_of(CLASSIFIER, s, **free)) if 3200 <= i <= 3226] for s in (fx, hole)]
    assert inside[0] and inside[1] == []


def test_one_missing_close_locks_the_atr_trend(fx, stock):
    states(GUIDE, "With the close of bar 950 missing, `trend` stays 1 on every bar to the last, where the complete "
                  "bars change it 206 times after bar 950, and `_initial` grows to 7.3e99 against a last close of "
                  "1.07. The complete bars turn the trend on bar 951")
    states(GUIDE, "One missing close at bar 100, 150, ..., 4950 locks it in 5 of these 98 places on `fx`, and at "
                  "none of the 41 places 100, 150, ..., 2100 on `stock`.")
    states(CATALOGUE, "One missing close can lock it: on the guide's `fx` with the close of bar 950 missing, `trend` "
                      "stays 1 to the last bar and `_initial` runs away from the price, to 7.3e99")
    whole, dirty = locals_of(ATR_TREND, fx), locals_of(ATR_TREND, holed(fx, 950))
    assert set(dirty["trend"][950:]) == {1} and len(changes(whole["trend"], 951, len(fx))) == 206
    assert (whole["trend"][950], whole["trend"][951]) == (1, -1)
    assert f"{dirty['_initial'][-1]:.1e}" == "7.3e+99" and round(fx[-1].close, 2) == 1.07

    def locked(series):
        trend = locals_of(ATR_TREND, series)["trend"]
        places = range(100, len(series), 50)
        return places, [h for h in places if len(set(locals_of(ATR_TREND, holed(series, h))["trend"][h:])) == 1
                        and changes(trend, h + 1, len(series))]
    places, at = locked(fx)
    assert (len(places), places[-1], len(at)) == (98, 4950, 5)
    places, at = locked(stock)
    assert (len(places), places[-1], at) == (41, 2100, [])


@pytest.mark.parametrize("cls, name, count, last, largest", [
    (_lib.Incr_fn_main_bd878b, "rsiSupertrend", 267, 1271, 9.5),
    (_lib.Incr_fn_main_b6bc0f, "stc", 454, 1537, 100.0),
    (_lib.Incr_fn_main_de9278, "dev", 50, 1049, None),
])
def test_one_missing_close_drifts_without_a_nan(fx, cls, name, count, last, largest):
    states(GUIDE, "With the close of bar 1000 missing, the RSI supertrend's `rsiSupertrend` (`Incr_fn_main_bd878b`) "
                  "differs from the complete bars' on 267 bars up to bar 1271, by up to 9.5 points; the trend "
                  "cycle's `stc` (`Incr_fn_main_b6bc0f`) on 454 bars up to bar 1537, by up to 100.0 points, its "
                  "whole range; the midline band's `dev` (`Incr_fn_main_de9278`) on the 50 bars 1000 to 1049, its "
                  "window.")
    states(CATALOGUE, "After one missing close `rsiSupertrend` is off for hundreds of bars, with no NaN: on the "
                      "guide's `fx`, on 267 bars, by up to 9.5 points")
    states(CATALOGUE, "After one missing close `stc` is off for hundreds of bars, with no NaN: on the guide's `fx`, "
                      "on 454 bars, by up to 100 points")
    states(CATALOGUE, "After one missing close `dev` is off, with no NaN, while its window holds it (the 50 bars "
                      "after it on the guide's `fx`).")
    whole = np.array(locals_of(cls, fx)[name], dtype=float)
    dirty = np.array(locals_of(cls, holed(fx, 1000))[name], dtype=float)
    assert np.isfinite(dirty[1000:]).all()
    both_nan = np.isnan(whole) & np.isnan(dirty)
    apart = np.flatnonzero(~both_nan & ~(abs(dirty - whole) <= 1e-9 * np.maximum(1.0, abs(whole))))
    assert (len(apart), apart[0], apart[-1]) == (count, 1000, last)
    if largest is not None:
        assert round(np.nanmax(abs(dirty - whole)), 1) == largest
    else:
        assert list(apart) == list(range(1000, 1050))


def test_filled_or_dropped_closes_bring_the_entries_back_in_pandas():
    states(GUIDE, "With the 50 closes of the first draw missing, the classifier makes no entry on `fx`; filled, it "
                  "makes 65 again, and dropped (4,950 bars, so its window moves) 51")
    states(GUIDE, "a few missing closes can empty the classifier strategy, and one can lock the ATR trend for the "
                  "rest of the run")
    # the figures are the snippet's, which the guide's run checks; here only that the drop leaves 4,950 bars
    _, fx_frame = guide_data.frames()
    fx_frame.loc[np.random.default_rng(0).choice(len(fx_frame), 50, replace=False), "close"] = np.nan
    assert len(fx_frame.dropna()) == 4950


# ---------------------------------------------------------------------------------------
# Resampling and timeframes


def minute_bars(unit, n=180):
    """n bars of one `unit` (a timedelta keyword) each, from 2024-01-01."""
    step = timedelta(**{unit: 1})
    index = pd.date_range("2024-01-01", periods=n, freq=step, tz="UTC")
    return zc.Ohlcv.from_pandas(pd.DataFrame({"open": 1.0, "high": 1.0, "low": 1.0, "close": np.arange(n, dtype=float),
                                              "volume": 1.0, "open_time": index, "close_time": index + step}))


def test_aligned_hours_close_a_whole_count_of_hours_after_they_open(fx, stock):
    states(GUIDE, "A bucket cut short at the end of a day still closes n hours after it opens: with `Hours(5)` the "
                  "20:00 bar closes at 01:00, after the next day's 00:00 bar opens, and `sanity_check()` reports "
                  "each bar that opens before the one before it closes (\"open_time < prev_bar.close_time\"), on "
                  "`fx` 167 of them. The same holds for every `Hours(n)` whose n does not divide 24, and every n "
                  "over 24: `Hours(48)` on `stock` gives its 2,148 daily bars back, labelled `48h`, each closing 48 "
                  "hours after it opens.")
    for n in range(1, 50):
        ok, problems = fx.resample(TF.Hours(n), True).sanity_check()
        assert ok == (24 % n == 0), n
        assert all(p.endswith("open_time < prev_bar.close_time") for p in problems)
    assert len(fx.resample(TF.Hours(5), True).sanity_check()[1]) == 167
    two_days = stock.resample(TF.Hours(48), True)
    assert (len(two_days), str(two_days.timeframe)) == (2148, "48h")
    assert all(b.close_time - b.open_time == timedelta(hours=48) for b in two_days.bars)
    assert [b.open_time for b in two_days.bars] == stock.open_time


def test_minutes_and_seconds_from_60_on_make_one_bucket_of_each_hour_or_minute(fx):
    states(GUIDE, "So from 60 on, `Minutes(n)` makes one bucket of each hour and `Seconds(n)` one of each minute: "
                  "`Minutes(90)` and `Minutes(120)` both merge 180 one-minute bars into 3, and `Minutes(120)` on "
                  "`fx` merges nothing and relabels all 5,000 bars `120m`. Likewise `Hours(n)` over 24 makes one "
                  "bucket of each day.")
    minutes, seconds = minute_bars("minutes"), minute_bars("seconds")
    for n in (60, 90, 120, 600):
        assert len(minutes.resample(TF.Minutes(n), True)) == len(seconds.resample(TF.Seconds(n), True)) == 3
    assert len(minutes.resample(TF.Minutes(45), True)) == 6      # below 60, a bucket of 45 and one of 15
    again = fx.resample(TF.Minutes(120), True)
    assert (len(again), str(again.timeframe), again.close) == (5000, "120m", fx.close)
    hours = minute_bars("hours", 24 * 6)
    assert len(hours.resample(TF.Hours(30), True)) == len(hours.resample(TF.Hours(72), True)) == 6


def test_weeks_count_from_a_monday_of_1970_and_empty_buckets_give_no_bar(stock, frames):
    states(GUIDE, "`Weeks(n)` counts weeks from Monday 1970-01-05, not from the first bar: `Weeks(2)` on the bars "
                  "of `stock` from 2016-01-11 on opens its first bar on 2016-01-04, a week before them.")
    states(GUIDE, "An empty bucket gives no bar, where pandas' `resample` gives a row of NaN: `Days(1)` on `stock` "
                  "gives its 2,148 bars and none for the 858 days without one (the weekends).")
    later = stock.slice(slice(5, len(stock)))
    assert f"{later[0].open_time:%Y-%m-%d}" == "2016-01-11"
    for n in (2, 3, 7):
        weeks = later.resample(TF.Weeks(n), True)
        assert {(b.open_time - pd.Timestamp("1970-01-05", tz="UTC")).days % (7 * n) for b in weeks.bars} == {0}
    assert f"{later.resample(TF.Weeks(2), True)[0].open_time:%Y-%m-%d}" == "2016-01-04"
    days = stock.resample(TF.Days(1), True)
    assert days.open_time == stock.open_time
    by_pandas = frames["stock"].set_index("open_time")["close"].resample("D").last()
    assert (len(by_pandas), int(by_pandas.isna().sum())) == (2148 + 858, 858)
    assert {d.day_of_week for d in by_pandas[by_pandas.isna()].index} == {5, 6}


def test_bars_of_90_minutes_resampled_to_the_length_read_from_them():
    states(GUIDE, "So a bar length read from the data, `from_duration(df[\"open_time\"].diff().median())`, is wrong "
                  "for 90-minute bars: resampled by calendar to the `Hours(1)` it gives, they come back one bar each, "
                  "moved to the start of their hour (01:30 to 01:00) and an hour long.")
    index = pd.date_range("2024-01-01", periods=96, freq="90min", tz="UTC")
    df = pd.DataFrame({"open": 1.0, "high": 1.0, "low": 1.0, "close": np.arange(96.0), "volume": 1.0,
                       "open_time": index, "close_time": index + timedelta(minutes=90)})
    length = TF.from_duration(df["open_time"].diff().median())
    hourly_again = zc.Ohlcv.from_pandas(df).resample(length, True)
    assert (str(length), len(hourly_again), hourly_again.close) == ("1h", 96, list(df["close"]))
    assert [f"{b.open_time:%H:%M}" for b in hourly_again.bars[:4]] == ["00:00", "01:00", "03:00", "04:00"]
    assert all(b.close_time - b.open_time == timedelta(hours=1) for b in hourly_again.bars)


# ---------------------------------------------------------------------------------------
# Bars in and out


def test_the_check_does_not_name_a_missing_open_time(fx):
    states(GUIDE, "It does not name a missing open time. A first bar without one passes: `fx` with bar 0's open "
                  "time removed gives `(True, [])`, and then resampling it by calendar raises the internal error "
                  "\"called unwrap on a missing value: open time of the bar to resample\", as `to_pine()` does with "
                  "a trade ordered on that bar. A later bar without one is reported only as out of order: "
                  "\"open_time < prev_bar.close_time, open_time <= prev_bar.open_time\".")

    def without_open_time(i):
        bars = fx.bars
        bars[i].open_time = None
        return zc.Ohlcv.from_bars(bars)
    first = without_open_time(0)
    assert first.sanity_check() == (True, [])
    with pytest.raises(InternalError, match="^called unwrap on a missing value: open time of the bar to resample$"):
        first.resample(TF.Hours(4), True)
    bt = zc.Backtest(zc.Ctx(first))
    bt.signal_list([zc.Signal.Long()] + [None] * 5)
    with pytest.raises(InternalError, match="open time of the bar at a trade event's order bar index"):
        bt.to_pine()
    for i in (10, 4999):
        ok, problems = without_open_time(i).sanity_check()
        assert not ok and len(problems) == 1
        assert problems[0].endswith(": open_time < prev_bar.close_time, open_time <= prev_bar.open_time")


def test_frames_out_hold_nat_none_or_floats_where_bars_lack_a_time(fx):
    states(GUIDE, "Frames returned by `to_pandas()` hold `NaT` where some bars have that time and others do not; "
                  "where no bar has it, the column holds `None` (dtype `object`), and an empty series gives "
                  "`float64` time columns. All of them load back, but a column of `None` does not subtract: "
                  "`frame[\"close_time\"] - frame[\"open_time\"]` raises `TypeError`.")
    some, none = fx.head(5).bars, fx.head(5).bars
    some[2].close_time = None
    for bar in none:
        bar.close_time = None
    frame = zc.Ohlcv.from_bars(some).to_pandas()
    assert str(frame["close_time"].dtype) == "datetime64[us, UTC]" and frame["close_time"].isna().sum() == 1
    frame = zc.Ohlcv.from_bars(none).to_pandas()
    assert frame["close_time"].dtype == object and list(frame["close_time"]) == [None] * 5
    with pytest.raises(TypeError):
        frame["close_time"] - frame["open_time"]
    back = zc.Ohlcv.from_pandas(frame)
    assert len(back) == 5 and back[0].close_time is None and back.open_time == fx.head(5).open_time
    empty = zc.Ohlcv().to_pandas()
    assert {str(empty[c].dtype) for c in ("open_time", "close_time")} == {"float64"}
    assert len(zc.Ohlcv.from_pandas(empty)) == 0


def test_trade_directions_compare_by_value(fx):
    states(GUIDE, "The direction, `TradeDirection.Long` or `TradeDirection.Short`, compares by value, unlike "
                  "timeframes, bars and instruments: `trade.direction == TradeDirection.Long` is `True` for every "
                  "long trade. It is not hashable, so it cannot be in a set or be a dictionary key.")
    bt = zc.Backtest(zc.Ctx(fx.head(50)))
    bt.signal_list([zc.Signal.Long(), None, zc.Signal.Short(), None, zc.Signal.Long()] + [None] * 45)
    directions = [t.direction for t in bt.closed_trades + bt.open_trades]
    assert [d == zc.TradeDirection.Long for d in directions] == [t.size > 0 for t in bt.closed_trades + bt.open_trades]
    assert {d == zc.TradeDirection.Short for d in directions} == {True, False}
    with pytest.raises(TypeError, match="unhashable"):
        {zc.TradeDirection.Long}
    # the others compare by identity, and hash so too
    for make in (lambda: TF.Hours(1), lambda: fx[0], lambda: zc.Sym.ETH_USD(), lambda: zc.SymKind.Crypto()):
        a, b = make(), make()
        assert a == a and a != b
    assert len({TF.Hours(1), TF.Hours(1)}) == 2 and not any(fx.timeframe == TF.Hours(n) for n in range(1, 3))


# ---------------------------------------------------------------------------------------
# Prices, the metric functions, the report and the cursor


def test_half_ticks_fill_by_the_float_quotient(frames):
    states(GUIDE, "Of the opens of `fx` quoted to five decimals, as currency pairs are "
                  "(`fx_frame[\"open\"].round(5)`), 490 of the 4,999 that fill sit on a half tick of `DOGE_USD`: "
                  "314 fill up and 176 down, and `round` and `np.round` each give another price for 204 of them.")
    quoted = frames["fx"]
    quoted["open"] = quoted["open"].round(5)
    doge = zc.Sym.DOGE_USD()
    bt = zc.Backtest(zc.Ctx(zc.Ohlcv.from_pandas(quoted), doge))
    bt.signal_list([zc.Signal.Size(1.0 if i % 2 == 0 else -1.0) for i in range(len(quoted))])
    fills = {t.entry.fill_bar_index: t.entry.price for t in bt.trades}
    fills |= {t.exit.fill_bar_index: t.exit.price for t in bt.closed_trades}
    opens, tick = quoted["open"].to_numpy(), doge.min_tick
    assert len(fills) == 4999 and all(p == math.floor(opens[i] / tick + 0.5) * tick for i, p in fills.items())
    half = [i for i in fills if round(opens[i] * 1e5) % 10 == 5]
    off = [{i for i in fills if abs(fills[i] - way(opens[i], 4)) > tick / 2} for way in (round, np.round)]
    assert len(half) == 490 and sum(fills[i] > opens[i] for i in half) == 314
    assert len(off[0]) == len(off[1]) == 204 and off[0] <= set(half) and off[1] <= set(half)


def test_no_metric_function_checks_its_inputs():
    states(GUIDE, "None checks its inputs: `zc.win_rate(5, 4)` is 1.25. Where its divisor is 0 a ratio is NaN, but "
                  "the `_pct` functions, `precision`, `recall` and `accuracy` divide as floats do "
                  "(`zc.net_profit_pct(5, 0)` is `inf`).")
    assert zc.win_rate(5, 4) == 1.25 and zc.precision(5, -1) == 1.25
    at_zero = [zc.f1(0.0, 0.0), zc.omega_ratio(1.0, 0.0, 0.0), zc.sortino_ratio(1.0, 0.0, 0.0),
               zc.sharpe_ratio(1.0, 0.0, 0.0), zc.avg_win_loss_ratio(1.0, 0.0), zc.avg_losing_trade(1.0, 0),
               zc.avg_winning_trade(1.0, 0), zc.avg_trade(1.0, 0), zc.win_rate(1, 0),
               zc.long_net_profit_ratio(1.0, 0.0), zc.profit_factor(1.0, 0.0)]
    assert all(math.isnan(v) for v in at_zero)
    for f in (zc.net_profit_pct, zc.gross_profit_pct, zc.gross_loss_pct, zc.long_net_profit_pct,
              zc.short_net_profit_pct, zc.precision, zc.recall):
        assert f(5, 0 if "pct" in f.__name__ else -5) == math.inf, f.__name__
    assert zc.accuracy(1, -1, 0, 0) == math.inf and math.isnan(zc.accuracy(0, 0, 0, 0))
    assert zc.expectancy([30.0, -10.0, -20.0]) == 0.0 and zc.expectancy_score(0.5, 100) == 50.0


CLASSIFIER_REPORT = """
import pickle, sys, types
import zelto_core as zc
with open(sys.argv[1], "rb") as f:
    columns, orders = pickle.load(f)
signals = {"long": zc.Signal.Long(), "short": zc.Signal.Short(), "flat": zc.Signal.EquityPct(0.0), None: None}
bt = zc.Backtest(zc.Ctx(zc.Ohlcv.from_pandas(types.SimpleNamespace(**columns)), zc.Sym()), initial_capital=10_000.0)
bt.signal_list([signals[o] for o in orders])
bt.display()
"""


@pytest.fixture(scope="module")
def classifier_orders(tmp_path_factory):
    """The bars and the orders of the guide's classifier backtest, in a file a child reads."""
    bars = hourly(3000)
    flags = locals_of(CLASSIFIER, bars)
    orders = ["long" if flags["startLongTrade"][i] else "short" if flags["startShortTrade"][i]
              else "flat" if flags["endLongTrade"][i] or flags["endShortTrade"][i] else None for i in range(len(bars))]
    path = tmp_path_factory.mktemp("report") / "classifier.pickle"
    columns = {name: getattr(bars, name) for name in ("open", "high", "low", "close", "volume")}
    path.write_bytes(pickle.dumps((columns, orders)))
    return str(path)


def summary_rows(text):
    lines = text.splitlines()
    top = next(i for i, line in enumerate(lines) if line.startswith("┌"))
    return lines[top:next(i for i, line in enumerate(lines) if line.startswith("└")) + 1]


@pytest.fixture
def classifier_report(monkeypatch, classifier_orders):
    """The report of the guide's classifier backtest as a terminal `columns` wide shows it."""
    import test_report

    def child(scenario, env):
        base = {"PATH": os.environ.get("PATH", ""), "TERM": "xterm", "PYTHONIOENCODING": "utf-8"}
        return [sys.executable, "-c", CLASSIFIER_REPORT, classifier_orders], base | sanitizer_env() | env
    monkeypatch.setattr(test_report, "child", child)
    return lambda columns: ESCAPES.sub("", in_terminal("classifier", columns, NO_COLOR="1"))


def test_the_report_needs_a_terminal_of_70_columns(classifier_report, classifier_orders):
    states(GUIDE, "on a terminal the tables take its full width, elsewhere (a pipe, a file) the width they need: 87 "
                  "columns for the backtest of [the classifier's trades](#a-strategy-the-classifiers-trades). A "
                  "narrow terminal wraps the summary row's figures inside the number: for that backtest, at 40 "
                  "columns the net profit prints as \"-1578\" over \".15 ?\", and every figure is whole from 52 "
                  "columns on. The chart is 70 columns wide at any width")
    figures = ["-1578.15", "-15.78%", "63", "41.27%", "0.544", "-25.05"]
    texts = {columns: classifier_report(columns) for columns in (40, 51, 52, 100)}
    rows = summary_rows(texts[40])
    first = next(i for i, row in enumerate(rows) if "-1578" in row)
    cell = [row.strip("│").split("┆")[0].strip() for row in rows[first:first + 2]]
    assert cell == ["-1578", ".15 ?"]
    for columns, text in texts.items():
        rows = summary_rows(text)
        assert all(any(f in row for row in rows) for f in figures) == (columns >= 52), columns
        chart = text.splitlines()[text.splitlines().index(rows[-1]) + 1:]
        assert max(len(line) for line in chart) == 70, columns
        assert max(len(line) for line in text.splitlines()) == max(columns, 70)
    piped = subprocess.run([sys.executable, "-c", CLASSIFIER_REPORT, classifier_orders], capture_output=True,
                           check=True, env={"PATH": os.environ.get("PATH", ""), "PYTHONIOENCODING": "utf-8"}
                           | sanitizer_env())
    assert max(len(line) for line in piped.stdout.decode().splitlines()) == 87


def test_dictionary_keys_on_a_started_cursor_count_from_its_next_bar(fx):
    states(GUIDE, "on a started one they count from the cursor's next bar, as a list's entries do: after "
                  "`bt.skip(CtxSkip.bar_index(100))` on `fx`, key 150 orders on bar 251)")
    orders = []
    for start in ("backtest", "cursor", None):
        ctx = zc.Ctx(fx)
        bt = zc.Backtest(ctx)
        if start == "backtest":
            bt.skip(zc.CtxSkip.bar_index(100))
        elif start == "cursor":
            ctx.next()
            ctx.skip(zc.CtxSkip.bar_index(100))
        bt.signal_dict({150: zc.Signal.Long()})
        orders.append([(t.entry.order_bar_index, t.entry.fill_bar_index) for t in bt.trades])
    assert orders == [[(251, 252)], [(251, 252)], [(150, 151)]]


# ---------------------------------------------------------------------------------------
# The catalogue: figures that hold only on some prices


def test_the_midline_bands_deviation_suits_prices_far_above_its_threshold(fx, stock):
    states(CATALOGUE, "That suits prices far above 0.0001, whose closes seldom come that near their mean: on the "
                      "guide's `stock` (45 to 254) `dev` is three sample standard deviations of the last 50 closes "
                      "to within 1e-15 of it on every bar but one, where a close lies within 0.0001 of the mean and "
                      "`dev` is 9.0% larger; on its `fx`, a currency pair near 1.10, 3,400 of the 4,951 windows hold "
                      "such a close, `dev` is a median 850 times three sample deviations, and the band's half-width "
                      "`rangge` is larger than the close on 3,483 of the 4,931 bars that have one")
    states(CATALOGUE, "Its deviations suit prices far above 0.0001 (see `dev`).")
    found = {}
    for name, series in (("stock", stock), ("fx", fx)):
        out = locals_of(_lib.Incr_fn_main_de9278, series)
        windows = sliding_window_view(np.array(series.close), 50)
        ratio = np.array(out["dev"][49:], dtype=float) / (3 * windows.std(axis=1, ddof=1))
        near = (abs(windows - windows.mean(axis=1, keepdims=True)) <= 1e-4).any(axis=1)
        half, close = np.array(out["rangge"], dtype=float), np.array(series.close)
        have = ~np.isnan(half)
        found[name] = (len(ratio), int(near.sum()), np.median(ratio), int((half[have] > close[have]).sum()),
                       int(have.sum()))
        assert abs(ratio[~near] - 1).max() < 1e-15
        if name == "stock":
            assert round((ratio[near][0] - 1) * 100, 1) == 9.0
    assert found["stock"][:2] == (2099, 1) and found["stock"][3] == 0
    assert found["fx"][:2] == (4951, 3400) and round(found["fx"][2]) == 850 and found["fx"][3:] == (3483, 4931)


@pytest.mark.parametrize("data, at_14, at_20", [("catalogue", 65.0, 66.4), ("hourly", 68.3, 67.4),
                                                ("fx", 89.2, 87.3), ("stock", 30.5, 11.5)])
def test_how_far_the_adx_warm_up_is_off_depends_on_the_bars(catalogue_bars, fx, stock, data, at_14, at_20):
    # both entries, the feature's and the filter's, state it
    assert CATALOGUE.count("differs from other libraries' on the first 100 bars, by how much depends on the bars: "
                           "up to 65.0 points at length 14 and 66.4 at length 20 on the bars above, 68.3 and 67.4 on "
                           "the guide's hourly bars (`hourly`), 89.2 and 87.3 on its `fx`, 30.5 and 11.5 on its "
                           "`stock`. It agrees only after a few hundred bars (see the reading rules).") == 2
    states(CATALOGUE, "Its ADX, that of `Incr_fn_n_adx_73d444` × 100, differs")
    bars = {"catalogue": catalogue_bars, "hourly": hourly(3000), "fx": fx, "stock": stock}[data]
    high, low, close = prices(bars)
    for length, stated in ((14, at_14), (20, at_20)):
        ours = 100 * np.array(_lib.Incr_fn_n_adx_73d444(zc.Ctx(bars)).collect(
            list(high), list(low), list(close), length), dtype=float)
        assert round(np.nanmax(abs(ours - wilder_adx(high, low, close, length))[:100]), 1) == stated
        for threshold in (10, 25, 50):
            passed = _lib.Incr_fn_filter_adx_bd2ede(zc.Ctx(bars)).collect(None, length, threshold, True)
            assert passed == [None if math.isnan(v) else bool(v > threshold) for v in ours]


def trade_statistics(bars, up, down):
    stats = _lib.Incr_fn_backtest_0e02ff(zc.Ctx(bars))
    return stats.collect(bars.high, bars.low, bars.open, up, down, [], [], [], 0, 1)[-1]


def test_the_trade_statistics_count_every_exit_flag(stock):
    states(CATALOGUE, "each entry and exit is valued at one price per bar, (high + low + open + open) × 0.25, summed "
                      "in that order (or `src` in the worst case)")
    states(CATALOGUE, "That sum can differ in the last digit from (high + low + 2 × open) / 4, on 541 of the 2,148 "
                      "bars of the guide's `stock`, and so turn a tie into a win or a loss. Every bar with an exit "
                      "flag counts a trade against the latest entry, even when that trade was counted on an earlier "
                      "bar: with the example below on `stock`, `totalTrades` is 1,054, every down bar after the first "
                      "up bar, where the signals make 538 round trips.")
    up = [c > o for o, c in zip(stock.open, stock.close)]
    wins, losses, _, total = trade_statistics(stock, up, [not u for u in up])[:4]
    first_up = up.index(True)
    assert total == wins + losses == sum(1 for u in up[first_up:] if not u) == 1054
    assert sum(1 for a, b in zip(up, up[1:]) if a and not b) == 538
    # the model: each exit flag against the latest entry, at (high + low + open + open) * 0.25
    price = [(h + lo + o + o) * 0.25 for h, lo, o in zip(stock.high, stock.low, stock.open)]
    results = [price[i] - price[max(j for j in range(i) if up[j])] for i in range(first_up, len(up)) if not up[i]]
    assert (sum(r > 0 for r in results), sum(r < 0 for r in results)) == (wins, losses)
    other = [(h + lo + 2 * o) / 4 for h, lo, o in zip(stock.high, stock.low, stock.open)]
    assert sum(a != b for a, b in zip(price, other)) == 541
    # two bars on which the sum in that order gains 2.2e-16 and the other form ties: a win
    pair = zc.Ohlcv.from_pandas(pd.DataFrame({"open": [1.26, 1.53], "high": [1.93, 1.29], "low": [0.56, 0.66],
                                              "close": [1.5, 1.0]}))
    assert (1.29 + 0.66 + 2 * 1.53) / 4 == (1.93 + 0.56 + 2 * 1.26) / 4
    assert trade_statistics(pair, [True, False], [False, True])[:4] == (1.0, 0.0, 0.0, 1.0)
