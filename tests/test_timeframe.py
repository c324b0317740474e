from datetime import timedelta

import pytest

import zelto_core as zc
from conftest import InternalError

T = zc.Timeframe


@pytest.mark.parametrize(
    "text, debug",
    [
        ("15m", "Minutes(15)"), ("m15", "Minutes(15)"), ("1m5", "Minutes(15)"), ("15M", "Months(15)"),
        ("0D", "Days(0)"), ("007h", "Hours(7)"), ("3Y", "Years(3)"), ("2W", "Weeks(2)"), ("30s", "Seconds(30)"),
        ("100T", "Ticks(100)"), ("5R", "Ranges(5)"),
        ("18446744073709551615s", "Seconds(18446744073709551615)"),
        ("", "Unknown"), ("?", "Unknown"), ("m", "Unknown"), ("15", "Unknown"), ("15mm", "Unknown"),
        ("15 m", "Unknown"), ("-5m", "Unknown"), ("5x", "Unknown"), ("18446744073709551616s", "Unknown"),
        ("\u00b95m", "Unknown"), ("\u0661m", "Unknown"), ("5\u00e9", "Unknown"), ("1?", "Unknown"),
    ],
)
def test_parse(text, debug):
    assert repr(T.from_str(text)) == debug


def test_display_text_round_trips():
    for tf in [T.Years(1), T.Months(12), T.Weeks(0), T.Days(3), T.Hours(4), T.Minutes(15), T.Seconds(59),
               T.Ticks(2), T.Ranges(100), T.Unknown(), T.Seconds(2**64 - 1)]:
        assert repr(T.from_str(str(tf))) == repr(tf)
    assert str(T.Unknown()) == "?" and repr(T.Unknown()) == "Unknown"
    assert str(T.Days(3)) == "3D" and repr(T.Days(3)) == "Days(3)"


@pytest.mark.parametrize("text", ["\ud800m", "1\udfffm", "15m\ud800"])
def test_parse_never_fails_on_lone_surrogates(text):
    assert repr(T.from_str(text)) == "Unknown"


def test_from_str_type_error():
    with pytest.raises(TypeError, match="^argument 'timeframe': 'int' object cannot be converted to 'str'$"):
        T.from_str(15)


def test_properties():
    d = T.Days(3)
    assert d.days == 3 and d.hours is None and d.unknown is False
    assert T.Unknown().unknown is True and T.Unknown().days is None
    names = ["years", "months", "weeks", "days", "hours", "minutes", "seconds", "ticks", "ranges"]
    for i, name in enumerate(names):
        tf = getattr(T, name.capitalize())(7)
        assert [getattr(tf, n) for n in names] == [7 if j == i else None for j in range(9)]


@pytest.mark.parametrize(
    "duration, debug",
    [
        (timedelta(days=365), "Years(1)"), (timedelta(days=30), "Months(1)"), (timedelta(days=29), "Weeks(4)"),
        (timedelta(days=59), "Months(1)"), (timedelta(days=364), "Months(12)"), (timedelta(hours=36), "Days(1)"),
        (timedelta(minutes=90), "Hours(1)"), (timedelta(seconds=59), "Seconds(59)"),
        (timedelta(seconds=1, microseconds=999999), "Seconds(1)"), (timedelta(days=800), "Years(2)"),
    ],
)
def test_from_duration(duration, debug):
    assert repr(T.from_duration(duration)) == debug


@pytest.mark.parametrize("duration", [timedelta(seconds=0.5), timedelta(0), timedelta(days=-1)])
def test_from_duration_invalid(duration):
    with pytest.raises(ValueError, match="^Invalid duration$"):
        T.from_duration(duration)


def test_from_duration_type_error():
    with pytest.raises(TypeError, match="^argument 'duration': 'int' object cannot be converted to 'timedelta'$"):
        T.from_duration(5)


@pytest.mark.parametrize(
    "tf, expected",
    [
        (T.Months(2), timedelta(days=60)), (T.Years(1), timedelta(days=365)), (T.Weeks(2), timedelta(days=14)),
        (T.Days(0), timedelta(0)), (T.Hours(5), timedelta(hours=5)), (T.Minutes(15), timedelta(minutes=15)),
        (T.Seconds(61), timedelta(seconds=61)),
    ],
)
def test_duration(tf, expected):
    assert tf.duration == expected


@pytest.mark.parametrize("tf", [T.Ticks(5), T.Ranges(1), T.Unknown()])
def test_duration_invalid(tf):
    with pytest.raises(ValueError, match="^Invalid timeframe$"):
        tf.duration


@pytest.mark.parametrize("factory", [T.Days, T.Years, T.Months, T.Weeks, T.Hours, T.Minutes, T.Seconds])
def test_huge_counts_never_wrap(factory):
    # count x unit beyond the duration range is an internal error, never a wrapped value
    with pytest.raises(InternalError):
        factory(2**64 - 1).duration
    with pytest.raises(InternalError):
        factory(2**63).duration


def test_duration_limits():
    # The duration range holds 9,223,372,036,854,775 seconds; Python's timedelta stops earlier.
    assert T.Seconds(86400 * 999_999_999).duration == timedelta(days=999_999_999)
    with pytest.raises(OverflowError):
        T.Seconds(9_223_372_036_854_775).duration
    with pytest.raises(InternalError, match="seconds"):
        T.Seconds(9_223_372_036_854_776).duration
    with pytest.raises(InternalError, match="weeks"):
        T.Weeks(2**62).duration
