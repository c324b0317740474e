"""What the guide's section on an infinite price, and the catalogue's reading rule on the
recursive averages, state about one bad price among good ones: what each RSI gives after
it, how far a large finite tick throws the running sums, and the check that finds such a
tick."""
import ast
import math
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

import _lib
import stated_results
import zelto_core as zc
from guide_data import ROOT, fx, stock
from properties import same
from ta_model import is_missing
from test_guide_statements import hourly, v1

from pages import CATALOGUE, GUIDE, states

RSI_TREND, CUSTOM_RSI, NORMALISED_RSI = _lib.Incr_fn_main_bd878b, _lib.Incr_fn_main_28862f, _lib.Incr_fn_n_rsi_b5dcbe
DERIVATIVE, DISTANCE = _lib.Incr_fn_normalizeDeriv_22d897, _lib.Incr_fn_main_be8a4a
BAD = 500  # the bad bar of the guide's hourly bars


def with_price(whole, field, value, at=BAD):
    bars = whole.bars
    setattr(bars[at], field, value)
    return zc.Ohlcv.from_bars(bars)


@pytest.fixture(scope="module")
def hourly_bars():
    """The guide's hourly bars (the classifier's section), whole, and with a price of bar
    500 bad."""
    whole = hourly(3000)
    return SimpleNamespace(whole=whole, bad=lambda field, value: with_price(whole, field, value))


GUIDE_BLOCKS = stated_results.blocks_of((ROOT / "docs" / "guide.md").read_text())


def guide_blocks_up_to(text):
    """The namespace of the guide's snippets run in order up to the first that holds
    `text`."""
    space = {}
    for block in GUIDE_BLOCKS:
        exec(compile(block, "the guide", "exec"), space)
        if text in block:
            return space
    raise LookupError(text)


def nan_and(values, other):
    """NaN on the even places, `other` (a test) on the odd ones."""
    return all(is_missing(v) if i % 2 == 0 else other(v) for i, v in enumerate(values))


def test_the_rsi_with_its_average_and_its_supertrend(hourly_bars):
    states(GUIDE, "so is `rsiMovingAverage`. The supertrend stops: from bar 502 on, `trendDirection` is 1 and "
                  "`rsiSupertrend` a constant, 0.0 after `inf` and 16.54 (its level on bar 500) after `-inf`.")
    for bad, level in ((math.inf, 0.0), (-math.inf, 16.54)):
        out = RSI_TREND(zc.Ctx(hourly_bars.bad("close", bad))).collect()["locals"]
        assert math.isfinite(out["rsiMovingAverage"][BAD]) and all(map(is_missing, out["rsiMovingAverage"][BAD + 1:]))
        assert set(out["trendDirection"][502:]) == {1}
        [constant] = set(out["rsiSupertrend"][502:])
        assert round(constant, 2) == level
        if bad < 0:
            assert out["rsiSupertrend"][BAD] == constant


def test_the_custom_rsi_reads_the_middle_of_the_bar(hourly_bars):
    states(GUIDE, "The custom RSI (`Incr_fn_main_28862f`) reads (high + low) ÷ 2, not the close: an infinite close "
                  "alone leaves it as it was. With the high of bar 500 `inf`, `customRSI` is NaN and a number in "
                  "turn on bars 500 to 532, then +50.0 from bar 533 to the end: an RSI of 100, a value that looks "
                  "real. A low of `-inf` instead gives −50.0 from bar 534 on.")
    states(CATALOGUE, "(an RSI is then NaN, or stays at 0 or 100: see the guide)")
    run = lambda bars: CUSTOM_RSI(zc.Ctx(bars)).collect()["locals"]["customRSI"]  # noqa: E731
    clean = run(hourly_bars.whole)
    for bad in (math.inf, -math.inf):
        assert same(run(hourly_bars.bad("close", bad)), clean)
    for field, bad, end, stays in (("high", math.inf, 533, 50.0), ("low", -math.inf, 534, -50.0)):
        got = run(hourly_bars.bad(field, bad))
        assert same(got[:BAD], clean[:BAD])
        assert nan_and(got[BAD:end], math.isfinite) and set(got[end:]) == {stays}


@pytest.mark.parametrize("bad, on_it", [(math.inf, 1.0), (-math.inf, 0.0)])
def test_the_normalised_rsi_gives_nan_and_0_in_turn(hourly_bars, bad, on_it):
    states(GUIDE, "The normalised RSI (`Incr_fn_n_rsi_b5dcbe`, over the close at 14 and 1, as the classifier's first "
                  "feature) is 1.0 on the bar of an infinite close (0.0 on one of `-inf`), then NaN and 0.0 in turn "
                  "to the end, NaN on bars 501, 503 and so on")
    states(GUIDE, "Smoothed over 14 bars, the numbers between fall to 0.0 from bar 514 on.")
    bars = hourly_bars.bad("close", bad)
    got = NORMALISED_RSI(zc.Ctx(bars)).collect(bars.close, 14, 1)
    assert got[BAD] == on_it and nan_and(got[BAD + 1:], lambda v: v == 0.0)
    smoothed = NORMALISED_RSI(zc.Ctx(bars)).collect(bars.close, 14, 14)
    falling = smoothed[BAD:513:2]
    assert nan_and(smoothed[BAD + 1:], math.isfinite) and all(a > b > 0.0 for a, b in zip(falling, falling[1:]))
    assert set(smoothed[514::2]) == {0.0}


def test_the_error_of_a_large_tick_grows_with_it(hourly_bars):
    states(GUIDE, "The error grows with the tick, though not in step: a close of 1e17 leaves `v1` 6.59 too low from "
                  "bar 519 on, one of 1e50 leaves it 0.0 there, as if every other close were 0, and one of 1e200 "
                  "leaves it at 1.745e183 on the last bar, where the clean run has 3141.59.")
    clean = v1(hourly_bars.whole, "SMA")
    assert round(clean[-1], 2) == 3141.59
    assert {round(x, 2) for x in v1(hourly_bars.bad("close", 1e17), "SMA")[519:] - clean[519:]} == {-6.59}
    assert set(v1(hourly_bars.bad("close", 1e50), "SMA")[519:]) == {0.0}
    assert f"{v1(hourly_bars.bad('close', 1e200), 'SMA')[-1]:.3e}" == "1.745e+183"


def derivative(bars):
    return np.array(DERIVATIVE(zc.Ctx(bars)).collect(bars.close, 14))


def test_a_large_tick_leaves_the_normalised_derivative_infinite(hourly_bars):
    states(GUIDE, "On the hourly bars of the classifier's section with a close of 1e20 at bar 500, the derivative over "
                  "14 changes is `inf` or `-inf` on 467 of the 2,484 bars from bar 516 on, and up to 910 away from 0 "
                  "on the others, where the clean run stays within 3.31; every power of ten from 1e18 to 1e154 gives "
                  "the same 467. An infinite close changes bars 500 to 515 only.")
    whole = derivative(hourly_bars.whole)
    infinite = derivative(hourly_bars.bad("close", math.inf))
    apart = ~np.isclose(infinite, whole, rtol=1e-9, atol=0, equal_nan=True)
    assert [i for i in np.flatnonzero(apart) if i >= 100] == list(range(500, 516))  # past the warm-up
    clean = whole[516:]
    assert round(np.abs(clean).max(), 2) == 3.31
    got = derivative(hourly_bars.bad("close", 1e20))[516:]
    assert len(got) == 2484 and np.isinf(got).sum() == 467 and set(np.sign(got[np.isinf(got)])) == {-1.0, 1.0}
    assert int(np.abs(got[np.isfinite(got)]).max()) == 910
    for power in range(18, 155):
        assert np.isinf(derivative(hourly_bars.bad("close", float(f"1e{power}")))[516:]).sum() == 467, power
    # the square of 1e155 passes the largest float: an infinity again
    assert not np.isinf(derivative(hourly_bars.bad("close", 1e155))[516:]).any()


def test_a_large_tick_among_prices_near_100():
    states(GUIDE, "On the 200 hourly bars of [Bars in](#bars-in) (`bars`, closes near 100), a close of 1e9 at bar 100 "
                  "makes it `inf` or `-inf` on every one of the 84 bars from bar 116 on.")
    bars = guide_blocks_up_to("bars = zc.Ohlcv.from_pandas(df, hour)")["bars"]
    assert len(bars) == 200 and 90 < min(bars.close) and max(bars.close) < 110
    got = derivative(with_price(bars, "close", 1e9, at=100))
    assert len(got[116:]) == 84 and np.isinf(got[116:]).all()
    assert np.isfinite(derivative(bars)[116:]).all()


@pytest.fixture(scope="module")
def far_off():
    """The guide's check for a price far from its neighbours, as its snippet defines it."""
    [block] = [b for b in GUIDE_BLOCKS if "def far_off(" in b]
    [definition] = [node for node in ast.parse(block).body if isinstance(node, ast.FunctionDef)]
    space = {"np": np, "pd": pd}
    exec(compile(ast.Module([definition], []), "the guide", "exec"), space)
    return space["far_off"]


def test_a_check_finds_a_price_far_from_its_neighbours(hourly_bars, far_off):
    states(GUIDE, "`np.isfinite` lets a large finite tick through, which does worse to the running sums above than "
                  "an infinity does. Look also for a price far from its neighbours, such as a close more than a "
                  "fifth off the median of the five closes around it")
    states(GUIDE, "It catches a NaN price too (a comparison with NaN is false). Run it on the open, high and low as "
                  "well.")
    assert far_off(hourly_bars.whole.close) == far_off(hourly_bars.whole.high) == []
    for bad in (1e20, 1e9, math.inf, -math.inf, math.nan, 0.0):
        bars = hourly_bars.bad("close", bad)
        assert far_off(bars.close) == [BAD] and far_off(bars.high) == []
        assert far_off(hourly_bars.bad("high", bad).high) == [BAD]
    assert far_off(stock().low) == far_off(fx().open) == []


PROBE_INPUTS = [10.0, 11.0, 12.0, math.inf, 13.0, 14.0, 15.0, 16.0]


def test_the_recursive_averages_of_length_1_drop_an_infinity(hourly_bars, probe):
    states(CATALOGUE, "At length 1 they do not: α is 1, so the value after an infinite input is 0 × the infinity, "
                      "NaN, and the next is that input again, as after any NaN. An exponential or Wilder average of "
                      "length 1 over [10, 11, 12, inf, 13, 14, 15, 16] gives [10, 11, 12, inf, nan, 14, 15, 16], "
                      "and the ATR of length 1 does the same over its true ranges (an infinite close makes the next "
                      "bar's true range infinite, as its previous close). The RSI of length 1 over those values as "
                      "closes is NaN on the two bars after the infinity, whose changes into and out of it are both "
                      "infinite: [nan, 100, 100, 100, nan, nan, 100, 100].")
    states(GUIDE, "At length 1, α is 1: the value after the infinity is NaN (0 × inf) and the next is the input again "
                  "(the catalogue's reading rules give an example).")
    nan = math.nan
    for name in ("ema", "rma"):
        assert same(probe.ta(name, 1, PROBE_INPUTS), [10.0, 11.0, 12.0, math.inf, nan, 14.0, 15.0, 16.0])
        assert same(probe.ta(name, 2, PROBE_INPUTS)[3:], [math.inf] * 5)
    finite = [10.0, 11.0, 12.0, 12.5, 13.0, 14.0, 15.0, 16.0]  # bars 2 wide, bar 3's close infinite
    ranges = [x + 1.0 for x in finite], [x - 1.0 for x in finite], PROBE_INPUTS
    assert same(probe.ta("atr", 1, *ranges), [2.0, 2.0, 2.0, 2.0, math.inf, nan, 2.0, 2.0])
    assert same(probe.ta("rsi", 1, PROBE_INPUTS), [nan, 100.0, 100.0, 100.0, nan, nan, 100.0, 100.0])
    # through a script: the moving-average distance's three averages of length 1
    bars = hourly_bars.bad("close", math.inf)
    for kind in ("EMA", "RMA"):
        values = DISTANCE(zc.Ctx(bars), 1, 12, "close", kind, kind).collect()["locals"]["v1"]
        assert values[BAD] == math.inf and is_missing(values[BAD + 1])
        assert np.allclose(values[BAD + 2:], bars.close[BAD + 2:], rtol=1e-12, atol=0)
