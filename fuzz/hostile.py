"""What every fuzz harness shares: hostile values drawn from the fuzzer's bytes, the
errors a call may end with, and the entry that hands a harness to libFuzzer.

A harness is run as `python fuzz/<harness>.py [libFuzzer flags]`, for example
`-max_total_time=60 -timeout=5`; fuzz/run.py runs them all."""
import ctypes
import math
import os
import sys
import warnings
from datetime import datetime, timedelta, timezone

import atheris

import zelto_core as zc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
from native_internals import internal_error_type  # noqa: E402  (shared with the tests)


class Boom(Exception):
    """Raised by the hostile objects below, from inside a conversion."""


InternalError = internal_error_type()
# Errors that are the library's sound answer to a bad value. Anything else escaping a
# call is a finding (and so is a crash or a hang).
ALLOWED = (TypeError, ValueError, OverflowError, MemoryError, IndexError, InternalError, Boom)


def guarded(fn, /, *args, **kwargs):
    """fn(...), or None when it ends with an allowed error, any internal error included:
    most entry points the harnesses call document internal errors for some bad inputs."""
    return guarded_if(lambda text: True, fn, *args, **kwargs)


def guarded_if(sound, fn, /, *args, **kwargs):
    """fn(...), or None when it ends with an allowed error, where an internal error is
    allowed only when `sound` accepts its text; any other escapes as a finding."""
    try:
        return fn(*args, **kwargs)
    except RuntimeError as e:
        if not str(e).startswith("Already"):  # borrow conflicts a hostile callback can cause
            raise
    except InternalError as e:
        if not sound(str(e)):
            raise
    except ALLOWED:
        pass
    return None


def guarded_strictly(fn, /, *args, **kwargs):
    """fn(...), or None when it ends with an allowed error; no internal error is."""
    return guarded_if(lambda text: False, fn, *args, **kwargs)


def either(*sounds):
    """An internal error's text that any one of `sounds` accepts."""
    return lambda text: any(sound(text) for sound in sounds)


NO_BAR_AT_CURSOR = "called unwrap on a missing value: the cursor has no bar at its bar index"


def no_bar_at_cursor(ctx, store):
    """The sound failure of a step on a cursor past the store's end (empty or shortened)."""
    return lambda text: text == NO_BAR_AT_CURSOR and ctx.bar_index >= len(store)


EXTREME_FLOATS = [0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, 1.7976931348623157e308,
                  -1.7976931348623157e308, 2.0**63, -(2.0**63), 2.0**64, 1e-300, 0.5, -1.0]
EXTREME_INTS = [0, 1, -1, 2, 2**31 - 1, 2**31, -(2**31), 2**32, 2**53 + 1, 2**63 - 1, -(2**63), 2**63, 2**64 - 1,
                2**64, -(2**64), 10**30]
UTC = timezone.utc


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class IndexLike:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Raising:
    """Fails every conversion and every sequence access."""

    def __float__(self):
        raise Boom("float")

    def __index__(self):
        raise Boom("index")

    def __len__(self):
        raise Boom("len")

    def __getitem__(self, i):
        raise Boom("getitem")

    def __iter__(self):
        raise Boom("iter")


class Liar:
    """A sequence whose length says more or less than it holds."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        return self.items[i]


class Data:
    """Typed, often extreme values out of the fuzzer's bytes."""

    def __init__(self, raw):
        self.fdp = atheris.FuzzedDataProvider(raw)

    def choice(self, items):
        return self.fdp.PickValueInList(list(items))

    def boolean(self):
        return self.fdp.ConsumeBool()

    def small(self, lo, hi):
        return self.fdp.ConsumeIntInRange(lo, hi)

    def float(self):
        kind = self.small(0, 3)
        if kind == 0:
            return self.choice(EXTREME_FLOATS)
        if kind == 1:
            return self.fdp.ConsumeFloat()
        return self.fdp.ConsumeFloatInRange(-1000.0, 1000.0)

    def int(self):
        kind = self.small(0, 2)
        if kind == 0:
            return self.choice(EXTREME_INTS)
        if kind == 1:
            return self.fdp.ConsumeInt(9)
        return self.small(-5, 100)

    def text(self, n=12):
        return self.fdp.ConsumeUnicode(self.small(0, n))

    def time(self):
        """A UTC date-time anywhere in Python's range, or None."""
        if self.small(0, 5) == 0:
            return None
        lo, hi = datetime(1, 1, 1, tzinfo=UTC), datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)
        if self.boolean():
            return self.choice([lo, hi, datetime(1970, 1, 1, tzinfo=UTC), datetime(2024, 2, 29, 23, 59, tzinfo=UTC)])
        base = datetime(2024, 1, 1, tzinfo=UTC)
        try:
            return base + timedelta(seconds=self.fdp.ConsumeIntInRange(-(2**36), 2**36))
        except OverflowError:
            return hi

    def number(self):
        """Anything a float conversion may be handed."""
        kind = self.small(0, 9)
        if kind <= 4:
            return self.float()
        if kind == 5:
            return self.int()
        if kind == 6:
            return FloatLike(self.float())
        if kind == 7:
            return self.choice([None, True, "1.5", Raising(), IndexLike(self.int()), b"x"])
        import numpy as np

        return self.choice([np.float64(self.float()), np.float32(1.5), np.int64(7), np.bool_(True)])

    def value(self, depth=0):
        """Any Python value at all, containers included."""
        kind = self.small(0, 12)
        if kind <= 2:
            return self.number()
        if kind == 3:
            return self.text()
        if kind == 4:
            return self.int()
        if kind == 5 and depth < 2:
            return [self.value(depth + 1) for _ in range(self.small(0, 4))]
        if kind == 6 and depth < 2:
            return tuple(self.value(depth + 1) for _ in range(self.small(0, 5)))
        if kind == 7:
            return self.time()
        if kind == 8:
            return self.choice([None, True, False, Raising(), object(), {}, b"", zc.Timeframe.Days(1)])
        if kind == 9 and depth < 2:
            items = [self.value(depth + 1) for _ in range(self.small(0, 3))]
            return Liar(items, self.choice([len(items), len(items) + 2, 0, 2**40]))
        return IndexLike(self.int())

    def floats(self, n):
        """A list of `n` floats, now and then with a hostile element."""
        out = [self.float() for _ in range(n)]
        if out and self.small(0, 9) == 0:
            out[self.small(0, n - 1)] = self.value()
        return out

    def bar(self):
        return zc.OhlcvBar(self.time(), self.time(), *[self.float() for _ in range(5)])

    def bars(self, most=40):
        return [self.bar() for _ in range(self.small(0, most))]


def instrument(module):
    """Python coverage of the functions and methods a module defines, for the fuzzer's
    feedback (the native library gives none: it is not built for coverage)."""
    for value in list(vars(module).values()):
        if getattr(value, "__module__", None) != module.__name__:
            continue
        if isinstance(value, type):
            for member in vars(value).values():
                if hasattr(member, "__code__"):
                    atheris.instrument_func(member)
        elif hasattr(value, "__code__"):
            atheris.instrument_func(value)


def main(test_one_input):
    warnings.simplefilter("ignore")  # numpy's casting warnings, thousands of them
    for name in ("__main__", __name__):
        instrument(sys.modules[name])
    # The native library's block counters, in the sanitizer build (tools/sanitize). The
    # fuzzer is loaded by Fuzz(), so they join its counters from inside the first input.
    start = getattr(ctypes.CDLL(None), "zelto_fuzz_coverage_start", None)

    def run(raw):
        if start is not None:
            start()
        test_one_input(raw)

    atheris.Setup(sys.argv, run)
    atheris.Fuzz()
