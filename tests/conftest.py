import threading
from datetime import datetime, timezone

import pytest


def utc(*args):
    return datetime(*args, tzinfo=timezone.utc)


def error_on_another_thread(fn):
    """The exception `fn()` raises when called on a new thread (None if it raises none)."""
    import gc

    # Garbage of earlier tests (script objects in reference cycles) is freed here, not by
    # a collection that happens to run on the new thread.
    gc.collect()
    errors = []

    def run():
        try:
            fn()
        except BaseException as e:  # InternalError is a BaseException
            # Without its traceback, so that the error keeps no frame (and no object the
            # call used) alive.
            errors.append(e.with_traceback(None))

    t = threading.Thread(target=run)
    t.start()
    t.join()
    return errors[0] if errors else None


def unraisable_when_dropped_on_another_thread(box):
    """Empties `box` (a list holding the last references) on a new thread and returns the
    texts of the unraisable errors reported meanwhile."""
    import gc
    import sys

    gc.collect()  # garbage of earlier tests is freed here, before the hook listens
    reported = []
    old = sys.unraisablehook
    sys.unraisablehook = lambda u: reported.append(str(u.exc_value))
    try:
        t = threading.Thread(target=box.clear)
        t.start()
        t.join()
        gc.collect()
    finally:
        sys.unraisablehook = old
    return reported


def series(*bars):
    """Bars as (open, close) pairs, one hour apart, with high/low spanning them."""
    import zelto_core as zc

    return zc.Ohlcv.from_bars([
        zc.OhlcvBar(utc(2024, 1, 1, i), utc(2024, 1, 1, i + 1), o, max(o, c), min(o, c), c, 1.0)
        for i, (o, c) in enumerate(bars)
    ])


class Idx:
    """Converts to float only through __index__ (3)."""

    def __index__(self):
        return 3


class Flt:
    """Converts to float only through __float__ (2.5)."""

    def __float__(self):
        return 2.5


@pytest.fixture
def zc():
    import zelto_core

    return zelto_core


@pytest.fixture(scope="session")
def probe():
    """The test-only probe of the script runtime, installed beside the native library."""
    import importlib.util
    import os
    import sys

    libs = os.path.join(os.path.dirname(importlib.util.find_spec("zelto_core").origin), "zelto_core.libs")
    sys.path.insert(0, libs)
    try:
        import _zelto_probe
    finally:
        sys.path.remove(libs)
    return _zelto_probe


def with_na_bars(bars, positions):
    """A copy of `bars` with na fields at `positions`, in turn: the close, the high, the
    low, then every price."""
    import math

    import zelto_core as zc

    nan = math.nan
    out = list(bars)
    for n, i in enumerate(positions):
        b = out[i]
        fields = dict(open=b.open, high=b.high, low=b.low, close=b.close, volume=b.volume)
        for key in [("close",), ("high",), ("low",), ("open", "high", "low", "close")][n % 4]:
            fields[key] = nan
        out[i] = zc.OhlcvBar(**fields)
    return out


# --- Plain-Python forms of the runtime's built-ins, for checking scripts against ----------


def isnan(x):
    import math

    return isinstance(x, float) and math.isnan(x)


def nz(x):
    return 0.0 if isnan(x) else x


def na_max(a, b):
    return float("nan") if isnan(a) or isnan(b) else max(a, b)


def extreme(xs, t, n, pick):
    """`pick` (min or max) of the window of n values ending at step t, na values skipped:
    na during the first n - 1 steps or for a na current value. A length below 1 has no
    warm-up and looks at the current and the previous value."""
    if isnan(xs[t]) or t + 1 < n:
        return float("nan")
    first = t - 1 if n < 1 else t - n + 1
    return pick(x for x in xs[max(0, first):t + 1] if not isnan(x))


def recursive_average(xs, n, alpha):
    """The recursive average with factor alpha, seeded by the mean of the latest n (>= 1)
    values (na counted as 0, na until n values were seen) on the first n - 1 steps and
    after a na result."""
    out, prev, valid, total = [], float("nan"), 0, 0.0
    for t, x in enumerate(xs):
        if not isnan(x):
            valid += 1
        total = (total + nz(x)) - nz(xs[t - n] if 0 <= t - n else float("nan"))
        seed = float("nan") if valid < n else total / n
        prev = seed if t + 1 < n or isnan(prev) else prev * (1 - alpha) + x * alpha
        out.append(prev)
    return out


def atr(highs, lows, closes, n):
    """Wilder's average of the true range; the first bar and bars after a na price take the
    bar's own range."""
    trs = []
    for t, (h, l) in enumerate(zip(highs, lows)):
        if t == 0 or any(isnan(s[t - 1]) for s in (highs, lows, closes)):
            trs.append(h - l)
        else:
            c1 = closes[t - 1]
            trs.append(na_max(na_max(h - l, abs(h - c1)), abs(l - c1)))
    return recursive_average(trs, n, 1 / n)
