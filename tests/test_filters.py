"""The market filters (regime, ADX, volatility): each against a plain computation over
random-walk bars with and without na bars, the first bar with a boolean, the comparison
at equality, the switch, the default and missing sources, and the bool parameter's kind."""
import math

import numpy as np
import pytest

import _lib
import zelto_core as zc
from ta_model import CHANGING_LENGTHS as CHANGING
from ta_model import Recursive, at, atr, columns, ctx_of, div, na_max, nan, nz, walk

isnan = math.isnan
REGIME, ADX, VOLATILITY = "Incr_fn_regime_filter_b1bca6", "Incr_fn_filter_adx_bd2ede", "Incr_fn_filter_volatility_269144"
BARS = 320
NA_BARS = (120, 121, 260)


def compare(flag, a, b, holds):
    """The filter's result: its comparison when the switch is on (na with an na side), else true."""
    if flag is not True:
        return True
    return None if isnan(a) or isnan(b) else holds(a, b)


def regime_parts(src, high, low):
    """Per bar the slope of the adaptive average and its 200-bar EMA."""
    change = rng = avg = nan
    slopes, averages, ema = [], [], Recursive()
    for i, x in enumerate(src):
        change = 0.2 * (x - (src[i - 1] if i else nan)) + 0.8 * nz(change)
        rng = 0.1 * (high[i] - low[i]) + 0.8 * nz(rng)
        omega = abs(div(change, rng))
        alpha = (-(omega * omega) + math.sqrt(omega ** 4.0 + 16 * (omega * omega))) * 0.125
        new = alpha * x + (1 - alpha) * nz(avg)
        slopes.append(abs(new - avg))
        avg = new
        averages.append(ema(slopes, 200))
    return slopes, averages


def regime(src, high, low, threshold, flag):
    slopes, averages = regime_parts(src, high, low)
    return [compare(flag, div(s - a, a), threshold, lambda d, t: d >= t) for s, a in zip(slopes, averages)]


def adx_values(src, high, low, n):
    """Wilder's ADX with sums decaying by 1/n (na at a length of 0); the previous close is
    src's. `n` may be a list of lengths, one per bar."""
    sums, dx, out, average = [nan, nan, nan], [], [], Recursive(wilder=True)
    for i, (h, lo) in enumerate(zip(high, low)):
        length = at(n, i)
        h1, l1, c1 = (nz(high[i - 1]), nz(low[i - 1]), nz(src[i - 1])) if i else (0.0, 0.0, 0.0)
        up, down = h - h1, l1 - lo
        moves = [na_max(na_max(h - lo, abs(h - c1)), abs(lo - c1)),
                 max(up, 0.0) if down < up else 0.0, max(down, 0.0) if up < down else 0.0]
        sums = [nan if length == 0 else nz(s) - div(nz(s), float(length)) + x for s, x in zip(sums, moves)]
        plus, minus = div(sums[1], sums[0]) * 100, div(sums[2], sums[0]) * 100
        dx.append(div(abs(plus - minus), plus + minus) * 100)
        out.append(average(dx, length))
    return out


def filter_adx(src, high, low, n, threshold, flag):
    t = nan if threshold is None else float(threshold)
    return [compare(flag, a, t, lambda x, y: x > y) for a in adx_values(src, high, low, n)]


def filter_volatility(high, low, close, short, long, flag):
    return [compare(flag, a, b, lambda x, y: x > y)
            for a, b in zip(atr(high, low, close, short), atr(high, low, close, long))]


def bars_of(with_na):
    return walk(BARS, seed=12, na_bars=NA_BARS if with_na else ())


def ohlc4(bars):
    return [(b.open + b.high + b.low + b.close) * 0.25 for b in bars]


@pytest.mark.parametrize("with_na", [False, True])
@pytest.mark.parametrize("threshold", [-0.1, 0.0, 0.5])
def test_regime_filter_against_a_direct_computation(threshold, with_na):
    bars = bars_of(with_na)
    _, high, low, close = columns(bars)
    want = regime(ohlc4(bars), high, low, threshold, True)
    assert _lib.Incr_fn_regime_filter_b1bca6(ctx_of(bars)).collect(None, threshold, True) == want
    assert _lib.Incr_fn_regime_filter_b1bca6(ctx_of(bars)).collect(close, threshold, True) == regime(
        close, high, low, threshold, True)
    assert {True, False} <= set(want)


@pytest.mark.parametrize("with_na", [False, True])
@pytest.mark.parametrize("length, threshold", [(14, 20), (5, 30), (3, 25), (2, None)])
def test_adx_filter_against_a_direct_computation(length, threshold, with_na):
    bars = bars_of(with_na)
    _, high, low, close = columns(bars)
    src = [c + 0.3 for c in close]
    want = filter_adx(close, high, low, length, threshold, True)
    assert _lib.Incr_fn_filter_adx_bd2ede(ctx_of(bars)).collect(None, length, threshold, True) == want
    assert _lib.Incr_fn_filter_adx_bd2ede(ctx_of(bars)).collect(src, length, threshold, True) == filter_adx(
        src, high, low, length, threshold, True)
    assert threshold is None or {True, False} <= set(want[40:])


@pytest.mark.parametrize("with_na", [False, True])
@pytest.mark.parametrize("short, long", [(1, 10), (3, 5), (7, 2)])
def test_volatility_filter_against_a_direct_computation(short, long, with_na):
    bars = bars_of(with_na)
    _, high, low, close = columns(bars)
    want = filter_volatility(high, low, close, short, long, True)
    assert _lib.Incr_fn_filter_volatility_269144(ctx_of(bars)).collect(short, long, True) == want
    assert {True, False} <= set(want)


@pytest.mark.parametrize("with_na", [False, True])
@pytest.mark.parametrize("name, lengths", [(ADX, (CHANGING,)), (VOLATILITY, (CHANGING, 10)),
                                           (VOLATILITY, (1, CHANGING))], ids=["adx", "volatility-min", "volatility-max"])
def test_lengths_that_change_between_calls(name, lengths, with_na):
    """A call whose length is 0 gives its average na, as a negative length does, so the
    enabled filter is na there; the averages start again from their seeds after it."""
    bars = bars_of(with_na)
    _, high, low, close = columns(bars)
    ctx = ctx_of(bars)
    obj = getattr(_lib, name)(ctx)
    got = []
    for i in range(BARS):
        ctx.next()
        call_lengths = [at(n, i) for n in lengths]
        got.append(obj.next(None, *call_lengths, 50, True) if name == ADX else obj.next(*call_lengths, True))
    if name == ADX:
        assert got == filter_adx(close, high, low, CHANGING, 50, True)
    else:
        assert got == filter_volatility(high, low, close, *lengths, True)
    assert all(v is None for i, v in enumerate(got) if at(CHANGING, i) <= 0)
    assert {True, False} <= set(got)


@pytest.mark.parametrize(
    "name, args, first",
    [
        (REGIME, (None, 0.0, True), 201),  # slopes from bar 2, then 200 of them
        (ADX, (None, None, 20, True), 13),  # the default length 14
        (VOLATILITY, (None, None, True), 9),  # the defaults 1 and 10
    ],
)
def test_first_boolean_bar(name, args, first):
    got = getattr(_lib, name)(ctx_of(walk(260, seed=2))).collect(*args)
    assert got[:first] == [None] * first
    assert None not in got[first:]


def test_regime_average_starts_as_the_mean_of_the_first_slopes():
    bars = walk(210, seed=2)
    _, high, low, _ = columns(bars)
    slopes, averages = regime_parts(ohlc4(bars), high, low)
    assert averages[201] == pytest.approx(sum(slopes[2:202]) / 200, rel=1e-12)


def test_first_adx_filter_bar_has_a_dx_of_100():
    # No previous bar: previous close and high count as 0, so TR and DM+ are the high.
    bars = walk(1)
    assert _lib.Incr_fn_filter_adx_bd2ede(ctx_of(bars)).next(None, 1, 99, True) is True
    assert _lib.Incr_fn_filter_adx_bd2ede(ctx_of(bars)).next(None, 1, 100, True) is False


def test_comparisons_at_equality():
    # A flat market's DX stays 100: the ADX equals a threshold of 100, which is not above it.
    flat = [zc.OhlcvBar(open=5.0, high=6.0, low=4.0, close=5.0, volume=1.0)] * 40
    assert _lib.Incr_fn_filter_adx_bd2ede(ctx_of(flat)).collect(None, 3, 100, True)[2:] == [False] * 38
    assert _lib.Incr_fn_filter_adx_bd2ede(ctx_of(flat)).collect(None, 3, 99, True)[2:] == [True] * 38
    # Equal ATRs are not above each other.
    assert _lib.Incr_fn_filter_volatility_269144(ctx_of(flat)).collect(1, 10, True)[9:] == [False] * 31
    # The regime filter holds at a decline equal to its threshold.
    bars = walk(230, seed=8)
    _, high, low, _ = columns(bars)
    slopes, averages = regime_parts(ohlc4(bars), high, low)
    decline = div(slopes[220] - averages[220], averages[220])
    ctx = ctx_of(bars)
    obj = _lib.Incr_fn_regime_filter_b1bca6(ctx)
    got = []
    for i in range(230):
        ctx.next()
        got.append(obj.next(None, decline if i == 220 else math.inf, True))
    assert got[220] is True and got[219] is False


@pytest.mark.parametrize(
    "name, off, on",
    [
        (REGIME, (None, 0.0, False), (None, 0.0, True)),
        (ADX, (None, 5, 20, None), (None, 5, 20, True)),
        (VOLATILITY, (1, 10), (1, 10, True)),
    ],
)
def test_a_switched_off_filter_is_true_and_still_advances(name, off, on):
    bars = walk(260, seed=6, na_bars=(100,))
    cls = getattr(_lib, name)
    want = cls(ctx_of(bars)).collect(*on)
    ctx = ctx_of(bars)
    obj = cls(ctx)
    got = []
    for i in range(260):
        ctx.next()
        got.append(obj.next(*(off if i < 230 else on)))
    assert got[:230] == [True] * 230
    assert got[230:] == want[230:]


def test_source_none_in_collect_is_the_default_series_and_missing_is_na():
    bars = walk(260, seed=3)
    _, high, low, close = columns(bars)
    regime_filter, adx_filter = _lib.Incr_fn_regime_filter_b1bca6, _lib.Incr_fn_filter_adx_bd2ede
    assert regime_filter(ctx_of(bars)).collect(None, 0.0, True) == regime_filter(ctx_of(bars)).collect(
        ohlc4(bars), 0.0, True)
    assert adx_filter(ctx_of(bars)).collect(None, 14, 20, True) == adx_filter(ctx_of(bars)).collect(close, 14, 20, True)
    # Missing: na on every bar. The regime filter is then na; the ADX filter's na previous
    # closes count as 0 in the true range.
    assert regime_filter(ctx_of(bars)).collect(_23027_threshold=0.0, _23028_useRegimeFilter=True) == [None] * 260
    got = adx_filter(ctx_of(bars)).collect(_23040_adxThreshold=20, _23041_useAdxFilter=True)
    assert got == filter_adx([nan] * 260, high, low, 14, 20, True)
    # None elements of the list are na values, not the default series.
    holes = [None if i % 7 == 3 else c for i, c in enumerate(close)]
    got = adx_filter(ctx_of(bars)).collect(holes, 14, 20, True)
    assert got == filter_adx([nan if c is None else c for c in holes], high, low, 14, 20, True)


def test_next_without_a_source_value_reads_the_default_series_on_that_step():
    bars = walk(260, seed=7)
    close = columns(bars)[3]
    ctx = ctx_of(bars)
    obj = _lib.Incr_fn_filter_adx_bd2ede(ctx)
    got = []
    for i in range(260):
        ctx.next()
        got.append(obj.next(close[i] if i % 2 else None, 14, 20, True))
    assert got == _lib.Incr_fn_filter_adx_bd2ede(ctx_of(bars)).collect(close, 14, 20, True)


def test_adx_filter_length_zero_is_na_when_on():
    assert _lib.Incr_fn_filter_adx_bd2ede(ctx_of(walk(30))).collect(None, 0, 20, True) == [None] * 30


def test_next_twice_on_a_bar_enters_it_twice():
    bars = walk(30, seed=5)
    ctx = ctx_of(bars)
    obj = _lib.Incr_fn_filter_adx_bd2ede(ctx)
    got = []
    for _ in bars:
        ctx.next()
        got += [obj.next(None, 3, 20, True), obj.next(None, 3, 20, True)]
    twice = [b for b in bars for _ in (0, 1)]
    assert got == _lib.Incr_fn_filter_adx_bd2ede(ctx_of(twice)).collect(None, 3, 20, True)


@pytest.mark.parametrize("value, want", [(True, None), (np.bool_(True), None), (None, True), (False, True), (np.bool_(False), True)])
def test_bool_switch_accepts_bools_and_none(value, want):
    # On the first bar the 10-bar ATR is na: on, the filter is na; off or na, it is true.
    assert _lib.Incr_fn_filter_volatility_269144(ctx_of(walk(1))).next(1, 10, value) is want


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda o: o.next(1, 10, 1), "^argument '_23055_useVolatilityFilter': 'int' object cannot be converted to 'bool'$"),
        (lambda o: o.collect(1, 10, [True]), "^argument '_23055_useVolatilityFilter'"),
        (lambda o: o.next(1.5), "^argument '_23053_minLength': 'float' object cannot be interpreted as an integer$"),
    ],
)
def test_volatility_filter_argument_errors(call, message):
    obj = _lib.Incr_fn_filter_volatility_269144(ctx_of(walk(2)))
    with pytest.raises(TypeError, match=message):
        call(obj)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda o: o.next("x"), "^argument '_23026_src': must be real number, not str$"),
        (lambda o: o.next(1.0, None), "^argument '_23027_threshold': must be real number, not NoneType$"),
        (lambda o: o.collect("abc"), "^argument '_23026_src': Can't extract `str` to `Vec`$"),
        (lambda o: o.collect([1.0, "x"]), "^argument '_23026_src': must be real number, not str$"),
    ],
)
def test_regime_filter_argument_errors_leave_the_state(call, message):
    # One step more would move the first boolean bar from 201 to 200.
    bars = walk(205)
    obj = _lib.Incr_fn_regime_filter_b1bca6(ctx_of(bars))
    with pytest.raises(TypeError, match=message):
        call(obj)
    got = obj.collect(None, 0.0, True)
    assert got == _lib.Incr_fn_regime_filter_b1bca6(ctx_of(bars)).collect(None, 0.0, True)
    assert got[200] is None and got[201] is not None
