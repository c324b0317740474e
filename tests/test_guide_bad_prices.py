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
CLASSIFIER = _lib.Incr_fn_main_49a414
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


# What the RSI line's average gives from the bar after an infinite close on, by its kind:
# NaN to the end, numbers that fall to 0.0 for good, or NaN and a number in turn.
AVERAGE_AFTER = {"HMA": "NaN", "WMA": "NaN", "SMA": "falls to 0", "VWMA": "falls to 0", "EMA": "in turn",
                 "SMMA (RMA)": "in turn"}


@pytest.mark.parametrize("hull", [False, True], ids=["RSI", "Hull average of the RSI"])
@pytest.mark.parametrize("bad", [math.inf, -math.inf])
def test_the_rsi_with_its_average_and_its_supertrend(hourly_bars, bad, hull):
    states(GUIDE, "with its Hull switch on, `rsiValue` is NaN from the bar after it too. `rsiMovingAverage` takes "
                  "those NaNs as missing values (see [After a missing value](#after-a-missing-value)): at the "
                  "`\"HMA\"` default and at `\"WMA\"` it is NaN from the bar after the infinity to the end; "
                  "`\"SMA\"` and `\"VWMA\"` count each NaN as 0 and fall to 0.0 for good, from bar 514 (from 513 "
                  "after `-inf` with the switch off); `\"EMA\"` and `\"SMMA (RMA)\"` are NaN and a number in turn, "
                  "NaN on bars 501, 503 and so on, the numbers 0.0 from bar 514 on. The supertrend stops: from bar "
                  "502 on, `trendDirection` is 1 and `rsiSupertrend` a constant, 0.0 after `inf` and 16.54 (its "
                  "level on bar 500) after `-inf`.")
    bars = hourly_bars.bad("close", bad)
    for kind, after in AVERAGE_AFTER.items():
        out = RSI_TREND(zc.Ctx(bars), _23767_input_ULzF7T=hull, _23771_input_vfpay5=kind).collect()["locals"]
        line, average = out["rsiValue"], out["rsiMovingAverage"]
        assert math.isfinite(line[BAD]) and all(map(is_missing, line[BAD + 1:]))
        assert math.isfinite(average[BAD]), kind
        if after == "NaN":
            assert all(map(is_missing, average[BAD + 1:])), kind
        elif after == "falls to 0":
            zero = 513 if bad < 0 and not hull else 514
            assert all(a > b for a, b in zip(average[BAD:zero], average[BAD + 1:zero + 1])), kind
            assert set(average[zero:]) == {0.0}, kind
        else:
            assert nan_and(average[BAD + 1:], math.isfinite) and average[512] > 0.0, kind
            assert set(average[514::2]) == {0.0}, kind
        if not hull:  # the supertrend of the RSI at the defaults
            assert set(out["trendDirection"][502:]) == {1}
            [constant] = set(out["rsiSupertrend"][502:])
            assert round(constant, 2) == (0.0 if bad > 0 else 16.54)
            if bad < 0:
                assert out["rsiSupertrend"][BAD] == constant


def custom_rsi(bars):
    return CUSTOM_RSI(zc.Ctx(bars)).collect()["locals"]["customRSI"]


@pytest.mark.parametrize("field", ["high", "low"])
@pytest.mark.parametrize("bad, end, stays", [(math.inf, 533, 50.0), (-math.inf, 534, -50.0)])
def test_the_custom_rsi_reads_the_middle_of_the_bar(hourly_bars, field, bad, end, stays):
    states(GUIDE, "The custom RSI (`Incr_fn_main_28862f`) reads (high + low) ÷ 2, not the close: an infinite close "
                  "alone leaves it as it was. With the high or the low of bar 500 `inf`, `customRSI` is NaN and a "
                  "number in turn on bars 500 to 532, then +50.0 from bar 533 to the end: an RSI of 100, a value "
                  "that looks real. A high or low of `-inf` instead gives −50.0, an RSI of 0, from bar 534 on.")
    states(CATALOGUE, "(an RSI then shows NaN for good, NaN and 0 in turn, or 0 or 100 for good, by script: see the "
                      "guide)")
    clean = custom_rsi(hourly_bars.whole)
    assert same(custom_rsi(hourly_bars.bad("close", bad)), clean)
    got = custom_rsi(hourly_bars.bad(field, bad))
    assert same(got[:BAD], clean[:BAD])
    assert nan_and(got[BAD:end], math.isfinite) and set(got[end:]) == {stays}


@pytest.mark.parametrize("n1", [14, 9], ids=["first feature", "fifth feature"])
@pytest.mark.parametrize("bad, on_it", [(math.inf, 1.0), (-math.inf, 0.0)])
def test_the_normalised_rsi_gives_nan_and_0_in_turn(hourly_bars, bad, on_it, n1):
    states(GUIDE, "The normalised RSI (`Incr_fn_n_rsi_b5dcbe`, over the close at 14 and 1, as the classifier's first "
                  "feature, or at 9 and 1, as its fifth) is 1.0 on the bar of an infinite close (0.0 on one of "
                  "`-inf`), then NaN and 0.0 in turn to the end, NaN on bars 501, 503 and so on")
    bars = hourly_bars.bad("close", bad)
    got = NORMALISED_RSI(zc.Ctx(bars)).collect(bars.close, n1, 1)
    assert got[BAD] == on_it and nan_and(got[BAD + 1:], lambda v: v == 0.0)


@pytest.mark.parametrize("bad", [math.inf, -math.inf])
def test_the_smoothed_normalised_rsi_falls_to_0(hourly_bars, bad):
    states(GUIDE, "Smoothed over 14 bars, the numbers between fall to 0.0 from bar 514 on.")
    bars = hourly_bars.bad("close", bad)
    smoothed = NORMALISED_RSI(zc.Ctx(bars)).collect(bars.close, 14, 14)
    falling = smoothed[BAD:513:2]
    assert nan_and(smoothed[BAD + 1:], math.isfinite) and all(a > b > 0.0 for a, b in zip(falling, falling[1:]))
    assert set(smoothed[514::2]) == {0.0}


def classifier(bars):
    out = CLASSIFIER(zc.Ctx(bars)).collect()["locals"]
    return out, sum(out["startLongTrade"]) + sum(out["startShortTrade"])


@pytest.mark.parametrize("field", ["close", "high", "low"])
@pytest.mark.parametrize("bad", [math.inf, -math.inf])
def test_the_classifier_makes_no_entry_after_an_infinite_price(hourly_bars, field, bad):
    states(GUIDE, "The classifier (`Incr_fn_main_49a414`), which computes those two among its features, makes no "
                  "entry after an infinite close, high or low (`inf` or `-inf`) at bar 500, where the clean bars "
                  "give it 63: its `signal` is 0 from bar 500 to the end.")
    assert classifier(hourly_bars.whole)[1] == 63
    out, entries = classifier(hourly_bars.bad(field, bad))
    assert entries == 0 and set(out["signal"][BAD:]) == {0}


@pytest.mark.parametrize("bad", [math.inf, -math.inf])
def test_an_infinite_open_changes_no_rsi(hourly_bars, bad):
    states(GUIDE, "An infinite open changes none of them at their default sources.")
    bars = hourly_bars.bad("open", bad)
    for run in (lambda b: RSI_TREND(zc.Ctx(b)).collect()["locals"], custom_rsi, lambda b: classifier(b)[0],
                lambda b: [NORMALISED_RSI(zc.Ctx(b)).collect(b.close, n1, 1) for n1 in (14, 9)]):
        assert same(run(bars), run(hourly_bars.whole))


def test_the_error_of_a_large_tick_grows_with_it(hourly_bars):
    states(GUIDE, "The error grows with the tick up to 1e19, though not in step: a close of 1e15 leaves `v1` 0.0038 "
                  "too high from bar 519 on, one of 1e17 6.59 too low and one of 1e19 295.12 too low. Every power of "
                  "ten from 1e21 to 1e308 leaves `v1` 0.0 from bar 519 to 532, as if every other close were 0, and "
                  "off by 1,797.54 or more on every bar from 519 on; 171 of those 288 powers leave it 0.0 to the "
                  "end, 1e50 among them, and one of 1e200 leaves it at 1.745e183 on the last bar, where the clean "
                  "run has 3141.59.")
    clean = v1(hourly_bars.whole, "SMA")
    assert round(clean[-1], 2) == 3141.59
    runs = {power: v1(hourly_bars.bad("close", float(f"1e{power}")), "SMA")[519:] for power in range(1, 309)}
    error = {power: got - clean[519:] for power, got in runs.items()}
    for power, stated, digits in ((15, 0.0038, 4), (17, -6.59, 2), (19, -295.12, 2)):
        assert {round(x, digits) for x in error[power]} == {stated}
    assert max(range(1, 21), key=lambda power: np.abs(error[power]).max()) == 19
    large = range(21, 309)
    assert all(set(runs[power][:533 - 519]) == {0.0} for power in large)
    assert {round(np.abs(error[power]).min(), 2) for power in large} == {1797.54}
    zero = [power for power in large if set(runs[power]) == {0.0}]
    assert len(large) == 288 and len(zero) == 171 and 50 in zero
    assert f"{runs[200][-1]:.3e}" == "1.745e+183"


def derivative(bars):
    return np.array(DERIVATIVE(zc.Ctx(bars)).collect(bars.close, 14))


# How many of the 2,484 bars from bar 516 on a close of 10 ** power at bar 500 leaves the
# normalised derivative infinite, for every power from 1 to 154.
INFINITE_FROM_516 = {**{power: 0 for power in range(1, 155)}, **{power: 467 for power in (12, 16, *range(18, 155))},
                     13: 2484}


@pytest.mark.parametrize("bad", [math.inf, -math.inf])
def test_an_infinite_close_changes_the_normalised_derivative_for_16_bars(hourly_bars, bad):
    states(GUIDE, "An infinite close changes bars 500 to 515 only.")
    apart = ~np.isclose(derivative(hourly_bars.bad("close", bad)), derivative(hourly_bars.whole), rtol=1e-9, atol=0,
                        equal_nan=True)
    assert [i for i in np.flatnonzero(apart) if i >= 100] == list(range(500, 516))  # past the warm-up


def test_a_large_tick_leaves_the_normalised_derivative_infinite(hourly_bars):
    states(GUIDE, "The normalised derivative fares worse still with such a tick than with an infinity: the square of "
                  "its change rounds the running sum of squared changes, and once it has left, that sum holds the "
                  "rounding, not the other changes.")
    states(GUIDE, "On the hourly bars of the classifier's section with a close of 1e20 at bar 500, the derivative over "
                  "14 changes is `inf` or `-inf` on 467 of the 2,484 bars from bar 516 on, and up to 910.24 away "
                  "from 0 on the others, where the clean run stays within 3.31; every power of ten from 1e18 to "
                  "1e154 gives the same 467, and so do 1e12 and 1e16. Of the other powers from 1e12 to 1e154, 1e13 "
                  "leaves all 2,484 bars infinite, and 1e14, 1e15 and 1e17 leave the derivative up to 0.00024 away "
                  "from 0 on them; below 1e12 it stays finite, off the clean run by up to 3.15 (at 1e11).")
    clean = derivative(hourly_bars.whole)[516:]
    assert round(np.abs(clean).max(), 2) == 3.31
    runs = {power: derivative(hourly_bars.bad("close", float(f"1e{power}")))[516:] for power in INFINITE_FROM_516}
    assert {power: int(np.isinf(got).sum()) for power, got in runs.items()} == INFINITE_FROM_516
    got = runs[20]
    assert len(got) == 2484 and set(np.sign(got[np.isinf(got)])) == {-1.0, 1.0}
    assert round(np.abs(got[np.isfinite(got)]).max(), 2) == 910.24
    assert round(max(np.abs(runs[power]).max() for power in (14, 15, 17)), 5) == 0.00024
    off = {power: np.abs(runs[power] - clean).max() for power in range(1, 12)}
    assert max(off, key=off.get) == 11 and round(off[11], 2) == 3.15
    # the square of 1e155 passes the largest float: an infinity again
    assert not np.isinf(derivative(hourly_bars.bad("close", 1e155))[516:]).any()


def test_a_large_tick_among_prices_near_100():
    states(GUIDE, "On the 200 hourly bars of [Bars in](#bars-in) (`bars`, closes near 100), a close of 1e9 at bar 100 "
                  "makes it `inf` or `-inf` on every one of the 84 bars from bar 116 on.")
    bars = guide_blocks_up_to("bars = zc.Ohlcv.from_pandas(df, hour)")["bars"]
    assert len(bars) == 200 and 90 < min(bars.close) and max(bars.close) < 110
    got = derivative(with_price(bars, "close", 1e9, at=100))
    assert len(got[116:]) == 84 and np.isinf(got[116:]).all() and set(np.sign(got[116:])) == {-1.0, 1.0}
    assert np.isfinite(derivative(bars)[116:]).all()


@pytest.fixture(scope="module")
def far_off():
    """The guide's check for a price far from its neighbours, as its snippet defines it."""
    [block] = [b for b in GUIDE_BLOCKS if "def far_off(" in b]
    [definition] = [node for node in ast.parse(block).body if isinstance(node, ast.FunctionDef)]
    space = {"np": np, "pd": pd}
    exec(compile(ast.Module([definition], []), "the guide", "exec"), space)
    return space["far_off"]


PRICES = ("open", "high", "low", "close")


def test_a_large_tick_passes_the_check_and_np_isfinite(hourly_bars):
    states(GUIDE, "A large finite tick passes both; the same section shows a check for a price far from its "
                  "neighbours.")
    for tick in (1e9, 1e20, 1e300):
        for field in PRICES:
            bars = hourly_bars.bad(field, tick)
            assert bars.sanity_check() == (True, [])
            assert np.isfinite(bars.to_pandas()[list(PRICES)].to_numpy()).all()


def test_a_check_finds_a_price_far_from_its_neighbours(hourly_bars, far_off):
    states(GUIDE, "`np.isfinite` lets a large finite tick through, which does worse to the running sums above than "
                  "an infinity does. Look also for a price far from its neighbours, such as a close more than a "
                  "fifth off the median of the five closes around it")
    states(GUIDE, "It catches a NaN price too (a comparison with NaN is false). Run it on the open, high and low as "
                  "well.")
    bars_in = guide_blocks_up_to("bars = zc.Ohlcv.from_pandas(df, hour)")["bars"]
    for series in (bars_in, hourly_bars.whole, stock(), fx()):  # real moves pass, in every column
        assert [far_off(getattr(series, field)) for field in PRICES] == [[]] * 4
    for bad in (1e20, 1e9, math.inf, -math.inf, math.nan, 0.0):
        for field in PRICES:
            bars = hourly_bars.bad(field, bad)
            assert [far_off(getattr(bars, f)) for f in PRICES] == [[BAD] if f == field else [] for f in PRICES]


def probe_inputs(bad):
    return [10.0, 11.0, 12.0, bad, 13.0, 14.0, 15.0, 16.0]


@pytest.mark.parametrize("bad, rsi_on_it", [(math.inf, 100.0), (-math.inf, 0.0)])
def test_the_recursive_averages_of_length_1_drop_an_infinity(hourly_bars, probe, bad, rsi_on_it):
    states(CATALOGUE, "At length 1 they do not: α is 1, so the value after an infinite input is 0 × the infinity, "
                      "NaN, and the next is that input again, as after any NaN. An exponential or Wilder average of "
                      "length 1 over [10, 11, 12, inf, 13, 14, 15, 16] gives [10, 11, 12, inf, nan, 14, 15, 16] "
                      "(with -inf in its place, -inf there and the same after it), and the ATR of length 1 does the "
                      "same over its true ranges (an infinite close, of either sign, makes the next bar's true range "
                      "inf, as its previous close). The RSI of length 1 over those values as closes is NaN on the two "
                      "bars after the infinity, whose changes into and out of it are both infinite: [nan, 100, 100, "
                      "100, nan, nan, 100, 100], and [nan, 100, 100, 0, nan, nan, 100, 100] with -inf.")
    states(GUIDE, "At length 1, α is 1: the value after the infinity is NaN (0 × inf) and the next is the input again "
                  "(the catalogue's reading rules give an example).")
    nan, inputs = math.nan, probe_inputs(bad)
    for name in ("ema", "rma"):
        assert same(probe.ta(name, 1, inputs), [10.0, 11.0, 12.0, bad, nan, 14.0, 15.0, 16.0])
    finite = [10.0, 11.0, 12.0, 12.5, 13.0, 14.0, 15.0, 16.0]  # bars 2 wide, bar 3's close infinite
    ranges = [x + 1.0 for x in finite], [x - 1.0 for x in finite], inputs
    assert same(probe.ta("atr", 1, *ranges), [2.0, 2.0, 2.0, 2.0, math.inf, nan, 2.0, 2.0])
    assert same(probe.ta("rsi", 1, inputs), [nan, 100.0, 100.0, rsi_on_it, nan, nan, 100.0, 100.0])
    # through scripts: the moving-average distance's three averages of length 1, the RSI of length 1
    bars = hourly_bars.bad("close", bad)
    for kind in ("EMA", "RMA"):
        values = DISTANCE(zc.Ctx(bars), 1, 12, "close", kind, kind).collect()["locals"]["v1"]
        assert values[BAD] == bad and is_missing(values[BAD + 1])
        assert np.allclose(values[BAD + 2:], bars.close[BAD + 2:], rtol=1e-12, atol=0)
    line = RSI_TREND(zc.Ctx(bars), 1).collect()["locals"]["rsiValue"]
    assert line[BAD] == rsi_on_it and all(map(is_missing, line[BAD + 1:BAD + 3]))
    assert same(line[BAD + 3:], RSI_TREND(zc.Ctx(hourly_bars.whole), 1).collect()["locals"]["rsiValue"][BAD + 3:])


WALK = list(1800.0 * np.cumprod(1.0 + np.random.default_rng(3).normal(0.0, 0.006, 400)))  # 400 closes


@pytest.mark.parametrize("bad", [math.inf, -math.inf])
def test_the_recursive_averages_of_length_2_or_more_keep_it(probe, bad):
    states(CATALOGUE, "The exponential and Wilder averages of length 2 or more, and the ATR and RSI built on them, "
                      "keep an infinity for the rest of the run by their definition")
    closes = WALK[:200] + [bad] + WALK[201:]  # the 200th close infinite
    highs, lows = [x * 1.002 for x in WALK], [x * 0.998 for x in WALK]
    for length in range(2, 150):
        for name in ("ema", "rma"):
            assert set(probe.ta(name, length, closes)[200:]) == {bad}, (name, length)
        atr = probe.ta("atr", length, highs, lows, closes)
        assert math.isfinite(atr[200]) and set(atr[201:]) == {math.inf}, length
        rsi = probe.ta("rsi", length, closes)
        assert rsi[200] == (100.0 if bad > 0 else 0.0) and all(map(is_missing, rsi[201:])), length


@pytest.mark.parametrize("first", [math.inf, -math.inf])
def test_an_infinity_of_the_other_sign_leaves_the_later_one(probe, first):
    states(GUIDE, "One of the other sign makes it NaN, and after a NaN it starts again from the mean of its last L "
                  "inputs: NaN while they hold both infinities, then the later one.")
    closes = WALK[:200] + [first] + WALK[201:203] + [-first] + WALK[204:]
    for length in range(2, 150):
        both_held = max(203, 200 + length - 1)  # the last bar whose last `length` inputs hold both
        for name in ("ema", "rma"):
            got = probe.ta(name, length, closes)
            assert set(got[200:203]) == {first} and all(map(is_missing, got[203:both_held + 1])), (name, length)
            assert set(got[both_held + 1:]) == {-first}, (name, length)
