"""The midline band script against a direct computation, and its edge cases."""
import math

import pytest

import _lib
import zelto_core as zc
from ta_model import atr, ctx_of, extreme, isnan, nan_safe, nz, walk, with_na

nan = math.nan
cls = _lib.Incr_fn_main_de9278
NAMES = ["fbasis", "rangge", "dev", "vol", "upper", "lower", "fu", "fl", "uu", "ul", "lu", "ll"]


def midline_band(bars, length=50, k=3.0):
    highs, lows, closes = [b.high for b in bars], [b.low for b in bars], [b.close for b in bars]
    vols = atr(highs, lows, closes, 14)
    rows, mids, bases = [], [], []
    fbasis = rangge = nan
    valid, total = 0, 0.0
    for t, close in enumerate(closes):
        mids.append((extreme(lows[:t + 1], length, min) + extreme(highs[:t + 1], length, max)) * 0.5)
        if t > 0 and mids[t] == mids[t - 1]:
            fbasis = mids[t]
        bases.append(fbasis)
        if not isnan(close):
            valid += 1
        total = (total + nz(close)) - nz(closes[t - length] if t >= length else nan)
        mean = nan if valid < length else total / length
        squares = 0.0
        for j in range(length):
            r = closes[t - j] - mean if t - j >= 0 else nan
            d = 0.0 if abs(r) <= 1e-10 else 15.0 if isnan(r) or abs(r) <= 1e-4 else r
            squares += d * d
        # Over one bar the sum of squares is divided by 0.
        spread = math.sqrt(squares / (length - 1)) if length > 1 else nan if squares == 0 else math.inf
        dev = spread * k
        vol = vols[t]
        if t > 0 and not isnan(fbasis) and not isnan(bases[t - 1]) and fbasis != bases[t - 1]:
            rangge = dev
        upper, lower = fbasis + rangge, fbasis - rangge
        rows.append([fbasis, rangge, dev, vol, upper, lower, fbasis + vol, fbasis - vol,
                     upper + vol, upper - vol, lower + vol, lower - vol])
    return {name: [row[i] for row in rows] for i, name in enumerate(NAMES)}


def run(bars, *inputs):
    return cls(ctx_of(bars), *inputs).collect()["locals"]


def column_bars(closes, highs=None, lows=None):
    highs = closes if highs is None else highs
    lows = closes if lows is None else lows
    return [zc.OhlcvBar(open=c, high=h, low=l, close=c, volume=1.0) for c, h, l in zip(closes, highs, lows)]


@pytest.mark.parametrize("length, k", [(50, 3.0), (10, 2.0), (3, 1.5)])
@pytest.mark.parametrize("na_positions", [[], [40, 41, 97, 150, 151, 152, 230]])
def test_against_a_direct_computation(length, k, na_positions):
    bars = with_na(walk(300, seed=11), na_positions)
    got = run(bars, length, k)
    assert list(got) == NAMES
    assert nan_safe(got) == nan_safe(midline_band(bars, length, k))
    # The run leaves the basis and the bands on some bars, and moves the basis.
    assert sum(not isnan(v) for v in got["upper"]) > 20


def scaled(bars, factor):
    return [zc.OhlcvBar(open=b.open * factor, high=b.high * factor, low=b.low * factor, close=b.close * factor,
                        volume=b.volume) for b in bars]


@pytest.mark.parametrize("k, seen", [(3.0, {"nan", math.inf}), (-2.0, {"nan", -math.inf}), (0.0, {"nan"})])
def test_one_bar_deviation_where_the_running_mean_drifts_from_the_close(k, seen):
    # Near 100,000 the one-bar mean, a running sum, drifts from the close by more than
    # 1e-10 on some bars: k × ∞ there, as on a NaN close, and 0 / 0 on the others.
    bars = with_na(scaled(walk(300, seed=11), 1000.0), [40, 150])
    got = run(bars, 1, k)
    assert nan_safe(got) == nan_safe(midline_band(bars, 1, k))
    assert set(nan_safe([v for v, b in zip(got["dev"], bars) if not isnan(b.close)])) == seen


@pytest.mark.parametrize(
    "closes, length, want",
    [
        ([1.0, 1.0], 2, 0.0),                                  # within 1e-10 of the mean: adds 0
        ([1.0, 1.0001], 2, math.sqrt(2 * 225.0)),              # 0.00005 from the mean: counts as 15
        ([1.0, 1.0004], 2, math.sqrt(2 * (1.0004 - 1.0002) ** 2)),  # 0.0002: counts as itself
        ([5.0, 6.0], 1, nan),                                  # L = 1: 0 / 0
        ([5.0, nan], 1, math.inf),                             # L = 1, na close: 225 / 0
        # na inside the window adds 225 (and counts as 0 in the mean, 4 / 3)
        ([2.0, nan, 2.0, 2.0], 3, math.sqrt((2 * (2.0 - 4.0 / 3) ** 2 + 225.0) / 2)),
    ],
)
def test_deviation_terms(closes, length, want):
    got = run(column_bars(closes, highs=[2.0] * len(closes), lows=[1.0] * len(closes)), length, 1.0)["dev"][-1]
    if not isnan(want) and not math.isinf(want) and want:
        assert got == pytest.approx(want, rel=1e-12)
    else:
        assert nan_safe(got) == nan_safe(want)


@pytest.mark.parametrize("length", [0, -1, -(2**63)])
def test_lengths_below_one_give_na_except_the_atr(length):
    bars = walk(40)
    got = run(bars, length)
    assert nan_safe(got["vol"]) == nan_safe(run(bars)["vol"])
    for name in NAMES:
        if name != "vol":
            assert all(isnan(v) for v in got[name]), name


def test_huge_length_warms_up_without_walking_the_window():
    got = run(walk(5), 2**62)
    assert got["dev"] == [15.0 * 3.0] * 5  # 225 × L / (L - 1) rounds to 225
    assert all(isnan(v) for v in got["fbasis"])


def test_constant_close_has_zero_deviation_after_the_warm_up():
    got = run(column_bars([7.0] * 12), 4, 2.0)
    assert got["dev"][:3] == [math.sqrt(225.0 * 4 / 3) * 2.0] * 3 and got["dev"][3:] == [0.0] * 9
    assert got["fbasis"][4:] == [7.0] * 8 and all(isnan(v) for v in got["rangge"])


def test_none_takes_the_defaults():
    bars = walk(80)
    assert nan_safe(run(bars, None, None)) == nan_safe(run(bars, 50, 3)) == nan_safe(run(bars))
