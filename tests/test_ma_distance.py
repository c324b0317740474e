"""The moving-average distance oscillator Incr_fn_main_be8a4a against a direct computation,
its first-value bars, its kinds and lengths, and its input errors."""

import pytest

import _lib
import zelto_core as zc
from conftest import InternalError
from ta_model import Recursive, Sma, ctx_of, div, extreme, first_value, isnan, nan, prices_ctx, same, walk, wma

Script = _lib.Incr_fn_main_be8a4a
NAMES = ["v1", "v2", "dist", "ndist", "h", "l", "midp"]
INPUTS = ["_23800_input_AvlkSq", "_23802_input_1ykuUq", "_23804_input_XmZWXS", "_23806_input_cKiuCf",
          "_23808_input_QNlmTl", "_23810_input_7PRTRP", "_23812_input_oBfsXX"]


class MovingAverage:
    def __init__(self, kind, n):
        self.n, self.xs = n, []
        self.kind = kind if kind in ("SMA", "EMA", "RMA", "WMA") and n >= 0 else None
        self.state = {"SMA": Sma, "EMA": Recursive, "RMA": lambda: Recursive(wilder=True)}.get(self.kind, lambda: None)()

    def __call__(self, x):
        if self.kind is None:
            return nan
        self.xs.append(x)
        return wma(self.xs, self.n) if self.kind == "WMA" else self.state(self.xs, self.n)


def ma_distance(source, bars, l1=7, l2=12, k1="EMA", k2="EMA"):
    averages = [MovingAverage(k1, l1) for _ in range(3)] + [MovingAverage(k2, l2)]
    dists, v1s, out = [], [], {name: [] for name in NAMES}
    for x, bar in zip(source, bars):
        v1 = averages[2](averages[1](averages[0](x)))
        v2 = averages[3](v1)
        dist = v2 - v1
        dists.append(dist)
        v1s.append(v1)
        lo, hi = extreme(dists, 70, min), extreme(dists, 70, max)
        for name, value in zip(NAMES, [v1, v2, dist, div(dist - lo, hi - lo), extreme(v1s, 7, max),
                                      extreme(v1s, 7, min), (bar.open + bar.close) * 0.5]):
            out[name].append(value)
    return out


def run(bars_or_ctx, *inputs, **named):
    ctx = bars_or_ctx if isinstance(bars_or_ctx, zc.Ctx) else ctx_of(bars_or_ctx)
    return Script(ctx, *inputs, **named).collect()["locals"]


def walk_bars(n, na_every=None):
    return walk(n, seed=5, na_bars=set(range(na_every - 1, n, na_every)) if na_every else ())


@pytest.mark.parametrize("na_every", [None, 37])
@pytest.mark.parametrize("l1, l2, k1, k2", [
    (7, 12, "EMA", "EMA"), (3, 5, "SMA", "WMA"), (4, 2, "RMA", "SMA"), (2, 3, "WMA", "RMA"), (1, 1, "EMA", "SMA"),
])
def test_against_a_direct_computation(na_every, l1, l2, k1, k2):
    bars = walk_bars(300, na_every=na_every)
    got = run(bars, l1, l2, None, k1, k2)
    assert list(got) == NAMES
    want = ma_distance([b.close for b in bars], bars, l1, l2, k1, k2)
    for name in NAMES:
        same(got[name], want[name])
    if na_every is None:  # the scaled distance reaches both ends of its range
        assert 0.0 in got["ndist"] and 1.0 in got["ndist"]


@pytest.mark.parametrize("k1", ["EMA", "SMA"])
def test_a_list_source_is_read_by_bar_index_and_na_past_its_end(k1):
    bars = walk_bars(120)
    source = [b.close for b in bars[:90]]
    source[50] = nan
    got = run(bars, 3, 4, source, k1, "EMA")
    want = ma_distance(source + [nan] * 30, bars, 3, 4, k1, "EMA")
    for name in NAMES:
        same(got[name], want[name])
    # A mean counts an na input as 0 and goes on; a recursive average is na on that bar
    # and restarts from its mean on the next.
    assert any(isnan(v) for v in got["v1"][90:]) == (k1 == "EMA")
    for i in range(120):
        assert not isnan(got["v1"][i]) or (isnan(got["h"][i]) and isnan(got["l"][i]))
        assert not isnan(got["dist"][i]) or isnan(got["ndist"][i])


def test_first_values_under_the_defaults():
    got = run(walk_bars(100))
    firsts = {name: first_value(got[name]) for name in NAMES}
    assert firsts == {"v1": 18, "v2": 29, "dist": 29, "ndist": 69, "h": 18, "l": 18, "midp": 0}
    assert not any(isnan(v) for name in NAMES for v in got[name][69:])


def test_sma_of_a_rising_source():
    got = run(prices_ctx([float(i + 1) for i in range(10)]), 3, None, None, "SMA")
    # a1 = 2 on bar 2, a2 = 3 on bar 4, v1 = 4 on bar 6, and one more on each bar after
    assert first_value(got["v1"]) == 6 and got["v1"][6:] == [4.0, 5.0, 6.0, 7.0]


def test_a_constant_source_makes_the_scaled_distance_na():
    got = run(prices_ctx([5.0] * 100))
    assert set(got["dist"][29:]) == {0.0} and all(isnan(v) for v in got["ndist"])
    assert got["v1"][18:] == [5.0] * 82 and got["midp"] == [5.0] * 100


@pytest.mark.parametrize("kind", ["ema", "HMA", "", "EMA "])
def test_an_unknown_kind_gives_na(kind):
    bars = walk_bars(100)
    fast = run(bars, None, None, None, kind)
    assert all(isnan(v) for name in NAMES[:6] for v in fast[name])
    slow = run(bars, None, None, None, None, kind)
    default = run(bars)
    assert all(isnan(v) for name in ("v2", "dist", "ndist") for v in slow[name])
    for name in ("v1", "h", "l", "midp"):
        same(slow[name], default[name])
    assert fast["midp"] == default["midp"]


@pytest.mark.parametrize("kind", ["SMA", "EMA", "RMA", "WMA"])
@pytest.mark.parametrize("length", [0, -1, -7, -2**63, 2**62])
def test_lengths_without_an_average_give_na(kind, length):
    # 0 and a negative length by the averages' own rules; a length beyond the bars never
    # fills.
    bars = walk_bars(80)
    fast = run(bars, length, None, None, kind)
    assert all(isnan(v) for name in NAMES[:6] for v in fast[name])
    slow = run(bars, None, length, None, None, kind)
    assert all(isnan(v) for v in slow["v2"]) and not all(isnan(v) for v in slow["v1"])


def test_colours_change_nothing():
    bars = walk_bars(90)
    got = run(bars, None, None, None, None, None, (1, 2, 3, 0), (4, 5, 6, 1))
    want = run(bars)
    for name in NAMES:
        same(got[name], want[name])


def test_inputs_by_keyword_and_none_take_their_places():
    bars = walk_bars(90)
    want = run(bars, 4, 6, "hl2", "SMA", "RMA")
    got = run(bars, **dict(zip(INPUTS, [4, 6, "hl2", "SMA", "RMA", None, None])))
    for name in NAMES:
        same(got[name], want[name])
    for name in NAMES:
        same(run(bars, *[None] * 7)[name], run(bars)[name])


@pytest.mark.parametrize("position, value, error, message", [
    (0, 2.0, TypeError, "^argument '_23800_input_AvlkSq': 'float' object cannot be interpreted as an integer$"),
    (1, 2**63, OverflowError, "^int too big to convert$"),
    (2, "Close", InternalError, "^Unknown series selector: Close$"),
    (2, 5, TypeError, "^argument '_23804_input_XmZWXS': Expected a string or a list of numbers$"),
    (2, [1.0, "x"], TypeError, "^argument '_23804_input_XmZWXS': Expected a string or a list of numbers$"),
    (3, 5, TypeError, "^argument '_23806_input_cKiuCf': 'int' object cannot be converted to 'str'$"),
    (5, [255, 0, 0, 0], TypeError, "^argument '_23810_input_7PRTRP': 'list' object cannot be converted to 'tuple'$"),
    (6, (1, 2, 3), ValueError, "^expected tuple of length 4, but got tuple of length 3$"),
    (6, (1, 2, 3, "x"), TypeError, "^argument '_23812_input_oBfsXX': 'str' object cannot be interpreted as an integer$"),
    (6, (1, 2, 3, 2**64), OverflowError, "^int too big to convert$"),
])
def test_input_errors(position, value, error, message):
    inputs = [None] * 7
    inputs[position] = value
    ctx = ctx_of(walk_bars(3))
    with pytest.raises(error, match=message):
        Script(ctx, *inputs)
    assert not ctx.is_initialized  # nothing was built and the cursor never moved
