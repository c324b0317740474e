"""Property: a sequence of signals gives the same trades and equity through signal_list,
signal_dict and a Python loop of signal; on every bar the equity is the initial capital
plus the net profit plus the open profit, and the position is the net size of the open
trades."""
import math
import random

from hypothesis import given, strategies as st

import zelto_core as zc
from properties import outcome, same, walk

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
        # The position is kept on the quantity grid, the sizes of the open trades are not:
        # after a partial close they are off it by the rounding of the sizes involved.
        net = sum((t.size for t in bt.open_trades), 0.0)
        # An equity-percent order on a bar without a close (price 0) is infinite; past it
        # the sizes are no numbers to add up.
        scale = max([1.0] + [abs(t.size) for t in bt.trades])
        assert not math.isfinite(scale) or math.isclose(bt.position_size, net, rel_tol=1e-12, abs_tol=1e-12 * scale), i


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
