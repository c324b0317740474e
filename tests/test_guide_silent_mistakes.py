"""The mistakes the library takes without a word, as the user's guide and the script
catalogue state them: each test reads its sentence from the page and measures the figure
on the data the page names (`stock`, the guide's daily bars, unless it says otherwise)."""
import math

import numpy as np
import pandas as pd
import pytest

import _lib
import zelto_core as zc
from conftest import InternalError, load_tool
from guide_data import stock as guide_stock

from pages import CATALOGUE, GUIDE, states

gen = load_tool("gen_script_docs")
n_rsi = _lib.Incr_fn_n_rsi_b5dcbe


@pytest.fixture(scope="module")
def stock():
    return guide_stock()


def is_na(v):
    return v is None or (isinstance(v, float) and math.isnan(v))


def same(a, b):
    """Two runs' values agree, NaN and None alike."""
    return len(a) == len(b) and all(x == y or (is_na(x) and is_na(y)) for x, y in zip(a, b))


def above(bars):
    """Per bar, whether the 10-day mean of the close is above the 30-day one."""
    fast, slow = (pd.Series(bars.close).rolling(n).mean() for n in (10, 30))
    return (fast > slow).to_numpy()


def cross_signals(bars, p):
    """The guide's 10/30-day moving-average cross: EquityPct(p) where the 10-day mean turns
    above the 30-day one, EquityPct(0.0) where it turns below."""
    up = above(bars)
    return [None] + [zc.Signal.EquityPct(p if now else 0.0) if now != before else None
                     for before, now in zip(up[:-1], up[1:])]


def run(bars, signals, sym=None, capital=1000.0):
    bt = zc.Backtest(zc.Ctx(bars, sym), capital)
    bt.signal_list(signals)
    return bt


def internal_error_of(call):
    with pytest.raises(InternalError) as caught:
        call()
    return str(caught.value)


# ---------------------------------------------------------------------------------------
# Signals and sizing

def test_equity_pct_beyond_one_is_leverage_that_goes_below_zero_and_then_places_nothing(stock):
    states(GUIDE, "With `EquityPct(50)` it nets 1,304,118.34, its equity is below 0 on 1,055 of the 2,148 bars "
                  "(down to −5,015,521), and 37 of its 75 signals, 23 exits among them, come while it is below 0 "
                  "and place nothing")
    signals, up = cross_signals(stock, 50.0), above(stock)
    bt = run(stock, signals)
    given = [i for i, s in enumerate(signals) if s is not None]
    below = [i for i in given if bt.equity_list[i] < 0]
    exits = [i for i in below if not up[i]]
    ordered = {t.entry.order_bar_index for t in bt.trades} | {t.exit.order_bar_index for t in bt.closed_trades}
    assert (len(stock), len(given), len(below), len(exits)) == (2148, 75, 37, 23)
    assert not ordered & set(below)
    # the fraction never goes below 0 and trades on every signal
    half = run(stock, cross_signals(stock, 0.5))
    assert min(half.equity_list) > 0 and len(half.trades) == 38


def test_min_qty_without_price_scale_drops_equity_pct_signals_or_ends_the_run(stock):
    states(GUIDE, "The cross above makes 38 trades on `Sym()` and none with a `min_qty` of 1.0 alone; after a "
                  "`Size(1.0)` on bar 0, its first signal, given on bar 54, ends the run on bar 55, where it would "
                  "fill.")
    whole = zc.Sym()
    whole.min_qty = 1.0
    signals = cross_signals(stock, 1.0)
    assert min(i for i, s in enumerate(signals) if s is not None) == 54
    ctx = zc.Ctx(stock, whole)
    bt = zc.Backtest(ctx)
    message = internal_error_of(lambda: bt.signal_list([zc.Signal.Size(1.0)] + signals[1:]))
    assert message == "called unwrap on an error result: InvalidTradeSize(NaN)"
    assert ctx.bar_index == 55 and bt.position_size == 1.0 and len(bt.equity_list) == 56
    assert math.isnan(bt.equity_list[55]) and not any(math.isnan(e) for e in bt.equity_list[:55])


@pytest.mark.parametrize("signal", [zc.Signal.Long(), zc.Signal.Short(), zc.Signal.EquityPct(0.5),
                                    zc.Signal.EquityPct(-2.0)], ids=repr)
def test_every_equity_pct_signal_is_nan_sized_with_min_qty_alone(stock, signal):
    states(GUIDE, "With a `min_qty` set and `price_scale` left NaN, every equity-percent size is NaN. From a flat "
                  "position `Long()`, `Short()` and `EquityPct(p)` are dropped without a word; with a trade open "
                  "they end the run with the internal error \"called unwrap on an error result: "
                  "InvalidTradeSize(NaN)\" (see [Errors](#errors)), though no size given was NaN. `Size(q)` and "
                  "`CloseAll()` still trade.")
    states(GUIDE, "| an equity-percent signal (`Long()`, `Short()`, `EquityPct(p)`) with a trade open, on an "
                  "instrument with a `min_qty` and `price_scale` left NaN: every equity-percent size is then NaN | "
                  "\"called unwrap on an error result: InvalidTradeSize(NaN)\" |")
    whole = zc.Sym()
    whole.min_qty = 1.0
    bars = stock.head(6)
    flat = run(bars, [signal] + [None] * 5, whole)
    assert flat.trades == [] and flat.position_size == 0.0
    held = zc.Backtest(zc.Ctx(bars, whole))
    held.signal_list([zc.Signal.Size(3.0), None])
    assert internal_error_of(lambda: held.signal_list([signal, None])) == \
        "called unwrap on an error result: InvalidTradeSize(NaN)"
    sized = run(bars, [zc.Signal.Size(3.0), zc.Signal.CloseAll(), None], whole)
    assert [t.size for t in sized.closed_trades] == [3.0] and sized.position_size == 0.0


def test_min_qty_is_a_minimum_not_a_lot_size(stock):
    states(GUIDE, "It is a minimum, not a lot size: with a `min_qty` of 100, `Size(150)` holds 150")
    lot = zc.Sym()
    lot.min_qty, lot.price_scale = 100.0, 1.0
    bars = stock.head(4)
    assert run(bars, [zc.Signal.Size(150.0), None], lot).position_size == 150.0
    assert run(bars, [zc.Signal.Size(50.0), None], lot).trades == []   # below the minimum
    assert run(bars, [zc.Signal.Size(100.0), zc.Signal.Size(1.0), None], lot).position_size == 100.0


def test_point_value_is_read_by_nothing():
    states(GUIDE, "A contract of multiplier 50 bought at 101.0 and sold at 105.25 makes 4.25, not 212.5, and "
                  "`Long()` on a capital of 1,000 at 101.0 buys 9.90 units, as it does on `Sym()`. Multiply the "
                  "prices by the multiplier before loading (101.0 becomes 5,050): then one `Size(1.0)` makes 212.5")
    def steps(scale):
        prices = [101.0 * scale, 101.0 * scale, 105.25 * scale, 105.25 * scale]
        return zc.Ohlcv.from_pandas(pd.DataFrame({name: prices for name in ("open", "high", "low", "close")}))

    contract = zc.Sym()
    contract.point_value = 50.0
    for sym in (contract, zc.Sym()):
        trip = run(steps(1.0), [zc.Signal.Size(1.0), zc.Signal.CloseAll(), None, None], sym)
        assert trip.net_profit == 4.25 and trip.equity_list == [1000.0, 1000.0, 1004.25, 1004.25]
        long = run(steps(1.0), [zc.Signal.Long(), None], sym)
        assert long.position_size == 1000.0 / 101.0 and round(long.position_size, 2) == 9.90
    assert zc.Sym.from_dict(contract.to_dict()).point_value == 50.0
    assert run(steps(50.0), [zc.Signal.Size(1.0), zc.Signal.CloseAll(), None, None]).net_profit == 212.5


# ---------------------------------------------------------------------------------------
# Errors

def test_a_selector_text_given_to_a_function_class_names_the_argument_only(stock):
    states(GUIDE, "| a selector text given to a function class, `collect(\"close\", 14, 1)` | `TypeError`: "
                  "\"argument '_22992_src': Can't extract `str` to `Vec`\" | a function class takes a list of "
                  "numbers, one per bar, not a selector text (only a main script's source takes one): "
                  "`collect(bars.close, 14, 1)` |")
    with pytest.raises(TypeError) as caught:
        n_rsi(zc.Ctx(stock)).collect("close", 14, 1)
    assert str(caught.value) == "argument '_22992_src': Can't extract `str` to `Vec`"
    assert len(n_rsi(zc.Ctx(stock)).collect(stock.close, 14, 1)) == len(stock)
    # a main script's source takes the selector text and the list alike
    script = _lib.Incr_fn_main_bd878b
    as_text = script(zc.Ctx(stock), _23765_input_rQ5vbG="close").collect()["locals"]["rsiValue"]
    as_list = script(zc.Ctx(stock), _23765_input_rQ5vbG=stock.close).collect()["locals"]["rsiValue"]
    assert same(as_text, as_list)


@pytest.mark.parametrize("dropped, named", [(None, "id"), (("kind",), "kind"), (("min_tick", "currency"), "min_tick"),
                                            (("point_value", "price_scale"), "price_scale")])
def test_sym_from_dict_needs_every_field_to_dict_gives(dropped, named):
    states(GUIDE, "| `Sym.from_dict` with a partial dictionary, such as `{\"min_qty\": 1.0}` | `KeyError: 'id'`, the "
                  "first field it lacks | it needs every field `to_dict()` gives: change the dictionary of a `Sym` "
                  "(`d = zc.Sym().to_dict()`, then `d[\"min_qty\"] = 1.0`) and pass that |")
    d = zc.Sym().to_dict()
    partial = {"min_qty": 1.0} if dropped is None else {k: v for k, v in d.items() if k not in dropped}
    with pytest.raises(KeyError) as caught:
        zc.Sym.from_dict(partial)
    assert caught.value.args == (named,)
    d["min_qty"] = 1.0
    assert zc.Sym.from_dict(d).min_qty == 1.0


# ---------------------------------------------------------------------------------------
# Compiled scripts

def test_a_shorter_list_reads_nan_past_its_end(stock):
    states(GUIDE, "The normalised RSI (`Incr_fn_n_rsi_b5dcbe`, lengths 14 and 1) given the first 100 closes of "
                  "`stock` has a value on 1,024 of the 2,048 bars past them, every other bar from bar 101, 1,019 of "
                  "them 0.0.")
    short = n_rsi(zc.Ctx(stock)).collect(stock.close[:100], 14, 1)
    valued = [i for i in range(100, len(stock)) if not math.isnan(short[i])]
    assert len(stock) - 100 == 2048 and valued == list(range(101, len(stock), 2))
    # as a list that holds NaN past the 100 closes
    padded = n_rsi(zc.Ctx(stock)).collect(stock.close[:100] + [math.nan] * (len(stock) - 100), 14, 1)
    assert same(short, padded)


def test_a_longer_list_is_read_from_its_first_item(stock):
    states(GUIDE, "Given all of `stock`'s closes on `stock.tail(500)`, it is the RSI of the first 500 closes: 0.3546 "
                  "on the last bar, where the closes of `stock.tail(500)` give 0.5796.")
    recent, first = stock.tail(500), stock.head(500)
    given = n_rsi(zc.Ctx(recent)).collect(stock.close, 14, 1)
    assert same(given, n_rsi(zc.Ctx(first)).collect(first.close, 14, 1))
    script = _lib.Incr_fn_main_bd878b   # a main script's source too
    assert same(script(zc.Ctx(recent), _23765_input_rQ5vbG=stock.close).collect()["locals"]["rsiValue"],
                script(zc.Ctx(first)).collect()["locals"]["rsiValue"])


def test_a_pandas_series_is_read_by_position(stock):
    states(GUIDE, "A pandas Series is read by position: its index is ignored.")
    closes = stock.close
    backwards = pd.Series(closes[::-1], index=range(len(closes) - 1, -1, -1))   # label i is bar i's close
    assert backwards[0] == closes[0]
    read = n_rsi(zc.Ctx(stock)).collect(backwards, 14, 1)
    assert same(read, n_rsi(zc.Ctx(stock)).collect(closes[::-1], 14, 1))
    assert not same(read, n_rsi(zc.Ctx(stock)).collect(closes, 14, 1))
    assert same(n_rsi(zc.Ctx(stock)).collect(np.array(closes), 14, 1), n_rsi(zc.Ctx(stock)).collect(closes, 14, 1))


def test_one_function_object_called_twice_a_bar_counts_two_bars(stock):
    states(GUIDE, "and given the close twice, its second value is off by up to 0.188.")
    ctx = zc.Ctx(stock)
    twice = n_rsi(ctx)
    second = []
    for _ in ctx:
        twice.next(ctx.bar.close, 14, 1)
        second.append(twice.next(ctx.bar.close, 14, 1))
    alone = n_rsi(zc.Ctx(stock)).collect(stock.close, 14, 1)
    assert round(float(np.nanmax(np.abs(np.array(second) - np.array(alone)))), 3) == 0.188
    # one object a call site gives what collect gives
    ctx = zc.Ctx(stock)
    own = n_rsi(ctx)
    assert same([own.next(ctx.bar.close, 14, 1) for _ in ctx], alone)


@pytest.mark.parametrize("script", ["function", "main"])
def test_collect_inside_the_backtest_loop_ends_it(stock, script):
    states(GUIDE, "Called on bar 50 of `stock`, it returns 2,097 values for 2,148 bars, and the backtest has run 51 "
                  "bars.")
    ctx = zc.Ctx(stock)
    bt = zc.Backtest(ctx)
    passes = []
    for i in bt:
        passes.append(i)
        if i == 50:
            if script == "function":
                late = n_rsi(ctx).collect(stock.close, 14, 1)
            else:
                late = _lib.Incr_fn_main_28862f(ctx).collect()["locals"]["customRSI"]
            bt.signal(zc.Signal.Long())
    assert passes == list(range(51)) and len(late) == 2097 == len(stock) - 51
    assert len(bt.equity_list) == 51 and bt.trades == [] and ctx.bar_index == len(stock) - 1


@pytest.mark.parametrize("make", [
    lambda bars, n: _lib.Incr_fn_main_28862f(zc.Ctx(bars), n).collect()["locals"]["customRSI"],
    lambda bars, n: n_rsi(zc.Ctx(bars)).collect(bars.close, 14, n),
    lambda bars, n: n_rsi(zc.Ctx(bars)).collect(bars.close, n, 1),
], ids=["main-script length", "function-class smoothing", "function-class length"])
def test_a_bool_given_for_a_number_counts_as_0_or_1(stock, make):
    states(GUIDE, "A bool given for a number counts as 0 or 1, as in Python: a length of `True` runs as length 1.")
    for flag, number in ((True, 1), (False, 0)):
        assert same(make(stock, flag), make(stock, number))


# ---------------------------------------------------------------------------------------
# The catalogue: kind texts and colours

# script, input, its valid texts, the values another text leaves NaN (or None) on every bar,
# and those it leaves as they are
KIND_TEXTS = [
    ("Incr_fn_main_bd878b", "_23771_input_vfpay5", ["SMA", "HMA", "EMA", "SMMA (RMA)", "WMA", "VWMA"],
     ["rsiMovingAverage"], ["rsiValue", "rsiSupertrend", "trendDirection"]),
    ("Incr_fn_main_be8a4a", "_23806_input_cKiuCf", ["SMA", "EMA", "RMA", "WMA"],
     ["v1", "v2", "dist", "ndist", "h", "l"], ["midp"]),
    ("Incr_fn_main_be8a4a", "_23808_input_QNlmTl", ["SMA", "EMA", "RMA", "WMA"],
     ["v2", "dist", "ndist"], ["v1", "h", "l", "midp"]),
    ("Incr_fn_main_87d9fe", "_24283_input_7crQKQ", ["Fast", "Normal", "Slow"],
     ["yhat0", "yhat1", "isBearishKernelTrend", "isBullishKernelTrend"], []),
]
CLASSIFIER_KINDS = ["_24100_input_0MG3Lv", "_24106_input_FWocjb", "_24112_input_43S4SM", "_24118_input_88KbmF",
                    "_24124_input_HRQHbE"]


def test_the_kind_texts_table_covers_every_text_input():
    states(CATALOGUE, "**Kind texts.** Four main scripts take a text that chooses a kind; no function class does.")
    texts = {(s["name"], i["name"]) for s in gen.read_records() for i in (s["inputs"] if s["main"] else s["params"])
             if i["kind"] == "str"}
    table = {row[:2] for row in KIND_TEXTS} | {("Incr_fn_main_49a414", k) for k in CLASSIFIER_KINDS}
    assert texts == table
    for name, given, valid, _, _ in KIND_TEXTS:
        if given != "_23808_input_QNlmTl":   # its row says "the same four"
            states(CATALOGUE, f"`{given}`" + (" (v1)" if given == "_23806_input_cKiuCf" else "") + " | "
                              + ", ".join(f'"{v}"' for v in valid) + " |")
    states(CATALOGUE, '| "RSI", "WT", "CCI", "ADX" |')


def other_texts(valid):
    """Texts near the valid ones: another case, a trailing space, the other script's names."""
    near = {v.lower() for v in valid} | {v.upper() for v in valid} | {valid[0] + " "}
    return sorted((near | {"RMA", "SMMA (RMA)", "HMA", "VWMA", "ema", "SMMA"}) - set(valid))


@pytest.mark.parametrize("name, given, valid, emptied, kept", KIND_TEXTS, ids=[f"{r[0]}-{r[1]}" for r in KIND_TEXTS])
def test_another_kind_text_empties_what_it_feeds_without_a_word(stock, name, given, valid, emptied, kept):
    states(CATALOGUE, "Each text below is the whole of what is valid, case and spaces included. Another text is "
                      "refused by nothing and gives this, on every bar:")
    script = getattr(_lib, name)
    for text in valid:
        values = script(zc.Ctx(stock), **{given: text}).collect()["locals"]
        assert not any(all(is_na(v) for v in values[e]) for e in emptied), text
    default = script(zc.Ctx(stock)).collect()["locals"]
    for text in other_texts(valid):
        out = script(zc.Ctx(stock), **{given: text}).collect()
        assert out["alerts"] == []
        values = out["locals"]
        assert all(all(is_na(v) for v in values[e]) for e in emptied), text
        assert all(same(values[e], default[e]) for e in kept), text
        if name == "Incr_fn_main_87d9fe":   # and both trigger waves False
            assert not any(values["isBearishTriggerWave"]) and not any(values["isBullishTriggerWave"])


@pytest.mark.parametrize("given", CLASSIFIER_KINDS)
def test_another_feature_kind_text_stops_the_classifier_trading(stock, given):
    states(CATALOGUE, "for one of the features the distance uses, the feature is NaN: `prediction` is 0.0, `signal` "
                      "0, no entry or exit flag is set and `backTestStream` is None")
    script = _lib.Incr_fn_main_49a414
    for text in ("rsi", "Rsi", "MFI"):
        out = script(zc.Ctx(stock), **{given: text}).collect()["locals"]
        assert set(out["prediction"]) == {0.0} and set(out["signal"]) == {0}
        assert not any(any(out[f]) for f in ("startLongTrade", "startShortTrade", "endLongTrade", "endShortTrade"))
        assert set(out["backTestStream"]) == {None}
    # a feature beyond the feature count is not read
    count = {"_24072_input_xzTgzK": 2}
    if given in CLASSIFIER_KINDS[2:]:
        assert script(zc.Ctx(stock), **count, **{given: "rsi"}).collect()["locals"]["prediction"] == \
            script(zc.Ctx(stock), **count).collect()["locals"]["prediction"]


def test_rma_is_valid_in_one_script_and_not_the_other(stock):
    states(CATALOGUE, "\"RMA\" is valid in the moving-average distance and not in the RSI with moving average, which "
                      "wants \"SMMA (RMA)\"; \"SMMA (RMA)\", \"HMA\" and \"VWMA\" are not valid in the moving-average "
                      "distance.")
    states(GUIDE, "another text, such as `\"ema\"`, raises nothing and leaves what it feeds NaN on every bar (the "
                  "classifier then never trades)")
    rsi = _lib.Incr_fn_main_bd878b
    distance = _lib.Incr_fn_main_be8a4a

    def empty(values):
        return all(is_na(v) for v in values)

    average = {t: rsi(zc.Ctx(stock), _23771_input_vfpay5=t).collect()["locals"]["rsiMovingAverage"]
               for t in ("RMA", "SMMA (RMA)", "ema", "EMA")}
    assert empty(average["RMA"]) and empty(average["ema"])
    assert not empty(average["SMMA (RMA)"]) and not empty(average["EMA"])
    v1 = {t: distance(zc.Ctx(stock), _23806_input_cKiuCf=t).collect()["locals"]["v1"]
          for t in ("RMA", "SMMA (RMA)", "HMA", "VWMA")}
    assert not empty(v1["RMA"]) and all(empty(v1[t]) for t in ("SMMA (RMA)", "HMA", "VWMA"))


@pytest.mark.parametrize("t, kept", [(0, 1), (1, 0), (50, -49), (100, -99)])
def test_a_transparency_is_read_on_a_scale_of_0_to_1(stock, t, kept):
    states(CATALOGUE, "t is an int on a scale of 0 to 1, not a percentage: a transparency of 50 is kept as −49, and "
                      "nothing refuses it.")
    out = _lib.Incr_fn_main_87d9fe(zc.Ctx(stock.head(10)), _24336_input_y23dKD=(0, 153, 136, t)).collect()
    assert set(out["locals"]["fastBullishColor"]) == {(0, 153, 136, kept)}
