import math

import pytest

import zelto_core as zc
from conftest import InternalError, utc


def bars_at(*hours, **fields):
    return [zc.OhlcvBar(None if h is None else utc(2024, 1, 1, h), None if h is None else utc(2024, 1, 1, h, 30),
                        open=float(i), **fields) for i, h in enumerate(hours)]


@pytest.fixture
def three():
    return zc.Ohlcv.from_bars(bars_at(1, 2, 3, close=1.0))


def test_empty_store():
    o = zc.Ohlcv()
    assert len(o) == 0 and repr(o.timeframe) == "Unknown"
    assert o.bars == [] and o.open == [] and o.open_time == []
    assert o[0] is None and o[-1] is None
    assert o.pop() is None and o.shift() is None
    assert zc.Ohlcv.__text_signature__ == "()"


def test_indexing(three):
    assert three[-1].open == 2.0 and three[-3].open == 0.0 and three[0].open == 0.0
    assert three[-4] is None and three[3] is None
    with pytest.raises(OverflowError):
        three[2**31]
    with pytest.raises(OverflowError):
        three[-(2**31) - 1]
    assert three[-(2**31)] is None
    with pytest.raises(TypeError, match="^argument 'index': "):
        three["0"]
    with pytest.raises(TypeError, match="^argument 'index': "):
        three[0:2]


def test_iteration_ends_after_the_last_bar(three):
    assert [b.open for b in three] == [0.0, 1.0, 2.0]
    assert len(list(zc.Ohlcv())) == 0


def test_columns_and_bars_are_fresh_copies(three):
    assert three.open == [0.0, 1.0, 2.0]
    assert three.open_time == [utc(2024, 1, 1, h) for h in (1, 2, 3)]
    assert three.close_time[0] == utc(2024, 1, 1, 1, 30)
    assert all(math.isnan(v) for v in three.volume)
    b = three.bars
    assert b[0] is not three.bars[0]
    b[0].open = 99.0
    assert three[0].open == 0.0


@pytest.mark.parametrize(
    "s, opens",
    [
        (slice(1, None), [1.0, 2.0]), (slice(-2, None), [1.0, 2.0]), (slice(0, 100), [0.0, 1.0, 2.0]),
        (slice(20, 30), []), (slice(0, None, 2), [0.0, 1.0, 2.0]), (slice(None), [0.0, 1.0, 2.0]),
        (slice(2, 2), []),
    ],
)
def test_slice(three, s, opens):
    three.timeframe = zc.Timeframe.Hours(1)
    part = three.slice(s)
    assert [b.open for b in part] == opens
    assert repr(part.timeframe) == "Hours(1)"
    part.push(zc.OhlcvBar())
    assert len(three) == 3


@pytest.mark.parametrize(
    "s, message",
    [
        (slice(None, None, -1), "^Negative step is not supported$"),
        (slice(2, 1), "2.*1"),
        (slice(0, None, 0), "slice step cannot be zero"),
        (slice("a", None), "slice indices must be integers"),
    ],
)
def test_slice_failures(three, s, message):
    with pytest.raises(InternalError, match=message):
        three.slice(s)
    assert len(three) == 3


class Reentrant:
    """A slice bound whose __index__ runs `action` first."""

    def __init__(self, value, action):
        self.value, self.action = value, action

    def __index__(self):
        self.action()
        return self.value


def test_slice_reads_the_store_after_the_bounds(three):
    other = three.copy()  # another handle on the same store
    # the bound's __index__ empties the store: the slice sees the store as it is then
    assert len(three.slice(slice(Reentrant(1, other.clear), None))) == 0
    for _ in range(4):
        other.push(zc.OhlcvBar(open=7.0))
    # ... or grows it: a stop past the old length now reaches the new bars
    part = three.slice(slice(None, Reentrant(3, lambda: other.push(zc.OhlcvBar(open=8.0)))))
    assert [b.open for b in part] == [7.0, 7.0, 7.0] and len(three) == 5
    # ... also through the receiver itself: the method let it go before its bounds ran
    assert len(three.slice(slice(Reentrant(0, three.clear), None))) == 0 and len(three) == 0


def test_slice_argument_type(three):
    with pytest.raises(TypeError, match="^argument 'slice': 'int' object cannot be converted to 'slice'$"):
        three.slice(1)


def test_head_and_tail(three):
    three.timeframe = zc.Timeframe.Days(1)
    assert len(three.head(3)) == 3 and len(three.tail(5)) == 3
    assert [b.open for b in three.tail(2)] == [1.0, 2.0]
    assert len(three.head(0)) == 0 and repr(three.tail(0).timeframe) == "Days(1)"
    with pytest.raises(InternalError, match="4.*3"):
        three.head(4)
    with pytest.raises(OverflowError):
        three.head(-1)


def test_copy_and_ref_share_the_store(three):
    for name in ("copy", "ref"):
        other = getattr(three, name)()
        n = len(three)
        other.push(zc.OhlcvBar())
        assert len(three) == n + 1
    three.copy().timeframe = zc.Timeframe.Days(1)
    assert repr(three.timeframe) == "Days(1)"


def test_timeframe_property(three):
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del three.timeframe
    with pytest.raises(TypeError, match="^argument 'timeframe': 'str' object cannot be converted to 'Timeframe'$"):
        three.timeframe = "1D"
    tf = zc.Timeframe.Minutes(5)
    three.timeframe = tf
    assert str(three.timeframe) == "5m" and three.timeframe is not tf


def test_sort_and_reverse():
    o = zc.Ohlcv.from_bars(bars_at(3, None, 1))
    o.sort(True)
    assert [b.open for b in o] == [1.0, 2.0, 0.0]
    o.sort(False)
    assert [b.open for b in o] == [0.0, 2.0, 1.0]
    o.reverse()
    assert [b.open for b in o] == [1.0, 2.0, 0.0]
    with pytest.raises(TypeError, match="^argument 'ascending': 'int' object cannot be converted to 'bool'$"):
        o.sort(1)


def test_sort_accepts_numpy_bools():
    np = pytest.importorskip("numpy")
    o = zc.Ohlcv.from_bars(bars_at(3, 1))
    o.sort(np.bool_(True))
    assert [b.open for b in o] == [1.0, 0.0]


def test_edits(three):
    bar = zc.OhlcvBar(open=7.0)
    three.push(bar)
    bar.open = 8.0
    assert three[-1].open == 7.0
    assert three.pop().open == 7.0 and len(three) == 3
    assert three.shift().open == 0.0 and [b.open for b in three] == [1.0, 2.0]
    three.push_many([bar, bar])
    assert len(three) == 4
    three.clear()
    assert len(three) == 0


@pytest.mark.parametrize(
    "bad, message",
    [
        ("abc", "^argument 'bars': Can't extract `str` to `Vec`$"),
        (5, "^argument 'bars': 'int' object cannot be converted to 'Sequence'$"),
        ([zc.OhlcvBar(), 1], "^argument 'bars': 'int' object cannot be converted to 'OhlcvBar'$"),
        ((b for b in [zc.OhlcvBar()]), "^argument 'bars': 'generator' object cannot be converted to 'Sequence'$"),
        ({zc.OhlcvBar()}, "^argument 'bars': 'set' object cannot be converted to 'Sequence'$"),
    ],
)
def test_bar_list_errors_build_nothing(three, bad, message):
    with pytest.raises(TypeError, match=message):
        zc.Ohlcv.from_bars(bad)
    with pytest.raises(TypeError, match=message):
        three.push_many(bad)
    assert len(three) == 3


def test_lying_length_is_harmless():
    class Liar:
        def __len__(self):
            return 2**62

        def __getitem__(self, i):
            if i < 2:
                return zc.OhlcvBar(open=float(i))
            raise IndexError

    assert [b.open for b in zc.Ohlcv.from_bars(Liar())] == [0.0, 1.0]
    assert len(zc.Ohlcv.from_bars((zc.OhlcvBar(),))) == 1


def test_extend():
    a = zc.Ohlcv.from_bars(bars_at(1, 2))
    b = zc.Ohlcv.from_bars(bars_at(3))
    b.timeframe = zc.Timeframe.Days(1)
    a.extend(b)
    assert [b.open for b in a] == [0.0, 1.0, 0.0] and repr(a.timeframe) == "Unknown"
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        a.extend(a)
    assert len(a) == 3


@pytest.mark.parametrize("handle", ["copy", "ref"])
def test_extend_with_another_handle_on_the_same_store(handle):
    a = zc.Ohlcv.from_bars(bars_at(1, 2))
    a.extend(getattr(a, handle)())
    assert [b.open for b in a] == [0.0, 1.0, 0.0, 1.0]
