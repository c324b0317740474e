"""One bad price among finite ones, an infinity or a number whose square passes the largest
float: a windowed result holds it while it is in the window and is that of the other
prices once it has left, however long the run goes on."""
import math
import random

import pytest

import _lib
import zelto_core as zc
from ta_model import back, div, isnan, nz
from test_three_wave import cos_, exp_, tanh

nan, inf = math.nan, math.inf
BAD = 100  # the bar of the bad price, after every warm-up
BARS = 300


def walk(n=BARS, seed=5):
    """Closes near 100, from additions alone: the same bits on every machine."""
    rng, price, closes = random.Random(seed), 100.0, []
    for _ in range(n):
        price += rng.uniform(-1.0, 1.0)
        closes.append(price)
    return closes


def bars_of(closes, bad=None):
    """A bar per close, its open the close before; with `bad`, bar BAD is that price in all
    four places, a bad tick."""
    bars = []
    for i, c in enumerate(closes):
        o = closes[i - 1] if i else c
        bars.append(zc.OhlcvBar(open=o, high=max(o, c) + 0.25, low=min(o, c) - 0.25, close=c, volume=1.0))
    if bad is not None:
        bars[BAD] = zc.OhlcvBar(open=bad, high=bad, low=bad, close=bad, volume=1.0)
    return zc.Ohlcv.from_bars(bars)


def window_sum(window):
    """A window's sum formed afresh: an infinity in it makes it that infinity, both na."""
    plus, minus = inf in window, -inf in window
    if plus or minus:
        return nan if plus and minus else inf if plus else -inf
    return math.fsum(nz(x) for x in window)


def normalised_derivative(src, lengths):
    """The two-bar change over the quadratic mean of the last n changes (n the call's
    length), whose window is summed afresh on every bar."""
    squares, out = [], []
    for i, n in enumerate(lengths):
        d = src[i] - src[i - 2] if i >= 2 else nan
        squares.append(d * d)
        mean = nan if sum(not isnan(s) for s in squares) < n else window_sum(squares[-n:]) / n
        out.append(div(d, math.sqrt(nz(mean))))
    return out


def agree(got, want, rel=1e-9):
    """Equal to rounding: na where the other is na, an infinity where the other is it."""
    assert len(got) == len(want)
    for i, (g, w) in enumerate(zip(got, want)):
        if isnan(w) or math.isinf(w):
            assert (isnan(g) and isnan(w)) or g == w, (i, g, w)
        else:
            assert abs(g - w) <= rel * max(abs(w), 1e-3), (i, g, w)


@pytest.mark.parametrize("bad", [inf, -inf, 1e200, 1e300])
@pytest.mark.parametrize("lengths", [[14] * BARS, [14, 15] * (BARS // 2), [70, 80] * (BARS // 2)],
                         ids=["one length", "short lengths in turn", "long lengths in turn"])
def test_the_normalised_derivative_is_that_of_windows_summed_afresh(bad, lengths):
    """The squares of the two changes that take the bad price in and out are infinite (that
    of 1e200 passes the largest float): while either is in the quadratic mean's window the
    derivative is 0 (na on those two bars for an infinite change, inf / inf); from then on
    it is a number again."""
    src = walk()
    src[BAD] = bad
    obj = _lib.Incr_fn_normalizeDeriv_22d897(zc.Ctx(bars_of(walk())))
    if len(set(lengths)) == 1:
        got = obj.collect(src, lengths[0])
    else:
        got = [obj.next(x, n) for x, n in zip(src, lengths)]
    agree(got, normalised_derivative(src, lengths))
    clear = BAD + 2 + max(lengths)  # the first bar whose window holds neither change
    assert (isnan(got[BAD]) if math.isinf(bad) else got[BAD] == 0.0) and got[BAD + 1] == 0.0
    assert all(math.isfinite(v) and v != 0 for v in got[clear:])


def two_pole_filter(ts, period):
    """The tanh transform's last stage: a recursive filter of its input and the filter's
    two previous values (na as 0)."""
    omega = div(-311.01767270538954, 70.0 * period)
    alpha = exp_(omega)
    beta = -(alpha * alpha)
    gamma = alpha * (cos_(omega) + cos_(omega))
    delta = (1.0 - gamma) - beta
    y = []
    for i, t in enumerate(ts):
        t1 = ts[i - 1] if i else nan
        s = 0.5 * (t + (t if isnan(t1) else t1))
        y.append((delta * s + gamma * nz(back(y, 0))) + beta * nz(back(y, 1)))
    return y


@pytest.mark.parametrize("bad", [inf, -inf, 1e200])
def test_the_tanh_transform_filters_the_derivative_of_windows_summed_afresh(bad):
    """The filter is recursive: it takes the bad derivative's 0 in, and comes back to the
    clean run's values only as its memory of the bad bars fades: 0.05 off once the window
    is clear, 1e-9 100 bars after the bad price, 1e-13 150 bars after it."""
    src = walk()
    src[BAD] = bad
    got = _lib.Incr_fn_tanhTransform_62b565(zc.Ctx(bars_of(walk()))).collect(src, 20, 14)
    agree(got, two_pole_filter([tanh(e) for e in normalised_derivative(src, [14] * BARS)], 20))
    clean = _lib.Incr_fn_tanhTransform_62b565(zc.Ctx(bars_of(walk()))).collect(walk(), 20, 14)
    gap = [abs(g - c) for g, c in zip(got, clean)]
    assert 0.01 < max(gap[BAD + 16:]) < 0.1 and max(gap[BAD + 100:]) < 1e-9 and max(gap[BAD + 150:]) < 1e-13


@pytest.mark.parametrize("bad", [inf, -inf])
def test_the_midline_bands_deviation_comes_back_once_the_bad_close_has_left(bad):
    """`dev` of the midline band (50 closes around their mean) is inf while the window holds
    the bad close and the clean run's once it has left, 50 bars later."""
    run = lambda bars: _lib.Incr_fn_main_de9278(zc.Ctx(bars)).collect()["locals"]["dev"]  # noqa: E731
    clean, got = run(bars_of(walk())), run(bars_of(walk(), bad))
    assert got[BAD:BAD + 50] == [inf] * 50
    agree(got[BAD + 50:], clean[BAD + 50:])
    assert same_values(got[:BAD], clean[:BAD])


def function_class(name, *args):
    return lambda bars: {"value": getattr(_lib, name)(zc.Ctx(bars)).collect(bars.close, *args)}


def main_class(name, *inputs):
    return lambda bars: getattr(_lib, name)(zc.Ctx(bars), *inputs).collect()["locals"]


# Results built only from windows of the prices (the midline band's `dev` above is one),
# with the bar after the bad one from which none of their windows holds it: once it has
# left, each is the clean run's, where the bad tick is the price it replaced. A running sum rounds as the clean run's does only to the
# size of its values; the kernels' sums, formed afresh on every bar, agree exactly.
WINDOWED = {
    "normalised derivative (14)": (function_class("Incr_fn_normalizeDeriv_22d897", 14), {"value": 16}, False),
    "gaussian kernel (6, 25)": (function_class("Incr_fn_gaussian_07db55", 6, 25), {"value": 27}, True),
    # three 7-bar means in a row (19 bars), a 12-bar one of them (30), the 70-bar range of
    # their distance (99) and the 7-bar extremes of v1 (25)
    "moving-average distance, simple means": (
        main_class("Incr_fn_main_be8a4a", 7, 12, "close", "SMA", "SMA"),
        {"v1": 19, "v2": 30, "dist": 30, "ndist": 99, "h": 25, "l": 25, "midp": 1}, False),
    "kernel-regression envelope's estimates": (
        main_class("Incr_fn_main_c18f98"), {"yhat_close": 27, "yhat_high": 27, "yhat_low": 27, "yhat": 27}, True),
}


def same_values(a, b):
    return all((isnan(x) and isnan(y)) or x == y for x, y in zip(a, b))


@pytest.mark.parametrize("bad", [inf, -inf])
@pytest.mark.parametrize("case", WINDOWED)
def test_a_windowed_result_is_the_clean_runs_once_the_bad_tick_has_left(case, bad):
    run, clear, exact = WINDOWED[case]
    clean, got = run(bars_of(walk())), run(bars_of(walk(), bad))
    for name, after in clear.items():
        assert same_values(got[name][:BAD], clean[name][:BAD]), name
        assert not same_values(got[name][BAD:BAD + after], clean[name][BAD:BAD + after]), name
        agree(got[name][BAD + after:], clean[name][BAD + after:], rel=0.0 if exact else 1e-9)
