"""Fuzz harness: Ohlcv.from_pandas on hostile frames (any object with column attributes:
lists of anything, numpy arrays of any dtype, shape and strides, pandas columns of any
kind, lying sequences, raising attributes). Where every column is an array or a pandas
column, the result (or the error) must equal that of the item-by-item conversion; a
store that was built goes through to_pandas and the checks."""
import numpy as np
import pandas as pd

from hostile import ALLOWED, Boom, Data, Liar, guarded, main

import zelto_core as zc

NAMES = ["open", "high", "low", "close", "volume", "open_time", "close_time", "time"]
DTYPES = ["<f8", ">f8", "<f4", "<i8", ">i8", "<i4", "<u8", "?", "O", "<c16", "<M8[ns]", "<m8[s]"]
UNITS = ["s", "ms", "us", "ns"]
ZONES = ["UTC", "UTC", "Europe/Paris", None]


class Frame:
    pass


def array(data, n):
    dtype = np.dtype(data.choice(DTYPES))
    if dtype.kind in "Mm":
        values = np.array([data.fdp.ConsumeInt(8) for _ in range(n)], dtype=np.int64).view(dtype)
    elif dtype.kind == "O":
        values = np.array([data.number() for _ in range(n)] + [None], dtype=object)[:n]
    else:
        raw = (np.array([data.float() for _ in range(n)], dtype=np.float64) if dtype.kind in "fc"
               else np.array([data.fdp.ConsumeInt(8) for _ in range(n)], dtype=np.int64))
        with np.errstate(all="ignore"):
            values = raw.astype(dtype)
    shape = data.small(0, 5)
    if shape == 0 and n >= 2:
        return values[::data.choice([2, -1, -2])]  # strided, reversed
    if shape == 1 and n % 2 == 0 and n:
        return values.reshape(2, n // 2)  # two dimensions
    if shape == 2 and n:
        return values[0]  # a scalar
    return values


def times(data, n):
    unit = data.choice(UNITS)
    counts = np.array([data.fdp.ConsumeInt(8) for _ in range(n)], dtype=np.int64)
    series = pd.Series(counts.view(f"datetime64[{unit}]"))
    zone = data.choice(ZONES)
    try:
        return series.dt.tz_localize(zone) if zone else series
    except (NotImplementedError, ValueError, OverflowError):  # pandas' own limits
        return series.dt.tz_localize("UTC")


def column(data, n):
    """A column and whether iterating it yields exactly its items."""
    kind = data.small(0, 11)
    if kind <= 2:
        return array(data, n), True
    if kind == 3:
        return pd.Series(np.ravel(array(data, n))), True
    if kind == 4:
        return times(data, n), True
    if kind == 5:
        dtype = data.choice(["Float64", "Int64", "boolean", "category", "string"])
        try:
            return pd.Series([data.number() for _ in range(n)], dtype=object).astype(dtype), True
        except (TypeError, ValueError, OverflowError, Boom):
            return pd.Series(np.ravel(array(data, n))), True
    if kind == 6:
        return data.floats(n), False
    if kind == 7:
        return [data.time() for _ in range(n)], False
    if kind == 8:
        return Liar([data.number() for _ in range(n)], data.choice([n, n + 3, 0])), False
    return data.value(), False


class RaisingFrame:
    """Raises from one of its column attributes."""

    def __init__(self, name, error):
        self.name, self.error = name, error

    def __getattr__(self, name):
        if name == self.name:
            raise self.error
        raise AttributeError(name)


def attempt(fn, *args):
    """The bars `fn` builds, as texts, or its error."""
    try:
        return [str(b) for b in fn(*args).bars]
    except ALLOWED as e:
        return type(e).__name__, str(e)


def test_one_input(raw):
    data = Data(raw)
    n = data.small(0, 24)
    frame, exact = Frame(), True
    for name in NAMES:
        if data.boolean():
            value, same_items = column(data, data.choice([n, n, n, max(0, n - 1)]))
            setattr(frame, name, value)
            exact = exact and same_items
    if data.small(0, 15) == 0:
        frame = RaisingFrame(data.choice(NAMES), data.choice([AttributeError("x"), Boom()]))
        exact = False
    timeframe = data.choice([None, zc.Timeframe.Minutes(1), zc.Timeframe.Unknown()])
    store = guarded(zc.Ohlcv.from_pandas, frame, timeframe)
    if exact and isinstance(frame, Frame):
        items = Frame()
        for name, value in vars(frame).items():
            setattr(items, name, list(value) if np.ndim(value) else value)
        fast, slow = attempt(zc.Ohlcv.from_pandas, frame, timeframe), attempt(zc.Ohlcv.from_pandas, items, timeframe)
        assert fast == slow, (vars(frame), fast, slow)
    if store is not None:
        store.sanity_check()
        guarded(store.to_pandas)
        guarded(lambda: store.open_time)
        len(store.close)


if __name__ == "__main__":
    main(test_one_input)
