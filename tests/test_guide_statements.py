"""The figures that the user's guide and the script catalogue state about the library's
behaviour hold: each test reads the sentence it checks from the page, so that a change of
either shows here."""
import math
from pathlib import Path
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

import _lib
import zelto_core as zc
from conftest import InternalError, load_tool
from ta_model import first_value, is_missing

ROOT = Path(__file__).resolve().parent.parent
GUIDE = " ".join((ROOT / "docs" / "guide.md").read_text().split())
CATALOGUE = " ".join((ROOT / "docs" / "scripts.md").read_text().split())
gen = load_tool("gen_script_docs")


def states(page, text):
    """The page holds the text, its line breaks aside."""
    assert " ".join(text.split()) in page


@pytest.fixture(scope="module")
def catalogue_bars():
    namespace = {}
    exec(gen.SETUP.format(**gen.REFERENCE), namespace)
    return namespace["bars"]


def hourly(n, seed=21):
    """The guide's classifier data, as long as asked."""
    hour = zc.Timeframe.Hours(1)
    index = pd.date_range("2023-06-01", periods=n, freq="h", tz="UTC")
    closes = 1800.0 * np.exp(np.cumsum(np.random.default_rng(seed).normal(0.0, 0.006, n)))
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


def test_averages_dip_after_a_missing_close(catalogue_bars):
    states(GUIDE, "One missing close at bar 500 of the catalogue's bars puts the moving-average distance's `v1` "
                  "(`Incr_fn_main_be8a4a`, three exponential averages of 7 bars) 16% below its value on the "
                  "complete bars on bar 501, and it is back within 1% of that only on bar 521.")
    bars = catalogue_bars.bars
    bars[500].close = math.nan
    holed = zc.Ohlcv.from_bars(bars)
    clean = _lib.Incr_fn_main_be8a4a(zc.Ctx(catalogue_bars)).collect()["locals"]["v1"]
    dipped = _lib.Incr_fn_main_be8a4a(zc.Ctx(holed)).collect()["locals"]["v1"]
    assert math.isnan(dipped[500])
    gap = [dipped[i] / clean[i] - 1 for i in range(501, 560)]
    assert round(gap[0], 2) == -0.16
    back = next(i for i, g in enumerate(gap, 501) if abs(g) < 0.01)
    assert back == 521 and all(abs(g) < 0.01 for g in gap[back - 501:])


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
    (far_calendar_bucket, "close time of 9999-12-31T00:00:00Z for Days(2) is outside the supported date-time range"),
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
LENGTH_RULES = [  # (class, inputs, the values that are NaN throughout; the others have values)
    (MIDLINE, {"_23731_input_8XwhZT": 0}, "fbasis rangge dev upper lower fu fl uu ul lu ll"),
    (DISTANCE, {"_23800_input_AvlkSq": 0}, "v1 v2 dist ndist h l"),
    (DISTANCE, {"_23802_input_1ykuUq": 0}, "v2 dist ndist"),
    (RSI_TREND, {"_23761_input_BAYEeF": 0}, "rsiValue rsiMovingAverage"),
    (RSI_TREND, {"_23767_input_ULzF7T": True, "_23763_input_bW8rhI": 1}, "rsiValue rsiMovingAverage"),
    (RSI_TREND, {"_23769_input_rAL7rC": 0}, "rsiMovingAverage"),
    (RSI_TREND, {"_23771_input_vfpay5": "HMA", "_23769_input_rAL7rC": 1}, "rsiMovingAverage"),
    (RSI_TREND, {"_23775_input_Ye3DMc": 0}, ""),
]


@pytest.mark.parametrize("cls, inputs, nan", LENGTH_RULES, ids=[f"{c.__name__}-{i}" for c, i, _ in LENGTH_RULES])
def test_the_length_rules_the_catalogue_states(catalogue_bars, cls, inputs, nan):
    states(CATALOGUE, "A negative length, period or window is no window")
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


def test_a_midline_band_of_one_bar(catalogue_bars):
    states(CATALOGUE, "at 1 `dev` is NaN (the deviation over one bar is 0 / 0) and the midline is the bar's own "
                      "(high + low) / 2")
    mid = [(h + l) * 0.5 for h, l in zip(catalogue_bars.high, catalogue_bars.low)]
    steady = list(catalogue_bars.high), list(catalogue_bars.low)
    for i in range(100, 110):  # a few bars whose midline repeats, so that it becomes the basis
        steady[0][i], steady[1][i] = steady[0][99], steady[1][99]
    bars = zc.Ohlcv.from_pandas(catalogue_bars.to_pandas().assign(high=steady[0], low=steady[1]))
    out = MIDLINE(zc.Ctx(bars), 1).collect()["locals"]
    assert missing(out["dev"]) and out["fbasis"][100] == (steady[0][99] + steady[1][99]) * 0.5
    assert missing(MIDLINE(zc.Ctx(catalogue_bars), 1).collect()["locals"]["fbasis"]) and len(set(mid)) == len(mid)
