"""The trade-statistics function class: its price, the trade window, wins, losses and
early flips over worked sequences and against a direct model on random flags, and its
flag parameters in next and collect."""
import math
import random

import pytest

import _lib
import zelto_core as zc
from ta_model import nan_safe

nan = math.nan
HEADER = "\U0001F4C8 Trade Stats"
Stats = _lib.Incr_fn_backtest_0e02ff
FLAGS = ("startLong", "endLong", "startShort", "endShort", "early")


class Model:
    """The statistics step by step, written from the rules."""

    def __init__(self):
        self.long_entry = self.short_entry = None
        self.wins = self.losses = self.flips = self.trades = 0.0

    def step(self, high, low, open_, flags, max_back, this_bar, src, worst_case):
        price = src if worst_case is True else (high + low + open_ + open_) * 0.25
        if self.long_entry is None:
            self.long_entry = self.short_entry = price
        win = loss = flip = 0
        if max_back is not None and this_bar is not None and this_bar > max_back:
            on = {name: flags.get(name) is True for name in FLAGS}
            held_short = self.short_entry
            if on["startLong"]:
                self.short_entry, flip, self.long_entry = 0.0, int(on["early"]), price
            if on["endLong"]:
                r = price - self.long_entry
                win, loss = int(r > 0), int(r < 0)
            if on["startShort"]:
                self.long_entry, self.short_entry = 0.0, price
                held_short = price
            if on["endShort"]:
                flip = int(on["early"])
                r = held_short - price
                win, loss = int(r > 0), int(r < 0)
        self.flips += flip
        self.wins += win
        self.losses += loss
        self.trades += win + loss
        rate = self.wins / self.trades if self.trades else nan
        share = self.wins / (self.wins + self.losses) if self.wins + self.losses else nan
        return (self.wins, self.losses, self.flips, self.trades, HEADER, rate, share)


def stats(bars=1):
    return Stats(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()] * bars)))


def at(price, **flags):
    """next() arguments for a bar priced `price`, inside the window."""
    names = {"startLong": "_23062_startLongTrade", "endLong": "_23063_endLongTrade",
             "startShort": "_23064_startShortTrade", "endShort": "_23065_endShortTrade",
             "early": "_23066_isEarlySignalFlip"}
    kwargs = {names[k]: v for k, v in flags.items()}
    return dict(_23059_high=price, _23060_low=price, _23061_open=price, _23067_maxBarsBackIndex=0,
                _23068_thisBarIndex=1, **kwargs)


def totals(result):
    return result[:4]


def test_no_trade_and_a_closed_window_count_nothing():
    empty = (0.0, 0.0, 0.0, 0.0, HEADER, "nan", "nan")
    assert nan_safe(stats().next()) == empty
    for window in ((None, 5), (3, None), (5, 5), (6, 5)):
        obj = stats()
        for flags in ({"startLong": True}, {"endLong": True}, {"startShort": True, "early": True}, {"endShort": True}):
            args = at(100.0 + len(flags), **flags)
            args["_23067_maxBarsBackIndex"], args["_23068_thisBarIndex"] = window
            assert nan_safe(obj.next(**args)) == empty
    assert len(HEADER.encode()) == 16


@pytest.mark.parametrize(
    "worst_case, want",
    [(None, 10.0), (False, 10.0), (True, 7.0)],
)
def test_the_bar_price(worst_case, want):
    # the entry is priced on the first bar; a long exit at 20 wins exactly when 20 > price
    obj = stats()
    args = dict(_23059_high=12.0, _23060_low=8.0, _23061_open=10.0, _23069_src=7.0, _23062_startLongTrade=True,
                _23067_maxBarsBackIndex=0, _23068_thisBarIndex=1, _23070_useWorstCase=worst_case)
    obj.next(**args)
    r = obj.next(**at(want + 0.5, endLong=True))
    assert totals(r) == (1.0, 0.0, 0.0, 1.0)
    obj = stats()
    obj.next(**args)
    assert totals(obj.next(**at(want, endLong=True))) == (0.0, 0.0, 0.0, 0.0)  # a result of 0 counts for nothing


def test_a_long_win_then_a_quiet_bar():
    obj = stats()
    obj.next(**at(100.0, startLong=True))
    assert obj.next(**at(110.0, endLong=True)) == (1.0, 0.0, 0.0, 1.0, HEADER, 1.0, 1.0)
    assert obj.next(**at(120.0)) == (1.0, 0.0, 0.0, 1.0, HEADER, 1.0, 1.0)


@pytest.mark.parametrize("exit_price, want", [(110.0, (0.0, 1.0, 0.0, 1.0)), (100.0, (0.0, 0.0, 0.0, 0.0)),
                                              (90.0, (1.0, 0.0, 0.0, 1.0)), (nan, (0.0, 0.0, 0.0, 0.0))])
def test_a_short_trade(exit_price, want):
    obj = stats()
    obj.next(**at(100.0, startShort=True))
    assert totals(obj.next(**at(exit_price, endShort=True))) == want


def test_an_exit_before_any_entry_is_valued_against_the_first_price():
    obj = stats()
    obj.next(**at(100.0))
    assert totals(obj.next(**at(105.0, endLong=True))) == (1.0, 0.0, 0.0, 1.0)
    assert totals(obj.next(**at(104.0, endShort=True))) == (1.0, 1.0, 0.0, 2.0)


def test_entry_and_exit_on_one_bar_give_zero():
    obj = stats()
    obj.next(**at(100.0))
    assert totals(obj.next(**at(90.0, startLong=True, endLong=True))) == (0.0, 0.0, 0.0, 0.0)
    assert totals(obj.next(**at(80.0, startShort=True, endShort=True))) == (0.0, 0.0, 0.0, 0.0)


def test_a_flip_from_short_to_long_closes_the_earlier_short():
    obj = stats()
    obj.next(**at(100.0, startShort=True))
    # the short entered at 100 is closed at 90 on the bar the long opens: a win, and the flip
    assert totals(obj.next(**at(90.0, startLong=True, endShort=True, early=True))) == (1.0, 0.0, 1.0, 1.0)
    # the long is priced at 90; the short entry price was reset
    assert totals(obj.next(**at(95.0, endLong=True))) == (2.0, 0.0, 1.0, 2.0)
    assert totals(obj.next(**at(95.0, endShort=True))) == (2.0, 1.0, 1.0, 3.0)  # 0 - 95


def test_a_flip_from_long_to_short_closes_the_long_first():
    obj = stats()
    obj.next(**at(100.0, startLong=True))
    assert totals(obj.next(**at(90.0, endLong=True, startShort=True))) == (0.0, 1.0, 0.0, 1.0)
    assert totals(obj.next(**at(80.0, endShort=True, early=True))) == (1.0, 1.0, 1.0, 2.0)


def test_two_exits_on_one_bar_count_once_as_the_short_exit():
    obj = stats()
    obj.next(**at(100.0))
    assert totals(obj.next(**at(110.0, endLong=True, endShort=True))) == (0.0, 1.0, 0.0, 1.0)


def test_a_closed_window_after_an_open_one_adds_nothing():
    obj = stats()
    obj.next(**at(100.0, startLong=True, early=True))
    closed = at(90.0)
    closed["_23068_thisBarIndex"] = 0
    assert totals(obj.next(**at(110.0, endLong=True))) == (1.0, 0.0, 1.0, 1.0)
    assert totals(obj.next(**closed)) == (1.0, 0.0, 1.0, 1.0)
    assert totals(obj.next(**closed)) == (1.0, 0.0, 1.0, 1.0)


def test_next_twice_on_one_bar_acts_twice():
    obj = stats()
    obj.next(**at(100.0, startLong=True))
    obj.next(**at(110.0, endLong=True))
    assert totals(obj.next(**at(110.0, endLong=True))) == (2.0, 0.0, 0.0, 2.0)


def random_run(n, seed, window=(0, 1), worst_case=None):
    rng = random.Random(seed)
    price, cols = 100.0, {k: [] for k in ("high", "low", "open", "src") + FLAGS}
    for _ in range(n):
        price += rng.uniform(-1.0, 1.0)
        spread = rng.uniform(0.0, 1.0)
        for k, v in (("high", price + spread), ("low", price - spread), ("open", price + rng.uniform(-0.5, 0.5)),
                     ("src", price)):
            cols[k].append(nan if rng.random() < 0.03 else v)
        for k in FLAGS:
            cols[k].append(rng.choice([True, False, False, False, None]))
    args = (cols["high"], cols["low"], cols["open"]) + tuple(cols[k] for k in FLAGS) + window + (cols["src"],
                                                                                               worst_case)
    return cols, args


@pytest.mark.parametrize("window, worst_case", [((0, 1), None), ((0, 1), True), ((5, 5), False), ((None, 1), None)])
def test_collect_against_the_model(window, worst_case):
    n = 300
    cols, args = random_run(n, seed=11, window=window, worst_case=worst_case)
    got = Stats(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()] * n))).collect(*args)
    model = Model()
    want = [model.step(cols["high"][i], cols["low"][i], cols["open"][i], {k: cols[k][i] for k in FLAGS},
                       *window, cols["src"][i], worst_case) for i in range(n)]
    assert nan_safe(got) == nan_safe(want)
    if window == (0, 1):
        assert got[-1][3] > 20 and got[-1][2] > 0  # the run did trade
    # the same bars one at a time through next
    obj = stats(n)
    stepped = [obj.next(cols["high"][i], cols["low"][i], cols["open"][i], *(cols[k][i] for k in FLAGS), *window,
                        cols["src"][i], worst_case) for i in range(n)]
    assert nan_safe(stepped) == nan_safe(got)


def test_collect_shares_a_record_until_it_changes():
    """A run of equal records is one tuple; a changed one is a new tuple whose unchanged
    parts are the objects of the one before."""
    n = 400
    _, args = random_run(n, seed=5)
    got = Stats(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()] * n))).collect(*args)
    records = nan_safe(got)
    assert len(set(map(str, records))) > 10  # the run did trade
    for i in range(1, n):
        assert (got[i] is got[i - 1]) == (records[i] == records[i - 1]), i
        if got[i] is not got[i - 1]:
            assert got[i][4] is got[i - 1][4]  # the header
            assert all((a is b) == (repr(a) == repr(b)) for a, b in zip(got[i], got[i - 1])), i


def test_flag_lists_in_collect():
    ctx = zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()] * 4))
    prices = [100.0, 110.0, 120.0, 130.0]
    # short flag lists and None elements are na; the exit on bar 3 lies past the end of its list
    got = Stats(ctx).collect(prices, prices, prices, [True], [None, True], [], [], [], 0, 1, prices)
    assert [r[:4] for r in got] == [(0.0, 0.0, 0.0, 0.0), (1.0, 0.0, 0.0, 1.0), (1.0, 0.0, 0.0, 1.0),
                                    (1.0, 0.0, 0.0, 1.0)]
    numpy = pytest.importorskip("numpy")
    ctx.reset()
    got = Stats(ctx).collect(prices, prices, prices, [numpy.True_], [False, numpy.bool_(True)], _23068_thisBarIndex=1,
                             _23067_maxBarsBackIndex=0)
    assert got[1][:4] == (1.0, 0.0, 0.0, 1.0)  # numpy booleans are flags too
    assert nan_safe(Stats(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()]))).collect()) == [
        (0.0, 0.0, 0.0, 0.0, HEADER, "nan", "nan")]


def test_flag_sequences_of_any_length_in_collect():
    """Flags from sequences other than lists, whose reported length may be wrong: the
    conversion grows as it reads."""

    class Flags:
        def __init__(self, n, true_at, length):
            self.n, self.true_at, self.length = n, true_at, length

        def __len__(self):
            return self.length

        def __getitem__(self, i):
            if i >= self.n:
                raise IndexError
            return i == self.true_at

    n = 40
    prices = [100.0 + i for i in range(n)]
    for length in (0, 3, n, 2**40):
        got = Stats(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()] * n))).collect(
            prices, prices, prices, tuple(i == 2 for i in range(n)), Flags(n, 33, length), _23067_maxBarsBackIndex=0,
            _23068_thisBarIndex=1)
        assert [r[0] for r in got] == [0.0] * 33 + [1.0] * (n - 33), length


@pytest.mark.parametrize(
    "method, kwargs, message",
    [
        ("collect", {"_23062_startLongTrade": None}, "^argument '_23062_startLongTrade': 'NoneType' object cannot be "
                                                     "converted to 'Sequence'$"),
        ("collect", {"_23063_endLongTrade": [True, 1]}, "^argument '_23063_endLongTrade': 'int' object cannot be "
                                                        "converted to 'bool'$"),
        ("collect", {"_23064_startShortTrade": "abc"}, "^argument '_23064_startShortTrade': Can't extract `str` to "
                                                       "`Vec`$"),
        ("collect", {"_23059_high": [1.0, None]}, "^argument '_23059_high': must be real number, not NoneType$"),
        ("collect", {"_23070_useWorstCase": [True]}, "^argument '_23070_useWorstCase': 'list' object cannot be "
                                                     "converted to 'bool'$"),
        ("next", {"_23062_startLongTrade": 1}, "^argument '_23062_startLongTrade': 'int' object cannot be "
                                               "converted to 'bool'$"),
        ("next", {"_23061_open": None}, "^argument '_23061_open': must be real number, not NoneType$"),
        ("next", {"_23067_maxBarsBackIndex": 1.5}, "^argument '_23067_maxBarsBackIndex': 'float' object cannot be "
                                                   "interpreted as an integer$"),
    ],
)
def test_argument_errors_leave_the_state_unchanged(method, kwargs, message):
    obj = stats(3)
    obj.next(**at(100.0, startLong=True))
    with pytest.raises(TypeError, match=message):
        getattr(obj, method)(**kwargs)
    # the failed call entered no bar: the long entry still stands and the exit wins
    assert totals(obj.next(**at(110.0, endLong=True))) == (1.0, 0.0, 0.0, 1.0)
