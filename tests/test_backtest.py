import math

import pytest

import zelto_core as zc
from conftest import InternalError, error_on_another_thread, series, unraisable_when_dropped_on_another_thread
from pages import GUIDE, states
from properties import CallersSum, added
from ta_model import same

S = zc.Signal


def make(bars, sym=None, **kw):
    ctx = zc.Ctx(series(*bars), sym)
    return zc.Backtest(ctx, **kw), ctx


def events(trade):
    e, x = trade.entry, trade.exit
    return ((e.order_bar_index, e.fill_bar_index, e.price),
            None if x is None else (x.order_bar_index, x.fill_bar_index, x.price))


WORKED = [(10, 11), (12, 13), (14, 15)]


def test_worked_example():
    bt, _ = make(WORKED)
    bt.signal_list([S.Size(2), S.Size(-3), S.CloseAll()])
    assert bt.equity_list == [1000, 1002, 1003]
    assert bt.net_equity_list == [1000, 1000, 1004]
    assert bt.net_profit == 4 and bt.position_size == -1 and bt.open_profit == -1
    [closed] = bt.closed_trades
    assert closed.size == 2 and closed.pnl == 4 and events(closed) == ((0, 1, 12.0), (1, 2, 14.0))
    [short] = bt.open_trades
    assert short.size == -1 and short.pnl == -1 and events(short) == ((1, 2, 14.0), None)
    assert bt.win_rate == 1.0 and bt.gross_profit == 4 and bt.gross_loss == 0


def test_worked_example_on_close():
    bt, _ = make(WORKED, process_orders_on_close=True)
    bt.signal_list([S.Size(2), S.Size(-3), S.CloseAll()])
    assert bt.equity_list == [1000, 1004, 1002]
    assert bt.open_trades == [] and bt.position_size == 0
    first, second = bt.closed_trades
    assert events(first) == ((0, 0, 11.0), (1, 1, 13.0)) and first.pnl == 4
    assert events(second) == ((1, 1, 13.0), (2, 2, 15.0)) and second.pnl == -2 and second.size == -1
    assert bt.net_profit == 2 and bt.win_rate == 0.5 and bt.gross_loss == 2


def test_iteration_runs_only_the_bar_open_step():
    bt, ctx = make([(1, 1)] * 5)
    assert list(bt) == [0, 1, 2, 3, 4] and list(bt) == []
    assert bt.equity_list == [1000.0] * 5
    with pytest.raises(StopIteration, match="^No more items$"):
        next(bt)
    on_close, _ = make([(1, 1)] * 5, process_orders_on_close=True)
    assert list(on_close) == [0, 1, 2, 3, 4]
    assert len(on_close.equity_list) == 5 and all(math.isnan(e) for e in on_close.equity_list)


def test_new_backtest():
    bt, ctx = make([(1, 1)] * 4)
    assert (bt.initial_capital, bt.process_orders_on_close, bt.equity, bt.net_equity) == (1000.0, False, 1000, 1000)
    assert bt.equity_list == [] and bt.returns_list == [] and bt.trades == [] and bt.position_size == 0.0
    for value in (bt.sharpe_ratio(0.0), bt.sortino_ratio(0.0), bt.win_rate, bt.avg_trade, bt.profit_factor):
        assert math.isnan(value)
    assert len(bt) == 4 and ctx.is_initialized is False
    assert zc.Backtest.__text_signature__ == "(ctx, initial_capital=1000.0, process_orders_on_close=False, debug=False)"
    assert zc.Backtest.__doc__ == ""
    assert zc.Backtest.net_equity.__doc__ == "`initial_capital + net_profit`"
    assert zc.Backtest.sharpe_ratio.__text_signature__ == "($self, rfr)"


def test_order_placed_before_the_first_bar_fills_at_bar_zero():
    bt, _ = make([(10, 11), (12, 13)])
    bt.signal(S.Size(1))
    next(bt)
    [trade] = bt.open_trades
    assert events(trade) == ((0, 0, 10.0), None)  # never a wrapped order bar


def test_fractional_fill_with_a_minimum_quantity_closes_cleanly():
    bt, _ = make([(100, 100)] * 3, zc.Sym.BTC_USD())
    bt.signal_list([S.Size(0.5), S.CloseAll(), None])
    assert bt.position_size == 0 and bt.open_trades == []
    [trade] = bt.closed_trades
    assert trade.size == 0.5


def test_equity_pct_between_the_steps_of_a_bar_processed_on_close():
    bt, _ = make([(10, 10), (10, 20)], process_orders_on_close=True)
    bt.signal_list([S.Long(), None])
    [trade] = bt.open_trades
    assert trade.size == 100 and trade.entry.id == "0"
    assert bt.equity_list == [1000, 2000]


def test_equity_pct_change_test():
    bt, _ = make([(10, 10)] * 6)
    bt.signal_list([S.EquityPct(0.0), S.Long(), S.Long(), S.CloseAll(), S.Long(), None])
    # EquityPct(0) equals the initial target; the second Long is unchanged; after
    # CloseAll, Long is still the last target, so nothing more is placed.
    assert [t.size for t in bt.trades] == [100]
    assert bt.trades[0].entry.id == "1" and bt.trades[0].exit.id is None


def test_equity_pct_that_rounds_to_zero_places_nothing():
    bt, _ = make([(30000, 30000)] * 2, zc.Sym.BTC_USD())
    bt.signal_list([S.Long(), None])
    assert bt.trades == [] and bt.position_size == 0


@pytest.mark.parametrize(
    "signals, sizes_open, sizes_closed",
    [
        ([S.Size(1), S.Size(1), S.Size(-3), None], [-1], [1, 1]),  # closes both, oldest first, opens the rest
        ([S.Size(3), S.Size(-1), None], [2], [1]),  # splits the oldest trade
        ([S.Size(1), S.Size(2), None], [1, 2], []),  # same direction: another trade
        ([S.Size(0.0), None], [], []),
        ([S.CloseAll(), None], [], []),
    ],
    ids=["close-all-then-open", "split", "same-direction", "size-zero", "close-all-flat"],
)
def test_fills(signals, sizes_open, sizes_closed):
    bt, _ = make([(10, 10)] * len(signals))
    bt.signal_list(signals)
    assert [t.size for t in bt.open_trades] == sizes_open
    assert [t.size for t in bt.closed_trades] == sizes_closed
    assert bt.position_size == sum(sizes_open)


def min_qty_sym(min_qty):
    sym = zc.Sym()
    sym.min_qty, sym.price_scale = min_qty, 1 / min_qty
    return sym


ETH_LIKE = [(100.0 + i, 100.5 + i) for i in range(12)]  # rising bars that fit a 0.1 tick
TO_THE_POSITION = "to the position"  # Size(-position_size), given on its bar


@pytest.mark.parametrize("sym", [None, zc.Sym.ETH_USD(), min_qty_sym(0.001)], ids=["Sym", "ETH_USD", "lots"])
@pytest.mark.parametrize(
    "signals, sizes_open, closed",
    [
        ([S.Size(0.1), S.Size(0.2), S.CloseAll()], [], 2),
        ([S.Size(0.1), S.Size(0.2), TO_THE_POSITION], [], 2),
        ([S.Long(), S.Size(0.1), S.Size(0.2), S.EquityPct(0.0)], [], 3),
        ([S.Size(0.1), S.Size(0.2), S.Size(0.7), S.Size(1.3), S.CloseAll()], [], 4),
        # a leftover that is a difference of large sizes, off the 6-decimal grid by 5e-8
        ([S.Size(685400958.560663), S.Size(-685400959.5613), S.CloseAll()], [], 2),
        # an order that stops a residue short of the next trade leaves that trade whole
        ([S.Size(0.1), S.Size(0.2), S.Size(0.5), S.Size(-0.30000000000000004)], [0.5], 2),
        ([S.Size(3), S.Size(2), S.Size(-4)], [1], 2),  # a real remainder stays
        ([S.Size(1.5), S.Size(-1)], [0.5], 1),
    ],
    ids=["close-all", "order-of-the-position", "equity-pct-0", "pyramid", "large-then-small", "stops-short", "remainder",
         "half"],
)
def test_closing_the_whole_position_leaves_no_residue_trade(signals, sizes_open, closed, sym):
    bt, _ = make(ETH_LIKE, sym)
    for signal, _ in zip(signals + [None] * 2, bt):
        if signal is not None:
            bt.signal(S.Size(-bt.position_size) if signal is TO_THE_POSITION else signal)
        bt.on_bar_close()
    assert [t.size for t in bt.open_trades] == sizes_open and bt.position_size == sum(sizes_open)
    assert len(bt.closed_trades) == closed


@pytest.mark.parametrize("sym", [None, zc.Sym.ETH_USD()], ids=["Sym", "ETH_USD"])
def test_a_flip_after_fractional_entries_closes_them_whole(sym):
    bt, _ = make(ETH_LIKE, sym)
    bt.signal_list([S.Size(0.1), S.Size(0.2), S.CloseAll(), S.Short(), S.CloseAll()] + [None] * 2)
    assert [round(t.size, 6) for t in bt.closed_trades][:2] == [0.1, 0.2] and len(bt.closed_trades) == 3
    assert bt.win_rate == pytest.approx(2 / 3) and bt.open_trades == []
    bt, _ = make(ETH_LIKE, sym)
    bt.signal_list([S.Size(0.1), S.Size(0.2), S.Short(), None])
    [short] = bt.open_trades
    assert short.size < 0 and [round(t.size, 6) for t in bt.closed_trades] == [0.1, 0.2]


def test_a_trade_below_the_position_s_precision_closes_with_it():
    bt, _ = make(ETH_LIKE)
    bt.signal_list([S.Size(1e16), S.Size(1), S.CloseAll(), None])
    assert bt.open_trades == [] and bt.position_size == 0.0 and len(bt.closed_trades) == 2
    bt.signal_list([S.Size(-1), None])
    assert [t.size for t in bt.open_trades] == [-1.0] and bt.position_size == -1.0


TENTHS = [S.Size(0.1)] * 1000  # their running sum is 99.9999999999986, 63 units in the last place below 100


def open_sizes_after(sizes):
    bt, _ = make([(10.0, 10.0)] * (len(sizes) + 1))
    bt.signal_list([q if isinstance(q, S) else S.Size(q) for q in sizes] + [None])
    return [t.size for t in bt.open_trades]


# The tolerance is two units in the last place of the order's size for each trade met
# (2.2e-16 x size x trades x 2): leftovers within it are the rounding of sums, the rest is
# a remainder that stays or opens.
@pytest.mark.parametrize(
    "signals, sizes_open",
    [
        # within: the leftovers of sums in other orders, which grow with the trades met
        (TENTHS + [S.Size(-100.0)], []),
        (TENTHS + [S.Size(-math.fsum([0.1] * 999) - 0.1)], []),
        ([S.Size(1e16), S.Size(1), S.Size(-1e16)], []),  # 1e16 + 1 is 1e16
        # -0.8 is left of -2.5 at that size's precision, and -0.8 + 0.7 is -0.10000000000000009:
        # within the rounding of a sum of the orders since the position was last flat
        ([S.Size(0.7), S.Size(0.3), S.Size(0.7), S.Size(-2.5), S.Size(0.7), S.Size(0.1)], []),
        # beyond: remainders a caller may mean, however small a share of the order
        ([S.Size(1e9), S.Size(0.9), S.Size(-1e9)], [0.9]),
        ([S.Size(1e12), S.Size(300), S.Size(-(1e12 - 300))], [300.0, 300.0]),
        ([S.Size(1), S.Size(1), S.Size(-(2 + 2e-14))], [pytest.approx(-2e-14, rel=1e-3)]),
        (TENTHS + [S.Size(-(100.0 - 1e-9))], [pytest.approx(1e-9, rel=1e-2)]),  # less the sum's 1.4e-12
    ],
    ids=["tenths-by-hand", "tenths-fsum", "below-the-precision", "flipped", "a-billionth", "a-third-of-a-billionth",
         "1e-14-after-two", "1e-11-after-a-thousand"],
)
def test_the_tolerance_of_an_order_grows_with_the_trades_it_meets_and_no_further(signals, sizes_open):
    assert open_sizes_after(signals) == sizes_open


# Each bound of the walk on both of its sides, near enough that half or twice the bound
# turns the case.
@pytest.mark.parametrize(
    "sizes, sizes_open",
    [
        # The tolerance: ten trades met, 2 x 10 units of 10 (4.4e-14) beside the 7.2e-15 a
        # caller's sum of the ten rounds by: a trade 3.5e-14 short closes whole, 6e-14 stays.
        ([1.0] * 10 + [-(10 - 3.5e-14)], []),
        ([1.0] * 10 + [-(10 - 6e-14)], [pytest.approx(6e-14, rel=0.01)]),
        # Used up: what is left after the 1e15 holds half a unit of the order and of the
        # trade, 0.11 each; 0.125 is within, 0.25 not, and closes a 0.5 the tolerance (0.9) covers.
        ([1e15] + [0.5] * 10 + [-(1e15 + 0.125)], [0.5] * 10),
        ([1e15] + [0.5] * 10 + [-(1e15 + 0.25)], [0.5] * 9),
        # ... and of each subtraction: eight of 0.5 subtracted from what is a little over 1e15
        # add 0.9, so 1.0 left after the 1e15 is within, 1.25 not.
        ([0.5] * 8 + [1e15] + [0.5] * 10 + [-(1e15 + 5.0)], [0.5] * 10),
        ([0.5] * 8 + [1e15] + [0.5] * 10 + [-(1e15 + 5.25)], [0.5] * 9),
        # A caller's sum since the position was last flat rounds by half a unit of the orders
        # and the positions it went through, 4e6 here: 4.4e-10. Within it an order beyond the
        # position opens nothing, one short of it closes the trade whole and the trades after;
        # beyond it, both are remainders.
        ([1e6, 0.405, -1e6, -(0.405 + 3e-10)], []),
        ([1e6, 0.405, -1e6, -(0.405 + 6e-10)], [pytest.approx(-6e-10, rel=1e-6)]),
        ([1e6, 0.405, -1e6, -(0.405 - 3e-10)], []),
        ([1e6, 0.405, -1e6, -(0.405 - 6e-10)], [pytest.approx(6e-10, rel=1e-6)]),
        ([1e6, 0.405, -1e6, 1e-12, -(0.405 - 3e-10)], []),
        # Orders of 0 add nothing to it: three of them at 1e6 would add 3.3e-10.
        ([1e6, 0.405, 0.0, 0.0, 0.0, -1e6, -(0.405 - 6e-10)], [pytest.approx(6e-10, rel=1e-6)]),
        # Subnormal sizes are counted in units of the smallest one: the hundred trades are
        # 2 units more than the order, within its tolerance of 200.
        ([1e-320] * 100 + [-1e-318], []),
    ],
    ids=["tolerance-within", "tolerance-beyond", "used-up", "not-used-up", "used-up-after-subtractions",
         "not-used-up-after-subtractions", "caller-over-within", "caller-over-beyond",
         "caller-short-within", "caller-short-beyond", "caller-short-then-the-rest", "zeros-add-nothing", "subnormal"],
)
def test_each_bound_of_the_walk_holds_on_both_sides(sizes, sizes_open):
    assert open_sizes_after(sizes) == sizes_open


# An order that is used up closes no further trade, whatever its size; an order of the
# whole position closes every trade, also where the position has lost part of the net.
@pytest.mark.parametrize(
    "sizes, sizes_open",
    [
        ([1e15] + [0.5] * 10 + [-1e15], [0.5] * 10),
        ([1e15, 0.1, -1e15], [0.1]),
        ([1e12] + [1e-4] * 1000 + [-1e12], [1e-4] * 1000),
        ([1e15] + [0.05] * 1000 + [S.CloseAll()], []),  # the position reads 1e15
        ([1e15] + [0.05] * 1000 + [-1e15], []),
        # A caller's own sums, as they round: (1e3 + 0.405) - 1e3 is 0.40500000000002956.
        *[([big, 0.405, -big, -(big + 0.405 - big)], []) for big in (1e3, 1e6, 1e9)],
        *[([big, 0.405, -big, -((0.405 - big) + big)], []) for big in (1e3, 1e6, 1e9)],
    ],
    ids=["used-up-at-1e15", "a-tenth-at-1e15", "ten-thousandths-at-1e12", "close-all-at-1e15", "minus-the-position",
         "sum-1e3", "sum-1e6", "sum-1e9", "other-sum-1e3", "other-sum-1e6", "other-sum-1e9"],
)
def test_an_order_stops_once_used_up_and_the_whole_position_closes_everything(sizes, sizes_open):
    assert open_sizes_after(sizes) == sizes_open


def lots_of(min_qty):
    sym = zc.Sym()
    sym.min_qty, sym.price_scale = min_qty, 1000.0
    return sym


GRID = {"BTC_USD": zc.Sym.BTC_USD, "ETH_USD": zc.Sym.ETH_USD, "SOL_USD": zc.Sym.SOL_USD, "DOGE_USD": zc.Sym.DOGE_USD,
        "lots": lambda: lots_of(0.001)}
GIVEN_SUM = "the caller's sum"  # minus the sum of the sizes given since the position was last flat


def run_given(sym, sizes, closes=None):
    """A backtest over steady bars that gives each size (or signal) on its bar; GIVEN_SUM is
    minus the sum of the sizes given since the position was last flat, by `closes` (time
    order by default)."""
    bt, _ = make([(10.0, 10.0)] * (len(sizes) + 1), sym, process_orders_on_close=True)
    given = []
    for q, _ in zip(sizes + [None], bt):
        if isinstance(q, S):
            bt.signal(q)
        elif q is not None:
            q = -(closes or sum)(given) if q == GIVEN_SUM else q
            given.append(q)
            bt.signal(S.Size(q))
        bt.on_bar_close()
        if bt.position_size == 0.0:  # exactly when no trade is open; open_trades copies them all
            given = []
    return bt


TWICE = 0.5000004 + 0.5000004  # 1.0000008, a unit of 2.2e-16; each size is placed as 0.5


# On an instrument with a minimum quantity the walk is exact in steps of 1e-6, and an order
# of minus the caller's own sum of the sizes it gave since the position was last flat closes
# every trade: that sum, in any order, is within (n - 1) units of the sizes' absolute sum of
# the engine's, here one unit of 1.0000008 (for a few sizes; see CallersSum).
@pytest.mark.parametrize(
    "instrument, sizes, sizes_open",
    [
        # Each 0.1234564 is placed as 0.123456; the caller's sum of what it gave, 0.3703692,
        # is placed as 0.370369, a step beyond the position.
        ("BTC_USD", [0.1234564] * 3 + [GIVEN_SUM], []),
        ("BTC_USD", [0.5, -0.499999], [1e-6]),  # a step is a remainder
        # A sale of all but 4 steps keeps them after any number of sizes off the grid.
        ("BTC_USD", [0.5000004] * 10 + [-4.999996], [4e-6]),
        ("BTC_USD", [0.5000004] * 10 + [GIVEN_SUM], []),
        ("ETH_USD", [1.0] + [0.0001004] * 2500 + [-0.9991], [0.0009] + [0.0001] * 2500),
        ("ETH_USD", [1.0] + [0.0001004] * 2500 + [GIVEN_SUM], []),
        # Orders that open nothing (below the minimum quantity) are in the caller's sum.
        ("lots", [0.002] + [0.0008] * 5 + [-0.006], []),
        ("lots", [0.002] + [0.0008] * 5 + [-0.005999], [-0.003999]),
        # The rest of a split trade is on the grid: 0.0005, never 0.0005000000000000004.
        ("lots", [0.003, 0.003, -0.0055], [0.0005]),
        # Beyond 2^50 steps (1.13e9 units) the float walk keeps both parts of a split on the
        # grid too, and its tolerance there covers a step, which stays below them.
        ("lots", [0.003, 2e9, -0.0055], [1999999999.9975]),
        ("BTC_USD", [0.5e9, 0.62e9, -(1.12e9 - 1e-6)], [1e-6]),
        ("BTC_USD", [0.5e9, 0.63e9, -(1.13e9 - 1e-6)], []),
        # The bound of a sum of two: a unit of their absolute sum within, two beyond.
        ("BTC_USD", [0.5000004, 0.5000004, -(TWICE + 2.220446049250313e-16)], []),
        ("BTC_USD", [0.5000004, 0.5000004, -(TWICE + 4.440892098500626e-16)], [-1e-6]),
        ("BTC_USD", [0.5000004, 0.5000004, -(TWICE - 2.220446049250313e-16)], []),
        # A sub-step size the book makes a step (BTC_USD's minimum quantity) takes the sum to
        # where the first trade ends: with a rounding far below half a step, it is the whole
        # position all the same.
        ("BTC_USD", [0.002548879, 6.12e-7, GIVEN_SUM], []),
        # After 1e12 the sum's rounding is 1.3e-3 and can hold real trades: an order used up
        # where a trade ends closes the trades before it, one that would split a trade within
        # that rounding of the sum closes all, and one beyond it splits.
        ("ETH_USD", [1e12, 1.0, 0.001, -1e12, -1.0], [0.001]),
        ("ETH_USD", [1e12, 1.0, 0.001, -1e12, GIVEN_SUM], []),
        ("ETH_USD", [1e12, 1.0, 0.001, -1e12, -0.9975], [0.0025, 0.001]),
        # The sum's rounding on its bound: 0.2500005 and 0.7499995 add up to 1.0, a unit of
        # 2.2e-16, and are placed as 1.000001.
        ("BTC_USD", [0.2500005, 0.7499995, -(1.0 + 2.220446049250313e-16)], []),
        # Sizes the book rounded across 0: the caller holds -1.4992e-6 by its sum, the book 3
        # steps, and the caller's sum, a buy, closes them.
        ("BTC_USD", [10.5e-6] + [-1.4999e-6] * 8 + [GIVEN_SUM], []),
        # ... also where that sum's rounding is past half a step, 7.8e-7 after the two sizes of
        # 2.5e8: the caller's sum, a buy of 2 steps, closes the position of 1 step.
        ("BTC_USD", [10.5e-6, 2.5e8, -2.5e8] + [-2.4e-6] * 5 + [GIVEN_SUM], []),
        # Half a step of rounding: 3.7e-7 after sizes of 2.8e8, and the caller's sum that ends
        # where the first trade does is the whole position; 7.5e-7 after sizes of 5.6e8, and
        # it closes the trades before it.
        ("BTC_USD", [2.8e8, 0.002548579, 6.12e-7, -2.8e8, GIVEN_SUM], []),
        ("BTC_USD", [5.6e8, 0.002548579, 6.12e-7, -5.6e8, GIVEN_SUM], [1e-6]),
        # Beyond 2^50 steps the float walk meets the caller's sum where it would split a trade
        # (a thousand orders of 1e-7, each 0 on the grid, make its rounding 0.044) or open a
        # leftover (three orders of 0.0008 that opened nothing).
        ("lots", [1e11, 1e11] + [1e-7] * 1000 + [-(2e11 - 0.001)], []),
        ("lots", [1e11] + [0.0008] * 3 + [GIVEN_SUM], []),
        # A sum within its rounding of 0 tells nothing: -0.0022 against a rounding of 0.0034, and
        # an order of -0.0009 adds to the short.
        ("ETH_USD", [-1760185953.3010278, 2544972902787.1978, -543157079023.2127, -2000055637810.686, -0.0009],
         [-0.002197, -0.0009]),
        # The sum starts again once the position is flat: the orders before it are no part of it.
        ("lots", [0.002, 0.0008, 0.0008, S.CloseAll(), 0.002, 0.0008, 0.0008, GIVEN_SUM], []),
        # The float walk beyond 2^50 steps: a split's rest and a leftover on the grid, a
        # leftover below the minimum quantity dropped, and a trade beyond 2^63 steps split.
        ("lots", [2e9 + 0.0055, -2e9], [0.0055]),
        ("lots", [2e9, -(2e9 + 0.0055)], [-0.0055]),
        ("lots", [2e9, -(2e9 + 0.0005)], []),
        ("lots", [1e13, -0.5], [9999999999999.5]),
        # ... and it grows with the count: three sizes, two units of 1.5000012 (6.7e-16)
        ("BTC_USD", [0.5000004, 0.5000004, 0.5000004, -(TWICE + 0.5000004 + 8.881784197001252e-16)], [-1e-6]),
        ("BTC_USD", [0.5000004, 0.5000004, 0.5000004, -(TWICE + 0.5000004 + 6.661338147750939e-16)], []),
        # A caller's sum within half a step of 0, which the book places as 0, closes too, on
        # either side of the position; an order of 0 that is not the caller's sum does not.
        ("ETH_USD", [0.0001005, -0.0001001, -(0.0001005 - 0.0001001)], []),
        ("ETH_USD", [0.0001005, -0.0001001, -2e-7], [1e-6]),
        ("BTC_USD", [1.0000004, -1.0000006, 2e-7], []),
        ("lots", [0.0030004, -0.002999, 0.0009, 0.0009, -0.0018018, GIVEN_SUM], []),
        # ... but not where the sum's rounding is past half a step (5.3e-7 after 8e8): an order
        # of 0 neither splits a trade nor opens a leftover. The sum itself, 9.5e-7, is placed
        # as a step and closes by the walk.
        ("BTC_USD", [8e8, 1e-6, -8e8, -4.5e-7], [1e-6]),
        ("BTC_USD", [8e8, 1e-6, -8e8, GIVEN_SUM], []),
    ],
    ids=["sum-of-three", "a-step", "ten-then-all-but-4-steps", "ten-then-the-sum", "2500-then-a-sale",
         "2500-then-the-sum", "orders-that-open-nothing", "a-step-short-of-them", "split-rest-on-the-grid",
         "split-beyond-the-exact-grid", "a-step-below-2^50-steps", "a-step-beyond-2^50-steps",
         "two-within", "two-beyond", "two-short-within", "a-sum-where-a-trade-ends", "used-up-after-1e12",
         "the-sum-after-1e12", "beyond-the-sum-after-1e12", "on-the-bound", "across-0", "across-0-past-half-a-step", "within-half-a-step", "past-half-a-step",
         "split-beyond-2^50-steps", "leftover-beyond-2^50-steps", "a-sum-within-its-rounding-of-0",
         "since-flat",
         "split-rest-beyond", "leftover-beyond", "leftover-below-the-minimum-beyond", "beyond-2^63-steps",
         "three-beyond", "three-within", "placed-as-0", "0-not-the-sum", "placed-as-0-across-0",
         "placed-as-0-after-a-leftover", "placed-as-0-past-half-a-step", "the-sum-past-half-a-step"],
)
def test_the_walk_is_exact_on_the_grid_and_a_caller_s_sum_of_the_sizes_it_gave_closes_it(instrument, sizes,
                                                                                        sizes_open):
    bt = run_given(GRID[instrument](), sizes)
    assert [t.size for t in bt.open_trades] == sizes_open
    assert bt.position_size == round(sum(sizes_open), 6)
    assert all(t.size == round(t.size, 6) for t in bt.closed_trades)


def on_either_side(total, bound, short=False):
    """The sales nearest minus a positive `total` that are off it by the most within `bound`,
    and by the least beyond: beyond the position, or with `short` short of it."""
    outwards = math.inf if short else -math.inf
    inside = -(total - bound if short else total + bound)
    while abs(inside + total) > bound:
        inside = math.nextafter(inside, -outwards)
    while abs(math.nextafter(inside, outwards) + total) <= bound:
        inside = math.nextafter(inside, outwards)
    return inside, math.nextafter(inside, outwards)


# The caller's bound to the last float, where it grows with the orders and the position
# they pass through, not with their absolute sum: k sizes of 0.5000004 (each placed as 0.5,
# so the caller's sum is 0.4 k steps beyond the position), then m round trips of 1000.
@pytest.mark.parametrize("k, m", [(5, 5), (6, 5), (10, 10), (10, 200)],
                         ids=["15-orders", "16-orders", "30-orders", "410-orders"])
def test_the_caller_s_bound_holds_to_the_last_float(k, m):
    given = [0.5000004] * k + [1000.0, -1000.0] * m
    callers = CallersSum(given)
    total, bound = callers.total, callers.bound()
    assert 1e-15 < bound < 0.5e-6
    inside, beyond = on_either_side(total, bound)
    assert [t.size for t in run_given(zc.Sym.BTC_USD(), given + [inside]).open_trades] == []
    # Beyond it the sale takes the steps it asks for, the caller's 0.4 k steps rounded.
    kept = [t.size for t in run_given(zc.Sym.BTC_USD(), given + [beyond]).open_trades]
    assert kept == [-round(0.4 * k) * 1e-6]


def dca_in_cash(cash, first, n, seed):
    """Buys of `cash` at a walk of prices from `first`, each price on the tick of 0.0001."""
    import numpy as np

    walk = first * np.cumprod(1.0 + np.random.default_rng(seed).normal(0.0, 0.002, n))
    return [cash / round(float(p), 4) for p in walk]


# Where the bound for sums in any order is the smaller (a few large orders, or buys of an
# amount of cash), it is that bound to the bit: a sale just beyond it keeps the steps it
# asks for, one within it closes the position, and so does the caller's own sum. Each case
# keeps k steps by a sale of all but k that lies just beyond the bound.
@pytest.mark.parametrize("given, k", [([38e6] * 16, 2), ([48e6] * 20, 4), (dca_in_cash(1000.0, 0.1, 3000, 17), 78)],
                         ids=["16-orders-of-38e6", "20-orders-of-48e6", "3000-buys-of-1000-in-cash"])
def test_the_bound_for_sums_in_any_order_is_kept_to_the_bit(given, k):
    import random

    import numpy as np

    states(GUIDE, "so while this bound is the smaller it covers a sum in any order")
    callers = CallersSum(given)
    any_order = 2.0 * (callers.count - 1.0) * callers.absolute
    total, bound = callers.total, callers.bound()
    assert bound == any_order and 1e-6 < bound
    sym = zc.Sym.DOGE_USD
    held = run_given(sym(), given).position_size
    # what a sale of all but k steps, worked out from the position, keeps
    bt = run_given(sym(), given + [-(held - k * 1e-6)])
    assert abs(-(held - k * 1e-6) + total) > bound
    assert [t.size for t in bt.open_trades] == [round(k * 1e-6, 6)]
    # (a sale as far beyond the position would leave less than the minimum quantity, which
    # opens nothing: the side short of it shows the bound)
    inside, beyond = on_either_side(total, bound, short=True)
    assert run_given(sym(), given + [inside]).open_trades == []
    kept = run_given(sym(), given + [beyond]).position_size
    assert kept == round(held + round(beyond, 6), 6) > 0.0
    orders = [lambda q: q, reversed, sorted] + [lambda q, s=s: random.Random(s).sample(q, len(q)) for s in range(3)]
    for closes in [sum, math.fsum, lambda q: float(np.sum(np.array(q)))] + [
            lambda q, o=o: added(o(q)) for o in orders]:
        assert run_given(sym(), given + [GIVEN_SUM], closes).open_trades == []


# A caller's sum of off-grid sizes, with sales and orders below the minimum quantity among
# them, closes the position in time order, reversed and by math.fsum. Sizes are amounts of
# cash over a price.
@pytest.mark.parametrize("closes", [sum, lambda q: sum(reversed(q)), math.fsum], ids=["sum", "reversed", "fsum"])
@pytest.mark.parametrize("instrument", sorted(GRID))
def test_a_caller_s_sum_of_off_grid_sizes_closes_the_position(instrument, closes):
    import random

    rng = random.Random(instrument)
    sym = GRID[instrument]()
    first = 100 * sym.min_qty  # the position is never flat before the caller's close
    sizes = [first] + [rng.choice([1.0, 100.0, -30.0]) / rng.uniform(5.0, 50_000.0) for _ in range(600)]
    sizes += [sym.min_qty * rng.uniform(0.1, 0.9) for _ in range(20)]
    rng.shuffle(sizes)
    sizes.remove(first)
    sizes = [first] + sizes
    bt = run_given(sym, sizes + [GIVEN_SUM], closes)
    assert bt.open_trades == [] and bt.position_size == 0.0


# After many buys off the grid, a sale of all but k steps keeps exactly k steps: k from 1 to
# 1,000, the rest a split leaves, below the minimum quantity or not; a sale of all ends flat.
@pytest.mark.parametrize("instrument", sorted(GRID))
def test_a_sale_of_all_but_k_steps_keeps_k_steps(instrument):
    import random

    rng = random.Random(5)
    prices = [round(3000 * math.exp(rng.gauss(0, 0.01)), 1) for _ in range(400)]
    bars = [(p, p) for p in prices] + [(prices[-1], prices[-1])] * 2
    buys = [S.Size(100 / p) for p in prices]
    for k in range(0, 1001):
        bt, _ = make(bars, GRID[instrument](), process_orders_on_close=True)
        bt.signal_list(buys)
        held = bt.position_size
        next(bt)
        bt.signal(S.Size(-round(held - k * 1e-6, 6)))
        bt.on_bar_close()
        assert bt.position_size == round(k * 1e-6, 6), k
        assert round(sum(t.size for t in bt.open_trades) * 1e6) == k, k


def reversals(q, n):
    """Size(q), then n orders of 2q that turn the position, from long to short and back."""
    return [q] + [2.0 * q if i % 2 else -2.0 * q for i in range(n)]


def sale_of_all_but(k):
    """The order that keeps k steps of the position, on its side."""
    return lambda bt: -round(bt.position_size - math.copysign(k * 1e-6, bt.position_size), 6)


# A strategy that reverses is never flat: its orders go on adding to the caller's bound,
# which grows with them and the position they pass through (33 units on BTC_USD, 500 on
# ETH_USD), so that after 20,000 reversals a remainder of one step is kept, and the caller's
# own sums still close. The second size of each preset is off the grid.
@pytest.mark.parametrize("instrument, q", [("BTC_USD", 33.0), ("BTC_USD", 33.3333337), ("ETH_USD", 500.0),
                                           ("ETH_USD", 499.99999951)])
def test_a_strategy_that_reverses_keeps_its_remainders_and_its_own_sums_close(instrument, q):
    import numpy as np

    sizes = reversals(q, 20_000)
    bars = [(10.0, 10.0)] * (len(sizes) + 2)

    def after(last):
        bt, _ = make(bars, GRID[instrument](), initial_capital=1e12, process_orders_on_close=True)
        bt.signal_list([S.Size(x) for x in sizes])
        next(bt)
        bt.signal(S.Size(last(bt)))
        bt.on_bar_close()
        return bt

    for k in [*range(1, 21), 100, 1000, 10**4]:
        assert round(abs(after(sale_of_all_but(k)).position_size) * 1e6) == k, k
    for closes in (sum, lambda q: sum(reversed(q)), math.fsum, np.sum):
        assert after(lambda bt: -float(closes(sizes))).open_trades == []


# The same after a long run of equity-percent reversals, which size each order from the
# equity: 10^5 bars of a random walk, the position turned on about a fifth of them (18,000
# orders). Each probe sells all but k steps, then buys them back.
@pytest.mark.parametrize("instrument, price, signals", [
    ("BTC_USD", 30_000.0, (S.Long, S.Short)), ("ETH_USD", 2_000.0, (S.Long, S.Short)),
    ("ETH_USD", 2_000.0, (lambda: S.EquityPct(1.0), lambda: S.EquityPct(-1.0))),
])
def test_a_long_run_of_reversals_keeps_every_step(instrument, price, signals):
    import numpy as np

    rng = np.random.default_rng(8)
    n, probes = 100_000, [*range(1, 101), 1000, 10**5]
    closes = price * np.cumprod(1.0 + 0.002 * (rng.random(n + 2 * len(probes)) - 0.5))
    bt, _ = make(list(zip(closes, closes)), GRID[instrument](), initial_capital=1e6, process_orders_on_close=True)
    turns = rng.random(n) < 0.18
    bt.signal_list([signals[side % 2]() if turn else None for side, turn in zip(np.cumsum(turns), turns)])
    assert len(bt.closed_trades) > 17_000
    for k in probes:
        held = bt.position_size
        for order in (sale_of_all_but(k)(bt), None):
            next(bt)
            bt.signal(S.Size(order if order is not None else held - bt.position_size))
            bt.on_bar_close()
            if order is not None:
                assert round(abs(bt.position_size) * 1e6) == k, k
        assert bt.position_size == held


@pytest.mark.parametrize("seed", [0, 12])
def test_the_position_is_the_count_of_the_open_trades_steps(seed):
    # 10,000 buys of about 1e4 units: a float sum of the trades' sizes ends a step off, after
    # the last buy and after a sale that splits a trade.
    import random

    rng = random.Random(seed)
    bt, _ = make([(1.0, 1.0)] * 10_002, zc.Sym.DOGE_USD(), initial_capital=1e12, process_orders_on_close=True)
    for sizes in ([1e4 * rng.uniform(0.5, 1.5) for _ in range(10_000)], [-0.5]):
        bt.signal_list([S.Size(q) for q in sizes])
        assert bt.position_size == sum(round(t.size * 1e6) for t in bt.open_trades) / 1e6


def test_the_caller_s_bound_stays_finite():
    # Size(1e308) leaves a rounding of 2.2e292, far from the 1e308 a sum of the sizes reaches.
    assert open_sizes_after([1e308, -1e307]) == [9e307]
    assert open_sizes_after([1e308, -1e308]) == []


def test_equity_pct_0_closes_a_position_off_its_own_size_step():
    # BTC_USD sizes equity-percent orders in whole units: 10 units, then 0.46 more.
    bt, _ = make([(100.0, 100.0)] * 4, zc.Sym.BTC_USD())
    bt.signal_list([S.Long(), S.Size(0.46), S.EquityPct(0.0), None])
    assert bt.open_trades == [] and bt.position_size == 0.0 and [t.size for t in bt.closed_trades] == [10.0, 0.46]


PYRAMID = [0.1, 0.2, 0.3, 0.7, 1.3]


@pytest.mark.parametrize("sym", [None, zc.Sym.ETH_USD(), zc.Sym.SOL_USD(), zc.Sym.DOGE_USD()],
                         ids=["Sym", "ETH_USD", "SOL_USD", "DOGE_USD"])
def test_pyramids_and_rebalances_close_only_real_trades(sym):
    import random

    rng = random.Random(3)
    level, bars = 100.0, []
    for _ in range(610):
        o = level
        level = round(o + rng.uniform(-1.0, 1.1), 1)
        bars.append((o, level))
    pyramid = []
    for _ in range(50):  # four entries from the pyramid's sizes, then flat
        pyramid += [S.Size(rng.choice(PYRAMID)) for _ in range(4)] + [None] * 7 + [S.CloseAll()]
    # Each cycle opens two trades, closes the first and part of the second, then the rest.
    rebalance = [S.EquityPct(p) for p in [0.5, 1.0, 0.25, 0.0] * 150]
    for signals, closed in ((pyramid, 200), (rebalance, 450)):
        bt, _ = make(bars, sym, initial_capital=100_000.0)
        bt.signal_list(signals + [None])
        assert len(bt.closed_trades) == closed and bt.open_trades == [] and bt.position_size == 0.0
        assert min(abs(t.size) for t in bt.closed_trades) > 0.05


def test_split_keeps_the_entry_of_the_split_trade():
    bt, _ = make([(10, 10), (10, 10), (12, 12), (12, 12)])
    bt.signal_list([S.Size(3), S.Size(-1), None, None])
    [rest] = bt.open_trades
    [part] = bt.closed_trades
    assert part.entry.to_dict() == rest.entry.to_dict() and part.pnl == 2.0
    assert rest.size == 2


def test_leftover_below_the_minimum_quantity_is_dropped():
    sym = zc.Sym()
    sym.min_qty = 0.001
    bt, _ = make([(10, 10)] * 3, sym)
    bt.signal_list([S.Size(1.0), S.Size(-1.0005), None])
    assert bt.open_trades == [] and len(bt.closed_trades) == 1
    plain, _ = make([(10, 10)] * 3)
    plain.signal_list([S.Size(1.0), S.Size(-1.0005), None])
    assert [t.size for t in plain.open_trades] == [pytest.approx(-0.0005)]
    # A leftover of one step, short of it in floating point (0.0009999999999999992), opens
    # on the grid of order sizes: a step, as the position reads.
    step, _ = make([(10, 10)] * 3, sym)
    step.signal_list([S.Size(-0.008), S.Size(0.009), None])
    assert [t.size for t in step.open_trades] == [0.001] and step.position_size == 0.001


def test_zero_pnl_is_a_losing_trade():
    bt, _ = make([(10, 10)] * 3)
    bt.signal_list([S.Size(1), S.CloseAll(), None])
    assert bt.gross_loss == 0 and math.isnan(bt.win_rate) is False and bt.win_rate == 0.0
    assert math.isnan(bt.avg_winning_trade) and bt.avg_losing_trade == 0.0


NAN = float("nan")


def test_nan_close_marks_at_the_last_valid_close():
    bt, _ = make([(10, 10), (10, NAN)])
    bt.signal_list([S.Size(1), None])
    assert bt.open_trades[0].pnl == 0 and bt.open_profit == 0 and bt.equity_list == [1000, 1000]


@pytest.mark.parametrize("on_close", [False, True], ids=["on-open", "on-close"])
def test_order_waits_for_a_bar_with_a_fill_price(on_close):
    # The order of bar 0 would fill at bar 1's open (bar 0's close on close): that price
    # is missing, so it fills at the next valid one and keeps its own order bar.
    bars = [(10, NAN if on_close else 11), (NAN, 13), (14, 15), (16, 17)]
    bt, _ = make(bars, process_orders_on_close=on_close)
    bt.signal_list([S.Size(2), None, None, None])
    [trade] = bt.open_trades
    assert events(trade) == ((0, 1, 13.0), None) if on_close else ((0, 2, 14.0), None)
    assert all(math.isfinite(e) for e in bt.equity_list + bt.net_equity_list)
    assert bt.equity_list == ([1000, 1000, 1004, 1008] if on_close else [1000, 1000, 1002, 1006])


@pytest.mark.parametrize("on_close", [False, True], ids=["on-open", "on-close"])
def test_equity_pct_on_a_bar_without_close_sizes_at_the_last_valid_close(on_close):
    bt, _ = make([(10, 10), (12, NAN), (NAN, NAN), (14, 15)], process_orders_on_close=on_close)
    bt.signal_list([None, S.Long(), None, None])
    [trade] = bt.open_trades
    assert trade.size == 100 and trade.entry.id == "1"  # 1000 / 10, never 1000 / 0
    assert events(trade) == ((1, 3, 15.0 if on_close else 14.0), None)
    assert all(math.isfinite(e) for e in bt.equity_list)
    assert bt.equity_list == ([1000] * 4 if on_close else [1000, 1000, 1000, 1100])


def test_equity_pct_before_the_first_valid_close_places_nothing():
    bt, _ = make([(10, NAN), (12, 13), (14, 15)])
    bt.signal_list([S.Long(), S.Long(), None])
    # nothing at bar 0, and the target there did not become the last one
    [trade] = bt.trades
    assert trade.entry.id == "1" and trade.size == 1000 / 13 and events(trade) == ((1, 2, 14.0), None)


def test_trade_opened_before_the_first_valid_close_keeps_equity_finite():
    bt, _ = make([(10, NAN), (NAN, NAN), (14, 15)])
    bt.signal(S.Size(1))
    bt.signal_list([None, None, None])
    assert bt.equity_list == [1000, 1000, 1005] and bt.open_trades[0].pnl == 5


def reference_run(bars, signals, on_close, capital=1000.0):
    """Size signals over (open, close) bars, first in first out, without ticks or minimum
    quantity: orders fill at the first valid fill price, marks use the last valid close."""
    price, pending, trades, net, open_profit, equity, net_equity = NAN, [], [], 0.0, 0.0, [], []

    def process(fill, bar):
        nonlocal net, open_profit
        while pending and not math.isnan(fill):
            size, placed = pending.pop(0)
            i = 0
            while i < len(trades) and size != 0:
                t = trades[i]
                if (t["size"] > 0) == (size > 0):
                    i += 1
                elif abs(size) >= abs(t["size"]):
                    trades.pop(i)
                    size += t["size"]
                    net += (fill - t["entry"]) * t["size"]
                else:
                    rest = t["size"] + size
                    net += (fill - t["entry"]) * math.copysign(abs(size), rest)
                    t["size"], size = rest, 0
            if size != 0:
                trades.append({"size": size, "entry": fill, "events": (placed, bar, fill)})
        if not math.isnan(price):
            open_profit = 0.0
            for t in trades:
                open_profit += (price - t["entry"]) * t["size"]
        equity[-1], net_equity[-1] = (capital + net) + open_profit, capital + net

    for bar, ((o, c), signal) in enumerate(zip(bars, signals)):
        equity.append(NAN)
        net_equity.append(NAN)
        price = price if math.isnan(c) else c
        if not on_close:
            process(o, bar)
        if signal is not None:
            pending.append((signal, bar))
        if on_close:
            process(c, bar)
    return equity, net_equity, net, [(t["size"], (t["events"], None)) for t in trades]


@pytest.mark.parametrize("on_close", [False, True], ids=["on-open", "on-close"])
@pytest.mark.parametrize("nan_share", [0.0, 0.25])
def test_random_walk_against_a_reference_run(on_close, nan_share):
    import random

    rng = random.Random(7)
    level, bars, signals = 100.0, [], []
    for _ in range(200):
        o = level + rng.choice([-1.0, 0.0, 1.0])
        level = o + rng.choice([-2.0, -1.0, 1.0, 2.0])
        bars.append((NAN if rng.random() < nan_share else o, NAN if rng.random() < nan_share else level))
        signals.append(rng.choice([-3, -2, -1, 1, 2, 3]) if rng.random() < 0.3 else None)
    bt, _ = make(bars, process_orders_on_close=on_close)
    bt.signal_list([None if v is None else S.Size(v) for v in signals])
    equity, net_equity, net, open_trades = reference_run(bars, signals, on_close)
    assert bt.equity_list == equity and bt.net_equity_list == net_equity and bt.net_profit == net
    assert [(t.size, events(t)) for t in bt.open_trades] == open_trades


def with_tick(tick):
    sym = zc.Sym()
    sym.min_tick = tick
    return sym


@pytest.mark.parametrize(
    "price, tick, rounded",
    [
        (10.25, 0.5, 10.5),
        (-10.25, 0.5, -10.5),
        (2.5, 1.0, 3.0),  # halves away from zero, never to even
        (-2.5, 1.0, -3.0),
        (0.49999999999999994, 1.0, 0.0),  # the largest double below a half
        (4503599627370495.5, 1.0, 4503599627370496.0),
        (12.3, NAN, 12.3),  # no tick: the price as it is
        (1.7e308, 1e308, 1.7e308),  # two ticks would be past the largest float: as it is
    ],
)
def test_prices_round_to_the_tick_halves_away_from_zero(price, tick, rounded):
    # The fill price comes from the open, the marking price from the close.
    filled, _ = make([(price, 0.0)], with_tick(tick))
    filled.signal(S.Size(1))
    next(filled)
    assert filled.open_trades[0].entry.price == rounded and filled.open_profit == 0.0 - rounded
    marked, _ = make([(0.0, price)], with_tick(tick))
    marked.signal(S.Size(1))
    next(marked)
    assert marked.open_profit == rounded


INF = float("inf")


@pytest.mark.parametrize("on_close", [False, True], ids=["on-open", "on-close"])
@pytest.mark.parametrize(
    "tick, level",
    [
        (0.0, 10.0),
        (-0.0, 10.0),
        (0.0, 0.0),  # 0 / 0: not even an infinite count
        (INF, 10.0),
        (-INF, 10.0),
        (5e-324, 10.0),  # the count of ticks overflows
        (1e-320, 10.0),
        (1e-200, 1e150),
    ],
)
def test_a_tick_that_cannot_count_the_prices_leaves_them_unrounded(on_close, tick, level):
    bars = [(level * o, level * c) for o, c in [(1.0, 1.3), (1.7, 1.1), (0.9, 1.45), (1.2, 0.8)]]
    signals = [S.Size(1), S.Size(-2), S.CloseAll(), None]
    bt, _ = make(bars, with_tick(tick), process_orders_on_close=on_close)
    bt.signal_list(signals)
    plain, _ = make(bars, process_orders_on_close=on_close)
    plain.signal_list(signals)
    raw = [c if on_close else o for o, c in bars]
    assert len(bt.closed_trades) == 2
    assert [events(t) for t in bt.closed_trades] == [events(t) for t in plain.closed_trades]
    for t in bt.closed_trades:
        assert (t.entry.price, t.exit.price) == (raw[t.entry.fill_bar_index], raw[t.exit.fill_bar_index])
    assert bt.equity_list == plain.equity_list and all(math.isfinite(e) for e in bt.equity_list)


@pytest.mark.parametrize("on_close", [False, True], ids=["on-open", "on-close"])
@pytest.mark.parametrize("nan_share", [0.0, 0.25])
def test_python_loop_matches_signal_list(on_close, nan_share):
    import random

    rng = random.Random(11)
    level, bars, signals = 50.0, [], []
    for _ in range(300):
        o = level + rng.choice([-0.375, -0.125, 0.125, 0.375])
        level = o + rng.choice([-0.625, -0.25, 0.25, 0.625])
        bars.append((NAN if rng.random() < nan_share else o, NAN if rng.random() < nan_share else level))
        kind = rng.random()
        signals.append(S.Size(rng.choice([-2, -1, 1, 2])) if kind < 0.15 else S.Long() if kind < 0.2
                       else S.Short() if kind < 0.25 else S.CloseAll() if kind < 0.27 else None)
    by_list, _ = make(bars, with_tick(0.25), process_orders_on_close=on_close)
    by_list.signal_list(signals)
    by_loop, _ = make(bars, with_tick(0.25), process_orders_on_close=on_close)
    for i in by_loop:
        if signals[i] is not None:
            by_loop.signal(signals[i])
        by_loop.on_bar_close()
    assert by_list.trades, "the run trades"
    same(by_loop.equity_list, by_list.equity_list)
    same(by_loop.net_equity_list, by_list.net_equity_list)
    assert [(t.size, t.pnl, events(t)) for t in by_loop.trades] == [(t.size, t.pnl, events(t)) for t in by_list.trades]
    assert (by_loop.net_profit, by_loop.open_profit, by_loop.position_size) == (
        by_list.net_profit, by_list.open_profit, by_list.position_size)


def test_iteration_reads_the_store_as_it_is_at_each_step():
    ohlcv = series((10, 11), (20, 30))
    bt = zc.Backtest(zc.Ctx(ohlcv), process_orders_on_close=True)
    bt.signal(S.Size(1))
    assert next(bt) == 0
    ohlcv.reverse()  # bar 0 is now (20, 30): the close step prices it anew
    bt.on_bar_close()
    assert bt.open_trades[0].entry.price == 30.0
    assert next(bt) == 1
    ohlcv.push(zc.OhlcvBar(None, None, 1.0, 1.0, 1.0, 1.0, 1.0))
    assert next(bt) == 2 and len(bt.equity_list) == 3
    ohlcv.clear()
    with pytest.raises(StopIteration, match="^No more items$"):
        next(bt)
    assert len(bt.equity_list) == 3


def test_nan_size_fails_the_next_processing():
    bt, _ = make([(10, 10)] * 3)
    bt.signal_list([S.Size(1), S.Size(float("nan"))])
    with pytest.raises(InternalError, match=r"InvalidTradeSize\(NaN\)$"):
        next(bt)
    sym = zc.Sym()
    sym.min_qty = 0.001
    quiet, _ = make([(10, 10)] * 2, sym)
    quiet.signal_list([S.Size(float("nan")), None])
    assert quiet.trades == []


@pytest.mark.parametrize("on_close", [False, True], ids=["on-open", "on-close"])
def test_an_order_behind_a_failing_one_keeps_the_bar_it_was_given_on(on_close):
    bt, _ = make([(10, 10), (11, 11), (12, 12), (13, 13), (14, 14)], process_orders_on_close=on_close)
    next(bt)
    if on_close:
        bt.on_bar_close()
    next(bt)
    bt.signal(S.Size(math.nan))
    bt.signal(S.Size(2))
    with pytest.raises(InternalError, match=r"InvalidTradeSize\(NaN\)$"):
        bt.on_bar_close() if on_close else next(bt)
    # It waits for the next processing, as an order without a price does.
    next(bt)
    if on_close:
        bt.on_bar_close()
    [trade] = bt.open_trades
    assert trade.size == 2 and (trade.entry.order_bar_index, trade.entry.fill_bar_index) == ((1, 2) if on_close else (1, 3))


NOT_FINITE = [  # (signal kind, its value, the size's text in the error)
    ("Size", math.nan, "NaN"),
    ("Size", math.inf, "inf"),
    ("Size", -math.inf, "-inf"),
    ("EquityPct", math.nan, "NaN"),
    ("EquityPct", math.inf, "inf"),
    ("EquityPct", -math.inf, "-inf"),
    ("EquityPct", 1e308, "inf"),    # the size overflows: 1e308 x the equity
    ("EquityPct", -1e308, "-inf"),
]


@pytest.mark.parametrize("on_close", [False, True], ids=["on-open", "on-close"])
@pytest.mark.parametrize("kind, value, text", NOT_FINITE, ids=[f"{k}({v})" for k, v, _ in NOT_FINITE])
def test_size_that_is_not_a_finite_number_never_trades(kind, value, text, on_close):
    signal = getattr(S, kind)(value)
    bars = [(10, 10)] * 4
    # Meeting an open trade, whatever its side and the minimum quantity: the processing fails
    # and the open trade stays as it was.
    for sym in (None, min_qty_sym(0.001)):
        bt, _ = make(bars, sym, process_orders_on_close=on_close)
        with pytest.raises(InternalError, match=rf"InvalidTradeSize\({text}\)$"):
            bt.signal_list([S.Size(1), signal, None, None])
        assert [t.size for t in bt.open_trades] == [1] and bt.closed_trades == []
        assert bt.equity_list[:-1] == [1000] * (len(bt.equity_list) - 1) and math.isnan(bt.equity_list[-1])
    # Alone: dropped when the instrument has a minimum quantity, else it fails as it would open.
    bt, _ = make(bars, min_qty_sym(0.001), process_orders_on_close=on_close)
    bt.signal_list([signal, None, None, None])
    assert bt.trades == [] and bt.equity_list == [1000] * 4
    bt, _ = make(bars, process_orders_on_close=on_close)
    with pytest.raises(InternalError, match=rf"InvalidTradeSize\({text}\)$"):
        bt.signal_list([signal, None, None, None])
    assert bt.trades == []


def run_bar_by_bar(bt, signals):
    """What signal_list does, one bar at a time from Python."""
    for signal in signals:
        next(bt)
        if signal is not None:
            bt.signal(signal)
        bt.on_bar_close()


DRIVES = {"signal_list": zc.Backtest.signal_list, "bar_by_bar": run_bar_by_bar}

OVERFLOWING_FILLS = [  # (the instrument's min_qty, the size held, the order that would overflow, the error's size)
    (None, 1e308, 1e308, "inf"),         # the position's sum overflows
    (None, -1e308, -1e308, "-inf"),
    (0.001, 1.5e302, 1.5e302, "inf"),    # the sum is finite, its rounding to 6 decimals is not
    (0.001, -1.5e302, -1.5e302, "-inf"),
    (0.001, 1, 1e303, "inf"),            # the order's own rounding overflows
    (0.001, 1, -1e303, "-inf"),
]


@pytest.mark.parametrize("drive", DRIVES)
@pytest.mark.parametrize("on_close", [False, True], ids=["on-open", "on-close"])
@pytest.mark.parametrize("min_qty, held, order, text", OVERFLOWING_FILLS,
                         ids=[f"{m}-{h}+{o}" for m, h, o, _ in OVERFLOWING_FILLS])
def test_fill_that_would_make_the_position_not_finite_fails_and_changes_nothing(min_qty, held, order, text,
                                                                                on_close, drive):
    # The close moves on every bar up to the failing step, so a marking there would show.
    bars = [(10, 10), (10, 10.5)] + [(10, 10.25)] * 3
    bt, _ = make(bars, min_qty and min_qty_sym(min_qty), process_orders_on_close=on_close)
    with pytest.raises(InternalError, match=rf"InvalidTradeSize\({text}\)$"):
        DRIVES[drive](bt, [S.Size(held), S.Size(order), None])
    # As marked at the last close before the failing step: filled at 10, marked at 10 on
    # close, at 10.5 on open. The failing step's equity entries stay not-a-number.
    mark = 0.0 if on_close else 0.5 * held
    assert [(t.size, t.pnl) for t in bt.open_trades] == [(held, mark)] and bt.closed_trades == []
    assert (bt.position_size, bt.open_profit, bt.net_profit) == (held, mark, 0.0)
    marked = [1000.0] if on_close else [1000.0, 1000.0 + mark]
    assert bt.equity_list[:-1] == marked and math.isnan(bt.equity_list[-1])
    assert bt.net_equity_list[:-1] == [1000.0] * len(marked) and math.isnan(bt.net_equity_list[-1])
    # The order is used up and the position can still be closed.
    DRIVES[drive](bt, [S.CloseAll(), None])
    assert bt.open_trades == [] and bt.position_size == 0.0 and [t.size for t in bt.closed_trades] == [held]


@pytest.mark.parametrize("on_close", [False, True], ids=["on-open", "on-close"])
@pytest.mark.parametrize("size", [1e303, -1e303])
def test_size_that_overflows_in_the_rounding_is_not_finite(size, on_close):
    bars = [(10, 10)] * 3
    # Alone on an instrument with a minimum quantity it is dropped, as an infinity is ...
    bt, _ = make(bars, min_qty_sym(0.001), process_orders_on_close=on_close)
    bt.signal_list([S.Size(size), None, None])
    assert bt.trades == [] and bt.position_size == 0.0 and bt.equity_list == [1000.0] * 3
    # ... and without one, where nothing rounds, it is a size like any other.
    bt, _ = make(bars, process_orders_on_close=on_close)
    bt.signal_list([S.Size(size), None, None])
    assert [t.size for t in bt.open_trades] == [size] and bt.position_size == size


def test_signal_list_stops_at_the_end():
    bt, ctx = make([(10, 10)] * 2)
    bt.signal_list([None] * 5)
    assert len(bt.equity_list) == 2 and ctx.bar_index == 1


def test_signal_list_argument_errors():
    bt, _ = make([(10, 10)] * 2)
    with pytest.raises(TypeError, match="^argument 'signals': Can't extract `str` to `Vec`$"):
        bt.signal_list("x")
    with pytest.raises(TypeError, match="^argument 'signals': 'int' object cannot be converted to 'Signal'$"):
        bt.signal_list([1])
    with pytest.raises(TypeError, match="^argument 'signal': 'NoneType' object cannot be converted to 'Signal'$"):
        bt.signal(None)
    assert bt.equity_list == []


def test_skip():
    bt, ctx = make([(10, 10)] * 10)
    bt.skip(zc.CtxSkip.end())
    assert len(bt.equity_list) == 10 and ctx.bar_index == 9
    bt, ctx = make([(10, 10)] * 10)
    for _ in range(3):
        next(bt)
    bt.skip(zc.CtxSkip.bars(3))
    assert ctx.bar_index == 5 and len(bt.equity_list) == 6
    bt.skip(zc.CtxSkip.bar_index(2))
    assert ctx.bar_index == 5 and len(bt.equity_list) == 6


def test_signal_dict():
    bt, _ = make([(10, 10)] * 10)
    bt.signal_dict({0: S.Size(1), 5: S.Size(1), 12: S.Size(5)})
    assert [t.entry.fill_bar_index for t in bt.trades] == [1, 6] and len(bt.equity_list) == 10
    bt, ctx = make([(10, 10)] * 10)
    ctx.skip(zc.CtxSkip.bar_index(3))
    ctx.next()
    ctx.skip(zc.CtxSkip.bar_index(3))
    bt.signal_dict({0: S.Size(1)})
    assert bt.trades[0].entry.order_bar_index == 4
    with pytest.raises(OverflowError):
        bt.signal_dict({-1: S.Size(1)})
    with pytest.raises(TypeError, match="^argument 'signals': 'list' object cannot be converted to 'dict'$"):
        bt.signal_dict([])


def test_ratios_and_returns():
    bt, _ = make([(10, 10), (10, 20), (20, 9)], initial_capital=100.0)
    bt.signal(S.Size(1))
    list(bt)
    assert bt.equity_list == [100, 110, 99]
    assert bt.returns_list == pytest.approx([0.1, -0.1])
    assert bt.sharpe_ratio(0.0) == pytest.approx(0.0, abs=1e-15)
    assert math.isnan(bt.sortino_ratio(0.0))
    flat, _ = make([(10, 10)] * 3)
    list(flat)
    assert math.isnan(flat.sharpe_ratio(0.0))


def test_totals_three_wins_one_loss():
    bt, _ = make([(10, 10), (10, 10), (11, 11), (11, 11), (12, 12), (12, 12), (13, 13), (13, 13), (10, 10)])
    bt.signal_list([S.Size(1), S.CloseAll()] * 4 + [None])
    assert bt.pnl_list == [1, 1, 1, -3]
    assert (bt.win_rate, bt.gross_profit, bt.gross_loss, bt.profit_factor) == (0.75, 3, 3, 1.0)
    assert (bt.avg_trade, bt.avg_winning_trade, bt.avg_losing_trade) == (0.0, 1.0, 3.0)
    assert bt.avg_win_loss_ratio == 1 / 3
    assert bt.net_profit_pct == 0.0 and bt.gross_profit_pct == 0.003 and bt.gross_loss_pct == 0.003


def test_trades_lists_open_then_closed():
    bt, _ = make([(10, 10)] * 5)
    bt.signal_list([S.Size(1), S.Size(1), S.Size(-1), S.Size(1), None])
    assert [t.is_active for t in bt.open_trades] == [True, True]
    assert [t.entry.fill_bar_index for t in bt.open_trades] == [2, 4]
    assert [t.is_closed for t in bt.trades] == [False, False, True]


def test_ctx_getter_shares_the_cursor():
    bt, ctx = make([(10, 10)] * 3)
    bt.ctx.next()
    assert ctx.bar_index == 0 and ctx.is_initialized
    assert next(bt) == 1


def test_constructor_errors():
    with pytest.raises(TypeError, match="^argument 'ctx': 'int' object cannot be converted to 'Ctx'$"):
        zc.Backtest(1)
    with pytest.raises(TypeError, match="^argument 'process_orders_on_close': "):
        zc.Backtest(zc.Ctx(), process_orders_on_close=1)
    with pytest.raises(TypeError, match="^argument 'initial_capital': "):
        zc.Backtest(zc.Ctx(), "x")


def test_empty_series_fails_the_step():
    bt = zc.Backtest(zc.Ctx())
    with pytest.raises(InternalError):
        bt.on_bar_open()
    assert len(bt.equity_list) == 1


def test_thread_binding_and_drop():
    bt, ctx = make([(10, 10)] * 3)
    error = error_on_another_thread(bt.on_bar_open)
    assert "zelto_core::backtest_py::PyBacktest is unsendable, but sent to another thread" in str(error)
    box = [bt]
    del bt
    seen = unraisable_when_dropped_on_another_thread(box)
    assert seen == ["zelto_core::backtest_py::PyBacktest is unsendable, but is being dropped on another thread"]
    assert ctx.next() == 0
