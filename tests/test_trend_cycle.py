"""The trend-cycle oscillator against a direct computation, and its edge cases."""
import math

import pytest

import _lib
import zelto_core as zc
from ta_model import Recursive, ctx_of, div, extreme, isnan, nz, ordered_sum, walk, with_na
from test_scripts import nan_safe

nan = math.nan
cls = _lib.Incr_fn_main_b6bc0f


def correlation(ys, xs, n):
    if n <= 0 or len(ys) < n:
        return nan
    ys, xs = ys[::-1][:n], xs[::-1][:n]
    sy, sx = ordered_sum(ys), ordered_sum(xs)
    syy, sxx = ordered_sum(y * y for y in ys), ordered_sum(x * x for x in xs)
    sxy = ordered_sum(x * y for x, y in zip(xs, ys))
    product = (n * sxx - sx * sx) * (n * syy - sy * sy)
    return div(n * sxy - sx * sy, math.sqrt(product) if not product < 0 else nan)


def stochastic(xs, t, length, previous):
    """The previous value stands in while the range is empty or na, but not for a negative
    length, which has no range at all."""
    lo, hi = extreme(xs[:t + 1], length, min), extreme(xs[:t + 1], length, max)
    if hi - lo > 0:
        return 100.0 * ((xs[t] - lo) / (hi - lo))
    return nan if length < 0 else nz(previous)


def smooth(previous, x, f):
    return x if isnan(previous) else previous + f * (x - previous)


def trend_cycle(bars, n=55, length=12, f=0.45, fast=26, slow=50, first_index=0):
    closes = [b.close for b in bars]
    a, b = (nan if length < 0 else 2.0 / (length + 1.0) for length in (fast, slow))
    positions, v, k, d, k2, e = [], [], [], [], [], []
    for t, close in enumerate(closes):
        positions.append(float(first_index + t))
        r = correlation(closes[:t + 1], positions, n)
        w = ((r * r) * 0.5) + 0.5
        damping = w * ((1 - a) * (1 - b)) + (1 - w) * div(1 - a, 1 - b)
        v1, v2 = (v[-1] if t else nan), (v[-2] if t > 1 else nan)
        close1 = closes[t - 1] if t else nan
        v.append(((a - b) * (close - close1) + ((-a - b) + 2.0) * nz(v1)) - damping * nz(v2))
        k.append(stochastic(v, t, length, k[-1] if t else nan))
        d.append(smooth(d[-1] if t else nan, k[t], f))
        k2.append(stochastic(d, t, length, k2[-1] if t else nan))
        e.append(smooth(e[-1] if t else nan, k2[t], f))
    ranges = [bar.high - bar.low for bar in bars]
    range_average, signal_average = Recursive(), Recursive()
    ratio = [100.0 * div(x, range_average(ranges[:t + 1], slow)) for t, x in enumerate(v)]
    signal = [signal_average(ratio[:t + 1], 9) for t in range(len(ratio))]
    return {"stc": [x - 50.0 for x in e], "macd": [0.5 * (m - s) for m, s in zip(ratio, signal)]}, v


def run(bars, *inputs, ctx=None):
    return cls(ctx_of(bars) if ctx is None else ctx, *inputs).collect()["locals"]


@pytest.mark.parametrize("inputs", [(), (20, 5, 0.3, 12, 26), (10, 0, 0.5, 5, 30), (8, 2, 0.5, 30, 5)])
@pytest.mark.parametrize("na_positions", [[], [70, 71, 150, 210, 211, 212, 213]])
def test_against_a_direct_computation(inputs, na_positions):
    bars = with_na(walk(300, seed=31), na_positions)
    got = run(bars, *inputs)
    assert list(got) == ["stc", "macd"]
    want, _ = trend_cycle(bars, *inputs)
    assert nan_safe(got) == nan_safe(want)
    assert len(set(got["stc"])) > 50 and sum(not isnan(x) for x in got["macd"]) > 100


def test_bar_index_is_the_absolute_one():
    bars = walk(200, seed=4)
    ctx = ctx_of(bars)
    for _ in range(40):
        ctx.next()  # on bar 39
    want, _ = trend_cycle(bars[40:], first_index=40)
    assert nan_safe(run(bars, ctx=ctx)) == nan_safe(want)


def test_first_values_under_the_defaults():
    bars = walk(70, seed=8)
    got = run(bars)
    assert len(got["stc"]) == len(got["macd"]) == 70
    assert got["stc"][:55] == [-50.0] * 55
    assert all(isnan(x) for x in got["macd"][:62]) and not isnan(got["macd"][62])
    _, v = trend_cycle(bars)
    assert all(isnan(x) for x in v[:54]) and not isnan(v[54])
    assert got["stc"][55] == (-5.0 if v[55] > v[54] else -50.0)


def test_a_na_close_blanks_the_line_for_one_window():
    bars = walk(200, seed=9)
    bars[80] = zc.OhlcvBar(open=1.0, high=2.0, low=0.5, close=nan, volume=1.0)
    got = run(bars)
    want, v = trend_cycle(bars)
    assert [i for i, x in enumerate(v) if isnan(x)] == list(range(54)) + list(range(80, 135))
    assert all(isnan(x) for x in got["macd"][80:135]) and not isnan(got["macd"][135])
    assert nan_safe(got) == nan_safe(want)


def test_lengths_far_outside_the_data():
    bars = walk(80)
    default = run(bars)
    huge = run(bars, 55, 2**62)  # the extremes never warm up: K and K2 stay 0
    assert huge["stc"] == [-50.0] * 80 and nan_safe(huge["macd"]) == nan_safe(default["macd"])
    # Lengths at the integer limits give numbers or na, never a failure.
    for inputs in [(55, 12, nan, 2**63 - 1, 2**63 - 1), (55, 12, 0.45, 2**63 - 1, 2**62)]:
        got = run(bars, *inputs)
        assert len(got["stc"]) == len(got["macd"]) == 80


@pytest.mark.parametrize("inputs", [(55, -1), (55, -(2**63)), (55, 12, 0.45, -1), (55, 12, 0.45, 26, -1),
                                    (55, 12, 0.45, -(2**63), -(2**63))])
def test_negative_lengths_give_na(inputs):
    """A negative stochastic length leaves both passes, and so the cycle, na; a negative
    fast or slow length has no factor, so the line is na: the cycle then reads -50 as while
    the line warms up, and the MACD is na."""
    bars = walk(120, seed=6)
    got, default = run(bars, *inputs), run(bars)
    assert nan_safe(got) == nan_safe(trend_cycle(bars, *inputs)[0])
    if inputs[1] < 0:
        assert all(isnan(x) for x in got["stc"]) and nan_safe(got["macd"]) == nan_safe(default["macd"])
    else:
        assert got["stc"] == [-50.0] * 120 and all(isnan(x) for x in got["macd"])


@pytest.mark.parametrize(
    "bars, inputs",
    [
        ([zc.OhlcvBar(open=100.0, high=101.0, low=99.0, close=100.0, volume=1.0)] * 120, ()),  # r = 0 / 0
        (walk(120), (1,)),      # N = 1: r = 0 / 0
        (walk(120), (0,)),      # N <= 0: na sums
        (walk(120), (-5,)),
        (walk(120), (2**62,)),  # a window longer than any run: na at once, not walked
    ],
)
def test_no_correlation_leaves_the_line_na(bars, inputs):
    got = run(bars, *inputs)
    assert got["stc"] == [-50.0] * 120 and all(isnan(x) for x in got["macd"])


def test_degenerate_stochastic_and_smoothing():
    bars = walk(150, seed=2)
    default = run(bars)
    assert run(bars, None, 1)["stc"] == [-50.0] * 150  # one-value windows
    assert nan_safe(run(bars, None, 1)["macd"]) == nan_safe(default["macd"])
    assert run(bars, None, None, 0.0)["stc"] == [-50.0] * 150  # D and E stay at 0
    same = run(bars, None, None, None, 30, 30)  # a = b: the line is 0
    assert same["stc"] == [-50.0] * 150
    assert all(isnan(x) for x in same["macd"][:62]) and same["macd"][62:] == [0.0] * 88


def test_none_and_keywords_take_the_defaults():
    bars = walk(90)
    want = nan_safe(run(bars, 55, 12, 0.45, 26, 50))
    assert nan_safe(run(bars)) == nan_safe(run(bars, None, None, None, None, None)) == want
    got = cls(ctx_of(bars), _23700_input_tK7guk=50, _23692_input_W08TIo=55).collect()["locals"]
    assert nan_safe(got) == want
