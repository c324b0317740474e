"""The ATR trend script against a direct computation, and its edge cases."""
import math

import pytest

import _lib
import zelto_core as zc
from ta_model import atr, ctx_of, isnan, nan_safe, nz, walk, with_na

nan = math.nan
cls = _lib.Incr_fn_main_380c5a


def atr_trend(bars, a=3e-5, f=4.0, first_index=0):
    """The level and the trend per bar for a run whose first bar has index `first_index`."""
    highs, lows, closes = [b.high for b in bars], [b.low for b in bars], [b.close for b in bars]
    atrs = atr(highs, lows, closes, 14)
    level, trend, since = 0.0, 0, None
    lowers, uppers, tested, trends, levels = [], [], [], [], []
    for t, close in enumerate(closes):
        src = (highs[t] + lows[t]) * 0.5
        upper, lower = src + f * atrs[t], src - f * atrs[t]
        close1 = closes[t - 1] if t else nan
        pl, pu = (nz(lowers[-1]), nz(uppers[-1])) if t else (0.0, 0.0)
        if not (pl < lower or close1 < pl):
            lower = pl
        if not (upper < pu or close1 > pu):
            upper = pu
        lowers.append(lower)
        uppers.append(upper)
        if first_index + t == 100:
            up = t > 0 and not isnan(atrs[t - 1]) and not close < lower
            level, trend = (lower, 1) if up else (upper, -1)
        level1 = tested[-1] if t else nan
        tested.append(level)
        if close > level and close1 <= level1:
            level, trend = lower, 1
        elif close < level and close1 >= level1:
            level, trend = upper, -1
        if t and trend != trends[-1]:
            since = 0
        elif since is not None:
            since += 1
        trends.append(trend)
        level = level * (nan if since is None else min(1 + trend * (1 - math.exp(-a * since)), 900))
        levels.append(level)
    return {"_initial": levels, "trend": trends}


def run(bars, *inputs, ctx=None):
    return cls(ctx_of(bars) if ctx is None else ctx, *inputs).collect()["locals"]


@pytest.mark.parametrize("a, f", [(3e-5, 4.0), (0.0, 1.0), (0.01, 0.5), (-0.02, 1.0)])
@pytest.mark.parametrize("na_positions", [[], [30, 120, 121, 180, 181, 182, 183, 260]])
def test_against_a_direct_computation(a, f, na_positions):
    bars = with_na(walk(300, seed=21), na_positions)
    got = run(bars, a, f)
    assert list(got) == ["_initial", "trend"]
    assert nan_safe(got) == nan_safe(atr_trend(bars, a, f))
    assert len({(t, u) for t, u in zip(got["trend"], got["trend"][1:]) if t != u}) >= 2


def test_short_runs_and_runs_that_miss_bar_100():
    assert nan_safe(run(walk(101)[:100])) == {"_initial": ["nan"] * 100, "trend": [0] * 100}
    bars = walk(160)
    ctx = ctx_of(bars)
    for _ in range(102):
        ctx.next()  # on bar 101: the run starts after bar 100
    assert nan_safe(run(bars, ctx=ctx)) == {"_initial": ["nan"] * 58, "trend": [0] * 58}


def test_a_run_from_bar_90_has_no_atr_history_on_bar_100():
    bars = walk(160)
    ctx = ctx_of(bars)
    for _ in range(90):
        ctx.next()  # on bar 89
    got = run(bars, ctx=ctx)
    assert got["trend"] == [0] * 10 + [-1] * 60
    assert all(isnan(v) for v in got["_initial"])
    assert nan_safe(got) == nan_safe(atr_trend(bars[90:], first_index=90))


def steady_bars(last_close):
    """100 bars at 100 with a range of 2 (ATR 2, bands 92 and 108), then one more bar."""
    bars = [zc.OhlcvBar(open=100.0, high=101.0, low=99.0, close=100.0, volume=1.0)] * 100
    return bars + [zc.OhlcvBar(open=100.0, high=101.0, low=min(99.0, last_close), close=last_close, volume=1.0)]


def test_direction_on_bar_100():
    got = run(steady_bars(100.0))
    assert got["trend"][100] == 1 and got["_initial"][100] == pytest.approx(92.0, rel=1e-12)
    got = run(steady_bars(80.0))
    # True range 21: ATR 2 × 13/14 + 21/14; the lower band holds at 92, above the close.
    atr_100 = 2.0 * (1 - 1 / 14) + 21.0 * (1 / 14)
    assert got["trend"][100] == -1 and got["_initial"][100] == pytest.approx(90.5 + 4.0 * atr_100, rel=1e-12)


def test_the_level_drifts_from_a_change_on():
    a = 0.001
    bars = walk(300, seed=21)
    got = run(bars, a, 1.0)
    trend, level = got["trend"], got["_initial"]
    changes = [t for t in range(101, 299) if trend[t] != trend[t - 1] and trend[t + 1] == trend[t]]
    assert changes
    # Unless the close crosses the level again, the bar after a change scales it by 1 ± (1 - e^-a).
    assert any(level[t + 1] == level[t] * (1 + trend[t] * (1 - math.exp(-a))) for t in changes)


def test_the_third_input_changes_nothing():
    bars = walk(200)
    assert nan_safe(run(bars, None, None, -5.0)) == nan_safe(run(bars)) == nan_safe(run(bars, 3e-5, 4, 1))
