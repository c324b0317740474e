"""The RSI with moving average and supertrend Incr_fn_main_bd878b against a direct
computation, its first-value bars and worked sequences, its kinds and degenerate lengths,
and its input errors."""
import random

import numpy
import pytest

import _lib
import zelto_core as zc
from ta_model import (Hma, Recursive, Sma, back, ctx_of, div, extreme, first_value, greater, isnan, na_max, nan, nz,
                      prices_ctx, rsi_model, same, walk, wma)

Script = _lib.Incr_fn_main_bd878b
NAMES = ["rsiValue", "rsiMovingAverage", "rsiSupertrend", "trendDirection"]
KINDS = ["SMA", "HMA", "EMA", "SMMA (RMA)", "WMA", "VWMA"]


class MovingAverage:
    def __init__(self, kind, n):
        self.kind, self.n, self.xs, self.weighted = kind, n, [], []
        self.state = {"SMA": Sma, "HMA": Hma, "EMA": Recursive, "SMMA (RMA)": lambda: Recursive(wilder=True),
                      "VWMA": lambda: (Sma(), Sma())}.get(kind, lambda: None)()

    def __call__(self, x, volumes):
        if self.kind not in KINDS:
            return nan
        self.xs.append(x)
        if self.kind == "WMA":
            return wma(self.xs, self.n)
        if self.kind == "VWMA":
            self.weighted.append(x * volumes[-1])
            return div(self.state[0](self.weighted, self.n), self.state[1](volumes, self.n))
        return self.state(self.xs, self.n)


class Supertrend:
    def __init__(self, factor, period):
        self.f, self.p = factor, period
        self.atr = Recursive(wilder=True)
        self.sources, self.highs, self.ranges, self.atrs, self.levels = [], [], [], [], []
        self.lower = self.upper = nan

    def __call__(self, s):
        s1 = back(self.sources, 0)
        self.sources.append(s)
        hi = extreme(self.sources, self.p, max)
        self.highs.append(hi)
        lo = extreme(self.sources, self.p, min)
        tr = hi - lo if isnan(back(self.highs, 1)) else na_max(na_max(hi - lo, abs(hi - s1)), abs(lo - s1))
        self.ranges.append(tr)
        atr = self.atr(self.ranges, self.p)
        self.atrs.append(atr)
        up, dn = s + self.f * atr, s - self.f * atr
        prev_dn, prev_up = nz(self.lower), nz(self.upper)
        if not (greater(dn, prev_dn) is True or greater(prev_dn, s1) is True):
            dn = prev_dn
        if not (greater(prev_up, up) is True or greater(s1, prev_up) is True):
            up = prev_up
        self.lower, self.upper = dn, up
        if isnan(back(self.atrs, 1)):
            direction = 1
        elif back(self.levels, 0) == prev_up:
            direction = -1 if greater(s, up) is True else 1
        else:
            direction = 1 if greater(dn, s) is True else -1
        self.levels.append(dn if direction == -1 else up)
        return self.levels[-1], direction


def rsi_supertrend(source, volumes, lr=14, ls=21, smoothed=False, lm=14, kind="HMA", factor=0.8, period=10):
    rsi, rsi_again, hull = rsi_model(lr), rsi_model(lr), Hma()
    average, trend = MovingAverage(kind, lm), Supertrend(factor, period)
    xs, rsis, out = [], [], {name: [] for name in NAMES}
    for i, x in enumerate(source):
        xs.append(x)
        rsis.append(rsi(xs))
        h = hull(rsis, ls)
        value = h if smoothed else rsi_again(xs)
        for name, v in zip(NAMES, [value, average(value, volumes[:i + 1])] + list(trend(value))):
            out[name].append(v)
    return out


def run(bars_or_ctx, *inputs):
    ctx = bars_or_ctx if isinstance(bars_or_ctx, zc.Ctx) else ctx_of(bars_or_ctx)
    return Script(ctx, *inputs).collect()["locals"]


def check_against_the_reference(bars, inputs):
    got = run(bars, *inputs)
    assert list(got) == NAMES
    lr, ls, _, smoothed, lm, kind, factor, period = inputs
    want = rsi_supertrend([b.close for b in bars], [b.volume for b in bars], lr, ls, smoothed, lm, kind, factor,
                          period)
    for name in NAMES:
        same(got[name], want[name])
    assert None not in got["trendDirection"] and set(got["trendDirection"]) <= {1, -1}
    return got


def walk_bars(n, seed=5, na_every=None):
    """Random-walk bars with volumes that vary, are 0 or are na now and then."""
    rng = random.Random(seed)
    bars = walk(n, seed, na_bars=set(range(na_every - 1, n, na_every)) if na_every else ())
    return [zc.OhlcvBar(open=b.open, high=b.high, low=b.low, close=b.close,
                        volume=rng.choice([0.0, nan, rng.uniform(1.0, 9.0), rng.uniform(1.0, 9.0)])) for b in bars]


@pytest.mark.parametrize("na_every", [None, 29])
@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_against_a_direct_computation(na_every, kind):
    bars = walk_bars(300, seed=11, na_every=na_every)
    got = check_against_the_reference(bars, [5, 4, "close", False, 6, kind, 0.8, 4])
    assert -1 in got["trendDirection"] and 1 in got["trendDirection"]


@pytest.mark.parametrize("na_every", [None, 41])
@pytest.mark.parametrize("smoothed", [False, True])
def test_defaults_against_a_direct_computation(na_every, smoothed):
    bars = walk_bars(300, seed=2, na_every=na_every)
    check_against_the_reference(bars, [14, 21, "close", smoothed, 14, "HMA", 0.8, 10])


@pytest.mark.parametrize("smoothed, rsi_from, average_from, na_from, level_from", [
    (False, 14, 29, 15, 23),
    (True, 37, 52, 38, 46),
])
def test_first_values_under_the_defaults(smoothed, rsi_from, average_from, na_from, level_from):
    got = run(walk_bars(120), None, None, None, smoothed)
    assert first_value(got["rsiValue"]) == rsi_from
    assert first_value(got["rsiMovingAverage"]) == average_from
    trend = got["rsiSupertrend"]
    assert trend[:na_from] == [0.0] * na_from
    assert all(isnan(v) for v in trend[na_from:level_from]) and not any(isnan(v) for v in trend[level_from:])
    first_change = next(i for i, d in enumerate(got["trendDirection"]) if d != 1)
    assert first_change > level_from and got["trendDirection"][:first_change] == [1] * first_change


def test_a_rising_source_with_short_lengths():
    got = run(prices_ctx([float(i) for i in range(12)]), 2, None, None, None, 3, "SMA", None, 2)
    same(got["rsiValue"], [nan, nan] + [100.0] * 10)
    same(got["rsiMovingAverage"], [nan] * 4 + [100.0] * 8)
    assert got["rsiSupertrend"] == [0.0] * 3 + [100.0] * 9
    assert got["trendDirection"] == [1] * 12


def test_a_constant_source_has_no_rsi():
    got = run(prices_ctx([3.0] * 60))
    assert all(isnan(v) for name in NAMES[:2] for v in got[name])
    assert got["rsiSupertrend"] == [0.0] * 60 and got["trendDirection"] == [1] * 60


@pytest.mark.parametrize("kind", ["sma", "", "Hma", "SMMA(RMA)", "RMA"])
def test_an_unknown_kind_gives_na_and_leaves_the_rest(kind):
    bars = walk_bars(100)
    got, want = run(bars, None, None, None, None, None, kind), run(bars)
    assert all(isnan(v) for v in got["rsiMovingAverage"])
    for name in ("rsiValue", "rsiSupertrend", "trendDirection"):
        same(got[name], want[name])


@pytest.mark.parametrize("kind, lm", [(k, 0) for k in KINDS] + [(k, -1) for k in KINDS] + [
    ("HMA", 1), ("HMA", -2**63), ("WMA", -3), ("SMA", 2**62)])
def test_lengths_of_the_moving_average_without_a_value(kind, lm):
    got = run(walk_bars(80), None, None, None, None, lm, kind)
    assert all(isnan(v) for v in got["rsiMovingAverage"]) and not all(isnan(v) for v in got["rsiValue"])


def test_an_ema_of_length_one_is_the_rsi_line():
    got = run(walk_bars(80), None, None, None, None, 1, "EMA")
    assert got["rsiMovingAverage"][14:] == got["rsiValue"][14:]


@pytest.mark.parametrize("lr, ls, smoothed", [(14, 0, True), (14, 1, True), (14, -1, True), (14, -2**63, True),
                                              (0, 21, False), (2**62, 21, False), (-1, 21, False),
                                              (-2**63, 21, False)])
def test_lengths_that_leave_no_rsi_line(lr, ls, smoothed):
    got = run(walk_bars(80), lr, ls, None, smoothed)
    assert all(isnan(v) for name in NAMES[:2] for v in got[name])
    assert got["rsiSupertrend"] == [0.0] * 80 and got["trendDirection"] == [1] * 80


def test_a_negative_hull_length_leaves_the_plain_rsi_line():
    bars = walk_bars(80)
    for name in NAMES:
        same(run(bars, None, -5)[name], run(bars)[name])


def test_vwma_over_zero_volumes_is_na():
    values = [100.0 + (i % 7) * (-1) ** i for i in range(60)]
    ctx = ctx_of([zc.OhlcvBar(open=v, high=v, low=v, close=v, volume=0.0) for v in values])
    got = run(ctx, 3, None, None, None, 3, "VWMA")
    assert not all(isnan(v) for v in got["rsiValue"]) and all(isnan(v) for v in got["rsiMovingAverage"])


def test_one_na_value_after_the_start_sends_the_direction_back_to_one():
    bars = walk_bars(120)
    source = [b.close for b in bars]
    source[60] = nan
    got = run(bars, None, None, source)
    assert isnan(got["rsiValue"][60]) and not isnan(got["rsiValue"][61])
    assert got["trendDirection"][61] == 1
    want = rsi_supertrend(source, [b.volume for b in bars])
    for name in NAMES:
        same(got[name], want[name])


@pytest.mark.parametrize("period", [0, -3, 1])
def test_degenerate_periods_run_through(period):
    bars = walk_bars(60)
    got = run(bars, None, None, None, None, None, None, None, period)
    assert len(got["rsiSupertrend"]) == 60 and None not in got["trendDirection"]


@pytest.mark.parametrize("position, value, error, message", [
    (3, 1, TypeError, "^argument '_23767_input_ULzF7T': 'int' object cannot be converted to 'bool'$"),
    (6, "0.8", TypeError, "^argument '_23773_input_kD6ZHW': must be real number, not str$"),
    (7, 1.5, TypeError, "^argument '_23775_input_Ye3DMc': 'float' object cannot be interpreted as an integer$"),
    (5, b"HMA", TypeError, "^argument '_23771_input_vfpay5': 'bytes' object cannot be converted to 'str'$"),
])
def test_input_errors(position, value, error, message):
    inputs = [None] * 8
    inputs[position] = value
    with pytest.raises(error, match=message):
        Script(zc.Ctx(), *inputs)


def test_an_int_factor_and_a_numpy_switch_are_taken():
    bars = walk_bars(80)
    for name in NAMES:
        same(run(bars, None, None, None, None, None, None, 1)[name],
             run(bars, None, None, None, None, None, None, 1.0)[name])
        same(run(bars, None, None, None, numpy.bool_(True))[name], run(bars, None, None, None, True)[name])
