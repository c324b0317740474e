"""The kernel-regression envelope against a direct computation, its warm-up, gaps and
degenerate inputs, and its constructor."""
import gc
import math
import sys

import pytest

import _lib
import zelto_core as zc
from conftest import Flt, Idx
from ta_model import Recursive, ctx_of, isnan, na_max, nan_safe, nz, walk, with_na
from test_kernels import estimates, rq_weight

nan = math.nan
cls = _lib.Incr_fn_main_c18f98
NAMES = ["yhat_close", "yhat_high", "yhat_low", "yhat", "ktr", "upper_near", "upper_far", "upper_avg", "lower_near",
         "lower_far", "lower_avg"]
DEFAULTS = (8, 8.0, 25, 60, 1.5, 8.0)


def true_ranges(yh, yl, yc):
    """The true range of the estimates: the range of the high and low estimates on the first
    bar and after a na high estimate."""
    out = []
    for t, (h, lo) in enumerate(zip(yh, yl)):
        if t == 0 or isnan(yh[t - 1]):
            out.append(h - lo)
        else:
            out.append(na_max(na_max(h - lo, abs(h - yc[t - 1])), abs(lo - yc[t - 1])))
    return out


def envelope(bars, lookback=8, relative_weight=8.0, start=25, length=60, near=1.5, far=8.0):
    weight = rq_weight(lookback, relative_weight)
    yc, yh, yl = (estimates([getattr(b, name) for b in bars], start, weight) for name in ("close", "high", "low"))
    ranges, average, ktr = true_ranges(yh, yl, yc), Recursive(wilder=True), []
    for t in range(len(bars)):
        ktr.append(average(ranges[:t + 1], length))
    rows = []
    for y, k in zip(yc, ktr):
        upper_far, upper_near, lower_near, lower_far = y + far * k, y + near * k, y - near * k, y - far * k
        rows.append([upper_near, upper_far, (upper_far + upper_near) * 0.5,
                     lower_near, lower_far, (lower_far + lower_near) * 0.5])
    bands = {name: [row[i] for row in rows] for i, name in enumerate(NAMES[5:])}
    return {"yhat_close": yc, "yhat_high": yh, "yhat_low": yl, "yhat": yc, "ktr": ktr, **bands}, ranges


def run(bars, *inputs, **named):
    return cls(ctx_of(bars), *inputs, **named).collect()["locals"]


def defined_from(values):
    return next((i for i, v in enumerate(values) if not isnan(v)), None)


@pytest.mark.parametrize("inputs", [
    (),
    (3, 1.0, 5, 10, 2.0, 3.0),
    (5, 0.5, 0, 1, 1.0, 2.0),
    (4, 2.0, -1, 7, 0.5, 4.0),
    (-6, 1.9, 12, 0, 1.5, 8.0),
    (8, 8.0, 3, -4, 1.5, 8.0),
    (2, -1.5, 6, 3, nan, 8.0),
])
@pytest.mark.parametrize("na_positions", [[], [90, 91, 150, 151, 152, 153, 231, 232]])
def test_against_a_direct_computation(inputs, na_positions):
    bars = with_na(walk(300, seed=17), na_positions)
    got = run(bars, *inputs)
    assert list(got) == NAMES
    want, _ = envelope(bars, *inputs)
    assert nan_safe(got) == nan_safe(want)
    assert sum(not isnan(v) for v in got["yhat_low"]) > 100


def test_warm_up_under_the_defaults():
    got = run(walk(120, seed=2))
    for name in NAMES:
        assert defined_from(got[name]) == (26 if name.startswith("yhat") else 85), name
        assert not any(isnan(v) for v in got[name][85:]), name
    assert nan_safe(got["yhat"]) == nan_safe(got["yhat_close"])


def test_the_first_true_range_is_the_range_of_the_estimates():
    bars = walk(60, seed=3)
    got = run(bars, 8, 8.0, 10, 1)  # length 1: ktr is the true range itself
    _, ranges = envelope(bars, 8, 8.0, 10, 1)
    assert all(isnan(v) for v in got["ktr"][:11])
    assert got["ktr"][11] == got["yhat_high"][11] - got["yhat_low"][11]
    assert got["ktr"][11:] == ranges[11:]
    # From then on the previous close estimate counts too: with start bar -1 the estimates
    # are the prices, and a gap up or down is the true range.
    prices = [(11.0, 9.0, 10.0), (21.0, 19.0, 20.0), (22.0, 21.5, 22.0), (15.0, 14.0, 14.5), (16.0, 15.0, 15.5)]
    gapping = [zc.OhlcvBar(open=c, high=h, low=lo, close=c) for h, lo, c in prices]
    assert run(gapping, 8, 8.0, -1, 1)["ktr"] == [2.0, 11.0, 2.0, 8.0, 1.5]
    # After a na high estimate only the range counts, though the close estimate is there.
    gapping[3] = zc.OhlcvBar(open=14.5, high=nan, low=14.0, close=14.5)
    assert nan_safe(run(gapping, 8, 8.0, -1, 1)["ktr"]) == [2.0, 11.0, 2.0, "nan", 1.0]
    with_two = run(bars, 8, 8.0, 10, 2)
    assert isnan(with_two["ktr"][11]) and not isnan(with_two["ktr"][12])


# A length that never seeds, and a negative one, which has no average at all.
@pytest.mark.parametrize("length", [0, 2**63 - 1, -1, -60, -(2**63)])
def test_lengths_without_an_average_leave_ktr_and_the_bands_na(length):
    bars = walk(150, seed=4)
    got, default = run(bars, 8, 8.0, 25, length), run(bars)
    assert nan_safe(got) == nan_safe(envelope(bars, 8, 8.0, 25, length)[0])
    for name in NAMES:
        if name.startswith("yhat"):
            assert nan_safe(got[name]) == nan_safe(default[name])
        else:
            assert all(isnan(v) for v in got[name]), name


@pytest.mark.parametrize("near, far, na_names", [
    (nan, 8.0, {"upper_near", "lower_near", "upper_avg", "lower_avg"}),
    (1.5, nan, {"upper_far", "lower_far", "upper_avg", "lower_avg"}),
])
def test_na_factors_spoil_only_their_bands(near, far, na_names):
    got = run(walk(120, seed=6), 8, 8.0, 25, 60, near, far)
    for name in NAMES[5:]:
        assert all(isnan(v) for v in got[name]) == (name in na_names), name
        assert (defined_from(got[name]) == 85) == (name not in na_names), name


def test_a_gap_of_na_prices_after_the_warm_up():
    gap, start, length = 120, 25, 60
    bars = walk(220, seed=7, na_bars={gap})
    got = run(bars)
    want, ranges = envelope(bars)
    assert nan_safe(got) == nan_safe(want)
    span = range(gap, gap + start + 2)  # every kernel window that holds the na bar
    for name in NAMES:
        assert not isnan(got[name][gap - 1]) and not isnan(got[name][span[-1] + 1]), name
        if name != "ktr":
            assert all(isnan(got[name][t]) for t in span), name
    # In the gap ktr alternates: a recursive step on a na true range gives na, and the
    # restart after it is the mean of the last `length` true ranges, the na ones counted
    # as 0 (the seed's window sum moves on every bar).
    for k, t in enumerate(span):
        if k % 2 == 0:
            assert isnan(got["ktr"][t])
        else:
            assert got["ktr"][t] == pytest.approx(sum(nz(r) for r in ranges[t - length + 1:t + 1]) / length, rel=1e-12)
    # After the gap the true range is the range of the estimates again, and an na ktr on
    # the last bar of the gap makes the first bar after it a restart.
    after = span[-1] + 1
    assert ranges[after] == got["yhat_high"][after] - got["yhat_low"][after]
    assert got["ktr"][after] == pytest.approx(sum(nz(r) for r in ranges[after - length + 1:after + 1]) / length,
                                              rel=1e-12)


def test_a_gap_in_the_high_alone_keeps_the_close_estimate():
    bars = walk(200, seed=8)
    bars[110] = zc.OhlcvBar(open=bars[110].open, high=nan, low=bars[110].low, close=bars[110].close)
    got = run(bars, 8, 8.0, 5, 20)
    assert nan_safe(got) == nan_safe(envelope(bars, 8, 8.0, 5, 20)[0])
    span = range(110, 117)
    assert not any(isnan(got["yhat_close"][t]) or isnan(got["yhat_low"][t]) for t in span)
    for k, t in enumerate(span):
        assert isnan(got["yhat_high"][t])
        assert isnan(got["ktr"][t]) == (k % 2 == 0)
        for name in NAMES[5:]:
            assert isnan(got[name][t]) == (k % 2 == 0), (name, t)
        if k % 2:
            assert got["upper_near"][t] == got["yhat_close"][t] + 1.5 * got["ktr"][t]


def test_start_bar_minus_one_gives_the_prices_themselves():
    bars = walk(40, seed=9)
    got = run(bars, 8, 8.0, -1, 3)
    assert got["yhat_close"] == [b.close for b in bars]
    assert got["yhat_high"] == [b.high for b in bars] and got["yhat_low"] == [b.low for b in bars]
    assert defined_from(got["ktr"]) == 2 and defined_from(got["lower_far"]) == 2


@pytest.mark.parametrize("inputs", [
    (8, 8.0, -2), (8, 8.0, -3), (8, 8.0, -(2**63)), (8, 8.0, 2**63 - 1), (0, 8.0, 25), (8, 0.0, 25), (0, 8.0, -1),
    (8, 0.0, -1), (8, nan, 25),
])
def test_inputs_without_an_estimate_leave_everything_na(inputs):
    got = run(walk(80, seed=10), *inputs, 1)
    for name in NAMES:
        assert all(isnan(v) for v in got[name]), name


@pytest.mark.parametrize("size", [0, 1, 26])
def test_short_data_under_the_defaults(size):
    got = run(walk(size, seed=11))
    assert list(got) == NAMES
    for name in NAMES:
        assert len(got[name]) == size and all(isnan(v) for v in got[name]), name


def test_constant_prices():
    got = run([zc.OhlcvBar(open=4.0, high=4.0, low=4.0, close=4.0)] * 100)
    for name in NAMES:
        assert all(isnan(v) for v in got[name][:26 if name.startswith("yhat") else 85]), name
        assert got[name][85:] == ([0.0] if name == "ktr" else [4.0]) * 15, name
    assert got["yhat_close"][26:] == [4.0] * 74 and all(isnan(v) for v in got["ktr"][:85])


def test_next_twice_enters_the_bar_twice():
    bars = walk(40, seed=12)
    obj = cls(ctx_of(bars), 3, 2.0, 2, 3)
    obj.next()
    twice = run([bars[0]] + bars, 3, 2.0, 2, 3)
    assert nan_safe(obj.collect()["locals"]) == nan_safe({k: v[1:] for k, v in twice.items()})


# --- Inputs ------------------------------------------------------------------------------

NAMED = dict(zip(["_24408_input_v47SRz", "_24410_input_0TqCSe", "_24412_input_lZaXws", "_24417_input_hVgXes",
                  "_24420_input_QZP9ht", "_24422_input_2kkABZ"], DEFAULTS))


def test_inputs_by_position_keyword_default_and_conversion():
    bars = walk(120, seed=13)
    want = nan_safe(run(bars))
    assert nan_safe(run(bars, *DEFAULTS)) == want
    assert nan_safe(run(bars, **NAMED)) == want
    assert nan_safe(run(bars, *[None] * 6)) == want
    assert nan_safe(run(bars, 8, 8, 25, 60, 1.5, 8)) == want  # ints taken as floats
    # ints by __index__ and True, floats by __float__
    assert nan_safe(run(bars, Idx(), Flt(), True)) == nan_safe(run(bars, 3, 2.5, 1))


@pytest.mark.parametrize("position, value", [(0, 4), (1, 2.0), (2, 10), (3, 20), (4, 2.0), (5, 3.0)])
def test_every_input_has_an_effect(position, value):
    bars = walk(150, seed=14)
    inputs = list(DEFAULTS)
    inputs[position] = value
    assert nan_safe(run(bars, *inputs)) != nan_safe(run(bars))
    assert nan_safe(run(bars, *inputs)) == nan_safe(envelope(bars, *inputs)[0])


def tracked_objects():
    """The number of objects the collector tracks, once collecting changes it no more: a
    collection stops tracking the tuples that hold only untracked values, and a tuple
    inside another one frees its holder only for a later collection."""
    count = None
    while True:
        gc.collect()
        count, last = len(gc.get_objects()), count
        if count == last:
            return count


@pytest.mark.parametrize("inputs, error", [
    ((8.0,), TypeError),
    ((None, "8"), TypeError),
    ((None, 8.0, 25, 2**63), OverflowError),
    ((None, 8.0, 25, 60, 1.5, (8.0,)), TypeError),
    ((None, 8.0, 25, 60, 1.5, 8.0, 0), TypeError),
])
def test_a_failed_constructor_leaves_nothing_behind(inputs, error):
    # Inputs before the failing one convert (the first by __index__) and are let go.
    ctx, first = ctx_of(walk(30, seed=15)), Idx()
    inputs = tuple(first if v is None else v for v in inputs)
    before = sys.getrefcount(ctx), sys.getrefcount(first), tracked_objects()
    for _ in range(3):
        with pytest.raises(error):
            cls(ctx, *inputs)
    assert (sys.getrefcount(ctx), sys.getrefcount(first), tracked_objects()) == before
    assert not ctx.is_initialized
    assert len(cls(ctx).collect()["locals"]["ktr"]) == 30  # the cursor still starts at bar 0
