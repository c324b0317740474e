"""The three-wave oscillator against a direct computation, and its edge cases."""
import hashlib
import math
import random
import struct
import sys

import pytest

import _lib
import zelto_core as zc
from ta_model import Recursive, Sma, back, ctx_of, div, isnan, nan_safe, nz, walk, with_na
from test_kernels import gaussian_weight, regression

nan = math.nan
cls = _lib.Incr_fn_main_87d9fe

BULLISH, BEARISH = (0, 153, 136, 0), (204, 51, 17, 0)  # as stored and reported
# The defaults as they would be passed, in constructor order (a colour passed as
# (r, g, b, t) is stored as (r, g, b, 1 - t)).
DEFAULTS = ["close", False, False, 3, False, 6, 20, 50, "Slow", 2, False, False, 0, True, 0.75, 0.45, 1.0, 1.0, 1.75,
            2.5, 30, 40, False, False, 0.5, 0.75, -0.5, -0.75, 128.0, 64.0, 2.6, 2.0, 30, 8] + [(0, 153, 136, 1)] * 3 + [
            (204, 51, 17, 1)] * 3 + [(0, 153, 136, 1), (204, 51, 17, 1)]
ROLE = {"source": 0, "ema_on": 2, "ema_length": 3, "cog_on": 4, "cog_length": 5, "period": 6, "window": 7,
        "trigger": 8, "offset": 12, "fast_amp": 14, "fast_factor": 15, "normal_amp": 16, "normal_factor": 17,
        "slow_amp": 18, "slow_factor": 19, "zone": 20, "ratio": 21}
NO_EFFECT = [1, 9, 10, 11, 13] + list(range(22, 34))
COLOR_NAMES = ["fastBullishColor", "normalBullishColor", "slowBullishColor", "fastBearishColor",
               "normalBearishColor", "slowBearishColor", "c_bullish", "c_bearish"]
NAMES = COLOR_NAMES + [
    "bearishCross", "bullishCross", "slowBearishMedianCross", "slowBullishMedianCross", "normalBearishMedianCross",
    "normalBullishMedianCross", "fastBearishMedianCross", "fastBullishMedianCross", "yhat0", "yhat1",
    "isBearishKernelTrend", "isBullishKernelTrend", "isBearishDivZone", "isBullishDivZone", "isBearishTriggerWave",
    "isBullishTriggerWave", "condition"]


def inputs_with(**roles):
    values = list(DEFAULTS)
    for role, v in roles.items():
        values[ROLE[role]] = v
    return values


def run(bars, inputs=None, **kw):
    return cls(ctx_of(bars), *(inputs or []), **kw).collect()["locals"]


# ---- the independent side


def tanh(x):
    if isnan(x):
        return nan
    try:
        e = math.exp(-2.0 * x)
    except OverflowError:
        e = math.inf
    return -1.0 + 2.0 / (1.0 + e)


def exp_(x):
    try:
        return math.exp(x)
    except OverflowError:
        return math.inf


def cos_(x):
    return nan if isnan(x) or math.isinf(x) else math.cos(x)


class Wave:
    """Two-bar change over its quadratic mean, squashed, then the two-pole filter. A
    negative window has no quadratic mean, and a negative period no filter: na."""

    def __init__(self, period, window):
        self.window, self.squares, self.mean, self.t, self.y = window, [], Sma(), [], []
        omega = nan if period < 0 else div(-311.01767270538954, 70.0 * period)
        alpha = exp_(omega)
        self.beta = -(alpha * alpha)
        self.gamma = alpha * (cos_(omega) + cos_(omega))
        self.delta = (1.0 - self.gamma) - self.beta

    def __call__(self, xs):
        d = back(xs, 0) - back(xs, 2)
        self.squares.append(d * d)
        ms = nz(self.mean(self.squares, self.window))
        e = div(d, math.sqrt(ms) if ms >= 0 and self.window >= 0 else nan)
        t = tanh(e)
        self.t.append(t)
        t1 = back(self.t, 1)
        s = 0.5 * (t + (t if isnan(t1) else t1))
        y = (self.delta * s + self.gamma * nz(back(self.y, 0))) + self.beta * nz(back(self.y, 1))
        self.y.append(y)
        return y


def under(a, b, a1, b1):
    if isnan(a) or isnan(b):
        return None
    return a < b and b1 <= a1


def over(a, b, a1, b1):
    return under(b, a, b1, a1)


def wrap(v):
    return (v + 2**63) % 2**64 - 2**63


def three_wave(sources, inputs):
    """Every exported value per bar, computed from the per-bar source values."""
    (ema_on, ema_n, cog_on, m, p, window, selector, offset, zone) = (inputs[ROLE[k]] for k in (
        "ema_on", "ema_length", "cog_on", "cog_length", "period", "window", "trigger", "offset", "zone"))
    ratio = inputs[ROLE["ratio"]] / 100
    waves = [Wave(nan if p < 0 else float(p) * inputs[ROLE[f]], window)
             for f in ("fast_factor", "normal_factor", "slow_factor")]
    amps = [inputs[ROLE[a]] for a in ("fast_amp", "normal_amp", "slow_amp")]
    shifts = [float(offset), 0.0, float(wrap(-offset))]
    # x[0] is replaced after both sums take it: they are read as they are
    ema, cog_valid, cog_sum = Recursive(as_is=True), 0, 0.0
    xs, triggers, previous, stored = [], [], None, {True: [], False: []}
    since = {True: None, False: None}  # bearish, bullish: steps since the crossing, None before one
    out = {name: [] for name in NAMES}
    for t, s in enumerate(sources):
        xs.append(s)
        average = ema(xs, ema_n)
        if ema_on:
            xs[-1] = average
        cog_valid += not isnan(xs[-1])
        cog_sum = (cog_sum + nz(xs[-1])) - nz(back(xs, m))
        if cog_on:
            weighted = nan
            if m > 0:
                weighted = 0.0
                for i in range(m):
                    weighted = weighted + (i + 1) * back(xs, i)
            xs[-1] = div(-weighted, nan if cog_valid < m else cog_sum)
        for k, name in enumerate(COLOR_NAMES):
            r, g, b, transparency = inputs[34 + k]
            out[name].append((r, g, b, wrap(1 - transparency)))
        fast, normal, slow = (amp * w(xs) + shift for w, amp, shift in zip(waves, amps, shifts))
        trigger = {"Fast": fast, "Normal": normal, "Slow": slow}.get(selector, nan)
        p_fast, p_normal, p_slow, zero1 = previous or (nan, nan, nan, nan)
        bear = under(fast, normal, p_fast, p_normal) is True and normal > 0
        bull = over(fast, normal, p_fast, p_normal) is True and normal < 0
        medians = [f(w, 0.0, w1, zero1) for w, w1 in ((slow, p_slow), (normal, p_normal), (fast, p_fast))
                   for f in (under, over)]
        divergence = {}
        for kind, cross in ((True, bear), (False, bull)):
            if cross:
                stored[kind].insert(0, normal)
            v = stored[kind][1] if len(stored[kind]) >= 2 else nan
            divergence[kind] = cross and (normal < ratio * v if kind else normal > ratio * v)
        triggers.append(trigger)
        yhat0, yhat1 = regression(triggers, 6, gaussian_weight(6)), regression(triggers, 2, gaussian_weight(3))
        trend = {True: None if isnan(slow) or isnan(yhat0) else slow > yhat0,
                 False: None if isnan(slow) or isnan(yhat0) else yhat0 > slow}
        zones = {}
        for kind in (True, False):
            was = out["bearishCross" if kind else "bullishCross"][-1] if t else None
            if was:
                since[kind] = 0
            elif since[kind] is not None:
                since[kind] += 1
            zones[kind] = None if since[kind] is None else since[kind] < zone
        values = [bear, bull] + medians + [yhat0, yhat1, trend[True], trend[False], zones[True], zones[False],
                                           bool(divergence[True] and zones[True] and trend[True]),
                                           bool(divergence[False] and zones[False] and trend[False])]
        events = [(bear, 1), (bull, 2)] + list(zip(medians, range(5, 11)))
        values.append(next((code for flag, code in events if flag is True), None))
        for name, v in zip(NAMES[8:], values):
            out[name].append(v)
        previous = (fast, normal, slow, 0.0)
    return out


def closes(bars):
    return [b.close for b in bars]


# ---- against the direct computation

NA_BARS = [40, 41, 120, 180, 181, 182, 183, 250]
CASES = {
    "defaults": {},
    "ema, fast trigger, offset 1": dict(ema_on=True, trigger="Fast", offset=1),
    "ema 1, centre of gravity 1, normal trigger": dict(ema_on=True, ema_length=1, cog_on=True, cog_length=1,
                                                       trigger="Normal", window=10, period=5, zone=5, ratio=100),
    "short window and zone": dict(window=3, zone=2, ratio=-40, fast_amp=2.0, slow_factor=0.3, offset=-3),
    "window 0": dict(window=0),
    "window 1": dict(window=1, trigger="Fast"),
    "negative window": dict(window=-5),
    "period 0": dict(period=0),
    "negative period": dict(period=-4, trigger="Normal"),
    "negative period, negative factors": dict(period=-4, fast_factor=-1.0, normal_factor=-1.0, slow_factor=-1.0),
    "negative slow factor": dict(slow_factor=-2.5),  # the slow wave alone is na
    "ema length 0": dict(ema_on=True, ema_length=0),
    "ema length -2": dict(ema_on=True, ema_length=-2),
    "centre of gravity 0": dict(cog_on=True, cog_length=0),
    "centre of gravity 6": dict(cog_on=True),
    "most negative offset": dict(offset=-(2**63)),
    "zone 0": dict(zone=0),
    # waves of ±infinity: crossings from equal previous values
    "infinite amplitudes": dict(fast_amp=math.inf, normal_amp=math.inf, slow_amp=-math.inf, trigger="Normal"),
}


@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("na_positions", [[], NA_BARS])
def test_against_a_direct_computation(case, na_positions):
    bars = with_na(walk(300, seed=12), na_positions)
    inputs = inputs_with(**CASES[case])
    got = run(bars, inputs)
    assert list(got) == NAMES
    assert nan_safe(got) == nan_safe(three_wave(closes(bars), inputs))


def test_the_default_run_reaches_every_kind_of_event():
    got = run(walk(600, seed=5))
    for name in NAMES[8:16] + ["isBearishKernelTrend", "isBullishKernelTrend", "isBearishDivZone"]:
        assert True in got[name] and False in got[name], name
    assert {1, 2, 5, 6, 7, 8, 9, 10} <= set(got["condition"])
    assert sum(not isnan(y) for y in got["yhat0"]) > 500


@pytest.mark.parametrize("source", ["hl2", "ohlc4", [float(i % 7) * 1.5 + i * 0.1 for i in range(150)]])
def test_other_sources(source):
    bars = walk(200, seed=8)
    values = source if isinstance(source, list) else [
        (b.high + b.low) * 0.5 if source == "hl2" else (((b.open + b.high) + b.low) + b.close) * 0.25 for b in bars]
    values = (values + [nan] * 200)[:200]  # a short list is na past its end
    inputs = inputs_with(source=source, window=20)
    assert nan_safe(run(bars, inputs)) == nan_safe(three_wave(values, inputs))


# ---- list sources: x[0] replaced after its sums take it

def list_source(kind, n, seed):
    """A source of both signs and zeros: a two-value cycle, values drawn from a few of
    either sign, zeros (both signs) and na, or runs of zeros between random values."""
    rng = random.Random(seed)
    if kind == "cycle":
        return [1.0 if i % 2 == 0 else -0.5 for i in range(n)]
    if kind == "mixed":
        return [rng.choice([0.0, -0.0, 1.0, -1.0, 0.5, -0.25, 2.0, nan]) for _ in range(n)]
    values = []
    while len(values) < n:
        values += [0.0] * rng.randint(0, 8) + [rng.uniform(-3.0, 3.0) for _ in range(rng.randint(1, 6))]
    return values[:n]


def gappy(n, seed):
    rng = random.Random(seed)
    return walk(n, seed=seed, na_bars={i for i in range(n) if rng.random() < 0.15})


SMOOTHING = {"none": {}, "ema": dict(ema_on=True, ema_length=3), "cog": dict(cog_on=True, cog_length=1),
             "both": dict(ema_on=True, ema_length=2, cog_on=True, cog_length=1)}


def test_the_centre_of_gravity_reads_its_sum_as_it_is():
    # At length 1 the sum takes 1, -0.5, ... and lets go of the centres of gravity that
    # replaced them: on bar 3 it is 2.13 where x[0] is -0.5. Read by the sign of its window
    # of x it would be 0, the centre of gravity an infinity and every later sum inf or na.
    got = run(walk(6), [[1.0, -0.5] * 3, False, False, 3, True, 1])
    assert nan_safe(got["yhat1"]) == ["nan"] * 5 + [0.0559617870728762]


@pytest.mark.parametrize("smoothing", sorted(SMOOTHING))
@pytest.mark.parametrize("kind", ["cycle", "mixed", "zero runs"])
def test_list_sources_of_both_signs_against_a_direct_computation(kind, smoothing):
    source = list_source(kind, 200, seed=len(kind))
    inputs = inputs_with(source=source, trigger="Normal", **SMOOTHING[smoothing])
    for bars in (walk(200, seed=4), gappy(200, seed=4)):
        assert nan_safe(run(bars, inputs)) == nan_safe(three_wave(source, inputs))


def bits_digest(values):
    """The first 16 hex digits of a hash of every value, floats by their bits (one na)."""
    h = hashlib.sha256()
    for name, column in values.items():
        h.update(name.encode())
        for v in column:
            h.update(b"nan" if isinstance(v, float) and isnan(v) else
                     struct.pack("<d", v) if isinstance(v, float) else repr(v).encode())
    return h.hexdigest()[:16]


# The digests of every output over 150 gappy bars as the build before the window sums'
# sign rule gave them: that build read the three-wave script's sums of x as they were, and
# so does this one. None of these sources leaves the quadratic mean a window without a
# change, where that mean, the one reader here that takes its window's sign, is now 0.
BEFORE_THE_SIGN_RULE = {
    "cycle/both/3": "0c5fbe4143cd5b9e",
    "cycle/cog/3": "37a7101314011a22",
    "mixed/both/1": "bc1ffd01437395f7",
    "mixed/cog/1": "8a801cc7433b72de",
    "mixed/ema/1": "ac2d51a21130e8fb",
    "mixed/none/1": "46aa1aae54020034",
    "zero runs/both/2": "f479813cf44e8d2a",
    "zero runs/cog/2": "a3504b48bef76377",
    "zero runs/ema/2": "e0c266a68592ab94",
    "zero runs/none/2": "5349f26d0ac8c9eb",
}


@pytest.mark.parametrize("case", sorted(BEFORE_THE_SIGN_RULE))
def test_list_sources_give_the_values_of_the_build_before_the_sign_rule(case):
    kind, smoothing, seed = case.split("/")
    source = list_source(kind, 150, seed=int(seed))
    inputs = inputs_with(source=source, trigger=["Slow", "Normal"][int(seed) % 2], **SMOOTHING[smoothing])
    assert bits_digest(run(gappy(150, seed=int(seed)), inputs)) == BEFORE_THE_SIGN_RULE[case]


# ---- edge cases


def test_first_two_steps_and_fewer_than_27_bars():
    bars = walk(26, seed=2)
    got = run(bars)
    assert nan_safe(got) == nan_safe(three_wave(closes(bars), DEFAULTS))
    for name in ["bearishCross", "bullishCross", "isBearishTriggerWave", "isBullishTriggerWave"]:
        assert got[name][:2] == [False, False]
    for name in NAMES[10:16] + ["isBearishKernelTrend", "isBullishKernelTrend", "isBearishDivZone", "condition"]:
        assert got[name][:2] == [None, None]
    assert all(isnan(y) for y in got["yhat0"][:9]) and not isnan(got["yhat0"][9])  # waves from step 3, then 8 values
    assert all(isnan(y) for y in got["yhat1"][:5]) and not isnan(got["yhat1"][5])
    assert run([]) == {name: [] for name in NAMES}
    assert nan_safe(run(bars[:1])) == nan_safe({k: v[:1] for k, v in got.items()})


def all_na_waves(got, n):
    assert got["bearishCross"] == got["bullishCross"] == [False] * n
    for name in NAMES[10:16] + ["isBearishKernelTrend", "isBullishKernelTrend", "isBearishDivZone",
                                "isBullishDivZone", "condition"]:
        assert got[name] == [None] * n, name
    assert all(isnan(y) for y in got["yhat0"] + got["yhat1"])
    assert got["isBearishTriggerWave"] == got["isBullishTriggerWave"] == [False] * n
    assert got["fastBullishColor"] == [BULLISH] * n and got["c_bearish"] == [BEARISH] * n


@pytest.mark.parametrize("inputs", [
    dict(cog_on=True),  # the weighted sum reads the previous step's na
    dict(cog_on=True, cog_length=0),
    dict(cog_on=True, cog_length=-3),
    dict(ema_on=True, ema_length=0),  # every seed is 0 / 0
    dict(window=-1),  # a negative window: no quadratic mean
    dict(window=-(2**63)),
    dict(ema_on=True, ema_length=-2),  # no average
    dict(period=0),  # omega is minus infinity
    dict(period=-1),  # a negative period: no filter
    dict(period=-20, fast_factor=-0.45, normal_factor=-1.0, slow_factor=-2.5),  # positive products
    dict(fast_factor=-0.45, normal_factor=-1.0, slow_factor=-2.5),  # negative products
])
def test_settings_that_leave_every_wave_na(inputs):
    all_na_waves(run(walk(120, seed=3), inputs_with(**inputs)), 120)


BIG, SMALL = 2**63 - 1, -(2**63)


@pytest.mark.parametrize("role", ["ema_length", "cog_length", "window", "period", "zone", "ratio", "offset"])
def test_lengths_at_the_integer_limits(role):
    bars = walk(120, seed=7)
    for v in (BIG, SMALL):
        inputs = inputs_with(**{role: v, "ema_on": role == "ema_length"})
        assert nan_safe(run(bars, inputs)) == nan_safe(three_wave(closes(bars), inputs))
    # switched on, the centre of gravity's window reaches far before the first bar at once
    all_na_waves(run(bars, inputs_with(cog_on=True, cog_length=BIG)), 120)


def test_a_constant_source_gives_na_waves():
    bars = [zc.OhlcvBar(open=5.0, high=5.0, low=5.0, close=5.0, volume=1.0)] * 80
    all_na_waves(run(bars), 80)


def test_lengths_1_and_a_zero_window_give_numbers():
    bars = walk(120, seed=3)
    got = run(bars, inputs_with(cog_on=True, cog_length=1, trigger="Normal"))
    assert sum(not isnan(y) for y in got["yhat1"]) > 100
    got = run(bars, inputs_with(window=0))  # the waves see e = ±infinity
    assert sum(not isnan(y) for y in got["yhat0"]) > 100
    got = run(bars, inputs_with(ema_on=True, ema_length=1))  # alpha 1: x itself
    assert nan_safe(got) == nan_safe(run(bars))


@pytest.mark.parametrize("selector", ["slow", "None", "", "FAST", "Normal "])
def test_other_selectors_give_no_trigger(selector):
    got = run(walk(100, seed=6), inputs_with(trigger=selector))
    assert all(isnan(y) for y in got["yhat0"] + got["yhat1"])
    assert got["isBearishKernelTrend"] == got["isBullishKernelTrend"] == [None] * 100
    assert got["isBearishTriggerWave"] == got["isBullishTriggerWave"] == [False] * 100
    assert True in got["bearishCross"]  # the waves themselves are there


def test_colours_repeat_the_colour_inputs_as_stored():
    got = run(walk(5), _24339_input_Bs9DkF=(10, 20, 30, 40), _24355_input_JRoWAp=(1, 2, 3, -(2**63) + 1))
    assert got["normalBullishColor"] == [(10, 20, 30, -39)] * 5
    assert got["c_bearish"] == [(1, 2, 3, -(2**63))] * 5  # 1 - t wraps
    assert got["fastBullishColor"] == [BULLISH] * 5 and got["slowBearishColor"] == [BEARISH] * 5


def test_inputs_without_effect_change_nothing():
    bars = walk(150, seed=9)
    want = run(bars)
    changed = list(DEFAULTS)
    for i in NO_EFFECT:
        v = changed[i]
        changed[i] = (not v) if isinstance(v, bool) else v * 3 + 7
    assert nan_safe(run(bars, changed)) == nan_safe(want)
    assert nan_safe(run(bars, [None] * 42)) == nan_safe(want)


def test_offset_shifts_fast_up_and_slow_down():
    bars = walk(200, seed=4)
    for selector, sign in (("Fast", 1.0), ("Slow", -1.0)):
        base = run(bars, inputs_with(trigger=selector))
        shifted = run(bars, inputs_with(trigger=selector, offset=1))
        for y, z in zip(base["yhat0"][10:], shifted["yhat0"][10:]):
            assert z - y == pytest.approx(sign, abs=1e-12)
    # fast now crosses its zero line where the unshifted fast crosses -1
    shifted = run(bars, inputs_with(offset=1))
    assert shifted["fastBullishMedianCross"] != run(bars)["fastBullishMedianCross"]


def test_a_bearish_crossing_opens_a_zone_of_30_bars():
    got = run(walk(600, seed=5))
    crosses = [t for t, c in enumerate(got["bearishCross"]) if c]
    assert crosses
    for t in crosses:
        assert got["condition"][t] == 1
        assert all(got["isBearishDivZone"][t + 1:t + 31])
    first = crosses[0]
    assert set(got["isBearishDivZone"][:first + 1]) == {None}
    after = [t for t in range(first + 1, 600) if not any(0 < t - c <= 30 for c in crosses)]
    assert after and not any(got["isBearishDivZone"][t] for t in after)


def test_steps_through_next_enter_the_bar_again():
    bars = walk(60, seed=1)
    ctx = ctx_of(bars)
    obj = cls(ctx)
    obj.next()  # bar 0 before the cursor starts
    got = obj.collect()
    want = three_wave([bars[0].close] + closes(bars), DEFAULTS)
    assert nan_safe(got["locals"]) == nan_safe({k: v[1:] for k, v in want.items()})


def test_a_failed_constructor_leaves_nothing_behind():
    bars = walk(40, seed=2)
    ctx, source = ctx_of(bars), [1.0, 2.0, 3.0]
    bad = list(DEFAULTS)
    bad[0], bad[41] = source, (1, 2, 3)  # the last input fails, after the source list was read
    refs = sys.getrefcount(ctx), sys.getrefcount(source)
    for _ in range(3):
        with pytest.raises(ValueError):
            cls(ctx, *bad)
    assert (sys.getrefcount(ctx), sys.getrefcount(source)) == refs
    assert not ctx.is_initialized and ctx.bar_index == 0
    assert nan_safe(cls(ctx).collect()["locals"]) == nan_safe(run(bars))
