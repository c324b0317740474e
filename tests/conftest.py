import os
import threading
from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import HealthCheck, settings
from native_internals import internal_error_type, load_probe

# Property tests: a bounded number of examples each, so that the suite stays fast;
# HYPOTHESIS_PROFILE=long runs many more (README).
settings.register_profile("fast", max_examples=40, deadline=None,
                          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
settings.register_profile("long", max_examples=5000, deadline=None,
                          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "fast"))

# What the sanitizer run (tools/sanitize) sets for the interpreter; a child process given
# an environment of its own needs these to load the sanitized library.
SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")


def sanitizer_env():
    """The sanitizer settings of this process, for the environment of a child process."""
    return {name: os.environ[name] for name in SANITIZER_VARIABLES if name in os.environ}


def utc(*args):
    return datetime(*args, tzinfo=timezone.utc)


InternalError = internal_error_type()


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


class Frame:
    """Any object with column attributes serves as a data frame."""

    def __init__(self, **columns):
        self.__dict__.update(columns)


def series(*bars):
    """Bars as (open, close) pairs, one hour apart, with high/low spanning them."""
    import zelto_core as zc

    start, hour = utc(2024, 1, 1), timedelta(hours=1)
    return zc.Ohlcv.from_bars([
        zc.OhlcvBar(start + i * hour, start + (i + 1) * hour, o, max(o, c), min(o, c), c, 1.0)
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


def load_tool(name):
    """A generator under tools/ as a module; the tools import their shared module by name."""
    import importlib
    import sys

    tools = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools")
    if tools not in sys.path:
        sys.path.insert(0, tools)
    return importlib.import_module(name)


@pytest.fixture(scope="session")
def probe():
    return load_probe()
