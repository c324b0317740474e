"""Property: Ohlcv.from_pandas of any frame behaves exactly like the conversion of its
columns item by item (the fast column paths change nothing, errors included), and a
store survives to_pandas -> from_pandas."""
from datetime import datetime, timezone

import numpy as np
import pandas as pd
from hypothesis import given, strategies as st

import zelto_core as zc
from conftest import Frame
from properties import bar_keys, floats, outcome, same

FLOAT_COLUMNS = ["open", "high", "low", "close", "volume"]
TIME_COLUMNS = ["open_time", "close_time", "time"]
UNITS = ["s", "ms", "us", "ns"]
INT64 = st.integers(-(2**63), 2**63 - 1)


@st.composite
def float_column(draw, n):
    """A column of one of the kinds a frame may hold, with NaN, infinities and extremes."""
    kind = draw(st.sampled_from(["float64", "float32", "int64", "object", "Float64", "Int64", "strided"]))
    if kind in ("float64", "float32", "strided"):
        values = draw(st.lists(floats, min_size=n * (2 if kind == "strided" else 1),
                               max_size=n * (2 if kind == "strided" else 1)))
        with np.errstate(over="ignore"):
            array = np.array(values, dtype=np.float32 if kind == "float32" else np.float64)
        if kind == "strided":
            return draw(st.sampled_from([lambda a: a[::2], lambda a: pd.Series(a[::2])]))(array)
        return draw(st.sampled_from([np.asarray, pd.Series]))(array)
    if kind == "int64":
        return pd.Series(np.array(draw(st.lists(INT64, min_size=n, max_size=n)), dtype=np.int64))
    if kind == "object":
        items = st.one_of(floats, st.integers(-(2**70), 2**70), st.booleans(),
                          floats.map(np.float64), INT64.map(np.int64), st.none())
        return pd.Series(draw(st.lists(items, min_size=n, max_size=n)), dtype=object)
    na = st.just(pd.NA)
    if kind == "Float64":
        return pd.Series(draw(st.lists(st.one_of(st.floats(allow_nan=False), na), min_size=n, max_size=n)),
                         dtype="Float64")
    return pd.Series(draw(st.lists(st.one_of(INT64, na), min_size=n, max_size=n)), dtype="Int64")


# Counts per unit spanning beyond what a Python datetime holds (years 1 to 9999), NaT included.
SPAN = {"s": 400_000_000_000, "ms": 400_000_000_000_000, "us": 2**62, "ns": 2**62}


@st.composite
def time_column(draw, n):
    kind = draw(st.sampled_from(["datetime64", "datetime64", "object", "naive", "nat"]))
    unit = draw(st.sampled_from(UNITS))
    if kind == "object":
        stamps = st.integers(-62135596800, 253402300799).map(lambda s: datetime.fromtimestamp(s, timezone.utc))
        return pd.Series(draw(st.lists(st.one_of(stamps, st.none()), min_size=n, max_size=n)), dtype=object)
    # Sorted or not, repeated or not: drawn independently, with repeats drawn often.
    pool = draw(st.lists(st.integers(-SPAN[unit], SPAN[unit]), min_size=1, max_size=4))
    counts = draw(st.lists(st.one_of(st.sampled_from(pool), st.integers(-SPAN[unit], SPAN[unit])),
                           min_size=n, max_size=n))
    if kind == "nat" and n:
        counts[draw(st.integers(0, n - 1))] = np.iinfo(np.int64).min
    values = np.array(counts, dtype=np.int64).view(f"datetime64[{unit}]")
    series = pd.Series(values)
    return series if kind == "naive" else series.dt.tz_localize("UTC")


@st.composite
def frames(draw):
    n = draw(st.integers(0, 12))
    columns = {}
    for name in FLOAT_COLUMNS:
        if draw(st.integers(0, 4)):
            columns[name] = draw(float_column(n))
    for name in TIME_COLUMNS:
        if draw(st.booleans()):
            columns[name] = draw(time_column(n))
    # Now and then a column one row short.
    if columns and draw(st.integers(0, 9)) == 0:
        name = draw(st.sampled_from(sorted(columns)))
        columns[name] = columns[name][:-1]
    return columns


def item_by_item(columns):
    return Frame(**{name: list(column) for name, column in columns.items()})


def result(o):
    return bar_keys(o), repr(o.timeframe)


@given(frames())
def test_from_pandas_equals_the_item_by_item_conversion(columns):
    for frame in (Frame(**columns), pd.DataFrame(columns) if columns and len({len(c) for c in columns.values()}) == 1
                  else None):
        if frame is None:
            continue
        fast = outcome(lambda: result(zc.Ohlcv.from_pandas(frame, zc.Timeframe.Minutes(5))))
        slow = outcome(lambda: result(zc.Ohlcv.from_pandas(item_by_item(columns), zc.Timeframe.Minutes(5))))
        assert same(fast, slow), (fast, slow)


# What a store's times may be, so that they survive as Python date-times: nanoseconds
# (years 1677 to 2262), or microseconds over Python's years 1 to 9999.
STORE_TIMES = {"ns": st.integers(-(2**63) + 1, 2**63 - 1),
               "us": st.integers(-62135596800 * 10**6, 253402300799 * 10**6 + 999_999)}


@st.composite
def stores(draw):
    """Stores whose time columns are each all present or all absent (pandas turns a None
    among date-times into NaT, which from_pandas refuses as a date-time without zone)."""
    n = draw(st.integers(0, 12))
    frame = {}
    for name in ("open_time", "close_time"):
        if draw(st.booleans()):
            unit = draw(st.sampled_from(sorted(STORE_TIMES)))
            counts = draw(st.lists(STORE_TIMES[unit], min_size=n, max_size=n))
            frame[name] = pd.Series(np.array(counts, dtype=np.int64).view(f"datetime64[{unit}]")).dt.tz_localize("UTC")
    for name in FLOAT_COLUMNS:
        frame[name] = np.array(draw(st.lists(floats, min_size=n, max_size=n)), dtype=np.float64)
    return zc.Ohlcv.from_pandas(Frame(**frame))


def floats_of(o):
    return [key[1:] for key in bar_keys(o)]


@given(stores())
def test_to_pandas_then_from_pandas_keeps_the_bars(o):
    back = zc.Ohlcv.from_pandas(o.to_pandas())
    # Python date-times hold microseconds: the getters of both show the same times.
    assert back.open_time == o.open_time and back.close_time == o.close_time
    assert same(floats_of(back), floats_of(o))
    again = zc.Ohlcv.from_pandas(back.to_pandas())
    assert same(bar_keys(again), bar_keys(back))
