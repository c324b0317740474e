"""Backtest.to_pine: the trades of a backtest as a replaying strategy script."""
import math
import re
from datetime import datetime, timezone
from decimal import Decimal

import pytest

import zelto_core as zc
from conftest import InternalError, utc
from test_backtest import WORKED, S, make, series

H0 = 1704067200000  # 2024-01-01T00:00:00Z in milliseconds
HOUR = 3600000

HEAD = (
    "//@version=5\n"
    'strategy("Strategy export", overlay=true, initial_capital={capital}, '
    "default_qty_type = strategy.percent_of_equity, default_qty_value = 100)\n"
    "// Generated at {stamp}\n"
    "// Exported by zelto\n"
    "\n"
    "\n"
    "type Trade\n"
    "    string id\n"
    "    int entry_open_time_ms\n"
    "    int exit_open_time_ms\n"
    "    float size\n"
    "        \n"
    "trades = array.from<Trade>("
)
TAIL = (
    ")\n"
    "open_time_ms = time\n"
    "\n"
    "for i = 0 to array.size(trades) - 1\n"
    "    item = array.get(trades, i)\n"
    "    qty = math.abs(item.size)\n"
    "\n"
    "    if item.entry_open_time_ms == open_time_ms\n"
    "        _dir = item.size > 0 ? strategy.long : strategy.short\n"
    "        strategy.order(id=item.id, direction=_dir, qty=qty)\n"
    "\n"
    "    if item.exit_open_time_ms == open_time_ms\n"
    "        _dir = item.size > 0 ? strategy.short : strategy.long\n"
    "        strategy.order(id=item.id, direction=_dir, qty=qty)\n"
    "    "
)
STAMP = re.compile(r"// Generated at (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{3}|\.\d{6}|\.\d{9})?Z)\n")


def item(i, entry, exit, size):
    return f'Trade.new(id="{i}", entry_open_time_ms={entry}, exit_open_time_ms={exit}, size={size})'


def split(text):
    """The export with its time stamp replaced by a marker, and the stamp."""
    m = STAMP.search(text)
    assert m, text
    return text[: m.start(1)] + "{stamp}" + text[m.end(1):], m.group(1)


def expected(items, capital="1000"):
    return HEAD.replace("{capital}", capital) + ",".join(items) + TAIL


def test_open_and_closed_trades():
    bt, _ = make(WORKED)
    bt.signal_list([S.Size(2), S.Size(-3), S.CloseAll()])
    before = datetime.now(timezone.utc)
    text = bt.to_pine()
    after = datetime.now(timezone.utc)
    body, stamp = split(text)
    # the open short first, then the closed long; times of the bars the orders were given on
    assert body == expected([item(0, H0 + HOUR, "na", -1), item(1, H0, H0 + HOUR, 2)])
    assert before <= datetime.fromisoformat(stamp) <= after
    assert "\r" not in text and not text.endswith("\n")
    assert zc.Backtest.to_pine.__text_signature__ == "($self)"


def test_two_exports_differ_only_in_the_stamp():
    bt, _ = make(WORKED)
    bt.signal_list([S.Size(2), S.Size(-3)])
    assert split(bt.to_pine())[0] == split(bt.to_pine())[0]


def test_no_trades():
    bt, _ = make([(1, 1)] * 3)
    assert split(bt.to_pine())[0] == expected([])
    assert "\ntrades = array.from<Trade>()\n" in bt.to_pine()


def test_ids_number_open_then_closed_in_closing_order():
    bt, _ = make([(10, 10)] * 6)
    bt.signal_list([S.Size(1), S.CloseAll(), S.Size(-2), S.CloseAll(), S.Size(0.5), S.Hold()])
    assert split(bt.to_pine())[0] == expected([
        item(0, H0 + 4 * HOUR, "na", 0.5),
        item(1, H0, H0 + HOUR, 1),
        item(2, H0 + 2 * HOUR, H0 + 3 * HOUR, -2),
    ])
    # the fill bar is one after the order bar; the export shows the order bar
    first = bt.closed_trades[0]
    assert (first.entry.order_bar_index, first.entry.fill_bar_index) == (0, 1)


def test_orders_on_close_use_the_order_bar():
    bt, _ = make(WORKED, process_orders_on_close=True)
    bt.signal_list([S.Size(2), S.CloseAll()])
    assert split(bt.to_pine())[0] == expected([item(0, H0, H0 + HOUR, 2)])


def test_order_before_the_first_bar_is_at_bar_zero():
    bt, _ = make(WORKED)
    bt.signal(S.Size(1))
    bt.signal_list([S.Hold()])
    [trade] = bt.open_trades
    assert trade.entry.order_bar_index == 0
    assert split(bt.to_pine())[0] == expected([item(0, H0, "na", 1)])


def test_millisecond_times_are_floored():
    bars = zc.Ohlcv.from_bars([
        zc.OhlcvBar(datetime(1969, 12, 31, 23, 59, 59, 999500, tzinfo=timezone.utc), None, 1, 1, 1, 1, 1),
        zc.OhlcvBar(utc(1970, 1, 1, 0, 0, 0, 1999), None, 1, 1, 1, 1, 1),
        zc.OhlcvBar(utc(1970, 1, 1, 0, 0, 1), None, 1, 1, 1, 1, 1),
    ])
    bt = zc.Backtest(zc.Ctx(bars))
    bt.signal_list([S.Size(1), S.CloseAll(), S.Hold()])
    assert split(bt.to_pine())[0] == expected([item(0, -1, 1, 1)])


MISSING = "^called unwrap on a missing value: "


def test_missing_order_bar():
    bt, ctx = make([(1, 1)] * 2)
    bt.signal_list([S.Size(1), S.Hold()])
    ctx.ohlcv.clear()
    with pytest.raises(InternalError, match=MISSING + "the bar at a trade event's order bar index$"):
        bt.to_pine()
    assert bt.open_trades[0].size == 1  # nothing changed, nothing left borrowed


def test_order_bar_without_open_time():
    bars = zc.Ohlcv.from_bars([zc.OhlcvBar(None, None, 1, 1, 1, 1, 1)] * 2)
    bt = zc.Backtest(zc.Ctx(bars))
    bt.signal_list([S.Size(1), S.Hold()])
    with pytest.raises(InternalError, match=MISSING + "open time of the bar at a trade event's order bar index$"):
        bt.to_pine()


def capital_text(x):
    bt = zc.Backtest(zc.Ctx(series((1, 1))), initial_capital=x)
    return re.search(r"initial_capital=(.*?), default_qty_type", bt.to_pine()).group(1)


@pytest.mark.parametrize(
    "x, text",
    [
        (1000.0, "1000"),
        (2500.75, "2500.75"),
        (0.5, "0.5"),
        (-2.0, "-2"),
        (1.0, "1"),
        (0.0, "0"),
        (-0.0, "-0"),
        (0.1, "0.1"),
        (1 / 3, "0.3333333333333333"),
        (1e-7, "0.0000001"),
        (1.5e-5, "0.000015"),
        (1e16, "10000000000000000"),
        (1e21, "1" + "0" * 21),
        (1e22, "1" + "0" * 22),
        (2.0**53, "9007199254740992"),
        (123456789.125, "123456789.125"),
        (5e-324, "0." + "0" * 323 + "5"),
        (-1.7976931348623157e308, "-17976931348623157" + "0" * 292),
        (math.nan, "NaN"),
        (math.inf, "inf"),
        (-math.inf, "-inf"),
    ],
)
def test_number_form(x, text):
    assert capital_text(x) == text


def plain(x):
    """The number form from Python's shortest repr."""
    s = format(Decimal(repr(x)), "f")
    return s[:-2] if s.endswith(".0") else s


def test_number_form_is_the_shortest_round_trip():
    import random

    rng = random.Random(7)
    values = [rng.uniform(-1e6, 1e6) for _ in range(200)]
    values += [math.ldexp(rng.random(), rng.randint(-1074, 1023)) for _ in range(200)]
    values += [float(rng.randint(-10**18, 10**18)) for _ in range(100)]
    for x in values:
        text = capital_text(x)
        assert text == plain(x) and float(text) == x and "e" not in text
