"""Property: a sequence of signals gives the same trades and equity through signal_list,
signal_dict and a Python loop of signal; on every bar the equity is the initial capital
plus the net profit plus the open profit, and the position is the net size of the open
trades."""
import math
import random
from decimal import Decimal
from fractions import Fraction

from hypothesis import given, strategies as st

import zelto_core as zc
from properties import CallersSum, net_of_open_trades, on_the_grid, outcome, same, walk

S = zc.Signal


def tagged(signal, tag):
    if tag is not None:
        signal.id, signal.comment = tag, tag.upper()
    return signal


sizes = st.one_of(st.integers(-5, 5).map(float), st.floats(-3.0, 3.0), st.sampled_from([0.001, 1e6, -1e6]))
signals = st.one_of(
    st.none(),
    st.builds(lambda x: S.Size(x), sizes),
    st.builds(lambda x: S.EquityPct(x), st.one_of(st.floats(-1.0, 1.0), st.sampled_from([0.0, 1.0, -1.0, 0.5]))),
    st.sampled_from(["Hold", "CloseAll", "Long", "Short"]).map(lambda name: getattr(S, name)()),
)
runs = st.tuples(
    st.integers(0, 40).flatmap(lambda n: st.lists(st.tuples(signals, st.none() | st.sampled_from(["a", "b"])),
                                                  min_size=n, max_size=n)),
    st.integers(0, 2**32), st.sampled_from([0, 0, 7]), st.booleans(), st.sampled_from([None, "BTC_USD", "DOGE_USD"]),
)


def make(rows, on_close, sym):
    store = zc.Ohlcv.from_bars([zc.OhlcvBar(None, None, *row) for row in rows])
    ctx = zc.Ctx(store, getattr(zc.Sym, sym)()) if sym else zc.Ctx(store)
    return zc.Backtest(ctx, 1000.0, process_orders_on_close=on_close)


def state(bt):
    trades = [t.to_dict() for t in bt.trades]
    return (bt.equity_list, bt.net_equity_list, trades, bt.position_size, bt.net_profit, bt.open_profit,
            bt.equity, bt.gross_profit, bt.gross_loss)


def checked_loop(bt, entries):
    """signal for each bar in a Python loop, with the per-bar accounting checked."""
    for (signal, _), i in zip(entries, bt):
        if signal is not None:
            bt.signal(signal)
        bt.on_bar_close()
        capital = bt.initial_capital
        assert same(bt.equity, (capital + bt.net_profit) + bt.open_profit), i
        assert same(bt.net_equity, capital + bt.net_profit), i
        assert same(bt.position_size, net_of_open_trades(bt)), i


@given(runs)
def test_signal_list_dict_and_loop_agree(run):
    entries, seed, na_every, on_close, sym = run
    rows = walk(random.Random(seed), len(entries), na_every)
    entries = [(tagged(s, tag) if s is not None else None, tag) for s, tag in entries]
    signal_list = [s for s, _ in entries]

    by_list, by_dict, by_loop = (make(rows, on_close, sym) for _ in range(3))
    results = [
        outcome(by_list.signal_list, signal_list),
        outcome(by_dict.signal_dict, {i: s for i, s in enumerate(signal_list) if s is not None}),
        outcome(checked_loop, by_loop, entries),
    ]
    assert same(results[0], results[1]) and same(results[0], results[2]), results
    assert same(state(by_list), state(by_dict))
    assert same(state(by_list), state(by_loop))


def lots():
    sym = zc.Sym()
    sym.min_qty, sym.price_scale = 0.001, 1000.0
    return sym


INSTRUMENTS = {"Sym": zc.Sym, "BTC_USD": zc.Sym.BTC_USD, "ETH_USD": zc.Sym.ETH_USD, "SOL_USD": zc.Sym.SOL_USD,
               "DOGE_USD": zc.Sym.DOGE_USD, "lots": lots}
FLATTEN = "flatten"  # Size(-position_size), given on the bar it is signalled
# Fractional sizes whose sums are not exact, whole ones, and one whose sum with 1 is itself.
pyramid_sizes = st.one_of(st.sampled_from([0.1, 0.2, 0.3, 0.7, 1.3, -0.1, -0.2, -0.7, 1.0, 2.0, -3.0, 1e16]),
                          st.floats(-3.0, 3.0).filter(lambda x: x != 0.0))
residue_signals = st.one_of(
    st.none(),
    st.builds(S.Size, pyramid_sizes),
    st.builds(S.EquityPct, st.one_of(st.sampled_from([0.0, 0.25, 0.5, 1.0, -0.5]), st.floats(-1.0, 1.0))),
    st.sampled_from(["CloseAll", "Long", "Short", FLATTEN]),
)
residue_runs = st.tuples(st.lists(residue_signals, max_size=40), st.integers(0, 2**32), st.sampled_from([0, 0, 6]),
                         st.booleans(), st.sampled_from(sorted(INSTRUMENTS)), st.sampled_from(["list", "loop"]))


def place(bt, signal):
    bt.signal(S.Size(-bt.position_size) if signal == FLATTEN else signal)


def one_bar(bt, signal, drive):
    if drive == "list" and signal != FLATTEN:
        bt.signal_list([signal])  # one entry: one bar
        return
    next(bt)
    if signal is not None:
        place(bt, signal)
    bt.on_bar_close()


@given(residue_runs)
def test_the_position_is_the_net_of_the_open_trades_and_an_order_of_all_of_it_closes_them(run):
    """On every bar the position is the net of the open trades (rounded as the position is)
    and 0 exactly when none is open; an order of the whole position (CloseAll, or a Size of
    -position_size, given while no other order waits) leaves no trade open once it fills."""
    entries, seed, na_every, on_close, instrument, drive = run
    # The order of a CloseAll is the whole position too; the names are kept to tell it.
    kinds = [e if isinstance(e, str) else None for e in entries]
    entries = [getattr(S, e)() if isinstance(e, str) and e != FLATTEN else e for e in entries]
    rows = walk(random.Random(seed), len(entries), na_every)
    sym = INSTRUMENTS[instrument]()
    bt = zc.Backtest(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar(None, None, *row) for row in rows]), sym), 1000.0,
                     process_orders_on_close=on_close)
    # Whether an order may be waiting, and whether the last one placed is of the whole
    # position as it stood with nothing else waiting.
    waiting, closing = False, False
    for signal, kind, (o, _, _, c, _) in zip(entries, kinds, rows):
        fills = not math.isnan(c if on_close else o)
        closed = False
        if not on_close and fills:
            closed, waiting = waiting and closing, False  # earlier bars' orders fill at this open
        if signal is not None:
            # Equity-percent signals may place an order; the others always do.
            closing = kind in ("CloseAll", FLATTEN) and not waiting
            waiting = True
        one_bar(bt, signal, drive)
        if on_close and fills:
            closed, waiting = waiting and closing, False  # this bar's orders fill at its close
        assert same(bt.position_size, net_of_open_trades(bt))
        assert (bt.position_size == 0.0) == (bt.open_trades == [])
        if closed:
            assert bt.open_trades == [] and bt.position_size == 0.0


# Orders in a few decimals, at a scale; back to flat by the decimal net, or near it by a
# thousandth, so that the sizes' sums and the splits of the walk round in every way.
decimal_orders = st.lists(st.one_of(
    st.tuples(st.just("size"), st.integers(-2500, 2500).filter(bool), st.sampled_from([1, 2, 3])),
    st.tuples(st.just("to net"), st.integers(-9, 9), st.just(3)),
), max_size=60)


@given(decimal_orders, st.sampled_from([1, 1000, 10**6]), st.sampled_from(["Sym", "ETH_USD", "lots"]))
def test_orders_that_bring_the_decimal_net_to_0_leave_no_trade_and_keep_every_other_remainder(orders, scale, instrument):
    """Whatever the rounding of the sizes before, the backtest is flat exactly when the
    decimal net of its orders is 0: no residue trade stays, and no remainder is dropped."""
    bt = zc.Backtest(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar(None, None, 10.0, 10.0, 10.0, 10.0, 1.0)] * len(orders)),
                            INSTRUMENTS[instrument]()), 1000.0, process_orders_on_close=True)
    net, largest = Decimal(0), 0.0
    for n, ((kind, count, places), _) in enumerate(zip(orders, bt), 1):
        q = Decimal(count).scaleb(-places)
        q = q * scale if kind == "size" else q - net
        if q:
            bt.signal(S.Size(float(q)))
        net, largest = net + q, max(largest, abs(float(q)))
        bt.on_bar_close()
        assert (bt.open_trades == []) == (net == 0), (net, [t.size for t in bt.open_trades])
        # The sizes are the decimals to their nearest floats, and their sums round.
        grid = 0.0 if instrument == "Sym" else 1e-6
        assert abs(bt.position_size - float(net)) <= grid + 1e-15 * n * largest, net


# An exact first-in first-out walk in fractions, against which the engine's float walk is
# checked: orders open trades of decimal sizes from 1e-6 to 1e13 mixed, close the k oldest
# by their exact net rounded once to a float (where a float can tell k trades from k - 1 and
# k + 1), or close the whole position: CloseAll(), Size(-position_size), or the caller's own
# sum of its orders since the position was last flat, in time order, backwards or exactly.
opening = st.tuples(st.just("open"), st.integers(1, 999_999), st.integers(-6, 12))  # digits, and the leading one's place
exact_walk_actions = st.lists(st.one_of(
    opening, opening, opening, opening, opening,
    st.tuples(st.just("close k"), st.integers(0, 2**16), st.just(0)),
    st.tuples(st.just("close k"), st.integers(0, 2**16), st.just(0)),
    st.tuples(st.just("whole"), st.sampled_from(["CloseAll", "to the position", "sum", "sum backwards", "fsum"]),
              st.just(0)),
), min_size=8, max_size=60)
CLOSING_SUMS = {"sum": sum, "sum backwards": lambda q: sum(reversed(q)), "fsum": math.fsum}


@given(exact_walk_actions, st.booleans(), st.sampled_from(["Sym", "ETH_USD", "lots"]))
def test_the_walk_closes_what_an_exact_walk_closes_and_keeps_every_other_trade_as_given(actions, short, instrument):
    sym = INSTRUMENTS[instrument]()
    bt = zc.Backtest(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar(None, None, 10.0, 10.0, 10.0, 10.0, 1.0)] * len(actions)),
                            sym), 1000.0, process_orders_on_close=True)
    side = -1.0 if short else 1.0
    model, since_flat = [], []  # the open trades' sizes, and the orders since the position was last flat
    for (kind, a, b), _ in zip(actions, bt):
        closed_before = len(bt.closed_trades)
        expect_closed, order, ambiguous = [], None, False
        if kind == "open":
            size = on_the_grid(side * float(Decimal(a).scaleb(b - len(str(a)) + 1)), sym.min_qty)
            if 1e-6 <= abs(size) <= 1e13 and not abs(size) < sym.min_qty:
                order = size
                model.append(size)
        elif kind == "close k" and model:
            nets = [sum(Fraction(q) for q in model[:k]) for k in range(1, len(model) + 1)]
            # where a float can tell k trades from k - 1 and k + 1, and the order is on the grid
            ks = [k for k, net in enumerate(nets, 1)
                  if all(abs(q) > (k + 1) * 2.2e-16 * abs(net) for q in model[k - 1:k + 1])
                  and on_the_grid(-float(net), sym.min_qty) == -float(net)]
            if ks:
                k = ks[a % len(ks)]
                order = -float(nets[k - 1])
                expect_closed, model = model[:k], model[k:]
        elif kind == "whole" and model:
            order = S.CloseAll() if a == "CloseAll" else (
                -bt.position_size if a == "to the position" else -CLOSING_SUMS[a](since_flat))
            # A caller's sum closes the whole position where a float of its size can tell the
            # last trade; where its rounding swallowed the last trades, the order is also the
            # exact net of the others, and closes just those.
            if a in CLOSING_SUMS:
                off = abs(Fraction(order) + sum(Fraction(q) for q in model))
                ambiguous = off >= abs(model[-1]) / 2 or abs(model[-1]) <= (len(model) + 1) * 2.2e-16 * abs(order)
            expect_closed, model = model, []
        if order is not None:
            bt.signal(order if isinstance(order, S) else S.Size(order))
        bt.on_bar_close()
        if kind == "whole" and ambiguous:
            kept = len(bt.open_trades)
            model, expect_closed = expect_closed[len(expect_closed) - kept:], expect_closed[:len(expect_closed) - kept]
            assert abs(sum(Fraction(q) for q in model)) <= 2 * off
        assert [t.size for t in bt.open_trades] == model, (kind, a, b)
        assert [t.size for t in bt.closed_trades[closed_before:]] == expect_closed
        assert (bt.position_size == 0.0) == (model == [])
        if order is not None and not isinstance(order, S):
            since_flat.append(order)
        if not model:
            since_flat = []


def book_steps(size, step):
    """A size given as the book holds it: in whole steps, rounded as the book rounds it where
    the instrument has a min_qty (a step of 1e-6), and exact otherwise (sizes of whole steps)."""
    if step == 1e-6:
        return int(round(on_the_grid(size, 0.0) * 1e6))
    steps = Fraction(size) / Fraction(step)
    assert steps.denominator == 1
    return int(steps)


@given(st.integers(0, 2**32), st.sampled_from(sorted(INSTRUMENTS)), st.booleans(),
       st.sampled_from(["one side", "reversing", "large"]))
def test_sizes_off_the_grid_and_sales_of_whole_steps_walk_as_an_exact_book(seed, instrument, short, kind):
    """Thousands of orders, never flat: sizes off the grid (and below the minimum quantity)
    that the book rounds to steps, sales of whole steps, some of all but a few steps, and
    orders that turn the position ("reversing"); or buys of about 1e4 units and sales of
    them ("large"), whose positions a float sum of the trades' sizes ends steps off. On every
    bar the position and each open trade are those of an exact book that keeps the steps of
    each order, first in first out. A sale within the caller's bound of the sizes given is
    left out: the engine takes it for the caller's own sum of them, the whole position."""
    rng = random.Random(seed)
    sym = INSTRUMENTS[instrument]()
    # On Sym() sizes are whole steps of 2^-10, which floats add exactly.
    step = 2.0**-10 if math.isnan(sym.min_qty) else 1e-6
    least = 0 if math.isnan(sym.min_qty) else math.ceil(round(sym.min_qty / step, 6))  # steps of the smallest new trade
    n = rng.randint(1000, 3000)
    bt = zc.Backtest(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar(None, None, 10.0, 10.0, 10.0, 10.0, 1.0)] * n), sym),
                     1e12, process_orders_on_close=True)
    side = -1 if short else 1
    model = []  # the open trades' steps, oldest first, all on `side`
    given = CallersSum()  # the sizes given since the position was last flat: it never is

    def size_of(steps):  # the float of a count of steps, as the book's rounding gives it
        return side * (steps / 1e6 if step == 1e-6 else steps * step)

    def take(steps):  # the oldest trades' steps, first in first out
        while steps:
            taken = min(steps, model[0])
            model[0] -= taken
            steps -= taken
            if not model[0]:
                model.pop(0)

    for i, _ in enumerate(bt):
        held = sum(model)
        order = None
        if i == 0 or held < 2 or rng.random() < 0.7:
            if kind == "large":
                size = 1e4 * rng.uniform(0.5, 1.5) if step == 1e-6 else rng.randint(1, 2**20) * 2**10 * step
            elif step == 1e-6:
                size = rng.choice([1.0, 100.0, 1e4]) / rng.uniform(1.0, 5e4)  # cash over a price
                size *= 100.0 if kind == "reversing" else 1.0
                if i > 0 and rng.random() < 0.05:
                    size = sym.min_qty * rng.uniform(0.1, 1.0)
            else:
                size = rng.randint(1, 2**20) * step
            size = max(size, (least + 1) * step) if i == 0 else size
            order = side * size
            steps = book_steps(size, step)
            if steps and steps >= least:
                model.append(steps)
        elif kind == "reversing" and rng.random() < 0.5:
            # To the other side, by a size off the grid there: what is left opens a trade.
            beyond = rng.randint(max(least, 1) + 1, max(least, 1) + 1 + 2 * held)
            order = -size_of(held + beyond)
            if step == 1e-6:
                order = -(size_of(held) + size_of(beyond) * (1.0 + rng.uniform(-0.4, 0.4) / beyond))
            steps = book_steps(abs(order), step)
            if given.count and abs(order + given.total) <= given.bound() or steps - held < max(least, 1):
                order = None
            else:
                model, side = [steps - held], -side
        else:
            sold = rng.randint(1, min(held - 1, 1000)) if rng.random() < 0.2 else rng.randint(1, held - 1)
            steps = held - sold if rng.random() < 0.2 else sold  # all but a few steps, or some
            order = -size_of(steps)
            if abs(order + given.total) <= given.bound():
                order = None
            else:
                take(steps)
        if order is not None:
            bt.signal(S.Size(order))
            given.add(order)
        bt.on_bar_close()
        assert bt.position_size == size_of(sum(model)), i
        assert [t.size for t in bt.open_trades] == [size_of(q) for q in model], i
