"""The four kernel regressions: the worked values, each kernel against a direct
computation over random-walk sources with and without na values, the windows and
degenerate parameters, and hostile start bars that must return at once."""
import math
import random

import pytest

import _lib
import zelto_core as zc
from ta_model import nan_safe

nan = math.nan
PI = 3.141592653589793
I64_MAX, I64_MIN = 2**63 - 1, -2**63

RQ, GAUSSIAN = _lib.Incr_fn_rationalQuadratic_f01809, _lib.Incr_fn_gaussian_07db55
PERIODIC, LOCALLY_PERIODIC = _lib.Incr_fn_periodic_7c4bfe, _lib.Incr_fn_locallyPeriodic_931244


# --- A direct computation ---------------------------------------------------------------

def rq_weight(lookback, relative_weight):
    if lookback is None or math.isnan(relative_weight):
        return lambda j: nan
    h = relative_weight * ((lookback * lookback) * 2.0)
    e = -relative_weight
    e = float(I64_MAX if e >= 2.0**63 else I64_MIN if e < -2.0**63 else math.trunc(e))

    def w(j):
        try:
            base = j * j / h + 1
        except ZeroDivisionError:
            return nan
        return nan if math.isnan(base) else math.pow(base, e)
    return w


def gaussian_weight(lookback):
    def w(j):
        if lookback is None or lookback == 0:
            return nan
        return math.exp(-(j * j) / (2.0 * (lookback * lookback)))
    return w


def periodic_weight(lookback, period):
    def w(j):
        if lookback is None or period is None or lookback == 0 or period == 0:
            return nan
        s = math.sin(j * PI / period)
        return math.exp(s * s * -2.0 / (lookback * lookback))
    return w


def locally_periodic_weight(lookback, period):
    p, g = periodic_weight(lookback, period), gaussian_weight(lookback)
    return lambda j: p(j) * g(j)


def regression(history, start_at_bar, weight):
    """The kernel estimate after `history` (current value last)."""
    if start_at_bar is None or start_at_bar + 1 < 0 or start_at_bar + 1 >= len(history):
        return nan
    s1 = s0 = 0.0
    for j in range(start_at_bar + 2):
        w = weight(float(j))
        s1 += w * history[-1 - j]
        s0 += w
    return s1 / s0


def estimates(src, start_at_bar, weight):
    return [regression(src[:i + 1], start_at_bar, weight) for i in range(len(src))]


# --- Helpers -----------------------------------------------------------------------------

def collect(cls, src, *params):
    return cls(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()] * len(src)))).collect(src, *params)


def random_walk(n, seed, na_every=None):
    rng = random.Random(seed)
    x, out = 100.0, []
    for i in range(n):
        x += rng.uniform(-1.0, 1.0)
        out.append(nan if na_every and i % na_every == na_every - 1 else x)
    return out


# class, its parameters between src and startAtBar, the weight of those parameters
KERNELS = {
    "rationalQuadratic": (RQ, rq_weight),
    "gaussian": (GAUSSIAN, gaussian_weight),
    "periodic": (PERIODIC, periodic_weight),
    "locallyPeriodic": (LOCALLY_PERIODIC, locally_periodic_weight),
}


@pytest.mark.parametrize(
    "kernel, params, want",
    [
        ("gaussian", (1,), 2.4964014138191235),
        ("rationalQuadratic", (1, 1.0), 2.3333333333333335),
        ("rationalQuadratic", (1, 0.5), 2.0),
        ("rationalQuadratic", (1, 1.9), 2.2250351617440223),
        ("periodic", (1, 4), 2.5752103826044412),
        ("periodic", (1, 2), 2.0),
        ("locallyPeriodic", (1, 4), 2.790758937581195),
    ],
)
def test_worked_values_over_one_two_three(kernel, params, want):
    cls, _ = KERNELS[kernel]
    assert nan_safe(collect(cls, [1.0, 2.0, 3.0], *params, 1)) == ["nan", "nan", want]


@pytest.mark.parametrize(
    "kernel, params",
    [
        ("rationalQuadratic", (8, 8.0)), ("rationalQuadratic", (3, 1.9)), ("rationalQuadratic", (5, 0.5)),
        ("rationalQuadratic", (-4, 2.0)), ("rationalQuadratic", (2, -1.5)),
        ("gaussian", (8,)), ("gaussian", (-3,)),
        ("periodic", (8, 100)), ("periodic", (2, -7)),
        ("locallyPeriodic", (8, 100)), ("locallyPeriodic", (3, 5)),
    ],
)
@pytest.mark.parametrize("na_every", [None, 17])
def test_each_kernel_against_a_direct_computation(kernel, params, na_every):
    cls, weight = KERNELS[kernel]
    src = random_walk(120, seed=len(params) * 31 + params[0], na_every=na_every)
    for start in (-1, 0, 6, 25):
        got = collect(cls, src, *params, start)
        assert nan_safe(got) == nan_safe(estimates(src, start, weight(*params)))
        # warm-up: the first number comes with the (start + 2)-th value
        if na_every is None:
            assert all(math.isnan(v) for v in got[:start + 1]) and not any(math.isnan(v) for v in got[start + 1:])


def test_negative_lengths_act_as_their_absolute_value():
    src = random_walk(40, seed=5)
    assert nan_safe(collect(GAUSSIAN, src, -6, 10)) == nan_safe(collect(GAUSSIAN, src, 6, 10))
    assert nan_safe(collect(PERIODIC, src, -6, -9, 10)) == nan_safe(collect(PERIODIC, src, 6, 9, 10))


@pytest.mark.parametrize("kernel", sorted(KERNELS))
def test_windows_at_the_edges(kernel):
    cls, _ = KERNELS[kernel]
    params = (2, 1.0) if cls is RQ else (2, 4) if cls in (PERIODIC, LOCALLY_PERIODIC) else (2,)
    two = collect(cls, [1.0, 2.0], *params, 1)
    assert all(math.isnan(v) for v in two)  # two values, a window of three
    assert collect(cls, [1.0, 2.0], *params, -1) == [1.0, 2.0]  # one term: the value itself
    for start in (-2, -3, I64_MIN):
        assert all(math.isnan(v) for v in collect(cls, [1.0, 2.0], *params, start))
    # an na value spoils every window that holds it: its own bar and the next start + 1
    got = collect(cls, [1.0, 2.0, 3.0, nan, 4.0, 5.0, 6.0, 7.0], *params, 1)
    assert [math.isnan(v) for v in got] == [True, True, False, True, True, True, False, False]


@pytest.mark.parametrize(
    "cls, params",
    [
        (GAUSSIAN, (0,)), (GAUSSIAN, (None,)),
        (RQ, (0, 1.0)), (RQ, (None, 1.0)), (RQ, (2, 0.0)), (RQ, (2, nan)), (RQ, (0, 0.5)),
        (PERIODIC, (2, 0)), (PERIODIC, (0, 4)), (PERIODIC, (2, None)),
        (LOCALLY_PERIODIC, (2, 0)), (LOCALLY_PERIODIC, (None, 4)),
    ],
)
def test_degenerate_parameters_give_na(cls, params):
    # the weight of the current value is 0 / 0, also where the exponent is 0
    assert all(math.isnan(v) for v in collect(cls, [1.0, 2.0, 3.0, 4.0], *params, 1))


@pytest.mark.parametrize("relative_weight", [2.0**70, -2.0**70, 1e300, -1e300, math.inf, -math.inf])
def test_the_rational_quadratic_exponent_saturates(relative_weight):
    # Beyond the integer range the exponent is ±2^63: the weights far enough back, whose
    # base is one ulp off 1, fall to 0 (or a subnormal) instead of wrapping round.
    src = random_walk(702, seed=8)
    got = collect(RQ, src, 1, relative_weight, 700)
    assert nan_safe(got) == nan_safe(estimates(src, 700, rq_weight(1, relative_weight)))
    assert math.isfinite(got[-1])
    assert collect(RQ, [1.0, 2.0, 3.0, 4.0], 1, relative_weight, 2)[-1] == 2.5  # bases of exactly 1


@pytest.mark.parametrize("start", [None, I64_MAX, I64_MAX - 1, 2**62, 10_000])
def test_hostile_start_bars_return_na_at_once(start):
    src = random_walk(3000, seed=2)
    for cls, params in ((RQ, (8, 8.0)), (GAUSSIAN, (8,)), (PERIODIC, (8, 100)), (LOCALLY_PERIODIC, (8, 100))):
        assert all(math.isnan(v) for v in collect(cls, src, *params, start))
        obj = cls(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()])))
        assert math.isnan(obj.next(1.0, *params))  # startAtBar left out
        assert math.isnan(obj.next(1.0, *params, start))


def test_the_window_may_span_the_whole_history():
    src = random_walk(50, seed=9)
    got = collect(GAUSSIAN, src, 20, 48)  # 50 terms: the last bar only
    assert nan_safe(got) == nan_safe(estimates(src, 48, gaussian_weight(20)))
    assert not math.isnan(got[-1]) and all(math.isnan(v) for v in got[:-1])


def test_parameters_may_change_from_call_to_call():
    src = random_walk(30, seed=4)
    obj = RQ(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()])))
    calls = [(8, 8.0, 5), (8, 8.0, 3), (4, 8.0, 3), (4, 1.0, 3), (4, nan, 3), (4, nan, 3), (4, 1.0, 3), (8, 8.0, 5)]
    for i, x in enumerate(src):
        lookback, rw, start = calls[i % len(calls)]
        want = regression(src[:i + 1], start, rq_weight(lookback, rw))
        assert nan_safe([obj.next(x, lookback, rw, start)]) == nan_safe([want])
    obj = PERIODIC(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()])))
    for i, x in enumerate(src):
        lookback, period, start = (3, 4 + i % 3, 2 + i % 2)
        want = regression(src[:i + 1], start, periodic_weight(lookback, period))
        assert nan_safe([obj.next(x, lookback, period, start)]) == nan_safe([want])


def test_parameter_kinds():
    obj = GAUSSIAN(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()])))
    with pytest.raises(TypeError, match="^argument '_22898__src': must be real number, not NoneType$"):
        obj.next(None)
    assert math.isnan(obj.next(1.0, None, None))  # lookback None is na, as left out
    with pytest.raises(TypeError, match="^argument '_22888__relativeWeight': must be real number, not NoneType$"):
        RQ(zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar()]))).next(1.0, 1, None, 0)
    with pytest.raises(TypeError, match="^argument '_22900_startAtBar': 'float' object cannot be interpreted"):
        obj.next(1.0, 1, 1.0)
    assert obj.next(3.0, 1, -1) == 3.0  # the failed calls added no value: history 1, 3
    assert obj.next(5.0, 1, 1) == regression([1.0, 3.0, 5.0], 1, gaussian_weight(1))
