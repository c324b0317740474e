"""Ohlcv.resample: grouping by bar count, by span from a group's first bar, by UTC calendar bucket."""
from datetime import timedelta

import pytest

import zelto_core as zc
from conftest import InternalError, utc

T = zc.Timeframe
U64_MAX = 2**64 - 1


def bar(open_time=None, close_time=None, price=1.0, **kw):
    fields = dict(open=price, high=price, low=price, close=price, volume=1.0)
    fields.update(kw)
    return zc.OhlcvBar(open_time, close_time, **fields)


def at(*times):
    return [bar(t) for t in times]


def resample(bars, tf, align):
    return zc.Ohlcv.from_bars(bars).resample(tf, align)


def times(o):
    return [(b.open_time, b.close_time) for b in o.bars]


def five_minute_bars():
    # bar i: open i, high i + 1, low i - 1, close i + 0.5, volume 1
    return [
        zc.OhlcvBar(utc(2024, 1, 1, 0, i), utc(2024, 1, 1, 0, i + 1), i, i + 1, i - 1, i + 0.5, 1.0)
        for i in range(5)
    ]


@pytest.mark.parametrize("align", [False, True])
@pytest.mark.parametrize(
    "tf, groups",
    [
        (T.Ticks(2), [[0, 1], [2, 3], [4]]),
        (T.Ranges(2), [[0, 1], [2, 3], [4]]),
        (T.Ticks(3), [[0, 1, 2], [3, 4]]),
        (T.Ranges(3), [[0, 1, 2], [3, 4]]),
        (T.Ticks(1), [[0], [1], [2], [3], [4]]),
        (T.Ticks(0), [[0], [1], [2], [3], [4]]),
        (T.Ticks(5), [[0, 1, 2, 3, 4]]),
        (T.Ranges(U64_MAX), [[0, 1, 2, 3, 4]]),
    ],
)
def test_count_kernel(tf, groups, align):
    src = zc.Ohlcv.from_bars(five_minute_bars())
    o = src.resample(tf, align)
    assert repr(o.timeframe) == repr(tf)
    assert len(o) == len(groups)
    for b, g in zip(o.bars, groups):
        first, last = g[0], g[-1]
        assert (b.open_time, b.close_time) == (utc(2024, 1, 1, 0, first), utc(2024, 1, 1, 0, last + 1))
        assert (b.open, b.high, b.low, b.close, b.volume) == (first, last + 1, first - 1, last + 0.5, len(g))
    assert len(src) == 5 and repr(src.timeframe) == "Unknown"


def test_count_kernel_needs_no_times():
    o = resample([bar(price=1.0), bar(price=2.0), bar(price=3.0)], T.Ticks(2), False)
    assert times(o) == [(None, None), (None, None)]
    assert [(b.open, b.close, b.high, b.volume) for b in o.bars] == [(1.0, 1.0, 2.0, 2.0), (3.0, 3.0, 3.0, 1.0)]


def hm(h, m, day=1):
    return utc(2024, 1, day, h, m)


@pytest.mark.parametrize(
    "tf, opens, expected",
    [
        # 09:06 is not earlier than 09:01 + 5 minutes
        (T.Minutes(5), [hm(9, 1), hm(9, 3), hm(9, 6), hm(9, 7)], [hm(9, 1), hm(9, 6)]),
        # the span runs from the group's first bar: an earlier member lends its open time,
        # but the end stays 09:08, so 09:07 still joins
        (T.Minutes(5), [hm(9, 3), hm(9, 0), hm(9, 7), hm(9, 8)], [hm(9, 0), hm(9, 8)]),
        # a zero span starts a group at every bar not earlier than its group's start
        (T.Days(0), [hm(10, 0), hm(9, 0), hm(10, 0), hm(11, 0)], [hm(9, 0), hm(10, 0), hm(11, 0)]),
        (T.Hours(1), [hm(9, 0), hm(9, 59), hm(10, 0)], [hm(9, 0), hm(10, 0)]),
        (T.Seconds(1), [hm(9, 0), hm(9, 0)], [hm(9, 0)]),
        (T.Weeks(1), [utc(2024, 1, 3), utc(2024, 1, 9, 23), utc(2024, 1, 10)], [utc(2024, 1, 3), utc(2024, 1, 10)]),
        (T.Months(2), [utc(2024, 1, 1), utc(2024, 2, 29), utc(2024, 3, 1)], [utc(2024, 1, 1), utc(2024, 3, 1)]),
        (T.Years(1), [utc(2023, 1, 1), utc(2023, 12, 31, 23), utc(2024, 1, 1)], [utc(2023, 1, 1), utc(2024, 1, 1)]),
    ],
)
def test_duration_kernel(tf, opens, expected):
    o = resample(at(*opens), tf, False)
    assert repr(o.timeframe) == repr(tf)
    assert [b.open_time for b in o.bars] == expected


def test_duration_kernel_merge_rule_times_and_prices():
    bars = [
        bar(hm(9, 3), hm(9, 4), 3.0),
        bar(hm(9, 0), hm(9, 1), 2.0),  # earlier: lends open and open time
        bar(hm(9, 4), None, 4.0),  # no close time: never the last member
    ]
    (b,) = resample(bars, T.Minutes(5), False).bars
    assert (b.open_time, b.close_time, b.open, b.close, b.volume) == (hm(9, 0), hm(9, 4), 2.0, 3.0, 3.0)
    (b,) = resample([bar(hm(9, 0), price=1.0), bar(hm(9, 1), price=2.0)], T.Minutes(5), False).bars
    assert (b.close_time, b.close) == (None, 1.0)


def d(*args):
    return utc(*args)


DAY = timedelta(days=1)


@pytest.mark.parametrize(
    "tf, opens, expected",
    [
        (T.Minutes(5), [hm(9, 1), hm(9, 3), hm(9, 6), hm(9, 7)], [hm(9, 0), hm(9, 5)]),
        # hour buckets restart at midnight; Hours groups close n hours after their start
        (T.Hours(5), [hm(22, 30), hm(23, 59), hm(0, 10, day=2)],
         [(hm(20, 0), hm(1, 0, day=2)), (hm(0, 0, day=2), hm(5, 0, day=2))]),
        (T.Hours(48), [hm(17, 0), hm(0, 0, day=2)], [(hm(0, 0), hm(0, 0, day=3)), (hm(0, 0, day=2), hm(0, 0, day=4))]),
        (T.Minutes(7), [hm(5, 55), hm(5, 56), hm(5, 59)], [hm(5, 49), hm(5, 56)]),
        (T.Seconds(15), [d(2024, 1, 1, 9, 0, 59, 750000)], [d(2024, 1, 1, 9, 0, 45)]),
        (T.Seconds(2**40), [d(2024, 1, 1, 9, 0, 59, 750000)], [d(2024, 1, 1, 9, 0)]),
        (T.Minutes(U64_MAX), [d(2024, 1, 1, 9, 59, 59)], [d(2024, 1, 1, 9)]),
        # day buckets, across a leap day
        (T.Days(1), [d(2024, 2, 28, 13), d(2024, 2, 29), d(2024, 2, 29, 23, 59, 59, 999999), d(2024, 3, 1)],
         [(d(2024, 2, 28), d(2024, 2, 29)), (d(2024, 2, 29), d(2024, 3, 1)), (d(2024, 3, 1), d(2024, 3, 2))]),
        # counted from 1970-01-01 with floored remainders before it
        (T.Days(7), [d(1969, 12, 31, 5), d(1970, 1, 7)],
         [(d(1969, 12, 25), d(1970, 1, 1)), (d(1970, 1, 1), d(1970, 1, 8))]),
        (T.Days(3), [d(1900, 3, 1)], [(d(1900, 2, 28), d(1900, 3, 3))]),
        # weeks start on Monday, counted from Monday 1970-01-05
        (T.Weeks(1), [d(2024, 5, 8, 13), d(2024, 5, 12, 23), d(2024, 5, 13)], [d(2024, 5, 6), d(2024, 5, 13)]),
        (T.Weeks(1), [d(1970, 1, 4)], [d(1969, 12, 29)]),
        (T.Weeks(2), [d(1970, 1, 7), d(1970, 1, 14), d(1970, 1, 20)], [d(1970, 1, 5), d(1970, 1, 19)]),
        (T.Weeks(2), [d(1970, 1, 4), d(1969, 12, 22)], [d(1969, 12, 22)]),
        (T.Weeks(2), [d(1969, 12, 21)], [d(1969, 12, 8)]),
        # months: month ends and Feb 29 stay in their month
        (T.Months(1), [d(2024, 1, 31, 23, 59), d(2024, 2, 29, 12), d(2024, 3, 1)],
         [d(2024, 1, 1), d(2024, 2, 1), d(2024, 3, 1)]),
        (T.Months(3), [d(2024, 5, 10)], [d(2024, 4, 1)]),
        (T.Months(5), [d(1969, 11, 10)], [d(1969, 8, 1)]),
        (T.Months(12), [d(1969, 6, 30), d(1969, 1, 1), d(1968, 12, 31)], [d(1969, 1, 1), d(1968, 1, 1)]),
        (T.Years(5), [d(2024, 5, 10), d(1968, 2, 29)], [d(2020, 1, 1), d(1965, 1, 1)]),
        (T.Years(4), [d(2024, 2, 29)], [d(2022, 1, 1)]),
        # huge counts stay 64-bit: everything from the anchor on is one bucket
        (T.Years(2**63), [d(2024, 2, 29)], [d(1970, 1, 1)]),
        (T.Months(U64_MAX), [d(9999, 12, 31)], [d(1970, 1, 1)]),
        (T.Weeks(2**32), [d(2024, 1, 1)], [d(1970, 1, 5)]),
        # only runs of identical open times merge, to the microsecond
        (T.Unknown(), [hm(9, 0), hm(9, 0), d(2024, 1, 1, 9, 0, 0, 1), hm(9, 0)],
         [hm(9, 0), d(2024, 1, 1, 9, 0, 0, 1), hm(9, 0)]),
        # only consecutive bars are compared
        (T.Days(1), [d(2024, 1, 1, 10), d(2024, 1, 2, 10), d(2024, 1, 1, 12)],
         [(d(2024, 1, 1), d(2024, 1, 2)), (d(2024, 1, 2), d(2024, 1, 3)), (d(2024, 1, 1), d(2024, 1, 2))]),
    ],
)
def test_calendar_buckets(tf, opens, expected):
    o = resample(at(*opens), tf, True)
    assert repr(o.timeframe) == repr(tf)
    # bars without close times: only Days and Hours groups get one
    assert times(o) == [e if isinstance(e, tuple) else (e, None) for e in expected]


def test_calendar_group_keeps_merge_rule_close_and_first_open():
    bars = [bar(hm(9, 10), hm(9, 20), 1.0), bar(hm(9, 20), hm(9, 30), 2.0), bar(hm(9, 25), hm(9, 28), 3.0)]
    (b,) = resample(bars, T.Minutes(30), True).bars
    assert (b.open_time, b.close_time, b.open, b.close, b.high, b.volume) == (hm(9, 0), hm(9, 30), 1.0, 2.0, 3.0, 3.0)
    (b,) = resample(bars, T.Hours(1), True).bars
    assert (b.open_time, b.close_time, b.open, b.close) == (hm(9, 0), hm(10, 0), 1.0, 2.0)
    (b,) = resample([bar(hm(9, 10), price=1.0), bar(hm(9, 20), price=2.0)], T.Months(1), True).bars
    assert (b.open_time, b.close_time, b.close) == (d(2024, 1, 1), None, 1.0)


@pytest.mark.parametrize(
    "tf, align",
    [(T.Ticks(2), False), (T.Ticks(0), True), (T.Minutes(5), False), (T.Days(0), False), (T.Days(0), True),
     (T.Years(5), True), (T.Unknown(), True), (T.Hours(U64_MAX), True)],
)
def test_empty_series(tf, align):
    o = zc.Ohlcv().resample(tf, align)
    assert len(o) == 0 and repr(o.timeframe) == repr(tf)


def test_result_is_a_new_store():
    src = zc.Ohlcv.from_bars(at(hm(9, 1), hm(9, 2)))
    o = src.resample(timeframe=T.Hours(1), align_utc=True)
    o.push(bar(hm(10, 0)))
    assert len(src) == 2 and len(o) == 2
    assert [b.open_time for b in src.bars] == [hm(9, 1), hm(9, 2)]


@pytest.mark.parametrize(
    "bars, tf, align, match",
    [
        # Unknown without alignment fails even before looking at the bars
        ([], T.Unknown(), False, '"Unknown timeframe"'),
        (at(hm(9, 0)), T.Unknown(), False, '"Unknown timeframe"'),
        # a span beyond the duration range fails as Timeframe.duration does
        ([], T.Years(U64_MAX), False, "days"),
        ([], T.Weeks(2**62), False, "weeks"),
        (at(hm(9, 0)), T.Seconds(2**63), False, "seconds"),
        # duration kernel: every bar needs an open time
        ([bar()], T.Minutes(5), False, "Bar must have an open time"),
        ([bar(hm(9, 0)), bar(close_time=hm(9, 1))], T.Days(0), False, "Bar must have an open time"),
        # group start + span outside the date-time range
        (at(d(9000, 1, 1), d(9000, 1, 2)), T.Years(10**6), False, "overflow"),
        # calendar kernel
        ([bar()], T.Days(1), True, None),
        ([bar()], T.Unknown(), True, None),
        ([bar(hm(9, 0)), bar()], T.Minutes(1), True, None),
        (at(hm(9, 0)), T.Days(0), True, "divide by zero"),
        (at(hm(9, 0)), T.Seconds(0), True, "divide by zero"),
        # bucket start or close time outside the supported date-time range
        (at(d(1969, 12, 31)), T.Years(2**63), True, None),
        (at(d(1, 1, 1)), T.Years(U64_MAX), True, None),
        (at(d(1969, 12, 31)), T.Months(2**40), True, None),
        (at(d(1969, 12, 31)), T.Weeks(2**62), True, None),
        (at(d(1969, 12, 31)), T.Days(U64_MAX), True, None),
        (at(d(2024, 1, 1)), T.Days(U64_MAX), True, None),
        (at(d(2024, 1, 1)), T.Hours(2**63), True, None),
    ],
)
def test_failures(bars, tf, align, match):
    src = zc.Ohlcv.from_bars(bars)
    with pytest.raises(InternalError, match=match):
        src.resample(tf, align)
    assert len(src) == len(bars)


def test_missing_open_time_per_kernel():
    bars = [bar(hm(9, 0), price=1.0), bar(price=2.0)]
    (b,) = resample(bars, T.Ticks(2), False).bars
    assert (b.open_time, b.open) == (None, 2.0)
    with pytest.raises(InternalError, match="^Bar must have an open time$"):
        resample(bars, T.Hours(1), False)
    with pytest.raises(InternalError) as info:
        resample(bars, T.Hours(1), True)
    assert "Bar must have an open time" not in str(info.value)


START_0001 = " bucket of the bar that opens at 0001-01-01T12:00:00Z is outside the supported date-time range"
RANGE_END = " is outside the supported date-time range"


@pytest.mark.parametrize(
    "t, tf, message",
    [
        # a bucket start before year 1 names the bar it holds; per unit, a start that leaves
        # int64, one before the date-time range, one within that range but before Python's years
        (d(1, 1, 1, 12), T.Years(U64_MAX), "start of the Years(18446744073709551615)" + START_0001),
        (d(1, 1, 1, 12), T.Years(2**62), "start of the Years(4611686018427387904)" + START_0001),
        (d(1, 1, 1, 12), T.Years(1970), "start of the Years(1970)" + START_0001),
        (d(1, 1, 1, 12), T.Years(1974), "start of the Years(1974)" + START_0001),
        (d(1, 1, 1, 12), T.Months(U64_MAX), "start of the Months(18446744073709551615)" + START_0001),
        (d(1, 1, 1, 12), T.Months(2**40), "start of the Months(1099511627776)" + START_0001),
        (d(1, 1, 1, 12), T.Months(23629), "start of the Months(23629)" + START_0001),
        (d(1, 1, 1, 12), T.Weeks(2**62), "start of the Weeks(4611686018427387904)" + START_0001),
        (d(1, 1, 1, 12), T.Weeks(2**40), "start of the Weeks(1099511627776)" + START_0001),
        (d(1, 1, 1, 12), T.Weeks(4), "start of the Weeks(4)" + START_0001),
        (d(1, 1, 1, 12), T.Days(U64_MAX), "start of the Days(18446744073709551615)" + START_0001),
        (d(1, 1, 1, 12), T.Days(2**40), "start of the Days(1099511627776)" + START_0001),
        (d(1, 1, 1, 12), T.Days(3), "start of the Days(3)" + START_0001),
        # even though it would close in 1970
        (d(1, 1, 1, 12), T.Days(719163), "start of the Days(719163)" + START_0001),
        # a close after year 9999 names its bucket's start, not the bar's open time: a close
        # past Python's years, a span that leaves the duration range (from a bucket in any
        # year), a close that leaves the date-time range
        (d(1, 1, 1, 12), T.Hours(2**63),
         "close time of the Hours(9223372036854775808) bucket that starts at 0001-01-01T00:00:00Z" + RANGE_END),
        (d(9999, 12, 31, 12), T.Days(1),
         "close time of the Days(1) bucket that starts at 9999-12-31T00:00:00Z" + RANGE_END),
        (d(9999, 12, 31, 12), T.Days(U64_MAX),
         "close time of the Days(18446744073709551615) bucket that starts at 1970-01-01T00:00:00Z" + RANGE_END),
        (d(9999, 12, 31, 12), T.Days(2**40),
         "close time of the Days(1099511627776) bucket that starts at 1970-01-01T00:00:00Z" + RANGE_END),
        (d(9999, 12, 31, 23, 30), T.Hours(1),
         "close time of the Hours(1) bucket that starts at 9999-12-31T23:00:00Z" + RANGE_END),
        (d(9999, 12, 31, 23), T.Hours(2),
         "close time of the Hours(2) bucket that starts at 9999-12-31T22:00:00Z" + RANGE_END),
        (d(9999, 12, 31, 23), T.Hours(2**63),
         "close time of the Hours(9223372036854775808) bucket that starts at 9999-12-31T00:00:00Z" + RANGE_END),
    ],
)
def test_buckets_beyond_python_years_fail(t, tf, message):
    # t's bar comes first, so its bucket is the one refused even where a later bar's would be too
    src = zc.Ohlcv.from_bars(at(t, hm(9, 0)))
    with pytest.raises(InternalError) as info:
        src.resample(tf, True)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "t, tf, open_time, close_time",
    [
        (d(1, 1, 1, 12), T.Years(1969), d(1, 1, 1), None),
        (d(1, 1, 1, 12), T.Days(1), d(1, 1, 1), d(1, 1, 2)),
        (d(9999, 12, 31, 12), T.Hours(11), d(9999, 12, 31, 11), d(9999, 12, 31, 22)),
        (d(9999, 12, 31, 23, 59), T.Minutes(30), d(9999, 12, 31, 23, 30), None),
    ],
)
def test_buckets_at_the_ends_of_python_years(t, tf, open_time, close_time):
    (b,) = resample(at(t), tf, True).bars
    assert (b.open_time, b.close_time) == (open_time, close_time)


def test_span_end_beyond_python_years_is_fine():
    # the group end 9000 + 1001 x 365 days lies past year 9999 but inside the supported range
    o = resample(at(d(9000, 1, 1), d(9999, 12, 31)), T.Years(1001), False)
    assert [(b.open_time, b.volume) for b in o.bars] == [(d(9000, 1, 1), 2.0)]


def test_argument_types():
    o = zc.Ohlcv.from_bars(at(hm(9, 0)))
    with pytest.raises(TypeError, match="timeframe"):
        o.resample("1h", True)
    with pytest.raises(TypeError):
        o.resample(T.Hours(1))
