"""The mistakes the library takes without a word, as the user's guide and the script
catalogue state them: each test reads its sentence from the page and measures the figure
on the data the page names (`stock`, the guide's daily bars, unless it says otherwise)."""
import functools
import math

import numpy as np
import pandas as pd
import pytest

import _lib
import zelto_core as zc
from conftest import InternalError, load_tool
from guide_data import stock as guide_stock
from test_guide_statements import backtest_error
from test_scripts import CLASSIFIER_SLOTS

from pages import CATALOGUE, GUIDE, states
from properties import outcome, same
from ta_model import is_missing

gen = load_tool("gen_script_docs")
n_rsi = _lib.Incr_fn_n_rsi_b5dcbe
RECORDS = gen.read_records()
FUNCTIONS = [r for r in RECORDS if not r["main"]]
RECORDS_BY_NAME = {r["name"]: r for r in RECORDS}
# every list source: a main script's series source, a function class's list parameter
LIST_SOURCES = [(r, i["name"], "float") for r in RECORDS if r["main"] for i in r["inputs"] if i["kind"] == "source"] + \
               [(r, p["name"], p["kind"]) for r in FUNCTIONS for p in r["params"] if p["series"]]
# one value for all bars of each function-class parameter that is not a list: by its kind,
# and where that gives no numbers, its own
SCALARS = {"int": 3, "float": 0.5, "opt_float": 0.5, "bool": True}
OWN_SCALARS = {"_22888__relativeWeight": 1.0, "_22889_startAtBar": 4, "_22941_min": 0.0, "_22942_max": 1.0,
               "_22947_oldMin": 0.0, "_22948_oldMax": 300.0, "_22949_newMin": 0.0, "_22950_newMax": 1.0,
               "_23027_threshold": -0.1, "_23040_adxThreshold": 20, "_23067_maxBarsBackIndex": 0,
               "_23068_thisBarIndex": 100, "_23070_useWorstCase": False}
FLAGS = ["_23062_startLongTrade", "_23063_endLongTrade", "_23064_startShortTrade", "_23065_endShortTrade",
         "_23066_isEarlySignalFlip"]


def column(bars, name, kind):
    """A list for a list parameter: flags for a list of bools, each its own; the high, the low
    or the open where the name says so; else the close ÷ 100 − 1 (so that tanh does not sit
    at 1)."""
    if kind == "bool":
        return [(i + FLAGS.index(name)) % 7 == 0 for i in range(len(bars))]
    for name_of in ("high", "low", "open"):
        if name_of in name.lower():
            return getattr(bars, name_of)
    return [c / 100 - 1 for c in bars.close]


def function_args(record, bars):
    return {p["name"]: column(bars, p["name"], p["kind"]) if p["series"] else
            OWN_SCALARS.get(p["name"], SCALARS[p["kind"]]) for p in record["params"]}


def results(record, bars, **given):
    """A main script's values, or a function class's collect(), on `bars`, with `given` in
    place of the default inputs or of `function_args`."""
    script = getattr(_lib, record["name"])
    if record["main"]:
        return script(zc.Ctx(bars), **given).collect()["locals"]
    return script(zc.Ctx(bars)).collect(**{**function_args(record, bars), **given})


@pytest.fixture(scope="module")
def stock():
    return guide_stock()


@pytest.fixture(scope="module")
def rsi_of_closes(stock):
    """The normalised RSI (lengths 14 and 1) of `stock`'s closes, collected on its own cursor."""
    return n_rsi(zc.Ctx(stock)).collect(stock.close, 14, 1)


@pytest.fixture(scope="module")
def classifier(stock):
    """The classifier's values on `stock` with the inputs given; each set of inputs runs once."""
    @functools.cache
    def values(**inputs):
        return CLASSIFIER(zc.Ctx(stock), **inputs).collect()["locals"]
    return values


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
    states(GUIDE, "A `p` beyond 1 (or −1) is leverage, and nothing checks a margin:")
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


def test_equity_pct_is_a_fraction_of_the_equity(stock):
    states(GUIDE, "**`p` is a fraction, not a percentage.** `EquityPct(0.5)` is half the equity, and `EquityPct(50)` "
                  "fifty times it.")
    for p in (0.5, 50.0):
        first = min(run(stock, cross_signals(stock, p)).trades, key=lambda t: t.entry.order_bar_index)
        assert first.entry.order_bar_index == 54 and first.size == p * 1000.0 / stock.close[54]


def test_an_equity_of_exactly_zero_places_nothing_either():
    states(GUIDE, "the equity can go below 0, and while it is 0 or less, equity-percent signals place nothing, the exits "
                  "to flat among them.")
    # EquityPct(2.0) buys 20 units at 100; at 50 the equity is 1,000 + 20 x (50 - 100) = 0
    bars = zc.Ohlcv.from_pandas(pd.DataFrame({"open": [100.0, 100.0, 50.0, 50.0], "high": [100.0, 100.0, 50.0, 50.0],
                                              "low": [100.0, 50.0, 50.0, 50.0], "close": [100.0, 50.0, 50.0, 50.0]}))
    bt = run(bars, [zc.Signal.EquityPct(2.0), zc.Signal.EquityPct(0.0), zc.Signal.EquityPct(0.0), None])
    assert bt.equity_list == [1000.0, 0.0, 0.0, 0.0] and bt.position_size == 20.0 and len(bt.trades) == 1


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
                                    zc.Signal.EquityPct(-2.0)], ids=["Long", "Short", "EquityPct(0.5)", "EquityPct(-2.0)"])
def test_every_equity_pct_signal_is_nan_sized_with_min_qty_alone(stock, signal):
    states(GUIDE, "With a `min_qty` set and `price_scale` left NaN, every equity-percent size is NaN. From a flat "
                  "position `Long()`, `Short()` and `EquityPct(p)` are dropped without a word; with a trade open "
                  "they end the run with the internal error \"called unwrap on an error result: "
                  "InvalidTradeSize(NaN)\" (see [Errors](#errors)), though no size given was NaN,")
    states(GUIDE, "`Long()` after a dropped `Long()`. `Size(q)` and `CloseAll()` still trade.")
    states(GUIDE, "| an equity-percent signal (`Long()`, `Short()`, `EquityPct(p)`) with a trade open, on an "
                  "instrument with a `min_qty` and `price_scale` left NaN: every equity-percent size is then NaN (a "
                  "target the [change test](#the-change-test-long-after-closeall-places-nothing) stops, within 0.00001 "
                  "of the last one given, places nothing instead) | \"called unwrap on an error result: "
                  "InvalidTradeSize(NaN)\" | set `price_scale` with `min_qty` (see [Signals and sizing]"
                  "(#signals-and-sizing)); from a flat position the same signal is dropped without a word |")
    states(GUIDE, "| with a `min_qty`, no equity-percent signal trades (below) |")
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


@pytest.mark.parametrize("signals, ends", [
    ([zc.Signal.Size(3.0), zc.Signal.EquityPct(0.0)], False),
    ([zc.Signal.Size(3.0), zc.Signal.EquityPct(0.000009)], False),
    ([zc.Signal.Size(3.0), zc.Signal.EquityPct(0.000011)], True),
    ([zc.Signal.Long(), zc.Signal.Size(3.0), zc.Signal.Long()], False),
    ([zc.Signal.Long(), zc.Signal.Size(3.0), zc.Signal.Short()], True),
    ([zc.Signal.EquityPct(0.5), zc.Signal.Size(3.0), zc.Signal.EquityPct(0.500009)], False),
    ([zc.Signal.EquityPct(0.5), zc.Signal.Size(3.0), zc.Signal.EquityPct(0.50002)], True),
], ids=["0 after Size", "within 0.00001 of 0", "beyond 0.00001 of 0", "Long after a dropped Long",
        "Short after a dropped Long", "within 0.00001 of a dropped target", "beyond it"])
def test_with_min_qty_alone_the_change_test_comes_before_the_nan_size(signals, ends):
    states(GUIDE, "unless [the change test](#the-change-test-long-after-closeall-places-nothing) places nothing first: "
                  "a target within 0.00001 of the last one given, a dropped one included (0.0 at the start), such as "
                  "`EquityPct(0.0)` after `Size()` orders alone, or `Long()` after a dropped `Long()`.")
    states(GUIDE, "(a target the [change test](#the-change-test-long-after-closeall-places-nothing) stops, within "
                  "0.00001 of the last one given, places nothing instead)")
    whole = zc.Sym()
    whole.min_qty = 1.0
    size, bt = backtest_error(signals, whole, bars=((10.0, 10.0),) * (len(signals) + 1))
    assert size == ("NaN" if ends else None)
    assert bt.position_size == 3.0 and len(bt.trades) == 1


def test_sym_leaves_every_number_nan():
    states(GUIDE, "**A `Sym`'s fields.** `Sym()` leaves every number NaN. Four of its fields look as if they shaped "
                  "trades, and three do:")
    numbers = {k: v for k, v in zc.Sym().to_dict().items() if isinstance(v, (int, float))}
    assert list(numbers) == ["min_tick", "min_qty", "price_scale", "point_value"]
    assert all(math.isnan(v) for v in numbers.values())


def flat(prices):
    """Bars whose open, high, low and close are each the price given."""
    return zc.Ohlcv.from_pandas(pd.DataFrame({name: prices for name in ("open", "high", "low", "close")}))


@pytest.mark.parametrize("tick, entry, exit, sized_at", [(math.nan, 100.137, 101.3, 100.137),
                                                         (0.01, 100.14, 101.3, 100.14), (0.25, 100.25, 101.25, 100.25)])
def test_min_tick_rounds_every_fill_price_and_the_close_a_size_is_read_at(tick, entry, exit, sized_at):
    states(GUIDE, "| `min_tick` | the price step: every fill price, and the close an equity-percent signal is sized at, "
                  "round to it | prices are not rounded |")
    sym = zc.Sym()
    sym.min_tick = tick
    [trade] = run(flat([100.137, 100.137, 101.3, 101.3]), [zc.Signal.Size(1.0), zc.Signal.CloseAll(), None], sym).trades
    assert (trade.entry.price, trade.exit.price) == (entry, exit)
    assert run(flat([100.137] * 2), [zc.Signal.Long(), None], sym).position_size == 1000.0 / sized_at


# min_qty, price_scale, the signals, the position they leave (at a price of 83.619)
SIZED = [
    (math.nan, math.nan, [zc.Signal.Size(1.23456789)], 1.23456789),
    (1.0, math.nan, [zc.Signal.Size(1.23456789)], 1.234568),
    (math.nan, math.nan, [zc.Signal.Long()], 1000.0 / 83.619),
    (math.nan, 1.0, [zc.Signal.Long()], 1000.0 / 83.619),
    (1.0, 1.0, [zc.Signal.Long()], 12.0),
    (1.0, 100.0, [zc.Signal.Long()], 11.96),
    (100.0, 1.0, [zc.Signal.Size(50.0)], 0.0),
    (100.0, 1.0, [zc.Signal.Size(150.0), zc.Signal.Size(50.0)], 150.0),
    (100.0, 1.0, [zc.Signal.Size(150.0), zc.Signal.Size(-50.0)], 100.0),
]


@pytest.mark.parametrize("min_qty, price_scale, signals, held", SIZED,
                         ids=["no rounding", "6 decimals", "Long unrounded", "price_scale alone rounds nothing",
                              "whole units", "hundredths", "below the minimum", "an addition below it",
                              "a reduction below it"])
def test_min_qty_is_the_smallest_new_trade_and_switches_the_rounding_on(min_qty, price_scale, signals, held):
    states(GUIDE, "| `min_qty` | the smallest new trade, and the switch for rounding sizes: with it every order rounds to "
                  "6 decimals, and equity-percent sizes to steps of 1 ÷ `price_scale`.")
    states(GUIDE, "| sizes are not rounded |")
    states(GUIDE, "| `price_scale` | with a `min_qty` only: the number of equity-percent size steps per unit (1.0 for "
                  "whole units, 100.0 for hundredths), not 1 ÷ the tick |")
    sym = zc.Sym()
    sym.min_qty, sym.price_scale = min_qty, price_scale
    assert run(flat([83.619] * 4), signals + [None], sym).position_size == held


@pytest.mark.parametrize("tick", [math.nan, 0.01, 0.05, 1.0])
@pytest.mark.parametrize("steps", [1.0, 100.0])
def test_price_scale_counts_size_steps_per_unit_whatever_the_tick(stock, tick, steps):
    states(GUIDE, "`price_scale` counts size steps per unit, whatever the tick: 1.0 buys whole shares, and 100.0, set as "
                  "if it were 1 ÷ a tick of 0.01, buys hundredths:")
    sym = zc.Sym()
    sym.min_qty, sym.min_tick, sym.price_scale = 1.0, tick, steps
    sizes = [t.size for t in run(stock, cross_signals(stock, 1.0), sym).trades]
    assert len(sizes) == 38 and all(size == round(size * steps) / steps for size in sizes)
    assert any(size != round(size) for size in sizes) == (steps == 100.0)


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
                  "prices by the multiplier before loading (101.0 becomes 5,050): then one `Size(1.0)` makes 212.5, and "
                  "every figure is money.")
    states(GUIDE, "**`point_value` is read by nothing.** It is kept, and `to_dict()` gives it back")
    def steps(scale):
        return flat([101.0 * scale, 101.0 * scale, 105.25 * scale, 105.25 * scale])

    contract = zc.Sym()
    contract.point_value = 50.0
    for sym in (contract, zc.Sym()):
        trip = run(steps(1.0), [zc.Signal.Size(1.0), zc.Signal.CloseAll(), None, None], sym)
        assert trip.net_profit == 4.25 and trip.equity_list == [1000.0, 1000.0, 1004.25, 1004.25]
        long = run(steps(1.0), [zc.Signal.Long(), None], sym)
        assert long.position_size == 1000.0 / 101.0 and round(long.position_size, 2) == 9.90
    assert zc.Sym.from_dict(contract.to_dict()).point_value == 50.0
    assert run(steps(50.0), [zc.Signal.Size(1.0), zc.Signal.CloseAll(), None, None]).net_profit == 212.5


def test_point_value_changes_no_figure_of_a_run(stock):
    states(GUIDE, "but every profit is (exit price − entry price) × size and every equity-percent size is worth price × "
                  "units, as if the multiplier were 1.")
    states(GUIDE, "| `point_value` | nothing: no trade, size or figure reads it | the same |")
    contract = zc.Sym()
    contract.point_value = 50.0
    signals = cross_signals(stock, 1.0)
    on_contract, on_sym = run(stock, signals, contract), run(stock, signals, zc.Sym())
    assert same(on_contract.equity_list, on_sym.equity_list) and on_contract.net_profit == on_sym.net_profit
    assert [t.to_dict() for t in on_contract.trades] == [t.to_dict() for t in on_sym.trades]
    assert len(on_contract.closed_trades) == 37
    assert all(t.pnl == (t.exit.price - t.entry.price) * t.size for t in on_contract.closed_trades)


# ---------------------------------------------------------------------------------------
# Errors

def test_a_selector_text_given_to_a_function_class_names_the_argument_only(stock, rsi_of_closes):
    states(GUIDE, "| a selector text given to a function class, `collect(\"close\", 14, 1)` | `TypeError`: "
                  "\"argument '_22992_src': Can't extract `str` to `Vec`\", from the normalised RSI; every function "
                  "class names its own list parameter | a function class takes a list of "
                  "numbers, one per bar, not a selector text (only a main script's source takes one): "
                  "`collect(bars.close, 14, 1)` |")
    states(GUIDE, "**Two texts that do not say what is wrong.** Each names the argument or the key, not the mistake:")
    states(GUIDE, "Give the column of the series the cursor walks (`bars.close`, or a list built from it), or a selector "
                  "text to a main script.")
    with pytest.raises(TypeError) as caught:
        n_rsi(zc.Ctx(stock)).collect("close", 14, 1)
    assert str(caught.value) == "argument '_22992_src': Can't extract `str` to `Vec`"
    assert len(rsi_of_closes) == len(stock)
    # a main script's source takes the selector text and the list alike
    script = _lib.Incr_fn_main_bd878b
    as_text = script(zc.Ctx(stock), _23765_input_rQ5vbG="close").collect()["locals"]["rsiValue"]
    as_list = script(zc.Ctx(stock), _23765_input_rQ5vbG=stock.close).collect()["locals"]["rsiValue"]
    assert same(as_text, as_list)
    recent = stock.tail(500)
    assert same(script(zc.Ctx(recent), _23765_input_rQ5vbG=recent.close).collect()["locals"]["rsiValue"],
                script(zc.Ctx(recent)).collect()["locals"]["rsiValue"])


@pytest.mark.parametrize("record, given, kind", LIST_SOURCES, ids=[f"{r['name']}-{g}" for r, g, _ in LIST_SOURCES])
def test_every_list_source_refuses_a_selector_text_but_a_main_scripts(stock, record, given, kind):
    states(GUIDE, "from the normalised RSI; every function class names its own list parameter | a function class takes a "
                  "list of numbers, one per bar, not a selector text (only a main script's source takes one)")
    bars = stock.head(30)
    if record["main"]:
        for selector in ("open", "high", "low", "close", "volume", "hl2", "hlc3", "ohlc4", "hlcc4"):
            assert len(results(record, bars, **{given: selector})) == len(record["exports"])
        return
    with pytest.raises(TypeError) as caught:
        results(record, bars, **{given: "close"})
    assert str(caught.value) == f"argument '{given}': Can't extract `str` to `Vec`"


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


def test_sym_from_dict_names_the_first_field_it_lacks_of_every_one_and_two():
    states(GUIDE, "`KeyError: 'id'`, the first field it lacks | it needs every field `to_dict()` gives")
    d = zc.Sym().to_dict()
    assert len(d) == 13
    for k, first in enumerate(d):
        for second in [None, *list(d)[k + 1:]]:
            with pytest.raises(KeyError) as caught:
                zc.Sym.from_dict({name: v for name, v in d.items() if name not in (first, second)})
            assert caught.value.args == (first,)


# ---------------------------------------------------------------------------------------
# Compiled scripts

@pytest.mark.parametrize("record, given, kind", LIST_SOURCES, ids=[f"{r['name']}-{g}" for r, g, _ in LIST_SOURCES])
def test_every_list_source_is_read_by_bar_index_whatever_its_length(stock, record, given, kind):
    states(GUIDE, "**List sources.** A main script's series source, and every `collect(...)` parameter of a function class "
                  "marked \"a list\", take a list of numbers (of bools, where the catalogue says bools), a numpy array or "
                  "a pandas Series, read by bar index: item i on bar i of the cursor's series. Nothing compares its "
                  "length with the bars:")
    states(GUIDE, "A shorter list reads NaN past its end (None, in a list of bools), a missing value on every later bar")
    states(GUIDE, "A longer list is read from item 0 whatever bars the cursor walks, and the rest is never read.")
    states(GUIDE, "A pandas Series is read by position: its index is ignored.")
    bars = stock.head(400)
    items = column(bars, given, kind)
    read = results(record, bars, **{given: items})
    assert not all(map(is_missing, sum(read.values(), []) if record["main"] else read)), "no values"
    assert same(results(record, bars, **{given: np.array(items)}), read)
    backwards = pd.Series(items[::-1], index=range(len(items) - 1, -1, -1))    # label i holds item i
    assert same(results(record, bars, **{given: backwards}), results(record, bars, **{given: items[::-1]}))
    missing = None if kind == "bool" else math.nan
    assert same(results(record, bars, **{given: items[:150]}),
                results(record, bars, **{given: items[:150] + [missing] * 250}))
    assert same(results(record, bars, **{given: items + [items[0]] * 50}), read)
    whole, recent = column(stock, given, kind), stock.tail(400)
    assert same(results(record, recent, **{given: whole}), results(record, recent, **{given: whole[:400]}))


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


def test_a_pandas_series_is_read_by_position(stock, rsi_of_closes):
    states(GUIDE, "A pandas Series is read by position: its index is ignored.")
    closes = stock.close
    backwards = pd.Series(closes[::-1], index=range(len(closes) - 1, -1, -1))   # label i is bar i's close
    assert backwards[0] == closes[0]
    read = n_rsi(zc.Ctx(stock)).collect(backwards, 14, 1)
    assert same(read, n_rsi(zc.Ctx(stock)).collect(closes[::-1], 14, 1))
    assert not same(read, rsi_of_closes)
    assert same(n_rsi(zc.Ctx(stock)).collect(np.array(closes), 14, 1), rsi_of_closes)


def test_one_function_object_called_twice_a_bar_counts_two_bars(stock, rsi_of_closes):
    states(GUIDE, "and given the close twice, its second value is off by up to 0.188.")
    ctx = zc.Ctx(stock)
    twice = n_rsi(ctx)
    second = []
    for _ in ctx:
        twice.next(ctx.bar.close, 14, 1)
        second.append(twice.next(ctx.bar.close, 14, 1))
    alone = rsi_of_closes
    assert round(float(np.nanmax(np.abs(np.array(second) - np.array(alone)))), 3) == 0.188
    # one object a call site gives what collect gives
    ctx = zc.Ctx(stock)
    own = n_rsi(ctx)
    assert same([own.next(ctx.bar.close, 14, 1) for _ in ctx], alone)


KEEP_NOTHING = {"Incr_fn_rescale_7c8ff1", "Incr_fn_tanh_413550", "Incr_fn_color_green_4d10a2",
                "Incr_fn_color_red_1e053d"}


def calls_a_bar(record, bars, second):
    """The values of one object called once a bar, and those of the first of two calls a bar
    of another, the second call given `second(args)`."""
    script = getattr(_lib, record["name"])
    args = function_args(record, bars)
    if record["name"].startswith("Incr_fn_color"):   # a prediction that changes from bar to bar
        args = {record["params"][0]["name"]: [i % 7 - 3.0 for i in range(len(bars))]}
    at = lambda a, i: {k: v[i] if isinstance(v, list) else v for k, v in a.items()}
    ctx = zc.Ctx(bars)
    once, twice, alone, first = script(ctx), script(ctx), [], []
    for i in ctx:
        alone.append(once.next(**at(args, i)))
        first.append(twice.next(**at(args, i)))
        twice.next(**at(second(args), i))
    return alone, first


def shifted(args):
    """Other lists: each number × 1.01 + 0.5, each flag turned."""
    return {k: [x * 1.01 + 0.5 if isinstance(x, float) else not x for x in v] if isinstance(v, list) else v
            for k, v in args.items()}


@pytest.mark.parametrize("record", FUNCTIONS, ids=[r["name"] for r in FUNCTIONS])
def test_every_function_class_but_four_counts_each_call_as_a_bar(stock, record):
    states(GUIDE, "One object called twice a bar, for two sources or twice with one, counts two bars a bar. Of the "
                  "function classes only `rescale`, `tanh` and the two colour functions keep nothing, and `normalize`, "
                  "which keeps the lowest and the highest value it was given, is not moved by a second call with the "
                  "same value.")
    bars = stock.head(400)
    alone, after_the_same = calls_a_bar(record, bars, lambda args: args)
    assert same(alone, after_the_same) == (record["name"] in KEEP_NOTHING | {"Incr_fn_normalize_25c3b0"})
    if any(p["series"] for p in record["params"]) or record["name"] in KEEP_NOTHING:
        alone, after_another = calls_a_bar(record, bars, shifted)
        assert same(alone, after_another) == (record["name"] in KEEP_NOTHING)


@pytest.mark.parametrize("script", ["function", "main"])
def test_collect_inside_the_backtest_loop_ends_it(stock, script):
    states(GUIDE, "Called on bar 50 of `stock`, it returns 2,097 values for 2,148 bars, and the backtest has run 51 "
                  "bars.")
    states(GUIDE, "**`collect()` inside `for i in bt:`.** `collect()` runs every remaining bar of its cursor, and a "
                  "backtest shares its cursor with every script built on it. Called inside the loop, it walks the "
                  "backtest's cursor to the end: the loop stops after that pass, an order given there never fills, and "
                  "`collect` returns the values of the bars after it only.")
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
    if script == "function":   # the values of bars 51 on, as from a cursor that starts there
        after = stock.slice(slice(51, len(stock)))
        assert same(late, n_rsi(zc.Ctx(after)).collect(stock.close[51:], 14, 1))


def test_next_inside_the_backtest_loop_leaves_the_cursor_where_it_is(stock):
    states(GUIDE, "Collect before the loop, on a cursor of its own, and read the values by bar index inside it; or call a "
                  "function class's `next(...)`, which does not move the cursor.")
    ctx = zc.Ctx(stock)
    bt, rsi = zc.Backtest(ctx), n_rsi(ctx)
    steps = []
    for i in bt:
        rsi.next(ctx.bar.close, 14, 1)
        steps.append(ctx.bar_index)
        if i == 50:
            bt.signal(zc.Signal.Long())
    assert steps == list(range(len(stock))) and len(bt.equity_list) == len(stock)
    [trade] = bt.trades
    assert (trade.entry.order_bar_index, trade.entry.fill_bar_index) == (50, 51)


@pytest.mark.parametrize("make", [
    lambda bars, n: _lib.Incr_fn_main_28862f(zc.Ctx(bars), n).collect()["locals"]["customRSI"],
    lambda bars, n: n_rsi(zc.Ctx(bars)).collect(bars.close, 14, n),
    lambda bars, n: n_rsi(zc.Ctx(bars)).collect(bars.close, n, 1),
], ids=["main-script length", "function-class smoothing", "function-class length"])
def test_a_bool_given_for_a_number_counts_as_0_or_1(stock, make):
    states(GUIDE, "A bool given for a number counts as 0 or 1, as in Python: a length of `True` runs as length 1.")
    for flag, number in ((True, 1), (False, 0)):
        assert same(make(stock, flag), make(stock, number))


NUMBERS = [(r, i) for r in RECORDS for i in (r["inputs"] if r["main"] else r["params"])
           if i["kind"] in ("int", "float", "opt_float") and not i.get("series")]


@pytest.mark.parametrize("record, number", NUMBERS, ids=[f"{r['name']}-{i['name']}" for r, i in NUMBERS])
def test_every_number_given_a_bool_takes_it_as_0_or_1(stock, record, number):
    states(GUIDE, "A bool given for a number counts as 0 or 1, as in Python")
    bars = stock.head(300)
    for flag in (True, False):
        value = int(flag) if number["kind"] == "int" else float(flag)
        assert same(outcome(results, record, bars, **{number["name"]: flag}),
                         outcome(results, record, bars, **{number["name"]: value}))


def test_an_index_before_the_first_bar_gives_none(stock):
    states(GUIDE, "bars[-len(bars) - 1]                     # None: before the first bar too, not an IndexError")
    bars = stock.head(200)
    assert bars[-200] is not None and bars[-200].close == bars[0].close
    assert all(bars[i] is None for i in [*range(-201, -1201, -1), -2**31])


# ---------------------------------------------------------------------------------------
# The catalogue: kind texts and colours

# script, input, its valid texts, and what another text gives on every bar: NaN, None or
# False in each value named; every other value is as the default text gives it
NAN = math.nan
KIND_TEXTS = [
    ("Incr_fn_main_bd878b", "_23771_input_vfpay5", ["SMA", "HMA", "EMA", "SMMA (RMA)", "WMA", "VWMA"],
     {"rsiMovingAverage": NAN}),
    ("Incr_fn_main_be8a4a", "_23806_input_cKiuCf", ["SMA", "EMA", "RMA", "WMA"],
     dict.fromkeys(["v1", "v2", "dist", "ndist", "h", "l"], NAN)),
    ("Incr_fn_main_be8a4a", "_23808_input_QNlmTl", ["SMA", "EMA", "RMA", "WMA"], dict.fromkeys(["v2", "dist", "ndist"], NAN)),
    ("Incr_fn_main_87d9fe", "_24283_input_7crQKQ", ["Fast", "Normal", "Slow"],
     {"yhat0": NAN, "yhat1": NAN, "isBearishKernelTrend": None, "isBullishKernelTrend": None,
      "isBearishTriggerWave": False, "isBullishTriggerWave": False}),
]
CLASSIFIER_KINDS = [kind for kind, _, _ in CLASSIFIER_SLOTS]
CLASSIFIER = _lib.Incr_fn_main_49a414


def is_constant(values, value):
    return all(math.isnan(v) for v in values) if value is NAN else all(v is value for v in values)


def test_the_kind_texts_table_covers_every_text_input():
    states(CATALOGUE, "**Kind texts.** Four main scripts take a text that chooses a kind; no function class does.")
    texts = {(s["name"], i["name"]) for s in RECORDS for i in (s["inputs"] if s["main"] else s["params"])
             if i["kind"] == "str"}
    table = {row[:2] for row in KIND_TEXTS} | {("Incr_fn_main_49a414", k) for k in CLASSIFIER_KINDS}
    assert texts == table
    for name, given, valid, _ in KIND_TEXTS:
        if given != "_23808_input_QNlmTl":   # its row says "the same four"
            states(CATALOGUE, f"`{given}`" + (" (v1)" if given == "_23806_input_cKiuCf" else "") + " | "
                              + ", ".join(f'"{v}"' for v in valid) + " |")
    states(CATALOGUE, '| "RSI", "WT", "CCI", "ADX" |')


def other_texts(valid):
    """Texts near the valid ones: another case, a trailing space, the other script's names."""
    near = {v.lower() for v in valid} | {v.upper() for v in valid} | {valid[0] + " "}
    return sorted((near | {"RMA", "SMMA (RMA)", "HMA", "VWMA", "ema", "SMMA"}) - set(valid))


@pytest.mark.parametrize("name, given, valid, emptied", KIND_TEXTS, ids=[f"{r[0]}-{r[1]}" for r in KIND_TEXTS])
def test_another_kind_text_empties_what_it_feeds_without_a_word(stock, name, given, valid, emptied):
    states(CATALOGUE, "Each text below is the whole of what is valid, case and spaces included. Another text is "
                      "refused by nothing and gives this, on every bar:")
    states(CATALOGUE, "| `rsiMovingAverage` is NaN; the other values are unchanged |")
    states(CATALOGUE, "| every value but `midp` is NaN |")
    states(CATALOGUE, "| `v2`, `dist` and `ndist` are NaN; the other values are unchanged |")
    states(CATALOGUE, "| `yhat0` and `yhat1` are NaN, both kernel trends None and both trigger waves False; the other "
                      "values are unchanged |")
    script = getattr(_lib, name)
    for text in valid:
        values = script(zc.Ctx(stock), **{given: text}).collect()["locals"]
        assert not any(is_constant(values[e], value) for e, value in emptied.items()), text
    default = script(zc.Ctx(stock)).collect()["locals"]
    for text in other_texts(valid):
        out = script(zc.Ctx(stock), **{given: text}).collect()
        assert out["alerts"] == [] and list(out["locals"]) == list(default)
        for e, values in out["locals"].items():
            assert is_constant(values, emptied[e]) if e in emptied else same(values, default[e]), (text, e)


@pytest.mark.parametrize("given, length", [(kind, n1) for kind, n1, _ in CLASSIFIER_SLOTS])
def test_another_feature_kind_text_stops_the_classifier_trading(stock, classifier, given, length):
    states(CATALOGUE, "for one of the features the distance uses, the feature is NaN: `prediction` is 0.0, `signal` "
                      "0, no entry or exit flag is set and `backTestStream` is None; `barsHeld` counts up from 1 on bar "
                      "0, and `kernelEstimate` is unchanged |")
    states(CATALOGUE, "kind of feature 1: \"RSI\", \"WT\", \"CCI\" or \"ADX\", exactly so (any other text: the feature is "
                      "NaN and the strategy never trades; see [Kind texts](#kind-texts))")
    default = classifier()
    # the feature is NaN: a length of 0, which makes it NaN on every bar, gives the same
    without = classifier(**{length: 0})
    for text in ("rsi", "Rsi", "MFI"):
        out = classifier(**{given: text})
        assert set(out["prediction"]) == {0.0} and set(out["signal"]) == {0}
        assert not any(any(out[f]) for f in ("startLongTrade", "startShortTrade", "endLongTrade", "endShortTrade"))
        assert set(out["backTestStream"]) == {None}
        assert out["barsHeld"] == list(range(1, len(stock) + 1))
        assert same(out["kernelEstimate"], default["kernelEstimate"])
        assert same(out, without)
    for text in ("RSI", "WT", "CCI", "ADX"):   # each valid text trades in each place
        assert any(classifier(**{given: text})["startLongTrade"])
    # a feature beyond the feature count is not read
    count = {"_24072_input_xzTgzK": 2}
    if given in CLASSIFIER_KINDS[2:]:
        assert classifier(**count, **{given: "rsi"})["prediction"] == classifier(**count)["prediction"]


@pytest.mark.parametrize("function", ["Incr_fn_n_rsi_b5dcbe", "Incr_fn_n_wt_6fbc51", "Incr_fn_n_cci_157dda",
                                      "Incr_fn_n_adx_73d444"])
def test_a_feature_of_length_0_is_nan_on_every_bar(stock, function):
    record = next(r for r in FUNCTIONS if r["name"] == function)
    length = next(p["name"] for p in record["params"] if p["kind"] == "int")
    values = results(record, stock, **{length: 0})
    assert all(math.isnan(v) for v in values)


def test_rma_is_valid_in_one_script_and_not_the_other(stock):
    states(CATALOGUE, "\"RMA\" is valid in the moving-average distance and not in the RSI with moving average, which "
                      "wants \"SMMA (RMA)\"; \"SMMA (RMA)\", \"HMA\" and \"VWMA\" are not valid in the moving-average "
                      "distance.")
    states(CATALOGUE, "exactly so; any other text, \"RMA\" or \"ema\" among them, gives NaN on every bar (see [Kind "
                      "texts](#kind-texts))")
    states(CATALOGUE, "exactly so; any other text, \"SMMA (RMA)\" or \"sma\" among them, gives NaN on every bar (see "
                      "[Kind texts](#kind-texts))")
    states(CATALOGUE, "\"Fast\", \"Normal\" or \"Slow\", exactly so (any other text: NaN on every bar; see [Kind "
                      "texts](#kind-texts))")
    states(GUIDE, "A text that chooses a kind (`\"EMA\"`, `\"RSI\"`) must be written exactly, and the texts differ by "
                  "script: another text, such as `\"ema\"`, raises nothing and leaves what it feeds NaN on every bar (the "
                  "classifier then never trades). [The catalogue's table of kind texts](scripts.md#kind-texts) lists the "
                  "texts of each script.")
    states(CATALOGUE, "A text that chooses a kind is read exactly as written, and the texts differ by script (see the "
                      "table below): another text, \"ema\" for \"EMA\" or \"RMA\" where \"SMMA (RMA)\" is meant, raises "
                      "nothing and gives NaN on every bar in the values it feeds.")
    rsi = _lib.Incr_fn_main_bd878b
    distance = _lib.Incr_fn_main_be8a4a

    def empty(values):
        return all(map(is_missing, values))

    average = {t: rsi(zc.Ctx(stock), _23771_input_vfpay5=t).collect()["locals"]["rsiMovingAverage"]
               for t in ("RMA", "SMMA (RMA)", "ema", "EMA")}
    assert empty(average["RMA"]) and empty(average["ema"])
    assert not empty(average["SMMA (RMA)"]) and not empty(average["EMA"])
    v1 = {t: distance(zc.Ctx(stock), _23806_input_cKiuCf=t).collect()["locals"]["v1"]
          for t in ("RMA", "SMMA (RMA)", "HMA", "VWMA", "sma")}
    assert not empty(v1["RMA"]) and all(empty(v1[t]) for t in ("SMMA (RMA)", "HMA", "VWMA", "sma"))
    waves = _lib.Incr_fn_main_87d9fe(zc.Ctx(stock), _24283_input_7crQKQ="slow").collect()["locals"]
    assert empty(waves["yhat0"]) and empty(waves["yhat1"])


# each colour input the three-wave oscillator reads, and the colour it keeps
WAVE_COLOURS = [(i["name"], i["default"], e["name"]) for i, e in zip(
    [i for i in RECORDS_BY_NAME["Incr_fn_main_87d9fe"]["inputs"] if i["kind"] == "color"],
    [e for e in RECORDS_BY_NAME["Incr_fn_main_87d9fe"]["exports"] if e["kind"] == "color"])]


@pytest.mark.parametrize("given, default, kept_in", WAVE_COLOURS, ids=[c[0] for c in WAVE_COLOURS])
def test_a_transparency_is_read_on_a_scale_of_0_to_1(stock, given, default, kept_in):
    states(CATALOGUE, "t is an int on a scale of 0 to 1, not a percentage: a transparency of 50 is kept as −49, and "
                      "nothing refuses it.")
    script = _lib.Incr_fn_main_87d9fe
    r, g, b, _ = default
    before = script(zc.Ctx(stock.head(10))).collect()["locals"]
    for t, kept in ((0, 1), (1, 0), (50, -49), (100, -99), (-3, 4)):
        out = script(zc.Ctx(stock.head(10)), **{given: (r, g, b, t)}).collect()["locals"]
        assert set(out[kept_in]) == {(r, g, b, kept)}
        assert all(same(out[e], before[e]) for e in out if e != kept_in)


def test_a_colour_read_by_nothing_takes_any_transparency(stock):
    states(CATALOGUE, "a transparency of 50 is kept as −49, and nothing refuses it.")
    distance = _lib.Incr_fn_main_be8a4a
    before = distance(zc.Ctx(stock)).collect()["locals"]
    given = {"_23810_input_7PRTRP": (255, 200, 0, 50), "_23812_input_oBfsXX": (255, 0, 119, 100)}
    assert same(distance(zc.Ctx(stock), **given).collect()["locals"], before)
