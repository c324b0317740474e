"""A series shared by threads: a read on one thread never refuses a write on another, and
gives what the series held at one moment; nor does a getter refuse a collector callback
that changes the series while the getter makes its Python objects."""
import gc
import sys
import threading
import time
from contextlib import contextmanager
from datetime import timedelta

import pytest

import zelto_core as zc
from conftest import utc


@contextmanager
def collecting_often(callback):
    """A collection of the youngest generation starts as soon as one more object is
    tracked than at the last, and calls `callback` (phase, info)."""
    threshold = gc.get_threshold()
    gc.set_threshold(1, 10**9, 10**9)  # the youngest generation only: cheap collections
    gc.callbacks.append(callback)
    try:
        yield
    finally:
        gc.callbacks.remove(callback)
        gc.set_threshold(*threshold)


@contextmanager
def switching_often():
    """Threads switch as often as the interpreter lets them, and making an object that the
    collector tracks (a list, a dict; one not taken from the interpreter's stock of freed
    ones) starts a collection at the second such object, whose callback lets the other
    thread in."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        with collecting_often(lambda phase, info: time.sleep(0)):
            yield
    finally:
        sys.setswitchinterval(interval)


def race(write, read, reads):
    """The results of calls of read() while another thread calls write() again and again
    (at least `reads` calls, and on until 20 writes have been made meanwhile), the writer's
    errors (it stops at the first), and how many writes it made while the reads ran."""
    errors, writes, started, done = [], [0], threading.Event(), threading.Event()

    def writer():
        while not done.is_set():
            try:
                write()
            except Exception as e:  # noqa: BLE001  (any refusal is the failure)
                errors.append(repr(e))
                break
            writes[0] += 1
            started.set()
        started.set()

    thread = threading.Thread(target=writer)
    with switching_often():
        thread.start()
        try:
            started.wait()
            before = writes[0]
            results = []
            while len(results) < reads or (writes[0] - before < 20 and not errors):
                results.append(read())
            during = writes[0] - before
        finally:
            done.set()
            thread.join()
    return results, errors, during


class Index:
    """An index whose conversion runs Python code that lets another thread in."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        time.sleep(0)
        return self.value


T0 = utc(2024, 1, 1)
MINUTE = timedelta(minutes=1)


def bar(i, price):
    return zc.OhlcvBar(T0 + i * MINUTE, T0 + (i + 1) * MINUTE, price, price + 1.0, price - 1.0, price + 0.5, 10.0 + i)


BASE = [bar(i, 100.0 + i) for i in range(6)]
MARKER = bar(len(BASE), -5.0)


class Bars:
    """A sequence of bars that hands them out through Python code that lets another
    thread in."""

    def __init__(self, *bars):
        self.bars = bars

    def __len__(self):
        return len(self.bars)

    def __getitem__(self, i):
        time.sleep(0)
        return self.bars[i]


WRITES = {
    "push, pop": lambda s: (s.push(MARKER), s.pop()),
    "push_many, pop": lambda s: (s.push_many(Bars(MARKER)), s.pop()),
}

READS = {
    # pandas makes thousands of objects, each a collection and a switch here: few reads
    "to_pandas": lambda s: s.to_pandas().to_dict("list"),
    "bars": lambda s: [b.to_dict() for b in s.bars],
    "close": lambda s: s.close,
    "open_time": lambda s: s.open_time,
    "sanity_check": lambda s: s.sanity_check(),
    "resample": lambda s: s.resample(zc.Timeframe.Minutes(2), True).close,
    "slice by __index__": lambda s: s.slice(slice(Index(1), None)).open,
    "head by __index__": lambda s: s.head(Index(len(BASE))).open,
    "tail by __index__": lambda s: s.tail(Index(2)).open,
    "item by __index__": lambda s: s[Index(-1)].open,
}


@pytest.mark.parametrize("write", WRITES.values(), ids=WRITES)
@pytest.mark.parametrize("read", READS.values(), ids=READS)
def test_a_reader_of_a_series_never_refuses_a_writer(read, write):
    # The writer pushes the marker bar and pops it: the series holds the base bars, or
    # those and the marker; each read gives what one of the two gives.
    series = zc.Ohlcv.from_bars(BASE)
    states = [read(zc.Ohlcv.from_bars(BASE)), read(zc.Ohlcv.from_bars(BASE + [MARKER]))]
    reads = 10 if read is READS["to_pandas"] else 100
    results, errors, writes = race(lambda: write(series), lambda: read(series), reads)
    assert errors == [] and writes >= 20
    assert all(r in states for r in results)
    assert len(series) == len(BASE)


def read_in_a_collection(series, read):
    """read(series) with a collection starting at the first object the collector tracks,
    inside the getter, and a collector callback that pushes a bar onto the series and pops
    it: what the read gave, the callback's errors, and how many times it pushed and popped.
    The count of tracked objects stands at a hundred, made with the collector off, above
    the threshold of 1, and CPython 3.11 starts a collection at the allocation itself."""
    errors, pushed = [], [0]

    def push_and_pop(phase, info):
        if phase == "start":
            try:
                series.push(MARKER)
                series.pop()
                pushed[0] += 1
            except Exception as e:  # noqa: BLE001  (any refusal is the failure)
                errors.append(repr(e))

    enabled = gc.isenabled()
    try:
        with collecting_often(push_and_pop):
            gc.disable()
            tracked = [[] for _ in range(100)]  # noqa: F841  (alive, so that the count stays up)
            gc.enable()
            got = read(series)
            gc.disable()
    finally:
        (gc.enable if enabled else gc.disable)()
    return got, errors, pushed[0]


GETTERS = {
    "bars": (lambda s: s.bars, lambda got: [b.to_dict() for b in got]),
    "close": (lambda s: s.close, list),
    "open_time": (lambda s: s.open_time, list),
    "volume": (lambda s: s.volume, list),
    "sanity_check": (lambda s: s.sanity_check(), tuple),
    "to_pandas": (lambda s: s.to_pandas(), lambda got: got.to_dict("list")),
}


# From 3.12 the interpreter starts a collection only between bytecodes, never inside a
# call of native code, so there the collection cannot reach into the getter.
@pytest.mark.skipif(sys.version_info >= (3, 12), reason="collections start only between bytecodes")
@pytest.mark.parametrize("name", GETTERS)
def test_a_collection_inside_a_getter_may_change_the_series(name):
    # The collection starts while the getter makes its Python objects: the series must be
    # let go by then, so that the callback's push and pop go through and the getter gives
    # the bars as they were when it copied them.
    read, plain = GETTERS[name]
    series = zc.Ohlcv.from_bars(BASE)
    want = plain(read(zc.Ohlcv.from_bars(BASE)))
    got, errors, pushed = read_in_a_collection(series, read)
    assert errors == [] and pushed >= 1
    assert plain(got) == want and len(series) == len(BASE)
