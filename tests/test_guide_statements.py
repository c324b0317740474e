"""The figures that the user's guide and the script catalogue state about the library's
behaviour hold: each test reads the sentence it checks from the page, so that a change of
either shows here."""
import ast
import math
import sys
from datetime import timedelta
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

import _lib
import zelto_core as zc
from conftest import InternalError, load_tool
from ta_model import first_value, is_missing

from pages import CATALOGUE, GUIDE, states

gen = load_tool("gen_script_docs")


@pytest.fixture(scope="module")
def catalogue_bars():
    namespace = {}
    exec(gen.SETUP.format(**gen.REFERENCE), namespace)
    return namespace["bars"]


def hourly(n, seed=21):
    """The guide's classifier data, as long as asked: a product of (1 + step) factors, which
    rounds the same on every processor (numpy's exp does not)."""
    hour = zc.Timeframe.Hours(1)
    index = pd.date_range("2023-06-01", periods=n, freq="h", tz="UTC")
    closes = 1800.0 * np.cumprod(1.0 + np.random.default_rng(seed).normal(0.0, 0.006, n))
    opens = np.concatenate([[1800.0], closes[:-1]])
    df = pd.DataFrame({"open": opens, "high": np.maximum(opens, closes) * 1.002,
                       "low": np.minimum(opens, closes) * 0.998, "close": closes, "volume": 100.0,
                       "open_time": index, "close_time": index + hour.duration})
    return zc.Ohlcv.from_pandas(df, hour)


def test_a_preset_whose_tick_does_not_fit_the_prices_trades_at_one_price():
    states(GUIDE, "`Sym.ETH_USD()` on a currency pair near 1.10 fills and marks every trade at 1.1, and 50 "
                  "trades make a net profit of exactly 0.0")
    closes = 1.10 + np.cumsum(np.random.default_rng(3).normal(0.0, 0.0005, 500))
    opens = np.concatenate([[closes[0]], closes[:-1]])
    bars = zc.Ohlcv.from_pandas(pd.DataFrame({"open": opens, "high": np.maximum(opens, closes) + 0.0002,
                                              "low": np.minimum(opens, closes) - 0.0002, "close": closes}))
    signals = [zc.Signal.Long() if i % 10 == 0 else zc.Signal.EquityPct(0.0) if i % 10 == 5 else None
               for i in range(len(bars))]
    results = {}
    for name, sym in (("preset", zc.Sym.ETH_USD()), ("plain", zc.Sym())):
        bt = zc.Backtest(zc.Ctx(bars, sym))
        bt.signal_list(signals)
        results[name] = bt
    preset, plain = results["preset"], results["plain"]
    assert len(preset.closed_trades) == 50 and preset.net_profit == 0.0
    assert {t.entry.price for t in preset.closed_trades} | {t.exit.price for t in preset.closed_trades} == {1.1}
    assert len(plain.closed_trades) == 50 and plain.net_profit != 0.0


@pytest.mark.parametrize("tick, level", [(0.0, 1.1), (math.inf, 1.1), (-math.inf, 1.1), (5e-324, 1.1),
                                         (1e-200, 1e150), (1e308, 1.65e308)])
def test_a_tick_that_cannot_count_a_price_leaves_it_unrounded(tick, level):
    states(GUIDE, "A tick that cannot count a price leaves it unrounded, as `Sym()` does: a `min_tick` of 0 (so "
                  "`min_tick = 0.0` means no tick), an infinite one, or one so small that price ÷ tick overflows, "
                  "such as 5e-324, or 1e-200 on prices near 1e150. A price that would round past the largest "
                  "float stays as it is too.")
    closes = level * (1.0 + np.cumsum(np.random.default_rng(5).normal(0.0, 0.01, 40)).clip(-0.05, 0.05))
    opens = np.concatenate([[closes[0]], closes[:-1]])
    bars = zc.Ohlcv.from_pandas(pd.DataFrame({"open": opens, "high": np.maximum(opens, closes),
                                              "low": np.minimum(opens, closes), "close": closes}))
    sym = zc.Sym()
    sym.min_tick = tick
    signals = [zc.Signal.Size(1.0) if i % 4 == 0 else zc.Signal.CloseAll() if i % 4 == 2 else None
               for i in range(len(bars))]
    runs = []
    for s in (sym, zc.Sym()):
        bt = zc.Backtest(zc.Ctx(bars, s))
        bt.signal_list(signals)
        runs.append(([(t.entry.price, t.exit.price) for t in bt.closed_trades], bt.equity_list))
    (trades, equity), unrounded = runs
    assert len(trades) == 10 and {p for t in trades for p in t} <= set(opens)
    assert runs[0] == unrounded and all(math.isfinite(e) for e in equity)


CLASSIFIER = _lib.Incr_fn_main_49a414
WINDOW = "_24070_input_wesT9I"
FLAGS = ("prediction", "signal", "startLongTrade", "endLongTrade", "startShortTrade", "endShortTrade")


def classifier_values(bars, **inputs):
    return CLASSIFIER(zc.Ctx(bars), **inputs).collect()["locals"]


def test_the_classifier_reads_the_length_of_the_whole_series():
    states(GUIDE, "the first 2,000 bars alone and all 3,000 give different values on the same bars: 921 of the "
                  "2,000 predictions differ, and the long-entry flag on 15 bars")
    bars = hourly(3000)
    whole, alone = classifier_values(bars), classifier_values(bars.head(2000))
    differ = {k: sum(a != b for a, b in zip(whole[k][:2000], alone[k])) for k in FLAGS}
    assert (differ["prediction"], differ["startLongTrade"]) == (921, 15)


@pytest.mark.parametrize("first, total", [(2000, 3000), (4000, 5000)])
def test_a_window_of_the_whole_series_reads_nothing_ahead(first, total):
    states(GUIDE, "give a window length of at least the number of bars")
    bars = hourly(total)
    whole = classifier_values(bars, **{WINDOW: total})
    alone = classifier_values(bars.head(first), **{WINDOW: total})
    for k in FLAGS:
        assert whole[k][:first] == alone[k], k
    assert any(whole["startLongTrade"]) and any(whole["startShortTrade"])


def test_every_other_main_script_reads_only_the_bars_up_to_its_own(catalogue_bars):
    states(GUIDE, "Each value is computed from the bars up to and including its own bar, with one exception: "
                  "the classifier strategy `Incr_fn_main_49a414`")
    mains = [getattr(_lib, n) for n in dir(_lib) if n.startswith("Incr_fn_main_") and n != CLASSIFIER.__name__]
    assert len(mains) == 10
    for cls in mains:
        whole = cls(zc.Ctx(catalogue_bars)).collect()["locals"]
        alone = cls(zc.Ctx(catalogue_bars.head(1000))).collect()["locals"]
        for k, values in whole.items():
            assert repr(values[:1000]) == repr(alone[k]), (cls.__name__, k)


@pytest.fixture(scope="module")
def with_holes():
    """The guide's hourly bars, whole and with one price (or two) missing from bar 500 on."""
    whole = hourly(3000)

    def holed(field, *at):
        bars = whole.bars
        for i in at:
            setattr(bars[i], field, math.nan)
        return zc.Ohlcv.from_bars(bars)
    return SimpleNamespace(whole=whole, high=holed("high", 500), close=holed("close", 500),
                           two_closes=holed("close", 500, 501))


def nan_bars(values, start=0):
    return [i for i, v in enumerate(values) if i >= start and is_missing(v)]


def crossing_backtest(bars):
    """The guide's rule: long when the custom RSI crosses above 0, flat when it crosses below."""
    ctx = zc.Ctx(bars, zc.Sym())
    values = _lib.Incr_fn_main_28862f(ctx).collect()["locals"]["customRSI"]
    signals = [None] * len(values)
    for i in range(1, len(values)):
        if values[i - 1] <= 0.0 < values[i]:
            signals[i] = zc.Signal.Long()
        elif values[i - 1] >= 0.0 > values[i]:
            signals[i] = zc.Signal.EquityPct(0.0)
    ctx.reset()
    bt = zc.Backtest(ctx)
    bt.signal_list(signals)
    return bt


def test_a_simple_average_hides_a_missing_high(with_holes):
    states(GUIDE, "the custom RSI (`Incr_fn_main_28862f`, length 20) has a value on every bar, is up to 54 points "
                  "off on bar 504, and is still more than 0.5 off on bar 645; the crossing rule of [An indicator "
                  "feeding a backtest](#an-indicator-feeding-a-backtest) makes a net profit of 354.22 there instead "
                  "of 323.16, with the same 86 trades, and no word")
    clean, dirty = (np.array(_lib.Incr_fn_main_28862f(zc.Ctx(b)).collect()["locals"]["customRSI"])
                    for b in (with_holes.whole, with_holes.high))
    first = first_value(clean)
    assert nan_bars(dirty, first) == []
    gap = abs(dirty - clean)
    assert np.argmax(gap[first:]) + first == 504 and round(gap[504]) == 54
    assert max(i for i in range(3000) if gap[i] > 0.5) == 645
    before, after = crossing_backtest(with_holes.whole), crossing_backtest(with_holes.high)
    assert (round(before.net_profit, 2), round(after.net_profit, 2)) == (323.16, 354.22)
    assert len(before.closed_trades) == len(after.closed_trades) == 86


def v1(bars, kind="EMA"):
    return np.array(DISTANCE(zc.Ctx(bars), _23806_input_cKiuCf=kind).collect()["locals"]["v1"])


def test_after_a_missing_close_each_kind_of_average(with_holes):
    whole, holed = with_holes.whole, with_holes.close
    states(GUIDE, "`v1` is 0.29% low on bar 500, 10.8% low nine bars later, and from bar 519 on the same as on "
                  "complete bars but for the rounding of its running sums, which have held the 0: a few units in the last "
                  "place, less than 1e-14 of the value")
    clean, dirty = v1(whole, "SMA"), v1(holed, "SMA")
    low = dirty / clean - 1
    assert nan_bars(dirty, 18) == [] and round(low[500], 4) == -0.0029 and round(low[509], 3) == -0.108
    assert max(i for i in range(3000) if abs(low[i]) >= 1e-14) == 518

    states(GUIDE, "`v1` is NaN on the 19 bars 500 to 518 (7 + 6 + 6 bars of three 7-bar averages in a row), then "
                  "the same as on complete bars")
    clean, dirty = v1(whole, "WMA"), v1(holed, "WMA")
    assert nan_bars(dirty, 18) == list(range(500, 519)) and (dirty[519:] == clean[519:]).all()

    states(GUIDE, "`v1` is NaN on bar 500, 16.6% low on bar 501 (the restart's mean of the last 7 closes, one of "
                  "them 0), and within 1% of its value on complete bars from bar 521 on; `\"RMA\"` from bar 539")
    for kind, back in [("EMA", 521), ("RMA", 539)]:
        clean, dirty = v1(whole, kind), v1(holed, kind)
        assert nan_bars(dirty, 18) == [500]
        off = abs(dirty / clean - 1)
        assert max(i for i in range(501, 3000) if off[i] >= 0.01) == back - 1, kind
    assert round(v1(holed)[501] / v1(whole)[501] - 1, 3) == -0.166

    states(GUIDE, "`v1` is NaN on bar 500 and a number on bar 501, 16.9% low: the second missing close gets the "
                  "restart's mean")
    dirty = v1(with_holes.two_closes)
    assert nan_bars(dirty, 18) == [500] and round(dirty[501] / v1(whole)[501] - 1, 3) == -0.169


@pytest.mark.parametrize("kind, nan", [("HMA", 16), ("WMA", 14), ("SMA", 0), ("VWMA", 0), ("EMA", 1),
                                       ("SMMA (RMA)", 1)])
def test_the_rsi_average_after_a_missing_close(with_holes, kind, nan):
    states(GUIDE, "L bars for a weighted average, L + trunc(√L) − 1 for a Hull average")
    states(GUIDE, "smooths its RSI by a 14-bar Hull average by default: `rsiMovingAverage` is NaN on 16 bars")
    states(GUIDE, "The RSI is NaN on bar 500 only")
    out = RSI_TREND(zc.Ctx(with_holes.close), _23771_input_vfpay5=kind).collect()["locals"]
    assert nan_bars(out["rsiValue"], 15) == [500]
    assert nan_bars(out["rsiMovingAverage"], 40) == list(range(500, 500 + nan))


def test_the_atr_and_the_adx_after_a_missing_high_or_close(with_holes):
    length = 14
    states(GUIDE, "With the high of bar 500 missing instead, so is the 14-bar ATR (`vol` of the midline band), and the "
                  f"normalised ADX at length {length} (`Incr_fn_n_adx_73d444`) jumps to 0.39 on bar 501, where the "
                  "complete bars give 0.28; with only the close missing, the ATR has a value on bar 500 and the ADX "
                  "stays at 0.283 on bar 501, as on the complete bars")
    assert nan_bars(MIDLINE(zc.Ctx(with_holes.high)).collect()["locals"]["vol"], 13) == [500]
    assert nan_bars(MIDLINE(zc.Ctx(with_holes.close)).collect()["locals"]["vol"], 13) == []
    whole, high, close = (_lib.Incr_fn_n_adx_73d444(zc.Ctx(b)).collect(b.high, b.low, b.close, length)
                          for b in (with_holes.whole, with_holes.high, with_holes.close))
    assert nan_bars(high, 30) == [500] and (round(high[501], 2), round(whole[501], 2)) == (0.39, 0.28)
    assert nan_bars(close, 30) == [] and close[501] == whole[501] and round(close[501], 3) == 0.283


def test_the_cci_alternates_after_a_missing_close(with_holes):
    length, smoothing = 20, 1
    states(GUIDE, f"The normalised CCI (`Incr_fn_n_cci_157dda`, {length} bars, over the closes, smoothed over "
                  f"{smoothing} bar) is NaN on every other bar from 500 to 518 and, on the bars between, the value of "
                  "a CCI of 0")
    holed = with_holes.close
    cci = _lib.Incr_fn_n_cci_157dda(zc.Ctx(holed)).collect(holed.close, length, smoothing)
    assert nan_bars(cci, 20) == list(range(500, 519, 2))
    # A CCI of 0 scaled into the range of the CCIs before bar 500 (a plain textbook CCI).
    closes = np.array(with_holes.whole.close)
    raw = []
    for i in range(19, 500):
        window = closes[i - 19:i + 1]
        raw.append((closes[i] - window.mean()) / (0.015 * abs(window - window.mean()).mean()))
    zero = (0 - min(raw)) / (max(raw) - min(raw))
    assert len({cci[i] for i in range(501, 519, 2)}) == 1 and cci[501] == pytest.approx(zero, abs=1e-9)


def test_resampling_to_a_shorter_or_a_zero_timeframe_gives_the_bars_back(catalogue_bars):
    states(GUIDE, "daily bars resampled to `Hours(1)` come back labelled `1h`, each closing an hour after it opens")
    daily = catalogue_bars.resample(zc.Timeframe.Days(1), True)
    hours = daily.resample(zc.Timeframe.Hours(1), True)
    assert len(hours) == len(daily) == 63 and str(hours.timeframe) == "1h"
    assert all(b.close_time - b.open_time == zc.Timeframe.Hours(1).duration for b in hours.bars)
    assert [b.open_time for b in hours.bars] == [b.open_time for b in daily.bars]
    kept = daily.resample(zc.Timeframe.Hours(1), False)
    assert [(b.open_time, b.close_time) for b in kept.bars] == [(b.open_time, b.close_time) for b in daily.bars]

    states(GUIDE, "`Ticks(0)` and `Ranges(0)`, and a clock or calendar unit of 0 without alignment "
                  "(`Hours(0)`, `False`), return the bars unchanged under the new label.")
    for tf, align in [(zc.Timeframe.Ticks(0), True), (zc.Timeframe.Ranges(0), False), (zc.Timeframe.Hours(0), False),
                      (zc.Timeframe.Months(0), False)]:
        same = daily.resample(tf, align)
        assert same.to_pandas().equals(daily.to_pandas()) and str(same.timeframe) == str(tf)
    states(GUIDE, '`resample(Hours(0), True)` raises the internal error "attempt to divide by zero: calendar '
                  'bucket count is 0"')
    with pytest.raises(InternalError, match="^attempt to divide by zero: calendar bucket count is 0$"):
        daily.resample(zc.Timeframe.Hours(0), True)


def tiny(n=5, times=True, start=None):
    from datetime import datetime, timedelta, timezone
    t0 = start or datetime(2024, 1, 1, tzinfo=timezone.utc)
    return zc.Ohlcv.from_bars([
        zc.OhlcvBar(t0 + timedelta(hours=i) if times else None, t0 + timedelta(hours=i + 1) if times else None,
                    1.0 + i, 2.0 + i, 0.5 + i, 1.5 + i, 1.0) for i in range(n)])


def nan_size_meeting_a_trade():
    zc.Backtest(zc.Ctx(tiny())).signal_list([zc.Signal.Size(1), zc.Signal.Size(math.nan), None])


def order_on_a_bar_without_open_time():
    bt = zc.Backtest(zc.Ctx(tiny(times=False)))
    bt.signal_list([zc.Signal.Size(1)] * 5)
    bt.to_pine()


def on_another_thread():
    import threading
    ctx, seen = zc.Ctx(tiny()), []

    def use():
        try:
            ctx.next()
        except BaseException as e:
            seen.append(e.with_traceback(None))

    t = threading.Thread(target=use)
    t.start()
    t.join()
    raise seen[0]


def far_calendar_bucket():
    from datetime import datetime, timezone
    tiny(1, start=datetime(9999, 12, 31, 20, tzinfo=timezone.utc)).resample(zc.Timeframe.Days(2), True)


def early_calendar_bucket():
    from datetime import datetime, timezone
    tiny(1, start=datetime(1, 1, 1, 12, tzinfo=timezone.utc)).resample(zc.Timeframe.Weeks(4), True)


MISTAKES = [
    (lambda: _lib.Incr_fn_main_be8a4a(zc.Ctx(tiny()), 7, 12, "Close"), "Unknown series selector: Close"),
    (lambda: tiny(times=False).resample(zc.Timeframe.Hours(4), False), "Bar must have an open time"),
    (lambda: tiny(times=False).resample(zc.Timeframe.Hours(4), True),
     "called unwrap on a missing value: open time of the bar to resample"),
    (nan_size_meeting_a_trade, "called unwrap on an error result: InvalidTradeSize(NaN)"),
    (lambda: tiny(200).head(201), "range end index 201 is out of range for a series of length 200"),
    (lambda: tiny().slice(slice(3, 1)), "range start index 3 is after range end index 1"),
    (lambda: tiny().slice(slice(None, None, -1)), "Negative step is not supported"),
    (lambda: tiny().resample(zc.Timeframe.Unknown(), False), 'called unwrap on an error result: "Unknown timeframe"'),
    (lambda: tiny().resample(zc.Timeframe.Hours(0), True), "attempt to divide by zero: calendar bucket count is 0"),
    (far_calendar_bucket,
     "close time of the Days(2) bucket that starts at 9999-12-31T00:00:00Z is outside the supported date-time range"),
    (early_calendar_bucket, "start of the Weeks(4) bucket of the bar that opens at 0001-01-01T12:00:00Z "
                            "is outside the supported date-time range"),
    (lambda: zc.Ohlcv.from_pandas(SimpleNamespace(open=[1.0, 2.0], close=[1.0])),
     "assertion failed: column `close` is absent or has the length len = 2 (it has 1)"),
    (lambda: zc.Ctx(zc.Ohlcv()).bar, "called unwrap on a missing value: the cursor has no bar at its bar index"),
    (order_on_a_bar_without_open_time,
     "called unwrap on a missing value: open time of the bar at a trade event's order bar index"),
    (on_another_thread, "assertion failed (current thread == owner thread): zelto_core::ctx_py::PyCtx is unsendable, "
                        "but sent to another thread"),
]


@pytest.mark.parametrize("mistake, message", MISTAKES, ids=[m for _, m in MISTAKES])
def test_the_errors_table_gives_each_mistakes_message(mistake, message):
    assert message in GUIDE
    with pytest.raises(InternalError) as caught:
        mistake()
    assert str(caught.value).startswith(message)


def exchange_zone_column():
    index = pd.date_range("2024-01-02", periods=3, freq="h")
    df = pd.DataFrame({"close": [1.0, 2.0, 3.0]})
    df["open_time"] = index.tz_localize("America/New_York")
    zc.Ohlcv.from_pandas(df)


ARGUMENT_ERRORS = [  # (what the table says of the call, the call, its exception and message)
    ("`bars.head(-1)`", lambda: tiny().head(-1), OverflowError, "can't convert negative int to unsigned"),
    ("`bars.tail(-1)`", lambda: tiny().tail(-1), OverflowError, "can't convert negative int to unsigned"),
    ("`Timeframe.Days(-1)`", lambda: zc.Timeframe.Days(-1), OverflowError, "can't convert negative int to unsigned"),
    ("`CtxSkip.bars(-1)`", lambda: zc.CtxSkip.bars(-1), OverflowError, "can't convert negative int to unsigned"),
    ("`bt.signal_dict({-1: ...})`", lambda: zc.Backtest(zc.Ctx(tiny())).signal_dict({-1: zc.Signal.Long()}),
     OverflowError, "can't convert negative int to unsigned"),
    ("`bars[2**40]`", lambda: tiny()[2**40], OverflowError, "Python int too large to convert to C int"),
    ("`df[\"open_time\"] = index.tz_localize(\"America/New_York\")`", exchange_zone_column, ValueError,
     "expected datetime.timezone.utc"),
    ("a time without a zone", lambda: zc.CtxSkip.open_time_eq(__import__("datetime").datetime(2024, 1, 1)), TypeError,
     "expected a datetime with non-None tzinfo"),
]


@pytest.mark.parametrize("call, mistake, kind, message", ARGUMENT_ERRORS, ids=[c for c, *_ in ARGUMENT_ERRORS])
def test_the_argument_errors_the_guide_quotes(call, mistake, kind, message):
    states(GUIDE, call)
    states(GUIDE, f'"{message}"' if kind is not ValueError else f"`ValueError: {message}`")
    with pytest.raises(kind) as caught:
        mistake()
    assert str(caught.value).endswith(message)


def test_a_zone_converted_to_utc_loads():
    states(GUIDE, 'Convert it to UTC: `df["open_time"] = index.tz_localize("America/New_York").tz_convert("UTC")`')
    index = pd.date_range("2024-01-02 09:30", periods=3, freq="h")
    df = pd.DataFrame({"close": [1.0, 2.0, 3.0]})
    df["open_time"] = index.tz_localize("America/New_York").tz_convert("UTC")
    assert zc.Ohlcv.from_pandas(df)[0].open_time.hour == 14


def backtest_error(signals, sym=None, bars=((10.0, 10.0),) * 4):
    """The size in the internal error that the run ends with (None when it ends well), and
    the backtest; one bar more than signals, so the last order fills."""
    bars = zc.Ohlcv.from_bars([zc.OhlcvBar(None, None, o, max(o, c), min(o, c), c, 1.0) for o, c in bars])
    bt = zc.Backtest(zc.Ctx(bars, sym))
    try:
        bt.signal_list([*signals, None])
    except InternalError as e:
        assert str(e).startswith("called unwrap on an error result: InvalidTradeSize(")
        return str(e).rsplit("(", 1)[1].rstrip(")"), bt
    return None, bt


def test_sizes_and_positions_that_would_not_be_finite():
    S, inf = zc.Signal, math.inf
    states(GUIDE, "On an instrument with a `min_qty` a size beyond about 1.8e302 overflows when rounded to 6 "
                  "decimals and so counts as not finite: `Size(1e303)` there acts as `Size(inf)`.")
    states(GUIDE, "keep the position below about 1.8e308 (1.8e302 with `min_qty`)")
    btc = zc.Sym.BTC_USD
    assert backtest_error([S.Size(1.79e302)], btc())[1].position_size == 1.79e302
    for size in (1.8e302, 1e303, inf):
        assert backtest_error([S.Size(1), S.Size(size)], btc())[0] == "inf"
        assert backtest_error([S.Size(1), S.Size(-size)], btc())[0] == "-inf"
        assert backtest_error([S.Size(size)], btc())[1].trades == []
    states(GUIDE, "such as a second `Size(1e308)` or, with a `min_qty`, two `Size(1.5e302)` (the sum's rounding "
                  "overflows), also ends the step with the internal error; the message names the position it "
                  "would make, `inf` or `-inf`.")
    for size, sym in ((1e308, None), (1.5e302, btc())):
        for sign, text in ((1, "inf"), (-1, "-inf")):
            error, bt = backtest_error([S.Size(sign * size)] * 2, sym)
            assert error == text and bt.position_size == sign * size
    states(GUIDE, "`Size(1e308)` bought at 10 and marked at 20 has an open profit of 1e309, beyond the largest float "
                  "(about 1.8e308), so `open_profit` and the bar's `equity_list` entry are `inf`.")
    assert f"{sys.float_info.max:.1e}" == "1.8e+308" and f"{sys.float_info.max / 1e6:.1e}" == "1.8e+302"
    error, bt = backtest_error([S.Size(1e308)], bars=[(10.0, 10.0), (10.0, 20.0)])
    assert error is None and bt.position_size == 1e308
    assert bt.open_profit == inf and bt.equity_list == [1000.0, inf]


def wilder_atr(high, low, close, n):
    """The average true range as Wilder defined it: true ranges from the second bar, the
    first average their mean over n bars, then (previous × (n − 1) + range) / n."""
    tr = np.full(len(close), np.nan)
    tr[1:] = np.maximum.reduce([high[1:] - low[1:], abs(high[1:] - close[:-1]), abs(low[1:] - close[:-1])])
    out = np.full(len(close), np.nan)
    out[n] = tr[1:n + 1].mean()
    for i in range(n + 1, len(close)):
        out[i] = (out[i - 1] * (n - 1) + tr[i]) / n
    return out


def wilder_adx(high, low, close, n):
    """The average directional index as Wilder defined it: the moves and true ranges from
    the second bar, summed over the first n and then smoothed by sum − sum / n + value; DX
    from the two indicators, its first average the mean of n DX values."""
    size = len(close)
    up, down = np.zeros(size), np.zeros(size)
    up_move, down_move = high[1:] - high[:-1], low[:-1] - low[1:]
    up[1:] = np.where((up_move > down_move) & (up_move > 0), up_move, 0.0)
    down[1:] = np.where((down_move > up_move) & (down_move > 0), down_move, 0.0)
    tr = np.zeros(size)
    tr[1:] = np.maximum.reduce([high[1:] - low[1:], abs(high[1:] - close[:-1]), abs(low[1:] - close[:-1])])
    s_tr, s_up, s_down = tr[1:n + 1].sum(), up[1:n + 1].sum(), down[1:n + 1].sum()
    dx = np.full(size, np.nan)
    for i in range(n, size):
        if i > n:
            s_tr, s_up, s_down = s_tr - s_tr / n + tr[i], s_up - s_up / n + up[i], s_down - s_down / n + down[i]
        plus, minus = 100 * s_up / s_tr, 100 * s_down / s_tr
        dx[i] = 100 * abs(plus - minus) / (plus + minus)
    adx = np.full(size, np.nan)
    adx[2 * n - 1] = dx[n:2 * n].mean()
    for i in range(2 * n, size):
        adx[i] = (adx[i - 1] * (n - 1) + dx[i]) / n
    return adx


def prices(bars):
    return np.array(bars.high), np.array(bars.low), np.array(bars.close)


def test_the_atr_settles_later_than_it_begins(catalogue_bars):
    states(CATALOGUE, "the 14-bar ATR (`vol` of the midline band) has its first value on bar 13, with bar 0's high − "
                      "low range in its seed (TA-Lib's starts on bar 14, from bar 1), and stays within 0.01% of "
                      "TA-Lib's only from about bar 100")
    vol = np.array(_lib.Incr_fn_main_de9278(zc.Ctx(catalogue_bars)).collect()["locals"]["vol"], dtype=float)
    ref = wilder_atr(*prices(catalogue_bars), 14)
    assert np.isnan(vol[:13]).all() and not np.isnan(vol[13])
    gap = abs(vol / ref - 1)
    assert gap[14:50].max() > 0.01 and gap[50:100].max() > 0.001
    assert gap[100:].max() < 1e-4 and gap[500:].max() < 1e-12


@pytest.mark.parametrize("length, settled", [(14, 200), (20, 300)])
def test_the_adx_settles_later_than_it_begins(catalogue_bars, length, settled):
    states(CATALOGUE, "the 14-bar ADX (`Incr_fn_n_adx_73d444` × 100) differs from TA-Lib's by up to 65 points on "
                      "its first 100 bars and stays within 0.01 of it only from about bar 200 (bar 300 at length 20)")
    high, low, close = prices(catalogue_bars)
    ours = 100 * np.array(_lib.Incr_fn_n_adx_73d444(zc.Ctx(catalogue_bars)).collect(
        list(high), list(low), list(close), length), dtype=float)
    gap = abs(ours - wilder_adx(high, low, close, length))
    assert 60 < np.nanmax(gap[:100]) < 67
    assert gap[settled - 100:settled].max() > 0.001 and gap[settled:].max() < 0.01 and gap[800:].max() < 1e-10


def test_the_tanh_transform_overshoots_at_short_smoothing_lengths(catalogue_bars):
    states(CATALOGUE, "up to ±1.0065 at length 1, ±1.144 at 2 and about ±1.08 at 5 on the bars above")
    for length, top in [(1, 1.0065), (2, 1.144), (5, 1.08)]:
        values = np.array(_lib.Incr_fn_tanhTransform_62b565(zc.Ctx(catalogue_bars)).collect(
            catalogue_bars.close, length, 50), dtype=float)
        assert round(np.nanmax(abs(values)), len(str(top)) - 2) == top, length


def returns_a_backtest():
    return zc.Backtest(zc.Ctx(tiny()))


def test_what_crosses_a_process_boundary():
    import pickle
    from concurrent.futures import ProcessPoolExecutor

    states(GUIDE, "`pickle.dumps` of an `Ohlcv`, a `Ctx`, a `Backtest`, a `_lib` script object, a `Signal`, an "
                  "`OhlcvBar`, a `Trade` or a `TradeEvent`, a `Timeframe`, a `Sym` raises `TypeError` with the "
                  "class's name")
    bars = tiny()
    bt = zc.Backtest(zc.Ctx(bars))
    bt.signal_list([zc.Signal.Size(1), zc.Signal.Size(-1), None, None, None])
    for obj in (bars, zc.Ctx(bars), bt, _lib.Incr_fn_main_28862f(zc.Ctx(bars)), zc.Signal.Long(), bars[0],
                bt.closed_trades[0], bt.closed_trades[0].entry, zc.Timeframe.Hours(1), zc.Sym.ETH_USD()):
        with pytest.raises(TypeError, match=rf"^cannot pickle 'builtins\.{type(obj).__name__}' object$"):
            pickle.dumps(obj)

    states(GUIDE, "`pool.submit(f, bars)` returns a future at once, and its `result()` raises that `TypeError` "
                  "(\"cannot pickle 'builtins.Ohlcv' object\")")
    states(GUIDE, "then `result()` raises `TypeError` (\"cannot pickle 'builtins.Backtest' object\")")
    with ProcessPoolExecutor(1) as pool:
        sent = pool.submit(len, bars)
        with pytest.raises(TypeError, match=r"^cannot pickle 'builtins\.Ohlcv' object$"):
            sent.result()
        back = pool.submit(returns_a_backtest)
        with pytest.raises(TypeError, match=r"cannot pickle 'builtins\.Backtest' object"):
            back.result()
        assert pool.submit(len, bars.to_pandas()).result() == 5     # the pool goes on


def missing(values):
    return all(is_missing(v) for v in values)


MIDLINE, DISTANCE, RSI_TREND = _lib.Incr_fn_main_de9278, _lib.Incr_fn_main_be8a4a, _lib.Incr_fn_main_bd878b
LENGTH_RULES = [  # (class, inputs, the values that are NaN throughout, what the input's entry says of it)
    (MIDLINE, {"_23731_input_8XwhZT": 0}, "fbasis rangge dev upper lower fu fl uu ul lu ll",
     "below 1 every value but `vol` is NaN"),
    (DISTANCE, {"_23800_input_AvlkSq": 0}, "v1 v2 dist ndist h l",
     "below 1 there is no average: every value but `midp` is NaN"),
    (DISTANCE, {"_23802_input_1ykuUq": 0}, "v2 dist ndist", "below 1 there is none: `v2`, `dist` and `ndist` are NaN"),
    (RSI_TREND, {"_23761_input_BAYEeF": 0}, "rsiValue rsiMovingAverage",
     "below 1 `rsiValue` and its average are NaN, `rsiSupertrend` is 0.0 and `trendDirection` 1 on every bar"),
    (RSI_TREND, {"_23767_input_ULzF7T": True, "_23763_input_bW8rhI": 1}, "rsiValue rsiMovingAverage",
     "with the switch on, below 2 `rsiValue` and its average are NaN"),
    (RSI_TREND, {"_23769_input_rAL7rC": 0}, "rsiMovingAverage", "below 1 (below 2 for \"HMA\") the average is NaN"),
    (RSI_TREND, {"_23771_input_vfpay5": "HMA", "_23769_input_rAL7rC": 1}, "rsiMovingAverage",
     "below 1 (below 2 for \"HMA\") the average is NaN"),
    (RSI_TREND, {"_23775_input_Ye3DMc": 0}, "",
     "below 1 there is no supertrend: `rsiSupertrend` is 0.0 up to the RSI's first value and NaN after it, "
     "`trendDirection` stays 1"),
]


@pytest.mark.parametrize("cls, inputs, nan, rule", LENGTH_RULES,
                         ids=[f"{c.__name__}-{i}" for c, i, _, _ in LENGTH_RULES])
def test_the_length_rules_the_catalogue_states(catalogue_bars, cls, inputs, nan, rule):
    states(CATALOGUE, "A negative length, period or window is no window")
    states(CATALOGUE, rule)
    out = cls(zc.Ctx(catalogue_bars), **inputs).collect()["locals"]
    assert {k for k, v in out.items() if missing(v)} == set(nan.split())
    if "_23761_input_BAYEeF" in inputs:
        assert set(out["rsiSupertrend"]) == {0.0} and set(out["trendDirection"]) == {1}
    if "_23775_input_Ye3DMc" in inputs:
        first = first_value(out["rsiValue"])
        assert out["rsiSupertrend"][:first + 1] == [0.0] * (first + 1) and missing(out["rsiSupertrend"][first + 1:])
        assert set(out["trendDirection"]) == {1}


def test_a_formed_period_beyond_the_integers_is_no_period(catalogue_bars):
    states(CATALOGUE, "the two-pole filter is NaN for a lookback whose 70 × lookback passes them")
    close = list(catalogue_bars.close)
    assert not missing(_lib.Incr_fn_dualPoleFilter_1700c0(zc.Ctx(catalogue_bars)).collect(close, 2**63 // 70))
    for lookback in (2**63 // 70 + 1, 2**62, 2**63 - 1):
        assert missing(_lib.Incr_fn_dualPoleFilter_1700c0(zc.Ctx(catalogue_bars)).collect(close, lookback))


def test_a_length_of_0_between_other_lengths(catalogue_bars):
    states(CATALOGUE, "A call with a negative length, or with 0, makes each average, RSI and ATR of that length "
                      "NaN on that call, whatever the lengths before it, and such an average starts again from its "
                      "seed on the next call")
    ctx = zc.Ctx(catalogue_bars)
    adx, rsi = _lib.Incr_fn_n_adx_73d444(ctx), _lib.Incr_fn_n_rsi_b5dcbe(ctx)
    got = []
    for i, n in enumerate([3, 14, 0, 5] * 10):
        ctx.next()
        bar = catalogue_bars[i]
        got.append((adx.next(bar.high, bar.low, bar.close, n), rsi.next(bar.close, 3, n)))
    # na at each 0; the call after it is the seed's mean, once the seed has seen 5 values
    assert all(missing(values) for values in got[2::4])
    assert not any(map(is_missing, [v for values in got[7::4] for v in values]))


def test_a_window_holds_its_last_inputs_whatever_the_lengths_before(catalogue_bars):
    states(CATALOGUE, "A sum or mean over a window of L is that of the last L inputs (a missing one counts as 0), "
                      "whatever lengths the calls before it had")
    # The normalised derivative divides the two-bar change by the root of the mean of the
    # squared changes over L: windows short and long, each on a call after another length.
    close = list(catalogue_bars.close)
    ctx = zc.Ctx(catalogue_bars)
    derivative = _lib.Incr_fn_normalizeDeriv_22d897(ctx)
    lengths, squares, checked = [5, 90, 1, 64, 65, 3, 300, 2, 70], [], 0
    for i in range(600):
        ctx.next()
        n = lengths[i % len(lengths)]
        got = derivative.next(close[i], n)
        change = close[i] - close[i - 2] if i >= 2 else math.nan
        squares.append(change * change)
        if i >= n + 1:  # the window holds n squared changes
            assert got == pytest.approx(change / math.sqrt(math.fsum(squares[-n:]) / n), rel=1e-9), (i, n)
            checked += 1
    assert checked > 500


def test_a_window_sum_is_exact_in_its_sign_only(probe):
    states(CATALOGUE, "That holds to rounding at the size of the largest sums seen before it, whether the length is "
                      "kept or changes: one input of 1e16 among inputs near 1 spoils the means of the windows after it "
                      "(over 1, 1, 1e16, 1, 1, 1 the last 3-bar mean is 1.3333333333333333).")
    assert probe.ta("sma", 3, [1.0, 1.0, 1e16, 1.0, 1.0, 1.0])[-1] == 1.3333333333333333
    states(CATALOGUE, "The sign holds exactly: a window sum is 0 where its window holds no nonzero input, never below 0 "
                      "where its inputs are all 0 or more and never above 0 where they are all 0 or less. So an RSI is "
                      "NaN (0 / 0) where its window holds no valid change, and is never outside 0 to 100.")
    sma = probe.ta("sma", 3, [5.0, 0.1, 0.2, 0.3, 0.0, 0.0, 0.0])
    assert min(sma[2:]) >= 0.0 and repr(sma[-1]) == "0.0"
    assert math.isnan(probe.ta("rsi", 2, [16.6, 10.7, 18.5, 3.6, 14.3, math.nan, 17.9])[-1])
    states(CATALOGUE, "A feature stated to run from 0 to 1 can still pass a bound by a few units in the last place, "
                      "from its smoothing's previous × (1 − α) + value × α: the normalised ADX at length 70 gives "
                      "1.0000000000000002 on a steady trend.")
    high, low, close = ([base + i for i in range(600)] for base in (101.0, 99.0, 100.0))
    bars = zc.Ohlcv.from_bars([zc.OhlcvBar(open=h, high=h, low=lo, close=c) for h, lo, c in zip(high, low, close)])
    adx = _lib.Incr_fn_n_adx_73d444(zc.Ctx(bars)).collect(high, low, close, 70)
    assert max(v for v in adx if not math.isnan(v)) == 1.0000000000000002


def test_a_smoothing_over_1_bar_restarts_an_na_rsi_at_0(probe, with_holes):
    states(CATALOGUE, "1 gives the RSI itself but on the bar after an na RSI, where the average starts again from its "
                      "seed, the 1-bar mean of a running sum: an na RSI there counts as 0")
    close = with_holes.close.close
    normalised = _lib.Incr_fn_n_rsi_b5dcbe(zc.Ctx(with_holes.close)).collect(close, 2, 1)
    rsi = probe.ta("rsi", 2, close)
    assert math.isnan(rsi[500]) and math.isnan(rsi[501])  # bar 501's window holds no valid change: 0 / 0
    assert math.isnan(normalised[500]) and normalised[501] == 0.0
    assert normalised[499] == rsi[499] / 100 and normalised[502] == rsi[502] / 100


def test_the_hull_average_of_the_rsi_passes_its_bounds(catalogue_bars):
    states(CATALOGUE, "or with the switch on its Hull average, which extrapolates and so can pass both bounds (from "
                      "−33.3 to 133.3 at RSI length 1 and Hull length 2)")
    # A 1-bar RSI is 0 or 100, and the 2-bar Hull average of it is (4 × RSI − the RSI before) / 3.
    line = np.array(RSI_TREND(zc.Ctx(catalogue_bars), 1, 2, _23767_input_ULzF7T=True).collect()["locals"]["rsiValue"])
    assert (round(np.nanmin(line), 1), round(np.nanmax(line), 1)) == (-33.3, 133.3)


def drifts_after_restarts(probe, seed, n1, bars):
    """The first `bars` of a walk of 200,000 closes with 1.3% of them missing: the normalised
    RSI smoothed over 1 bar, and how far it is from the RSI / 100, in units of 2**-52."""
    rng = np.random.default_rng(seed)
    n = 200_000
    # Steps of 1% with a mean of half their variance: the log of 1 + x is about x − x²/2, so
    # the product does not drift down.
    close = 100.0 * np.cumprod(1.0 + rng.normal(0.00005, 0.01, n))
    close[rng.random(n) < 0.013] = math.nan
    close = list(close[:bars])
    cursor = zc.Ctx(zc.Ohlcv.from_pandas(pd.DataFrame({"open": close, "high": close, "low": close, "close": close})))
    normalised = np.array(_lib.Incr_fn_n_rsi_b5dcbe(cursor).collect(close, n1, 1))
    rsi = np.array(probe.ta("rsi", n1, close)) / 100
    off = np.abs(normalised - rsi) / 2**-52
    # the smoothing gives the RSI itself but on the bar after an na RSI
    assert np.isnan(rsi[np.flatnonzero(off > 0) - 1]).all()
    return normalised, np.nan_to_num(off)


def test_a_restart_reads_a_running_sum_that_drifts_with_the_bars_it_ran(probe):
    states(CATALOGUE, "A restart, after an na value, can pass it by more: the seed's mean is read from a window sum "
                      "kept as a running sum since the first bar, whose rounding drifts as it runs, about √10 times as "
                      "far for ten times the bars. On random walks of 200,000 closes (steps of 1%) with 1.3% of the "
                      "closes missing, the normalised RSI (`Incr_fn_n_rsi_b5dcbe`, n1 = 14, n2 = 1) is off its RSI / "
                      "100 after a restart by up to 11.25 units in the last place of 1 over the first 2,000 bars, 36 "
                      "over the first 20,000")
    # Figures of rounding: they move with the last bit of any close, so the test holds them to
    # the growth the page states and to their size, not to their digits. The 200,000-bar
    # median is left to the page: the first 20,000 bars show the growth.
    offs = [drifts_after_restarts(probe, seed, 14, 20_000)[1] for seed in range(1, 21)]
    medians = [np.median([off[:bars].max() for off in offs]) for bars in (2_000, 20_000)]
    assert medians == pytest.approx([11.25, 36.0], rel=0.25)
    assert 0.5 < medians[1] / medians[0] / math.sqrt(10) < 2
    states(CATALOGUE, "at n1 = 2, where a restart's RSI is often 100, one of them reaches 1.0000000000000575, 259 "
                      "units above 1")
    normalised, off = drifts_after_restarts(probe, 10, 2, 200_000)
    above = (np.nanmax(normalised) - 1) / 2**-52
    assert above == off.max() == pytest.approx(259, rel=0.25)  # its RSI there is 1


def test_a_midline_band_of_one_bar(catalogue_bars):
    states(CATALOGUE, "at 1 the midline is the bar's own (high + low) / 2")
    mid = [(h + l) * 0.5 for h, l in zip(catalogue_bars.high, catalogue_bars.low)]
    steady = list(catalogue_bars.high), list(catalogue_bars.low)
    for i in range(100, 110):  # a few bars whose midline repeats, so that it becomes the basis
        steady[0][i], steady[1][i] = steady[0][99], steady[1][99]
    bars = zc.Ohlcv.from_pandas(catalogue_bars.to_pandas().assign(high=steady[0], low=steady[1]))
    out = MIDLINE(zc.Ctx(bars), 1).collect()["locals"]
    assert missing(out["dev"]) and out["fbasis"][100] == (steady[0][99] + steady[1][99]) * 0.5
    assert missing(MIDLINE(zc.Ctx(catalogue_bars), 1).collect()["locals"]["fbasis"]) and len(set(mid)) == len(mid)


def test_the_deviation_of_a_one_bar_midline_band(catalogue_bars):
    states(CATALOGUE, "the deviation over one bar divides by 0: `dev` is NaN (0 / 0) where the close is within 1e-10 "
                      "of the one-bar mean, and k × ∞ (inf for a positive k) elsewhere, on a bar with a NaN close "
                      "(225 / 0) and where the mean, a running sum that adds each close and takes off the one before, "
                      "has drifted from the close by rounding, as closes near 100,000 do within the first hundred bars")
    frame = catalogue_bars.to_pandas()
    holed = frame.assign(close=frame.close.where(frame.index != frame.index[300]))
    dev = MIDLINE(zc.Ctx(zc.Ohlcv.from_pandas(holed)), 1).collect()["locals"]["dev"]
    assert [i for i, v in enumerate(dev) if not is_missing(v)] == [300] and dev[300] == math.inf
    prices = ["open", "high", "low", "close"]
    near = zc.Ohlcv.from_pandas(frame.assign(**{p: frame[p] * 1000.0 for p in prices}))
    assert 45_000 < min(near.close) and max(near.close) < 110_000
    dev = MIDLINE(zc.Ctx(near), 1).collect()["locals"]["dev"]
    assert set(map(is_missing, dev)) == {True, False} and {v for v in dev if not is_missing(v)} == {math.inf}
    assert next(i for i, v in enumerate(dev) if not is_missing(v)) < 100


TREND_CYCLE = _lib.Incr_fn_main_b6bc0f


@pytest.mark.parametrize("inputs", [{"_23692_input_W08TIo": -1}, {"_23698_input_2gRnbj": -1},
                                    {"_23700_input_tK7guk": -1}, {"_23696_input_Wv4Upn": 0.0},
                                    {"_23696_input_Wv4Upn": -0.5}])
def test_the_trend_cycle_waits_at_minus_50(catalogue_bars, inputs):
    states(CATALOGUE, "but for a value a script shows while it waits for a first one (the trend cycle's `stc` "
                      "stays −50)")
    states(CATALOGUE, "Up to 1 `stc` stays within −50 to 50: 0 keeps it at −50, and so does a factor below 0")
    assert set(TREND_CYCLE(zc.Ctx(catalogue_bars), **inputs).collect()["locals"]["stc"]) == {-50.0}


def test_the_trend_cycle_begins_at_minus_50(catalogue_bars):
    states(CATALOGUE, "bar 0; −50.0 up to bar 54 at least, while v (which needs N closes) has fewer than two values")
    stc = TREND_CYCLE(zc.Ctx(catalogue_bars)).collect()["locals"]["stc"]
    assert stc[:55] == [-50.0] * 55


def test_the_trend_cycle_beyond_a_smoothing_factor_of_1(catalogue_bars):
    def stc(factor):
        return np.array(TREND_CYCLE(zc.Ctx(catalogue_bars), _23696_input_Wv4Upn=factor).collect()["locals"]["stc"])

    states(CATALOGUE, "Up to 1 `stc` stays within −50 to 50")
    states(CATALOGUE, "the trend cycle, from −50 to 50 with a smoothing factor up to 1")
    for factor in (0.45, 1.0):
        assert -50.0 <= stc(factor).min() and stc(factor).max() <= 50.0
    states(CATALOGUE, "Above 1 each pass overshoots and `stc` leaves the range, the further the longer it runs: at "
                      "2.0, on the bars above with every other input at its default, it runs from −46,513 to 46,613, "
                      "and from −23,734 to 23,634 over the first 500 bars")
    wide = stc(2.0)
    assert (round(wide.min()), round(wide.max())) == (-46513, 46613)
    assert (round(wide[:500].min()), round(wide[:500].max())) == (-23734, 23634)
    assert max(abs(stc(1.01))) > 50.0
    states(CATALOGUE, "with which the first pass only falls, except for L − 1 bars of NaN once that pass overflows "
                      "to −∞ (bars 1,073 to 1,083 at −1 on the bars above)")
    falling = stc(-1.0)
    assert nan_bars(falling) == list(range(1073, 1084)) and set(falling[np.isfinite(falling)]) == {-50.0}


def held(values, k):
    """Each level held for k bars: every bar takes the value of the first bar of its k."""
    return [values[i - i % k] for i in range(len(values))]


def normalised_derivative(bars, source, window):
    return _lib.Incr_fn_normalizeDeriv_22d897(zc.Ctx(bars)).collect(source, window)


@pytest.mark.parametrize("k, window", [(5, 2), (4, 2), (3, 2), (8, 5), (60, 50)])
def test_a_window_without_a_change_has_no_quadratic_mean(catalogue_bars, k, window):
    states(CATALOGUE, "While the window is not yet full the divisor is 0, so the value is plus or minus infinity, or "
                      "NaN (0 / 0) where the change is 0. A window whose changes are all 0 has a quadratic mean of 0 "
                      "too, so the value is NaN wherever the source has held one level (or alternated between two) "
                      "over the window + 2 bars: on a source that holds each level for k bars, with a window of N, on "
                      "the last k − N − 1 bars of each level, 2 bars in 5 for k = 5 and N = 2.")
    source = held(catalogue_bars.close, k)
    derivative = normalised_derivative(catalogue_bars, source, window)
    # Bars 0 and 1 have no change; the window of squared changes fills on bar N + 1.
    assert [math.isnan(v) for v in derivative[2:window + 1]] == [i % k >= 2 for i in range(2, window + 1)]
    assert all(math.isinf(v) for v in derivative[2:window + 1] if not math.isnan(v))
    assert nan_bars(derivative, window + 1) == [i for i in range(window + 1, 1500) if i % k >= window + 1]
    states(CATALOGUE, "Where the normalised derivative is NaN, as on a source whose window holds no change (see "
                      "there), so are the tangent and the wave, on those bars and no others")
    wave = _lib.Incr_fn_tanhTransform_62b565(zc.Ctx(catalogue_bars)).collect(source, 20, window)
    assert nan_bars(wave) == nan_bars(derivative)


def test_a_source_that_alternates_between_two_levels_has_no_change(catalogue_bars):
    states(CATALOGUE, "the value is NaN wherever the source has held one level (or alternated between two)")
    assert missing(normalised_derivative(catalogue_bars, [100.0, 101.0] * 750, 5))


THREE_WAVE = _lib.Incr_fn_main_87d9fe
# None where the wave is NaN: a crossing of 0 is None only for a NaN wave.
WAVES = ("slowBearishMedianCross", "normalBearishMedianCross", "fastBearishMedianCross")
CENTRE, CENTRE_LENGTH, QUADRATIC_MEAN = "_24273_input_NuyByH", "_24275_input_yfUoHM", "_24279_input_4GAeaG"


def wave_bars(out):
    """The bars on which the three waves have values, checked to be the same for all three."""
    bars = [[i for i, v in enumerate(out[name]) if v is not None] for name in WAVES]
    assert bars[0] == bars[1] == bars[2]
    return bars[0]


@pytest.mark.parametrize("k, window, yhat1_missing", [(4, 2, 1500), (5, 3, 1201), (8, 5, None), (60, 50, None)])
def test_a_flat_source_gives_no_waves(catalogue_bars, k, window, yhat1_missing):
    states(CATALOGUE, "A flat source gives no waves: where the N two-bar changes of the quadratic mean's window are "
                      "all 0, that mean is 0 and each wave 0 / 0, NaN, and each kernel estimate is NaN on that bar and "
                      "on the bars after it while its window holds it, 3 for `yhat1` and 7 for `yhat0`. On a source "
                      "that holds each level for k ≥ N + 2 bars the waves are NaN on the last k − N − 1 bars of each "
                      "level and `yhat1` on k − N + 2 bars in every k, so on every bar at N = 2: held 4 bars at a "
                      "time, the closes above leave `yhat1` NaN on all 1,500 bars at N = 2, and held 5 bars at a time, "
                      "on 1,201 of them (4 in 5) at N = 3.")
    source = held(catalogue_bars.close, k)
    out = THREE_WAVE(zc.Ctx(catalogue_bars), source, **{QUADRATIC_MEAN: window}).collect()["locals"]
    flat = set(nan_bars(normalised_derivative(catalogue_bars, source, window)))
    assert set(wave_bars(out)) == set(range(1500)) - flat
    for name, after in (("yhat1", 3), ("yhat0", 7)):
        assert nan_bars(out[name]) == [t for t in range(1500) if t < after or flat & set(range(t - after, t + 1))]
    # past the first bars, level by level
    assert len(nan_bars(out["yhat1"][120:120 + 10 * k])) == 10 * min(k, k - window + 2)
    if yhat1_missing:
        assert len(nan_bars(out["yhat1"])) == yhat1_missing


def steady_bars(n):
    return zc.Ohlcv.from_bars([zc.OhlcvBar(open=1.0, high=1.0, low=1.0, close=1.0, volume=1.0)] * n)


def centre_of_gravity_run(source, window, length=1):
    inputs = {"_24265_input_t1bNo3": source, CENTRE: True, CENTRE_LENGTH: length, QUADRATIC_MEAN: window}
    return THREE_WAVE(zc.Ctx(steady_bars(len(source))), **inputs).collect()["locals"]


def sum_to_0_on_bar(t):
    """A source whose centre of gravity of length 1 is −1/2 on bars 1 to t − 1, exactly: the
    value x = S − c of each takes the running sum S (less the centre of gravity c before) to 2x.
    The value on bar t takes it to 0."""
    source, total, centre = [1.0], 1.0, -1.0
    for _ in range(1, t):
        x = total - centre
        total = (total + x) - centre
        centre = -x / total
        source.append(x)
    assert centre == -0.5 and total < 2**53
    return source + [centre - total]


def centres_of_gravity(source):
    """The centres of gravity of length 1, −x / S: the sum S adds each value x and takes off
    the centre of gravity that replaced the value before it, an infinite one nothing."""
    total, centres = 0.0, []
    for x in source:
        previous = centres[-1] if centres else math.nan
        total = (total + x) - (previous if math.isfinite(previous) else 0.0)
        centres.append(-x / total if total else math.copysign(math.inf, -x) if x else math.nan)
    return centres


@pytest.mark.parametrize("start", [[1.0, -2.0], sum_to_0_on_bar(40)], ids=["1, -2", "a sum of 0 on bar 40"])
@pytest.mark.parametrize("window", [2, 3, 20, 50])
def test_a_centre_of_gravity_over_a_sum_of_0(start, window):
    states(CATALOGUE, "On a positive source, such as a price, that sum stays positive. Where it is exactly 0 the centre "
                      "of gravity is an infinity. Leaving the sum a bar later, it takes nothing off (the sum keeps "
                      "infinities apart, as every window sum does), so from the bar after it on the centres of "
                      "gravity are those of a run that starts there. The two-bar changes of its bar and of two bars "
                      "later are infinite. Once the quadratic mean's window is full (from bar N + 1), the waves are "
                      "NaN on those two bars and see a normalised derivative of 0 on the bars between and after them "
                      "while the window holds either change, up to N + 1 bars after the infinity (before, they see "
                      "plus or minus infinity, as in the warm-up). On a source that begins 1.0, −2.0 the sum is 0 on "
                      "bar 1, whose two-bar change reads before bar 0: only the change of bar 3 is infinite")
    t = len(start) - 1  # the bar of the sum of 0
    rng = np.random.default_rng(window)
    for tail in (list(rng.normal(0.0, 3.0, 200)), list(rng.uniform(1.0, 2.0, 200)), [0.0] * 200):
        centres = centres_of_gravity(start + tail)
        assert math.isinf(centres[t]) and centres[t + 1:] == centres_of_gravity(tail)
        derivative = normalised_derivative(steady_bars(len(centres)), centres, window)
        assert wave_bars(centre_of_gravity_run(start + tail, window)) == [
            i for i, v in enumerate(derivative) if not math.isnan(v)]
        if tail[0] == 0.0:
            continue  # a run of zeros has no centre of gravity: 0 / 0
        infinite = [i for i in range(2, len(centres)) if math.isinf(centres[i] - centres[i - 2])]
        assert infinite == ([3] if t == 1 else [t, t + 2])
        full = window + 1  # the first bar with N changes
        for i in range(infinite[0], t + window + 2):
            assert (math.isnan(derivative[i]) if i in infinite else derivative[i] == 0.0) if i >= full else \
                math.isinf(derivative[i]), (i, derivative[i])


def test_a_centre_of_gravity_of_a_price(catalogue_bars):
    states(CATALOGUE, "On a positive source, such as a price, that sum stays positive.")
    got = wave_bars(centre_of_gravity_run(list(catalogue_bars.close), 50))
    assert got == list(range(2, 1500))


@pytest.mark.parametrize("length", [0, -1, 2, 3])
def test_only_a_centre_of_gravity_of_length_1_gives_waves(catalogue_bars, length):
    states(CATALOGUE, "length m of the centre of gravity. Only 1 gives numbers: at 0 or below there is no window and "
                      "the centre of gravity is NaN on every bar; at 2 or more it is NaN on its first m − 1 bars, which "
                      "have fewer than m values, and so on every bar after them, each of which weighs the centre of "
                      "gravity of the bar before. Either way every wave is NaN")
    out = centre_of_gravity_run(list(catalogue_bars.close), 50, length)
    assert wave_bars(out) == [] and missing(out["yhat0"] + out["yhat1"])


NORMALISER_EXAMPLES = [  # what the normaliser's entry says, and the call that shows it with its result as written
    ("above 1e11 the lowest stays 1e11, so the first value gives `max`", "[5e11, 6e11, 5.5e11], 0.0, 1.0",
     "[1.0, 1.0, 0.9]"),
    ("below −1e11 the highest stays −1e11, so the first value still gives `min` but a new high gives less than `max`",
     "[-5e11, -4e11], 0.0, 1.0", "[0.0, 0.25]"),
    ("A range narrower than 1e-9 is taken as 1e-9 wide, so a new high within it gives less than `max` too",
     "[0.0, 5e-10], 0.0, 1.0", "[0.0, 0.5]"),
    ("a product past it gives inf where the result would be finite", "[1e308], 0.0, 2.0", "[inf]"),
    ("a range past it gives a new high inf / inf, NaN", "[-9e307, 9e307], 0.0, 1.0", "[0.0, nan]"),
    ("a target range past it gives the lowest inf × 0, NaN", "[1.0, 2.0], -1e308, 1e308", "[nan, inf]"),
]


@pytest.mark.parametrize("rule, call, result", NORMALISER_EXAMPLES, ids=[c for _, c, _ in NORMALISER_EXAMPLES])
def test_the_range_the_normaliser_starts_from(catalogue_bars, rule, call, result):
    states(CATALOGUE, "That range starts from a lowest of 1e11 and a highest of −1e11 and only widens")
    states(CATALOGUE, "Each of the product, the range and `max` − `min` overflows to an infinity past the largest "
                      "float, about 1.8e308")
    states(CATALOGUE, f"{rule} (`collect({call})` is `{result}`)")
    source, low, high = ast.literal_eval(call)
    assert repr(_lib.Incr_fn_normalize_25c3b0(zc.Ctx(catalogue_bars.head(len(source)))).collect(
        source, low, high)) == result


@pytest.mark.parametrize("source", [[1e11, -1e11, 1e11], [-1e11, -1e11, 5e10], [0.0, -3.0, 2.0]])
def test_the_normaliser_within_its_starting_range(catalogue_bars, source):
    states(CATALOGUE, "so for a source within ±1e11 the first value gives `min` and a new all-time high gives `max`")
    # the first value, a new low, a new high
    assert _lib.Incr_fn_normalize_25c3b0(zc.Ctx(catalogue_bars.head(3))).collect(source, -2.0, 2.0) == [-2.0, -2.0, 2.0]


@pytest.mark.parametrize("sym, price, filled", [(zc.Sym.ETH_USD(), 1.2, "1.2000000000000002"),
                                                (zc.Sym.DOGE_USD(), 0.044, "0.044000000000000004")])
def test_a_rounded_price_is_a_whole_number_of_ticks(sym, price, filled):
    states(GUIDE, f"{sym.min_tick} a price of {price}")
    states(GUIDE, f"{price} at `{filled}`" if price != 1.2 else f"fills at `{filled}`")
    flat = zc.Ohlcv.from_pandas(pd.DataFrame({k: [price] * 3 for k in ("open", "high", "low", "close")}))
    bt = zc.Backtest(zc.Ctx(flat, sym))
    bt.signal_list([zc.Signal.Size(1.0), zc.Signal.Size(-1.0), None])
    trade = bt.closed_trades[0]
    assert repr(trade.entry.price) == repr(trade.exit.price) == filled
    assert trade.exit.price != price and round(trade.exit.price / sym.min_tick) * sym.min_tick == trade.exit.price


@pytest.fixture(scope="module")
def spiked():
    """The guide's hourly bars, whole and with a price of bar 500 (or 501) set to ±inf."""
    whole = hourly(3000)

    def with_price(field, at, value):
        bars = whole.bars
        setattr(bars[at], field, value)
        return zc.Ohlcv.from_bars(bars)
    return SimpleNamespace(whole=whole, close=with_price("close", 500, math.inf),
                           low_close=with_price("close", 500, -math.inf), open=with_price("open", 501, math.inf))


@pytest.mark.parametrize("bad", [math.inf, -math.inf])
def test_an_infinite_price_loads_and_passes_the_check(bad):
    states(GUIDE, "It does not look for infinite prices. `inf` and `-inf` load as they are, through `from_pandas`, "
                  "`from_bars` and `push` alike, and the check passes them without a word")
    states(GUIDE, "Check the columns with `np.isfinite` before loading: "
                  "`np.isfinite(df[[\"open\", \"high\", \"low\", \"close\"]].to_numpy()).all()`.")
    df = hourly(20).to_pandas()
    df.loc[7, ["open", "high", "low", "close"]] = bad
    pushed = zc.Ohlcv.from_pandas(df.head(7))
    pushed.push(zc.Ohlcv.from_pandas(df)[7])
    for bars in (zc.Ohlcv.from_pandas(df), zc.Ohlcv.from_bars(zc.Ohlcv.from_pandas(df).bars), pushed):
        assert bars.sanity_check() == (True, []) and bars[7].close == bars[7].high == bad
    assert not np.isfinite(df[["open", "high", "low", "close"]].to_numpy()).all()


def test_a_window_holds_an_infinity_while_it_is_in_it(spiked):
    states(GUIDE, "A window sum, simple average or window of highs and lows holds it while it is in the window: the "
                  "sum is `inf` (or `-inf`; NaN while the window holds both), and so is often what is computed "
                  "from it, for L bars. Then it has left, and the window is that of the other prices again, to "
                  "rounding")
    distance = [np.array(DISTANCE(zc.Ctx(b), 7, 12, "close", "SMA", "SMA").collect()["locals"]["v1"])
                for b in (spiked.whole, spiked.close, spiked.low_close)]
    # three 7-bar means in a row: L = 19 bars
    assert set(distance[1][500:519]) == {math.inf} and set(distance[2][500:519]) == {-math.inf}
    for dirty in distance[1:]:
        assert np.allclose(dirty[519:], distance[0][519:], rtol=1e-12, atol=0)
    states(GUIDE, "A bad tick that is large but finite does worse there: a running sum rounds at its size while it "
                  "is in the window, so what the other prices added meanwhile is lost when it leaves, and the "
                  "average stays off for the rest of the run")
    states(GUIDE, "With a close of 1e20 in place of `inf` below, the `\"SMA\"` kind's `v1` is 125.45 too high on "
                  "every bar from 519 on.")
    bars = spiked.whole.bars
    bars[500].close = 1e20
    large = np.array(DISTANCE(zc.Ctx(zc.Ohlcv.from_bars(bars)), 7, 12, "close", "SMA", "SMA").collect()["locals"]["v1"])
    assert {round(x, 2) for x in large[519:] - distance[0][519:]} == {125.45}
    band = [MIDLINE(zc.Ctx(b)).collect()["locals"] for b in (spiked.whole, spiked.close)]
    assert set(band[1]["dev"][500:550]) == {math.inf}
    assert np.allclose(band[1]["dev"][550:], band[0]["dev"][550:], rtol=1e-12, atol=0)


def test_an_infinite_input_is_in_a_window_only_while_the_window_holds_it(spiked):
    states(CATALOGUE, "An infinite input is in a window only while the window holds it: a window sum or mean is plus "
                      "or minus infinity while its window holds one, NaN while it holds both, and that of its other "
                      "inputs, to rounding, once they have left, whether the length is kept or changes. So are the "
                      "results built on windows alone, such as the normalised derivative, the midline band's `dev` "
                      "and the kernel estimates.")
    both = spiked.whole.bars
    both[500].close, both[503].close = math.inf, -math.inf
    both = zc.Ohlcv.from_bars(both)
    derivative, gaussian = _lib.Incr_fn_normalizeDeriv_22d897, _lib.Incr_fn_gaussian_07db55
    runs = {  # how each runs on a series of bars, and the bars after the last bad one that its windows reach
        "derivative, kept length": (lambda b: derivative(zc.Ctx(b)).collect(b.close, 14), 16),
        "derivative, lengths 14 and 15 in turn": (lambda b: [
            d.next(x, 14 + i % 2) for d in [derivative(zc.Ctx(b))] for i, x in enumerate(b.close)], 17),
        "gaussian kernel": (lambda b: gaussian(zc.Ctx(b)).collect(b.close, 6, 25), 27),
    }
    for name, (run, reach) in runs.items():
        whole = run(spiked.whole)
        for bars, last in ((spiked.close, 500), (spiked.low_close, 500), (both, 503)):
            got = run(bars)
            assert not all(map(math.isfinite, got[500:503])), name
            assert np.allclose(got[last + reach:], whole[last + reach:], rtol=1e-9, atol=1e-12), name
    # three 7-bar means in a row: the first one's window holds both on bars 503 to 506
    means = [np.array(DISTANCE(zc.Ctx(b), 7, 12, "close", "SMA", "SMA").collect()["locals"]["v1"])
             for b in (spiked.whole, both)]
    assert np.isnan(means[1][503:522]).any() and np.allclose(means[1][522:], means[0][522:], rtol=1e-12, atol=0)


def test_the_recursive_averages_keep_an_infinity(spiked):
    states(CATALOGUE, "The exponential and Wilder averages of length 2 or more, and the ATR and RSI built on them, "
                      "keep an infinity for the rest of the run by their definition")
    states(GUIDE, "The recursive averages of length 2 or more keep it by their definition: each value is (1 − α) × "
                  "the one before plus α × the input, so one infinite input makes every later value infinite. One of "
                  "the other sign makes it NaN, and after a NaN it starts again from the mean of its last L inputs: "
                  "NaN while they hold both infinities, then the later one. That holds for the exponential and "
                  "Wilder averages (`\"EMA\"`, `\"RMA\"`, `\"SMMA (RMA)\"`) and the ATR, for the rest of the run: "
                  "the moving-average distance's `v1` at its default `\"EMA\"` kind (`-inf` from bar 513 to the end "
                  "with `inf` at bar 500 and `-inf` at bar 503), the midline band's `vol` (a 14-bar ATR, which reads "
                  "the bad close from the bar after it as the previous close, and is `inf` after a close of `-inf` as "
                  "well).")
    states(GUIDE, "The ADX comes back: its decaying sums turn an infinite true range into NaN a bar later (inf − inf "
                  "÷ L) and start again after a NaN.")
    states(GUIDE, "The RSI with its average and supertrend (`Incr_fn_main_bd878b`, of the close by default) is 100.0 "
                  "on the bar of an infinite close (0.0 on one of `-inf`) and NaN from the bar after it to the end, "
                  "where the gains and the losses are both infinite")
    for kind in ("EMA", "RMA"):
        assert set(v1(spiked.close, kind)[500:]) == {math.inf} and set(v1(spiked.low_close, kind)[500:]) == {-math.inf}
    for bars in (spiked.close, spiked.low_close):
        vol = MIDLINE(zc.Ctx(bars)).collect()["locals"]["vol"]
        assert math.isfinite(vol[500]) and set(vol[501:]) == {math.inf}
    for first, later in ((math.inf, -math.inf), (-math.inf, math.inf)):
        both = spiked.whole.bars
        both[500].close, both[503].close = first, later
        both = v1(zc.Ohlcv.from_bars(both))
        assert set(both[500:503]) == {first} and math.isnan(both[503]) and set(both[513:]) == {later}
        assert all(math.isnan(x) for x in both[509:513])
    rsi = [RSI_TREND(zc.Ctx(b)).collect()["locals"]["rsiValue"] for b in (spiked.close, spiked.low_close)]
    # a gain and a loss of inf, one bar apart: inf / inf from the bar after it
    assert (rsi[0][500], rsi[1][500]) == (100.0, 0.0) and missing(rsi[0][501:] + rsi[1][501:])
    clean, adx = (_lib.Incr_fn_n_adx_73d444(zc.Ctx(b)).collect(b.high, b.low, b.close, 14)
                  for b in (spiked.whole, spiked.close))
    assert math.isnan(adx[501]) and all(math.isfinite(v) for v in adx[502:])
    assert np.allclose(adx[1000:], clean[1000:], rtol=1e-9, atol=0)


def backtest_of(bars, *signals):
    """A backtest of (bar, signal) pairs, None elsewhere."""
    given = [None] * len(bars)
    for at, signal in signals:
        given[at] = signal
    bt = zc.Backtest(zc.Ctx(bars, zc.Sym()))
    bt.signal_list(given)
    return bt


def test_a_trade_over_an_infinite_close(spiked):
    states(GUIDE, "Trades: an open trade is marked at an infinite close, so that bar's `equity_list` entry is "
                  "infinite and `sharpe_ratio` NaN, but the trade's own result is untouched when it closes at a "
                  "finite price. An equity-percent signal given on that bar is sized at that close: its target is "
                  "0 units, so a `Long()` there places nothing.")
    held = (450, zc.Signal.Long()), (550, zc.Signal.EquityPct(0.0))
    clean = backtest_of(spiked.whole, *held)
    for bars, marked in ((spiked.close, math.inf), (spiked.low_close, -math.inf)):
        bt = backtest_of(bars, *held)
        assert bt.equity_list[500] == marked and bt.equity_list[501] == clean.equity_list[501]
        assert math.isnan(bt.sharpe_ratio(0.0)) and bt.pnl_list == clean.pnl_list
    on_it = (500, zc.Signal.Long()), (550, zc.Signal.EquityPct(0.0))
    assert len(backtest_of(spiked.whole, *on_it).trades) == 1 and backtest_of(spiked.close, *on_it).trades == []


def test_a_fill_at_an_infinite_price(spiked):
    states(GUIDE, "An order that fills at an infinite price (an infinite open, or close with "
                  "`process_orders_on_close`) trades at it: the trade's profit is infinite, and so are the net "
                  "profit and every later `equity_list` entry; an equity of `-inf` places no equity-percent order "
                  "(only `CloseAll()` closes), one of `inf` sizes them past any float (the internal error).")
    bought = backtest_of(spiked.open, (500, zc.Signal.Long()), (600, zc.Signal.EquityPct(0.0)))
    assert bought.trades[0].entry.price == math.inf and bought.closed_trades == []
    assert set(bought.equity_list[501:]) == {-math.inf}
    closed = backtest_of(spiked.open, (500, zc.Signal.Long()), (600, zc.Signal.CloseAll()))
    assert closed.closed_trades[0].pnl == closed.net_profit == -math.inf
    sold = backtest_of(spiked.open, (450, zc.Signal.Long()), (500, zc.Signal.EquityPct(0.0)))
    assert sold.closed_trades[0].exit.price == sold.net_profit == math.inf and set(sold.equity_list[501:]) == {math.inf}
    with pytest.raises(InternalError, match=r"InvalidTradeSize\(inf\)"):
        backtest_of(spiked.open, (450, zc.Signal.Long()), (500, zc.Signal.EquityPct(0.0)), (700, zc.Signal.Long()))


def test_the_two_longer_series():
    import guide_data

    states(GUIDE, "`stock`, 2,148 daily bars of a share on the weekdays from 4 January 2016 to 27 March 2024, its "
                  "closes from 44.59 to 253.57, and `fx`, 5,000 hourly bars of a currency pair on the weekdays from 1 "
                  "January 2024, opening at 1.10, its closes from 1.0153 to 1.1217")
    stock, fx = guide_data.stock(), guide_data.fx()
    weekdays = pd.bdate_range("2016-01-04", "2024-03-27", tz="UTC")
    assert list(stock.open_time) == list(weekdays) and len(stock) == 2148
    assert (round(min(stock.close), 2), round(max(stock.close), 2)) == (44.59, 253.57)
    hours = pd.date_range("2024-01-01", periods=len(fx) * 2, freq="h", tz="UTC")
    assert list(fx.open_time) == list(hours[hours.day_of_week < 5][:5000]) and len(fx) == 5000
    assert round(fx[0].open, 2) == 1.10 and (round(min(fx.close), 4), round(max(fx.close), 4)) == (1.0153, 1.1217)
    assert all(b.close_time - b.open_time == timedelta(days=1) for b in stock.bars)
    assert all(b.close_time - b.open_time == timedelta(hours=1) for b in fx.bars)
