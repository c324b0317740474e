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
from properties import same
from ta_model import div, is_missing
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


@pytest.fixture
def frames():
    """The frames of `stock` and `fx`, copies for each test to change."""
    stock_frame, fx_frame = guide_data.frames()
    return {"stock": stock_frame, "fx": fx_frame}


@pytest.fixture(scope="module")
def hourly_bars():
    return hourly(3000)


@pytest.fixture(scope="module")
def on_fx(fx):
    """The locals of a script class run at its defaults on the complete `fx`, each run once."""
    runs = {}

    def run(cls):
        if cls not in runs:
            runs[cls] = locals_of(cls, fx)
        return runs[cls]
    return run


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


def test_one_missing_close_holds_the_classifiers_direction(fx, on_fx):
    states(GUIDE, "With the close of bar 3200 missing it makes 51: `signal` stays 1 from bar 3193 until bar 3518, "
                  "where the complete bars change it 13 times in between. Its regime filter, which reads the bar's "
                  "(open + high + low + close) / 4, is None on bars 3200 to 3202 and then mostly False (True on 28 "
                  "of the bars 3203 to 3519, where the complete bars give 108), and `signal` changes only on bars "
                  "where its filters pass. The kernel estimate is NaN on the 27 bars 3200 to 3226 (it weighs the "
                  "last 27 closes), and the kernel filter lets no entry through there.")
    hole = holed(fx, 3200)
    whole, dirty = on_fx(CLASSIFIER), locals_of(CLASSIFIER, hole)
    assert (len(entries(whole)), len(entries(dirty))) == (65, 51)
    assert any(whole["startLongTrade"]) and any(whole["startShortTrade"])
    assert changes(dirty["signal"], 3190, 3600)[:2] == [3193, 3518] and dirty["signal"][3193] == 1
    assert len(changes(whole["signal"], 3194, 3518)) == 13
    regime = [_lib.Incr_fn_regime_filter_b1bca6(zc.Ctx(s)).collect(None, -0.1, True) for s in (fx, hole)]
    assert [i for i in range(3150, 3600) if regime[1][i] is None] == [3200, 3201, 3202]
    assert [sum(1 for v in r[3203:3520] if v) for r in (regime[1], regime[0])] == [28, 108]
    # the regime filter is its own on the bar's ohlc4, and every change of `signal` is on a bar it passes
    for series, r, out in ((fx, regime[0], whole), (hole, regime[1], dirty)):
        ohlc4 = [(o + h + lo + c) / 4 for o, h, lo, c in zip(series.open, series.high, series.low, series.close)]
        assert _lib.Incr_fn_regime_filter_b1bca6(zc.Ctx(series)).collect(ohlc4, -0.1, True) == r
        assert {r[i] for i in changes(out["signal"], 1, len(series))} == {True}
    # off the regime filter, the direction moves again: it was what held it
    free = {"_24087_input_IhHudS": False}
    assert len(changes(locals_of(CLASSIFIER, hole, **free)["signal"], 3194, 3518)) > 10
    kernel = [np.isnan(np.array(out["kernelEstimate"], dtype=float)) for out in (whole, dirty)]
    assert list(np.flatnonzero(kernel[1] & ~kernel[0])) == list(range(3200, 3227))
    assert list(np.flatnonzero(kernel[0])) == list(range(26))      # its first value reads 27 closes
    # with the regime filter off, the complete bars enter inside those 27 bars, the holed ones do not
    inside = [[i for i in entries(locals_of(CLASSIFIER, s, **free)) if 3200 <= i <= 3226] for s in (fx, hole)]
    assert inside[0] and inside[1] == []


def test_one_missing_close_locks_the_atr_trend(fx, stock, on_fx):
    states(GUIDE, "With the close of bar 950 missing, `trend` stays 1 on every bar to the last, where the complete "
                  "bars change it 206 times after bar 950, and `_initial` grows to 7.3e99 against a last close of "
                  "1.07. The complete bars turn the trend on bar 951")
    states(GUIDE, "One missing close at bar 100, 150, ..., 4950 locks it in 5 of these 98 places on `fx`, and at "
                  "none of the 41 places 100, 150, ..., 2100 on `stock`.")
    states(CATALOGUE, "One missing close can lock it: on the guide's `fx` with the close of bar 950 missing, `trend` "
                      "stays 1 to the last bar and `_initial` runs away from the price, to 7.3e99")
    whole, dirty = on_fx(ATR_TREND), locals_of(ATR_TREND, holed(fx, 950))
    assert set(dirty["trend"][950:]) == {1} and len(changes(whole["trend"], 951, len(fx))) == 206
    assert (whole["trend"][950], whole["trend"][951]) == (1, -1)
    assert f"{dirty['_initial'][-1]:.1e}" == "7.3e+99" and round(fx[-1].close, 2) == 1.07

    def locked(series, trend):
        places = range(100, len(series), 50)
        return places, [h for h in places if len(set(locals_of(ATR_TREND, holed(series, h))["trend"][h:])) == 1
                        and changes(trend, h + 1, len(series))]
    places, at = locked(fx, whole["trend"])
    assert (len(places), places[-1], len(at)) == (98, 4950, 5)
    places, at = locked(stock, locals_of(ATR_TREND, stock)["trend"])
    assert (len(places), places[-1], at) == (41, 2100, [])


@pytest.mark.parametrize("cls, name, count, last, largest", [
    (_lib.Incr_fn_main_bd878b, "rsiSupertrend", 466, 1478, 9.5),
    (_lib.Incr_fn_main_b6bc0f, "stc", 782, 1884, 100.0),
    (_lib.Incr_fn_main_de9278, "dev", 50, 1049, None),
])
def test_one_missing_close_drifts_without_a_nan(fx, on_fx, cls, name, count, last, largest):
    states(GUIDE, "With the close of bar 1000 missing, the RSI supertrend's `rsiSupertrend` (`Incr_fn_main_bd878b`) "
                  "differs from the complete bars' on 466 bars up to bar 1478, by up to 9.5 points; the trend "
                  "cycle's `stc` (`Incr_fn_main_b6bc0f`) on 782 bars up to bar 1884, by up to 100.0 points, its "
                  "whole range; the midline band's `dev` (`Incr_fn_main_de9278`) on the 50 bars 1000 to 1049, its "
                  "window.")
    states(CATALOGUE, "After one missing close `rsiSupertrend` is off for hundreds of bars, with no NaN: on the "
                      "guide's `fx`, on 466 bars, by up to 9.5 points")
    states(CATALOGUE, "After one missing close `stc` is off for hundreds of bars, with no NaN: on the guide's `fx`, "
                      "on 782 bars, by up to 100 points")
    states(CATALOGUE, "After one missing close `dev` is off, with no NaN, while its window holds it (on the guide's "
                      "`fx`, the 50 bars from the missing one on).")
    whole = np.array(on_fx(cls)[name], dtype=float)
    dirty = np.array(locals_of(cls, holed(fx, 1000))[name], dtype=float)
    assert np.isfinite(dirty[1000:]).all()
    both_nan = np.isnan(whole) & np.isnan(dirty)
    apart = np.flatnonzero(~both_nan & (dirty != whole))
    assert (len(apart), apart[0], apart[-1]) == (count, 1000, last)
    if largest is not None:
        assert round(np.nanmax(abs(dirty - whole)), 1) == largest
        if name == "stc":     # its whole range
            assert round(np.nanmax(whole) - np.nanmin(whole), 1) == largest
    else:
        assert list(apart) == list(range(1000, 1050))


def test_filled_or_dropped_closes_bring_the_entries_back_in_pandas(frames):
    states(GUIDE, "With the 50 closes of the first draw missing, the classifier makes no entry on `fx`; filled, it "
                  "makes 65 again, and dropped (4,950 bars, so its window moves) 51")
    states(GUIDE, "a few missing closes can empty the classifier strategy, and one can lock the ATR trend for the "
                  "rest of the run")
    # the figures are the snippet's, which the guide's run checks; here only that the drop leaves 4,950 bars
    fx_frame = frames["fx"]
    fx_frame.loc[np.random.default_rng(0).choice(len(fx_frame), 50, replace=False), "close"] = np.nan
    assert len(fx_frame.dropna()) == 4950


# ---------------------------------------------------------------------------------------
# Resampling and timeframes


def clock_frame(step, n):
    """n bars `step` long each from 2024-01-01, their closes counting them."""
    index = pd.date_range("2024-01-01", periods=n, freq=step, tz="UTC")
    return pd.DataFrame({"open": 1.0, "high": 1.0, "low": 1.0, "close": np.arange(n, dtype=float), "volume": 1.0,
                         "open_time": index, "close_time": index + step})


def minute_bars(unit, n=180):
    """n bars of one `unit` (a timedelta keyword) each, from 2024-01-01."""
    return zc.Ohlcv.from_pandas(clock_frame(timedelta(**{unit: 1}), n))


@pytest.mark.parametrize("timeframe", [TF.Seconds(30), TF.Minutes(1), TF.Minutes(90), TF.Hours(1), TF.Hours(5),
                                       TF.Days(1), TF.Days(3), TF.Weeks(1), TF.Weeks(2), TF.Months(1), TF.Months(3),
                                       TF.Years(1)])
def test_only_days_and_hours_set_the_close_time(fx, stock, timeframe):
    states(GUIDE, "Only `Days` and `Hours` set the merged bar's close time, to the bucket's start plus the "
                  "timeframe's duration; the others keep the latest close time of the bars in the group.")
    for series in (fx, stock):
        merged = series.resample(timeframe, True)
        group = np.searchsorted(np.array(merged.open_time), np.array(series.open_time), side="right") - 1
        latest = pd.Series(series.close_time).groupby(group).max()
        if str(timeframe)[-1] in "hD":
            assert [b.close_time - b.open_time for b in merged.bars] == [timeframe.duration] * len(merged)
        else:
            assert merged.close_time == list(latest)


def test_aligned_hours_close_a_whole_count_of_hours_after_they_open(fx, stock):
    states(GUIDE, "A bucket cut short at the end of a day still closes n hours after it opens: with `Hours(5)` the "
                  "20:00 bar closes at 01:00, after the next day's 00:00 bar opens, and `sanity_check()` reports "
                  "each bar that opens before the one before it closes (\"open_time < prev_bar.close_time\"), on "
                  "`fx` 167 of them. The same holds for every `Hours(n)` whose n does not divide 24, and every n "
                  "over 24: `Hours(48)` on `stock` gives its 2,148 daily bars back, labelled `48h`, each closing 48 "
                  "hours after it opens.")
    for n in range(1, 100):
        merged = fx.resample(TF.Hours(n), True)
        ok, problems = merged.sanity_check()
        assert ok == (24 % n == 0), n
        assert all(p.endswith("open_time < prev_bar.close_time") for p in problems)
        assert {b.close_time - b.open_time for b in merged.bars} == {timedelta(hours=n)}, n
    five = fx.resample(TF.Hours(5), True)
    assert len(five.sanity_check()[1]) == 167
    assert sum(b.open_time < a.close_time for a, b in zip(five.bars, five.bars[1:])) == 167
    two_days = stock.resample(TF.Hours(48), True)
    assert (len(two_days), str(two_days.timeframe)) == (2148, "48h")
    assert all(b.close_time - b.open_time == timedelta(hours=48) for b in two_days.bars)
    assert [b.open_time for b in two_days.bars] == stock.open_time


CLOCK = {"hours": (TF.Hours, "D"), "minutes": (TF.Minutes, "h"), "seconds": (TF.Seconds, "min")}


def bucket_starts(series, unit, n):
    """The starts of the buckets of n `unit`s the bars open in, counted from the start of each
    day (hour, minute), in order."""
    times = pd.DatetimeIndex(series.open_time)
    count = getattr(times, unit[:-1])
    starts = times.floor(CLOCK[unit][1]) + pd.to_timedelta((count // n) * n, unit={"minutes": "min"}.get(unit, unit[0]))
    return list(pd.unique(starts))


@pytest.mark.parametrize("unit", CLOCK)
def test_no_clock_bucket_reaches_into_the_next_day_hour_or_minute(fx, unit):
    states(GUIDE, "`Hours(n)`, `Minutes(n)`, `Seconds(n)` count from the start of each day (hour, minute), and no "
                  "bucket reaches into the next")
    series = {"hours": fx, "minutes": minute_bars("minutes", 60 * 26), "seconds": minute_bars("seconds", 60 * 3)}[unit]
    make = CLOCK[unit][0]
    for n in list(range(1, 151)) + [10**4, 10**6]:
        assert list(pd.DatetimeIndex(series.resample(make(n), True).open_time)) == bucket_starts(series, unit, n), n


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
    assert [b.to_dict() for b in again.bars] == [b.to_dict() for b in fx.bars]
    hours = minute_bars("hours", 24 * 6)
    assert len(hours.resample(TF.Hours(30), True)) == len(hours.resample(TF.Hours(72), True)) == 6
    assert {len(fx.resample(TF.Hours(n), True)) for n in range(25, 100)} == {len(fx.resample(TF.Days(1), True))}


def test_weeks_count_from_a_monday_of_1970_and_empty_buckets_give_no_bar(stock, frames):
    states(GUIDE, "`Weeks(n)` counts weeks from Monday 1970-01-05, not from the first bar: `Weeks(2)` on the bars "
                  "of `stock` from 2016-01-11 on opens its first bar on 2016-01-04, a week before them.")
    states(GUIDE, "An empty bucket gives no bar, where pandas' `resample` gives a row of NaN: `Days(1)` on `stock` "
                  "gives its 2,148 bars and none for the 858 days without one (the weekends).")
    later = stock.slice(slice(5, len(stock)))
    assert f"{later[0].open_time:%Y-%m-%d}" == "2016-01-11"
    for n in range(1, 11):
        weeks = later.resample(TF.Weeks(n), True)
        assert {(b.open_time - pd.Timestamp("1970-01-05", tz="UTC")).days % (7 * n) for b in weeks.bars} == {0}
    assert f"{later.resample(TF.Weeks(2), True)[0].open_time:%Y-%m-%d}" == "2016-01-04"
    days = stock.resample(TF.Days(1), True)
    assert days.open_time == stock.open_time
    by_pandas = frames["stock"].set_index("open_time")["close"].resample("D").last()
    assert (len(by_pandas), int(by_pandas.isna().sum())) == (2148 + 858, 858)
    assert {d.day_of_week for d in by_pandas[by_pandas.isna()].index} == {5, 6}


UNITS = [(timedelta(days=365), "Years"), (timedelta(days=30), "Months"), (timedelta(days=7), "Weeks"),
         (timedelta(days=1), "Days"), (timedelta(hours=1), "Hours"), (timedelta(minutes=1), "Minutes"),
         (timedelta(seconds=1), "Seconds")]
DURATIONS = [timedelta(**{unit: k}) + extra for unit, top in (("seconds", 130), ("minutes", 130), ("hours", 50),
                                                              ("days", 800)) for k in range(1, top)
             for extra in (timedelta(0), timedelta(microseconds=1), timedelta(seconds=1))]


def test_from_duration_takes_the_largest_unit_and_drops_the_rest():
    states(GUIDE, "`from_duration` takes the largest unit the duration holds and the whole number of it, and drops "
                  "the rest without an error (a duration under a second raises `ValueError`, \"Invalid duration\").")
    for duration in DURATIONS:
        unit, name = next((unit, name) for unit, name in UNITS if duration >= unit)
        assert repr(TF.from_duration(duration)) == f"{name}({duration // unit})", duration
    for duration in (timedelta(0), timedelta(microseconds=999_999), timedelta(seconds=-1), timedelta(days=-400)):
        with pytest.raises(ValueError, match="^Invalid duration$"):
            TF.from_duration(duration)


def test_bars_of_90_minutes_resampled_to_the_length_read_from_them():
    states(GUIDE, "So a bar length read from the data, `from_duration(df[\"open_time\"].diff().median())`, is wrong "
                  "for 90-minute bars: resampled by calendar to the `Hours(1)` it gives, they come back one bar each, "
                  "moved to the start of their hour (01:30 to 01:00) and an hour long.")
    df = clock_frame(timedelta(minutes=90), 96)
    length = TF.from_duration(df["open_time"].diff().median())
    hourly_again = zc.Ohlcv.from_pandas(df).resample(length, True)
    assert (str(length), len(hourly_again), hourly_again.close) == ("1h", 96, list(df["close"]))
    assert [f"{b.open_time:%H:%M}" for b in hourly_again.bars[:4]] == ["00:00", "01:00", "03:00", "04:00"]
    assert all(b.close_time - b.open_time == timedelta(hours=1) for b in hourly_again.bars)


# ---------------------------------------------------------------------------------------
# Bars in and out


CALENDAR = [TF.Seconds(1), TF.Minutes(1), TF.Hours(4), TF.Days(1), TF.Weeks(1), TF.Months(1), TF.Years(1)]


def test_the_check_does_not_name_a_missing_open_time(fx):
    states(GUIDE, "It does not name a missing open time. A first bar without one passes: `fx` with bar 0's open "
                  "time removed gives `(True, [])`, and then resampling it by calendar raises the internal error "
                  "\"called unwrap on a missing value: open time of the bar to resample\", as `to_pine()` does with "
                  "a trade ordered on that bar. A later bar without one is reported only as out of order: "
                  "\"open_time < prev_bar.close_time, open_time <= prev_bar.open_time\".")
    bars = fx.bars
    kept, bars[0].open_time = bars[0].open_time, None
    first = zc.Ohlcv.from_bars(bars)
    bars[0].open_time = kept
    assert first.sanity_check() == (True, [])
    for timeframe in CALENDAR:
        with pytest.raises(InternalError, match="^called unwrap on a missing value: open time of the bar to resample$"):
            first.resample(timeframe, True)
    bt = zc.Backtest(zc.Ctx(first))
    bt.signal_list([zc.Signal.Long()] + [None] * 5)
    with pytest.raises(InternalError, match="^called unwrap on a missing value: open time of the bar at a trade "
                                            "event's order bar index$"):
        bt.to_pine()
    for i in range(1, len(bars)):
        kept, bars[i].open_time = bars[i].open_time, None
        ok, problems = zc.Ohlcv.from_bars(bars).sanity_check()
        bars[i].open_time = kept
        assert not ok and len(problems) == 1, i
        assert problems[0].endswith(": open_time < prev_bar.close_time, open_time <= prev_bar.open_time"), i


@pytest.mark.filterwarnings("ignore:Adding/subtracting object-dtype array")
@pytest.mark.parametrize("column", ["open_time", "close_time"])
def test_frames_out_hold_nat_none_or_floats_where_bars_lack_a_time(fx, column):
    states(GUIDE, "Frames returned by `to_pandas()` hold `NaT` where some bars have that time and others do not; "
                  "where no bar has it, the column holds `None` (dtype `object`), and an empty series gives "
                  "`float64` time columns. All of them load back, but a column of `None` does not subtract from one "
                  "of times: `frame[\"close_time\"] - frame[\"open_time\"]` raises `TypeError` when one of the two "
                  "is such a column (two such columns give NaN).")
    some, none = fx.head(5).bars, fx.head(5).bars
    setattr(some[2], column, None)
    for bar in none:
        setattr(bar, column, None)
    frame = zc.Ohlcv.from_bars(some).to_pandas()
    assert str(frame[column].dtype) == "datetime64[us, UTC]"
    assert list(frame[column].isna()) == [False, False, True, False, False]
    assert (frame["close_time"] - frame["open_time"]).isna().sum() == 1
    back = zc.Ohlcv.from_pandas(frame)
    assert [b.to_dict() for b in back.bars] == [b.to_dict() for b in some]
    frame = zc.Ohlcv.from_bars(none).to_pandas()
    assert frame[column].dtype == object and list(frame[column]) == [None] * 5
    with pytest.raises(TypeError):
        frame["close_time"] - frame["open_time"]
    back = zc.Ohlcv.from_pandas(frame)
    assert [b.to_dict() for b in back.bars] == [b.to_dict() for b in none]
    for bar in none:
        bar.open_time = bar.close_time = None
    both = zc.Ohlcv.from_bars(none).to_pandas()
    difference = both["close_time"] - both["open_time"]
    assert difference.dtype == object and difference.isna().all()
    empty = zc.Ohlcv().to_pandas()
    assert {str(empty[c].dtype) for c in ("open_time", "close_time")} == {"float64"}
    assert len(zc.Ohlcv.from_pandas(empty)) == 0


def timeframes():
    return [TF.Seconds(1), TF.Minutes(1), TF.Hours(1), TF.Days(1), TF.Weeks(1), TF.Months(1), TF.Years(1),
            TF.Ticks(1), TF.Ranges(1), TF.Unknown(), TF.from_str("1h"), TF.from_duration(timedelta(hours=1))]


def test_timeframes_compare_as_objects(fx, stock, hourly_bars):
    states(GUIDE, "`==` on two `Timeframe` objects compares the objects, not their values, and so do sets and "
                  "dictionary keys: `Timeframe.Hours(1) == Timeframe.Hours(1)` is `False`, and so is "
                  "`bars.timeframe == Timeframe.Hours(1)`, whatever the bars. Compare their texts, `str(tf)`, or "
                  "their durations")
    for a, b in zip(timeframes(), timeframes()):
        assert (a == a, a == b, a != b, len({a, b}), len({a: 1, b: 2})) == (True, False, True, 2, 2), str(a)
        assert str(a) == str(b)
    for series in (fx, stock, hourly_bars, fx.resample(TF.Hours(4), True), zc.Ohlcv()):
        assert not any(series.timeframe == tf for tf in timeframes() + [series.timeframe])
    assert not any(fx.timeframe == TF.Hours(n) for n in range(1, 3))


def instruments():
    return [zc.Sym(), zc.Sym.BTC_USD(), zc.Sym.DOGE_USD(), zc.Sym.ETH_USD(), zc.Sym.SOL_USD()]


def kinds():
    return ([getattr(zc.SymKind, kind)() for kind in ("Crypto", "Forex", "Future", "Option", "Stock", "Unknown")]
            + [zc.SymKind.Other("index"), zc.SymKind.from_str("crypto")] + [sym.kind for sym in instruments()])


def test_bars_instruments_and_their_kinds_compare_as_objects(fx, frames):
    states(GUIDE, "`==` between two bars compares the objects, not their values, so two reads of one bar are not "
                  "equal; compare their fields, `to_dict()` (a NaN field, such as a missing close, makes even those "
                  "differ, as NaN is not equal to itself)")
    states(GUIDE, "An instrument compares as a timeframe does: `==` on two `Sym` objects, or on two `SymKind` "
                  "objects (a `Sym`'s `kind`), compares the objects, so `Sym.ETH_USD() == Sym.ETH_USD()` is "
                  "`False`, and so is `Sym.ETH_USD().kind == SymKind.Crypto()`. Compare `to_dict()`, or the fields "
                  "you need, and kinds by their text, `str(kind)` (a field left NaN differs there too: "
                  "`Sym().to_dict() == Sym().to_dict()` is `False`)")
    for a, b in zip(instruments() + kinds(), instruments() + kinds()):
        assert (a == a, a == b, a != b, len({a, b}), len({a: 1, b: 2})) == (True, False, True, 2, 2), str(a)
        assert str(a) == str(b)
    # the fields of every preset compare equal, those of Sym(), all NaN, do not
    assert [a.to_dict() == b.to_dict() for a, b in zip(instruments(), instruments())] == [False] + [True] * 4
    fields = zc.Sym().to_dict()
    assert [math.isnan(fields[f]) for f in ("min_tick", "min_qty", "price_scale", "point_value")] == [True] * 4
    assert zc.Sym.ETH_USD().kind != zc.SymKind.Crypto() and str(zc.Sym.ETH_USD().kind) == str(zc.SymKind.Crypto())
    assert [a == b for a, b in zip(fx.bars, fx.bars)] == [False] * len(fx)
    assert [a == a for a in fx.bars] == [True] * len(fx)
    assert [a.to_dict() == b.to_dict() for a, b in zip(fx.bars, fx.bars)] == [True] * len(fx)
    holes = frames["fx"]
    holes.loc[np.random.default_rng(0).choice(len(holes), 50, replace=False), "close"] = np.nan
    holes = zc.Ohlcv.from_pandas(holes)
    differ = [i for i, (a, b) in enumerate(zip(holes.bars, holes.bars)) if a.to_dict() != b.to_dict()]
    assert differ == [i for i in range(len(holes)) if math.isnan(holes[i].close)] and len(differ) == 50


def test_trade_directions_compare_by_value(fx):
    states(GUIDE, "The direction, `TradeDirection.Long` or `TradeDirection.Short`, compares by value, unlike "
                  "timeframes, bars and instruments: `trade.direction == TradeDirection.Long` is `True` for every "
                  "long trade. It is not hashable, so it cannot be in a set or be a dictionary key.")
    bt = zc.Backtest(zc.Ctx(fx))
    bt.signal_list([[zc.Signal.Long(), zc.Signal.Short(), zc.Signal.EquityPct(0.0)][i // 7 % 3] if i % 7 == 0 else None
                    for i in range(len(fx))])
    trades = bt.closed_trades + bt.open_trades
    assert {t.size > 0 for t in trades} == {True, False}
    assert [t.direction == zc.TradeDirection.Long for t in trades] == [t.size > 0 for t in trades]
    assert [t.direction == zc.TradeDirection.Short for t in trades] == [t.size < 0 for t in trades]
    for direction in (zc.TradeDirection.Long, zc.TradeDirection.Short):
        with pytest.raises(TypeError, match="unhashable"):
            {direction}
        with pytest.raises(TypeError, match="unhashable"):
            {direction: 1}


# ---------------------------------------------------------------------------------------
# Prices, the metric functions, the report and the cursor


def test_half_ticks_fill_by_the_float_quotient(frames):
    states(GUIDE, "Of the opens of `fx` quoted to five decimals, as currency pairs are "
                  "(`fx_frame[\"open\"].round(5)`), 490 of the 4,999 that fill sit on a half tick of `DOGE_USD`: "
                  "the quotients of 176 fall a little under the half and those fill down, the other 314 up; `round` "
                  "and `np.round` both give a price one tick away for the same 204 of them.")
    states(GUIDE, "on `DOGE_USD` (tick 0.0001)")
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
    assert tick == 0.0001 and len(half) == 490 and sum(fills[i] > opens[i] for i in half) == 314
    under = [i for i in half if (opens[i] / tick) % 1 < 0.5]
    assert len(under) == 176 and all(fills[i] < opens[i] for i in under)
    assert all((opens[i] / tick) % 1 == 0.5 and fills[i] > opens[i] for i in set(half) - set(under))
    assert len(off[0]) == 204 and off[0] == off[1] and off[0] <= set(half)
    assert {round(abs(fills[i] - way(opens[i], 4)) / tick, 9) for i in off[0] for way in (round, np.round)} == {1.0}


RATIOS = {  # each with its divisor 0 and a numerator of x
    "f1": lambda x: zc.f1(x, -x), "omega_ratio": lambda x: zc.omega_ratio(x, 0.0, 0.0),
    "sortino_ratio": lambda x: zc.sortino_ratio(x, 0.0, 0.0), "sharpe_ratio": lambda x: zc.sharpe_ratio(x, 0.0, 0.0),
    "avg_win_loss_ratio": lambda x: zc.avg_win_loss_ratio(x, 0.0),
    "avg_losing_trade": lambda x: zc.avg_losing_trade(x, 0), "avg_winning_trade": lambda x: zc.avg_winning_trade(x, 0),
    "avg_trade": lambda x: zc.avg_trade(x, 0), "win_rate": lambda x: zc.win_rate(int(abs(x)), 0),
    "long_net_profit_ratio": lambda x: zc.long_net_profit_ratio(x, 0.0),
    "profit_factor": lambda x: zc.profit_factor(x, 0.0)}
AS_FLOATS = {  # each dividing x by 0
    **{f.__name__: (lambda f: lambda x: f(x, 0.0))(f) for f in (
        zc.net_profit_pct, zc.gross_profit_pct, zc.gross_loss_pct, zc.long_net_profit_pct, zc.short_net_profit_pct)},
    "precision": lambda x: zc.precision(x, -x), "recall": lambda x: zc.recall(x, -x),
    "accuracy": lambda x: zc.accuracy(x, -x, 0, 0)}
COUNTS = {"win_rate": [0, 1], "avg_trade": [1], "avg_winning_trade": [1], "avg_losing_trade": [1]}


def test_no_metric_function_checks_its_inputs():
    states(GUIDE, "None checks what its inputs mean: `zc.win_rate(5, 4)` is 1.25. Only the trade counts of "
                  "`win_rate`, `avg_trade`, `avg_winning_trade` and `avg_losing_trade` must be whole numbers of 0 or "
                  "more, or the call raises `OverflowError` (\"can't convert negative int to unsigned\") or "
                  "`TypeError`. Where its divisor is 0 a ratio is NaN, but the `_pct` functions, `precision`, "
                  "`recall` and `accuracy` divide as floats do (`zc.net_profit_pct(5, 0)` is `inf`).")
    assert zc.win_rate(5, 4) == 1.25 and zc.precision(5, -1) == 1.25
    # the 22 functions: the ratios, those that divide as floats do, and three with no divisor
    names = {n for n in dir(zc) if not n.startswith("_") and n[0].islower()}
    assert len(names) == 22 and names == set(RATIOS) | set(AS_FLOATS) | {"expectancy", "expectancy_score", "pnl"}
    for name, f in RATIOS.items():
        assert [math.isnan(f(x)) for x in (-5.0, 0.0, 5.0)] == [True] * 3, name
    for name, f in AS_FLOATS.items():
        assert [str(f(x)) for x in (-5.0, 0.0, 5.0)] == ["-inf", "nan", "inf"], name
    assert zc.accuracy(1, -1, 0, 0) == math.inf and math.isnan(zc.accuracy(0, 0, 0, 0))
    assert zc.expectancy([30.0, -10.0, -20.0]) == 0.0 and zc.expectancy_score(0.5, 100) == 50.0
    # no other argument is checked, not even its type: counts of the others may be negative or fractional
    assert (zc.precision(-1, 3), zc.accuracy(1.5, 0, 0, 1.5), zc.expectancy_score(2.0, -1)) == (-0.5, 1.0, -2.0)
    for name, positions in COUNTS.items():
        f = getattr(zc, name)
        for position in positions:
            for count, error, message in ((-1, OverflowError, "^can't convert negative int to unsigned$"),
                                          (1.5, TypeError, "cannot be interpreted as an integer")):
                args = [3, 4] if name == "win_rate" else [3.0, 4]
                args[position] = count
                with pytest.raises(error, match=message):
                    f(*args)


def expectancy_model(pnl):
    """The guide's words: the mean result in units of the average losing trade (0 losing), the smallest
    winning trade dropped when there are two or more; NaN without a winning or without a losing trade."""
    wins = [x for x in pnl if x > 0]
    kept = list(pnl)
    if len(wins) >= 2:
        kept.remove(min(wins))
    losses = [x for x in kept if x <= 0]
    if not wins or not losses:
        return math.nan
    return div(sum(kept) / len(kept), (0.0 - sum(losses)) / len(losses))


def test_the_metric_functions_compute_what_the_table_says():
    states(GUIDE, "| `expectancy(pnl)` | from a list of trades' results, such as `bt.pnl_list`: the mean profit "
                  "per trade in units of the average losing trade (a trade of 0 counts as losing), after dropping "
                  "the smallest winning trade when there are at least two; NaN without a winning trade or without a "
                  "losing trade |")
    states(GUIDE, "| `omega_ratio(positive_returns_sum, negative_returns_sum, risk_free_rate)` | (positive_returns_sum "
                  "− risk_free_rate) ÷ negative_returns_sum")
    rng = np.random.default_rng(46)
    for a, b, c in rng.normal(0.0, 10.0, (500, 3)).tolist():
        assert zc.omega_ratio(a, b, c) == (a - c) / b and zc.long_net_profit_ratio(a, b) == -a / b
        assert zc.f1(a, b) == 2 * a * b / (a + b) and zc.expectancy_score(a, 7) == a * 7
    for tp, fp, fn, tn in rng.integers(0, 6, (500, 4)).tolist():
        assert same([zc.precision(tp, fp), zc.recall(tp, fn), zc.accuracy(tp, fp, fn, tn)],
                    [div(tp, tp + fp), div(tp, tp + fn), div(tp + tn, tp + fp + fn + tn)]), (tp, fp, fn, tn)
    lists = [rng.choice([-3.0, -1.0, 0.0, 0.5, 1.0, 2.0, 5.0], rng.integers(0, 8)).tolist() for _ in range(1500)]
    lists += [rng.normal(0.0, 5.0, rng.integers(0, 8)).tolist() for _ in range(1500)]
    for pnl in lists:
        got, want = zc.expectancy(pnl), expectancy_model(pnl)
        assert same(got, want) or math.isclose(got, want, rel_tol=1e-12, abs_tol=1e-12), pnl
    assert [str(zc.expectancy(pnl)) for pnl in ([], [0.0], [-5.0], [-5.0, 0.0], [5.0, 0.0], [5.0])] == \
        ["nan", "nan", "nan", "nan", "inf", "nan"]
    assert zc.expectancy(pnl=[2.0, -1.0]) == 0.5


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
def classifier_orders(tmp_path_factory, hourly_bars):
    """The bars and the orders of the guide's classifier backtest, in a file a child reads."""
    bars = hourly_bars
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
                  "columns for the backtest of [the classifier's trades](#a-strategy-the-classifiers-trades), whose "
                  "tables take 21 columns on a terminal narrower than that. A narrow terminal wraps the summary "
                  "row's figures inside the number: for that backtest, at 40 columns the net profit prints as "
                  "\"-1578\" over \".15 ?\", and every figure is whole from 52 columns on. The chart is 70 columns "
                  "wide at any width, so give the report a terminal of at least 70 columns.")
    figures = ["-1578.15", "-15.78%", "63", "41.27%", "0.544", "-25.05"]
    widths = (10, 20, 21, 22, 40, 50, 51, 52, 53, 60, 70, 87, 100, 160)
    texts = {columns: classifier_report(columns) for columns in widths}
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
        assert max(len(line) for line in text.splitlines()[:text.splitlines().index(rows[-1]) + 1]) == max(columns, 21)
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
    # a list's entry 150 after the same skip
    bt = zc.Backtest(zc.Ctx(fx))
    bt.skip(zc.CtxSkip.bar_index(100))
    bt.signal_list([None] * 150 + [zc.Signal.Long(), None])
    assert [(t.entry.order_bar_index, t.entry.fill_bar_index) for t in bt.trades] == [(251, 252)]


@pytest.mark.parametrize("move, at", [
    (lambda ctx, bt: ctx.skip(zc.CtxSkip.bar_index(10)), 20),
    (lambda ctx, bt: bt.ctx.skip(zc.CtxSkip.bar_index(10)), 20),
    (lambda ctx, bt: ctx.ref().skip(zc.CtxSkip.bar_index(10)), 20),
    (lambda ctx, bt: ctx.reset(), 9),
    (lambda ctx, bt: bt.ctx.reset(), 9),
    (lambda ctx, bt: ctx.ref().reset(), 9),
])
def test_a_backtest_on_a_cursor_moved_back_runs_its_bars_again(fx, move, at):
    states(GUIDE, "Both run from wherever the shared cursor stands (see [One run per cursor](#the-cursor)), and a "
                  "backtest does not notice that it was moved. Moved back, by `skip` or `reset()` on the cursor, "
                  "`bt.ctx` or another handle on it, it runs the bars again and adds their entries to `equity_list` "
                  "once more")
    for run in ("list", "dictionary"):     # a dictionary runs to the last bar
        ctx = zc.Ctx(fx)
        bt = zc.Backtest(ctx)
        bt.signal_list([zc.Signal.Long()] + [None] * 99)
        move(ctx, bt)
        bt.signal_list([None] * 10) if run == "list" else bt.signal_dict({})
        last = at if run == "list" else len(fx) - 1
        assert (bt.ctx.bar_index, len(bt.equity_list)) == (last, 100 + last - (at - 10)), run
        # the bars run again mark the trade at their closes once more
        trade = bt.trades[0]
        again = [1000.0 + trade.size * (b.close - trade.entry.price) for b in fx.bars[at - 9:last + 1]]
        assert bt.equity_list[100:] == again, run


# ---------------------------------------------------------------------------------------
# The catalogue: figures that hold only on some prices


def test_the_midline_bands_deviation_suits_prices_far_above_its_threshold(fx, stock):
    states(CATALOGUE, "That suits prices far above 0.0001, whose closes seldom come that near their mean: on the "
                      "guide's `stock` (closes of 44.59 to 253.57) `dev` is three sample standard deviations of the "
                      "last 50 closes to within 1e-15 of it on every bar but one, where a close lies within 0.0001 of "
                      "the mean and `dev` is 9.0% larger; on its `fx`, a currency pair near 1.10, 3,400 of the 4,951 "
                      "windows hold such a close, `dev` is a median 850 times three sample deviations, and the band's "
                      "half-width `rangge` is larger than the close on 3,483 of the 4,931 bars that have one")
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
    assert (round(min(stock.close), 2), round(max(stock.close), 2)) == (44.59, 253.57)
    assert found["fx"][:2] == (4951, 3400) and round(found["fx"][2]) == 850 and found["fx"][3:] == (3483, 4931)


@pytest.mark.parametrize("data, at_14, at_20", [("catalogue", 65.0, 66.4), ("hourly", 68.3, 67.4),
                                                ("fx", 89.2, 87.3), ("stock", 30.5, 11.5)])
def test_how_far_the_adx_warm_up_is_off_depends_on_the_bars(catalogue_bars, hourly_bars, fx, stock, data, at_14, at_20):
    # both entries, the feature's and the filter's, state it
    assert CATALOGUE.count("differs from other libraries' on the first 100 bars, by how much depends on the bars: "
                           "up to 65.0 points at length 14 and 66.4 at length 20 on the bars above, 68.3 and 67.4 on "
                           "the guide's hourly bars (`hourly`), 89.2 and 87.3 on its `fx`, 30.5 and 11.5 on its "
                           "`stock`. It agrees only after a few hundred bars (see the reading rules).") == 2
    states(CATALOGUE, "Its ADX, that of `Incr_fn_n_adx_73d444` × 100, differs")
    bars = {"catalogue": catalogue_bars, "hourly": hourly_bars, "fx": fx, "stock": stock}[data]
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
    assert {abs(a - b) / math.ulp(b) for a, b in zip(price, other) if a != b} == {1.0}    # in the last digit
    # two bars on which the sum in that order gains 2.2e-16 and the other form ties: a win
    pair = zc.Ohlcv.from_pandas(pd.DataFrame({"open": [1.26, 1.53], "high": [1.93, 1.29], "low": [0.56, 0.66],
                                              "close": [1.5, 1.0]}))
    assert (1.29 + 0.66 + 2 * 1.53) / 4 == (1.93 + 0.56 + 2 * 1.26) / 4
    assert trade_statistics(pair, [True, False], [False, True])[:4] == (1.0, 0.0, 0.0, 1.0)
