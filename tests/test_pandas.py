import math
import pickle
from datetime import datetime, timezone

import numpy as np
import pandas as pd
import pytest

import zelto_core as zc
from conftest import Frame, InternalError, utc

KEYS = ["open_time", "close_time", "open", "high", "low", "close", "volume"]


@pytest.fixture
def frame():
    times = pd.date_range("2024-01-01", periods=4, freq="1min", tz="UTC")
    return pd.DataFrame({
        "open_time": times, "close_time": times + pd.Timedelta(minutes=1),
        "open": [1.0, 2.0, 3.0, 4.0], "high": [2.0, 3.0, 4.0, 5.0], "low": [0.5, 1.5, 2.5, 3.5],
        "close": [1.5, 2.5, 3.5, 4.5], "volume": [10.0, 11.0, np.nan, 13.0],
    })


def test_round_trip(frame):
    o = zc.Ohlcv.from_pandas(frame, zc.Timeframe.Minutes(1))
    assert len(o) == 4 and repr(o.timeframe) == "Minutes(1)"
    assert o[0].open_time == utc(2024, 1, 1) and o[3].close_time == utc(2024, 1, 1, 0, 4)
    assert o.close == [1.5, 2.5, 3.5, 4.5] and math.isnan(o.volume[2])
    back = o.to_pandas()
    assert isinstance(back, pd.DataFrame) and list(back.columns) == KEYS
    assert str(back["open_time"].dt.tz) == "UTC"
    pd.testing.assert_series_equal(back["open"], frame["open"])
    assert (back["open_time"] == frame["open_time"]).all()


def test_time_column_and_defaults(frame):
    only_time = frame[["open", "close"]].assign(time=frame["open_time"])
    o = zc.Ohlcv.from_pandas(only_time)
    assert o[1].open_time == o[1].close_time == utc(2024, 1, 1, 0, 1)
    assert math.isnan(o[0].high) and repr(o.timeframe) == "Unknown"
    mixed = frame[["open_time", "open"]].assign(time=frame["close_time"])
    o = zc.Ohlcv.from_pandas(mixed, timeframe=None)
    assert o[0].open_time == utc(2024, 1, 1) and o[0].close_time == utc(2024, 1, 1, 0, 1)
    no_times = zc.Ohlcv.from_pandas(frame[["open", "high", "low", "close", "volume"]])
    assert no_times.open_time == [None] * 4


def test_read_from_csv(tmp_path, frame):
    path = tmp_path / "bars.csv"
    frame.to_csv(path, index=False)
    df = pd.read_csv(path, parse_dates=["open_time", "close_time"])
    o = zc.Ohlcv.from_pandas(df)
    assert o[2].open_time == utc(2024, 1, 1, 0, 2) and o.high == [2.0, 3.0, 4.0, 5.0]


SUB_MICROSECOND = ["2024-01-01 00:00:00.000000123", "2024-01-01 00:00:00.000001999", "1969-12-31 23:59:59.999999999"]


@pytest.mark.parametrize("kind", ["frame", "series", "items"])
def test_times_below_a_microsecond_are_cut_toward_the_earlier_instant(kind):
    times = pd.Series(pd.to_datetime(SUB_MICROSECOND, utc=True))
    if kind == "frame":
        source = pd.DataFrame({"open_time": times, "open": [1.0, 2.0, 3.0]})
    else:
        source = Frame(open_time=times if kind == "series" else list(times), open=[1.0, 2.0, 3.0])
    o = zc.Ohlcv.from_pandas(source)
    want = [utc(2024, 1, 1), utc(2024, 1, 1, 0, 0, 0, 1), utc(1969, 12, 31, 23, 59, 59, 999999)]
    assert o.open_time == want
    assert "2024-01-01T00:00:00Z" in str(o[0]) and "1969-12-31T23:59:59.999999Z" in str(o[2])
    # what loads is what comes back: a round trip changes nothing
    back = zc.Ohlcv.from_pandas(o.to_pandas())
    assert [str(b) for b in back.bars] == [str(b) for b in o.bars]
    assert zc.OhlcvBar(open_time=times[0]).open_time == want[0]
    assert str(zc.OhlcvBar(open_time=times[0])) == str(zc.OhlcvBar(open_time=want[0]))


@pytest.mark.parametrize(
    "frame, error, message",
    [
        (Frame(open="abc"), TypeError, "^Can't extract `str` to `Vec`$"),
        (Frame(open=5), TypeError, "^'int' object cannot be converted to 'Sequence'$"),
        (Frame(open=[1.0, "x"]), TypeError, "must be real number, not str"),
        (Frame(open_time=[datetime(2024, 1, 1)]), TypeError, "^expected a datetime with non-None tzinfo$"),
        (Frame(time=[datetime(2024, 1, 1, tzinfo=timezone.max)]), ValueError, "^expected datetime.timezone.utc$"),
        (Frame(open=[1.0, 2.0, 3.0], volume=[1.0, 2.0]), InternalError, "volume"),
        (Frame(open_time=[utc(2024, 1, 1)] * 3, open=[1.0, 2.0]), InternalError, "`open`"),
    ],
)
def test_errors(frame, error, message):
    with pytest.raises(error, match=message):
        zc.Ohlcv.from_pandas(frame)


def test_none_and_missing_columns():
    o = zc.Ohlcv.from_pandas(Frame(open=None, close=[1.0, 2.0]))
    assert len(o) == 2 and math.isnan(o[0].open)
    assert len(zc.Ohlcv.from_pandas(None)) == 0 and len(zc.Ohlcv.from_pandas(5)) == 0
    assert len(zc.Ohlcv.from_pandas(Frame(volume=[1.0] * 4))) == 4
    with pytest.raises(TypeError, match="^argument 'timeframe': "):
        zc.Ohlcv.from_pandas(Frame(), "1m")


def test_attribute_errors_other_than_missing_propagate():
    class Broken:
        @property
        def open(self):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        zc.Ohlcv.from_pandas(Broken())


class Doubled(np.ndarray):
    """An array subclass whose items are not its buffer's values."""

    def __iter__(self):
        return (2.0 * float(v) for v in np.asarray(self))


@pytest.mark.filterwarnings("ignore:Warning. converting a masked element to nan")
@pytest.mark.parametrize(
    "values",
    [np.array([1.0, 2.5, np.nan]), np.array([1.0, 2.5, 3.0], dtype=np.float32), np.array([1, 2, 3]),
     np.arange(6.0)[::2], pd.Series([1.0, 2.0, 3.0], index=[5, 6, 7]), pd.Series([1, 2, 3], dtype="Int64"),
     pd.Series([1.0, np.nan, 3.0]), pd.Series([1.0, 2.5], dtype="Float64"),
     np.ma.masked_array([1.0, 7.0, 3.0], mask=[False, True, False]), np.array([1.0, 4.0]).view(Doubled),
     [1.0, 2, np.float32(0.5)], (3.0,)],
    ids=["ndarray", "float32", "int64", "strided", "series", "nullable-int", "series-nan", "nullable-float",
         "masked", "subclass", "list", "tuple"],
)
def test_column_kinds_match_element_conversion(values):
    expected = [float(v) for v in values]
    got = zc.Ohlcv.from_pandas(Frame(open=values)).open
    assert len(got) == len(expected)
    assert all(a == b or (math.isnan(a) and math.isnan(b)) for a, b in zip(got, expected))


@pytest.mark.parametrize(
    "values, message",
    [
        (pd.Series([1.0, None], dtype="Float64"), "^must be real number, not NAType$"),
        (pd.Series([1, None], dtype="Int64"), "^must be real number, not NAType$"),
        (pickle.PickleBuffer(np.array([1.0, 2.0])), "^'PickleBuffer' object cannot be converted to 'Sequence'$"),
        (memoryview(b"ab"), None),
        (np.array(1.0), "^iteration over a 0-d array$"),
        (np.array([[1.0], [2.0]]), "^only 0-dimensional arrays can be converted to Python scalars$"),
    ],
    ids=["nullable-float-with-NA", "nullable-int-with-NA", "buffer-not-a-sequence", "bytes-view", "0-d", "2-d"],
)
def test_column_kinds_fail_as_their_items_do(values, message):
    if message is None:  # a sequence of ints: converted item by item
        assert zc.Ohlcv.from_pandas(Frame(open=values)).open == [97.0, 98.0]
        return
    with pytest.raises(TypeError, match=message):
        zc.Ohlcv.from_pandas(Frame(open=values))


def test_to_pandas_calls_dataframe_with_the_column_dict(monkeypatch):
    seen = []
    monkeypatch.setattr(pd, "DataFrame", lambda d: seen.append(d) or "frame")
    assert zc.Ohlcv().to_pandas() == "frame"
    assert list(seen[0]) == KEYS and all(v == [] for v in seen[0].values())
    zc.Ohlcv.from_bars([zc.OhlcvBar(open=1.0)]).to_pandas()
    assert seen[1]["open_time"] == [None] and seen[1]["close_time"] == [None]


def bar_texts(o):
    return [str(b) for b in o.bars]


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_time_columns_read_like_their_elements(unit):
    texts = ["1969-12-31 23:59:59.123456789", "2024-02-29 12:00:00.5", "1970-01-01 00:00:00"]
    times = pd.Series(pd.to_datetime(texts, format="ISO8601", utc=True)).dt.as_unit(unit)
    fast = zc.Ohlcv.from_pandas(Frame(open_time=times, close_time=times))
    slow = zc.Ohlcv.from_pandas(Frame(open_time=list(times), close_time=list(times)))
    assert bar_texts(fast) == bar_texts(slow)


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_long_time_columns_with_missing_times_read_like_their_elements(unit):
    # Longer than the blocks bars are zipped in, with times on both sides of the epoch.
    rng = np.random.default_rng(3)
    ns = rng.integers(-2 * 10**18, 4 * 10**18, 1500)
    times = pd.Series(pd.to_datetime(ns, unit="ns", utc=True)).dt.as_unit(unit)
    times[rng.random(1500) < 0.1] = pd.NaT
    closes = times[::-1].reset_index(drop=True)
    prices = np.arange(1500.0)
    fast = zc.Ohlcv.from_pandas(Frame(open_time=times, close_time=closes, open=prices, volume=prices))
    slow = zc.Ohlcv.from_pandas(Frame(open_time=list(times), close_time=list(closes), open=prices, volume=prices))
    assert bar_texts(fast) == bar_texts(slow) and fast.open_time.count(None) < 300
    every_other = times[::2]  # a strided view of the ticks
    assert zc.Ohlcv.from_pandas(Frame(open_time=every_other)).open_time == fast.open_time[::2]


@pytest.mark.parametrize("unit", ["s", "ms", "us"])
def test_time_columns_outside_the_python_years_read_like_their_elements(unit):
    per_second = {"s": 1, "ms": 10**3, "us": 10**6}[unit]
    ticks = np.array([0, 253402300800 * per_second, -62135596801 * per_second], dtype=f"datetime64[{unit}]")
    times = pd.Series(ticks).dt.tz_localize("UTC")
    # A Timestamp beyond the years a datetime holds says another date in its datetime
    # fields: the column and its elements are refused alike, never read as that date.
    for column in (times, list(times)):
        with pytest.raises(ValueError, match="^year (10000|0) is out of range$"):
            zc.Ohlcv.from_pandas(Frame(open_time=column))
    with pytest.raises(ValueError, match="^year 10000 is out of range$"):
        zc.OhlcvBar(open_time=times[1])
    assert zc.OhlcvBar(open_time=times[0]).open_time == utc(1970, 1, 1)


@pytest.mark.parametrize(
    "times, error, message",
    [
        (pd.Series(pd.date_range("2024", periods=2, tz="Europe/Paris")), ValueError,
         "^expected datetime.timezone.utc$"),
        (pd.Series(pd.date_range("2024", periods=2)), TypeError, "^expected a datetime with non-None tzinfo$"),
        (pd.Series([pd.NaT, pd.Timestamp("2024-01-01")]), TypeError, "^expected a datetime with non-None tzinfo$"),
    ],
    ids=["other-zone", "naive", "naive-after-NaT"],
)
def test_time_column_errors_match_their_elements(times, error, message):
    for column in (times, list(times)):
        with pytest.raises(error, match=message):
            zc.Ohlcv.from_pandas(Frame(open_time=column))


@pytest.mark.parametrize("unit", ["s", "ns"])
def test_missing_times_load_back_from_their_own_frame(unit):
    bars = [zc.OhlcvBar(utc(2024, 1, 1), None, 1.0), zc.OhlcvBar(None, utc(2024, 1, 1, 2), 2.0),
            zc.OhlcvBar(utc(2024, 1, 1, 2), utc(2024, 1, 1, 3), 3.0)]
    o = zc.Ohlcv.from_bars(bars)
    df = o.to_pandas()
    assert df["open_time"].isna().tolist() == [False, True, False]
    df["open_time"] = df["open_time"].dt.as_unit(unit)
    for source in (df, Frame(open_time=list(df["open_time"]), close_time=list(df["close_time"]), open=df["open"])):
        back = zc.Ohlcv.from_pandas(source)
        assert back.open_time == o.open_time and back.close_time == o.close_time
        assert [str(b) for b in back.bars] == [str(b) for b in o.bars]
    assert zc.Ohlcv.from_pandas(Frame(time=[pd.NaT, None])).open_time == [None, None]
