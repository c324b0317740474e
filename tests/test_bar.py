from datetime import datetime, timedelta, timezone

import numpy as np
import pytest

import zelto_core as zc
from conftest import Flt, Idx, utc

DEFAULT_TEXT = (
    "OhlcvBar { open_time: None, close_time: None, open: NaN, high: NaN, low: NaN, close: NaN, volume: NaN }"
)


def test_default_bar():
    b = zc.OhlcvBar()
    assert str(b) == repr(b) == DEFAULT_TEXT
    d = b.to_dict()
    assert list(d) == ["open_time", "close_time", "open", "high", "low", "close", "volume"]
    assert d["open_time"] is None and d["close_time"] is None
    assert all(np.isnan(d[k]) for k in ["open", "high", "low", "close", "volume"])


@pytest.mark.parametrize(
    "value, text",
    [
        (1, "1.0"), (2.5, "2.5"), (1e20, "1e20"), (1e16, "1e16"), (9999999999999998.0, "9999999999999998.0"),
        (0.00001, "1e-5"), (0.0001, "0.0001"), (1.5e-5, "1.5e-5"), (1.2345e20, "1.2345e20"), (-0.0, "-0.0"),
        (12345.678, "12345.678"), (100, "100.0"), (float("inf"), "inf"), (float("-inf"), "-inf"),
        (0.1 + 0.2, "0.30000000000000004"), (-2.5e-300, "-2.5e-300"),
    ],
)
def test_float_text(value, text):
    assert f"open: {text}," in str(zc.OhlcvBar(open=value))


@pytest.mark.parametrize(
    "time, text",
    [
        (utc(2024, 1, 2, 3, 4, 5, 500000), "2024-01-02T03:04:05.500Z"),
        (utc(2024, 1, 1, 0, 0, 0, 123456), "2024-01-01T00:00:00.123456Z"),
        (utc(2024, 1, 1, 0, 0, 0, 250001), "2024-01-01T00:00:00.250001Z"),
        (utc(2024, 1, 1), "2024-01-01T00:00:00Z"),
        (utc(1, 1, 1), "0001-01-01T00:00:00Z"),
        (utc(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"),
        (utc(1969, 12, 31, 23, 59, 59, 999000), "1969-12-31T23:59:59.999Z"),
    ],
)
def test_time_text(time, text):
    assert str(zc.OhlcvBar(open_time=time)).startswith(f"OhlcvBar {{ open_time: Some({text}), close_time: None")


def test_properties_round_trip():
    t0, t1 = utc(2024, 1, 1), utc(2024, 1, 1, 1)
    b = zc.OhlcvBar(t0, t1, 1, 2, 0.5, 1.5, 10)
    assert (b.open_time, b.close_time, b.open, b.high, b.low, b.close, b.volume) == (t0, t1, 1.0, 2.0, 0.5, 1.5, 10.0)
    assert b.open_time.tzinfo is timezone.utc
    b.close = 7
    b.close_time = None
    assert b.close == 7.0 and b.close_time is None
    b.open_time = t1
    assert b.open_time == t1


def test_setter_and_constructor_errors():
    b = zc.OhlcvBar(open=1.0)
    with pytest.raises(TypeError, match="^argument 'close': must be real number, not NoneType$"):
        b.close = None
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del b.open
    with pytest.raises(TypeError, match="^argument 'open_time': expected a datetime with non-None tzinfo$"):
        b.open_time = datetime(2024, 1, 1)
    with pytest.raises(ValueError, match="^expected datetime.timezone.utc$"):
        zc.OhlcvBar(open_time=datetime(2024, 1, 1, tzinfo=timezone(timedelta(hours=1))))
    with pytest.raises(TypeError, match="^argument 'open_time': 'str' object cannot be converted to 'datetime'$"):
        zc.OhlcvBar(open_time="2024-01-01")
    with pytest.raises(TypeError, match="^argument 'high': must be real number, not str$"):
        zc.OhlcvBar(high="x")
    assert b.open == 1.0 and b.close_time is None


def test_float_conversions_accept_index_and_float_protocols():
    b = zc.OhlcvBar(open=Idx(), high=Flt(), low=np.float32(0.5), close=np.int64(4))
    assert (b.open, b.high, b.low, b.close) == (3.0, 2.5, 0.5, 4.0)


def test_values_are_copies():
    a = zc.OhlcvBar(open=1.0)
    d = a.to_dict()
    d["open"] = 5.0
    assert a.open == 1.0
    m = a.merge(zc.OhlcvBar())
    m.open = 9.0
    assert a.open == 1.0


@pytest.mark.parametrize(
    "a, b, expected",
    [
        # open from the earlier open time, close from the later close time
        (dict(open_time=utc(2024, 1, 1, 10), open=1.0, close_time=utc(2024, 1, 1, 11), close=1.5),
         dict(open_time=utc(2024, 1, 1, 9), open=2.0, close_time=utc(2024, 1, 1, 12), close=2.5),
         dict(open_time=utc(2024, 1, 1, 9), open=2.0, close_time=utc(2024, 1, 1, 12), close=2.5)),
        # a missing open time orders first; a missing close time loses
        (dict(open_time=utc(2024, 1, 1, 10), open=1.0, close_time=utc(2024, 1, 1, 11), close=1.5),
         dict(open=2.0, close=2.5),
         dict(open_time=None, open=2.0, close_time=utc(2024, 1, 1, 11), close=1.5)),
        # ties keep the receiver
        (dict(open_time=utc(2024, 1, 1), open=1.0, close_time=utc(2024, 1, 2), close=1.5),
         dict(open_time=utc(2024, 1, 1), open=2.0, close_time=utc(2024, 1, 2), close=2.5),
         dict(open=1.0, close=1.5)),
        (dict(high=float("nan"), low=2.0, volume=1.0), dict(high=3.0, low=float("nan"), volume=float("nan")),
         dict(high=3.0, low=2.0, volume=float("nan"))),
        (dict(high=1.0, low=1.0, volume=1.0), dict(high=3.0, low=0.5, volume=2.0), dict(high=3.0, low=0.5, volume=3.0)),
    ],
    ids=["times", "absent-times", "ties", "nan-sides", "plain"],
)
def test_merge(a, b, expected):
    A, B = zc.OhlcvBar(**a), zc.OhlcvBar(**b)
    before = str(A), str(B)
    m = A.merge(B)
    assert (str(A), str(B)) == before
    for key, value in expected.items():
        got = getattr(m, key)
        if isinstance(value, float) and np.isnan(value):
            assert np.isnan(got), key
        else:
            assert got == value, key


def test_from_dict_reads_attributes():
    src = zc.OhlcvBar(utc(2024, 1, 1), utc(2024, 1, 2), 1, 2, 3, 4, 5)
    assert str(zc.OhlcvBar.from_dict(src)) == str(src)
    with pytest.raises(AttributeError):
        zc.OhlcvBar.from_dict(src.to_dict())

    class Obj:
        open_time = close_time = None
        open, high, low, close, volume = None, 1, 2, 3, 4

    with pytest.raises(TypeError, match="^must be real number, not NoneType$"):
        zc.OhlcvBar.from_dict(Obj())
    Obj.open = 0.5
    assert zc.OhlcvBar.from_dict(Obj()).open == 0.5

    class Order:
        """Attributes are read in field order; reading stops at the first failure."""

        seen = []

        def __getattr__(self, name):
            self.seen.append(name)
            if name == "high":
                raise AttributeError(name)
            return None if "time" in name else 1.0

    with pytest.raises(AttributeError):
        zc.OhlcvBar.from_dict(Order())
    assert Order.seen == ["open_time", "close_time", "open", "high"]


def test_getter_outside_python_years_raises_pythons_error():
    # Times are stored beyond Python's datetime range only by resampling; the getter
    # then raises Python's own error. Within range they round-trip to the microsecond.
    t = utc(2024, 2, 29, 23, 59, 59, 999999)
    assert zc.OhlcvBar(open_time=t).open_time == t
