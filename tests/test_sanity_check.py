"""Ohlcv.sanity_check: texts for an empty series, an all-NaN volume and per-bar problems."""
import pytest

import zelto_core as zc
from conftest import utc

NAN = float("nan")


def bar(open_time=None, close_time=None, price=1.0, volume=1.0, **kw):
    fields = dict(open=price, high=price, low=price, close=price, volume=volume)
    fields.update(kw)
    return zc.OhlcvBar(open_time, close_time, **fields)


def h(hour, minute=0):
    return utc(2024, 1, 1, hour, minute)


S0, S1, S2 = "Some(2024-01-01T00:00:00Z)", "Some(2024-01-01T01:00:00Z)", "Some(2024-01-01T02:00:00Z)"


@pytest.mark.parametrize(
    "bars, texts",
    [
        ([], ["ohlcv is empty", "ohlcv volume is all NaN"]),
        ([bar(h(0), h(1))], []),
        # back-to-back bars, each opening at the previous close
        ([bar(h(0), h(1)), bar(h(1), h(2))], []),
        ([bar(h(0), h(0))], [f"bar[0 | {S0} | {S0}]: close_time <= open_time"]),
        ([bar(h(1), h(0))], [f"bar[0 | {S1} | {S0}]: close_time <= open_time"]),
        # a close time without an open time is in order; no close time never is
        ([bar(None, h(1))], []),
        ([bar(h(0), None)], [f"bar[0 | {S0} | None]: close_time <= open_time"]),
        ([bar(), bar()],
         ["bar[0 | None | None]: close_time <= open_time",
          "bar[1 | None | None]: close_time <= open_time, close_time <= prev_bar.close_time, "
          "open_time <= prev_bar.open_time"]),
        ([bar(h(0), h(1)), bar(h(0), h(1))],
         [f"bar[1 | {S0} | {S1}]: open_time < prev_bar.close_time, close_time <= prev_bar.close_time, "
          "open_time <= prev_bar.open_time"]),
        # each bar is compared with the one stored just before it, problems or not
        ([bar(h(0), h(2)), bar(h(1), h(1, 30)), bar(h(1, 30), h(2))],
         [f"bar[1 | {S1} | Some(2024-01-01T01:30:00Z)]: open_time < prev_bar.close_time, "
          "close_time <= prev_bar.close_time"]),
        ([bar(h(0), h(1), volume=NAN)], ["ohlcv volume is all NaN"]),
        ([bar(h(0), h(1), volume=NAN), bar(h(1), h(2), volume=NAN)], ["ohlcv volume is all NaN"]),
        ([bar(h(0), h(1), price=NAN)],
         [f"bar[0 | {S0} | {S1}]: open is NaN, high is NaN, low is NaN, close is NaN"]),
        ([bar(h(0), h(1), high=NAN, close=NAN, volume=NAN), bar(h(1), h(2))],
         [f"bar[0 | {S0} | {S1}]: high is NaN, close is NaN, volume is NaN"]),
        ([bar(h(0), h(1), low=NAN, volume=NAN)], ["ohlcv volume is all NaN", f"bar[0 | {S0} | {S1}]: low is NaN"]),
        # the worked example
        ([bar(h(0), h(1), volume=NAN), bar(h(0, 30), None, open=NAN, volume=5.0)],
         [f"bar[0 | {S0} | {S1}]: volume is NaN",
          "bar[1 | Some(2024-01-01T00:30:00Z) | None]: close_time <= open_time, open_time < prev_bar.close_time, "
          "close_time <= prev_bar.close_time, open is NaN"]),
        ([bar(utc(2024, 1, 1, 0, 0, 0, 250001), None)],
         ["bar[0 | Some(2024-01-01T00:00:00.250001Z) | None]: close_time <= open_time"]),
        ([bar(utc(2024, 1, 1, 0, 0, 0, 500000), None)],
         ["bar[0 | Some(2024-01-01T00:00:00.500Z) | None]: close_time <= open_time"]),
    ],
)
def test_sanity_check(bars, texts):
    o = zc.Ohlcv.from_bars(bars)
    assert o.sanity_check() == (not texts, texts)
    assert len(o) == len(bars)


def test_empty_store_from_constructor():
    assert zc.Ohlcv().sanity_check() == (False, ["ohlcv is empty", "ohlcv volume is all NaN"])


def test_texts_of_times_at_the_ends_of_python_years():
    # resampling makes no bucket before year 1 (it fails instead); the first one there is
    o = zc.Ohlcv.from_bars([bar(utc(1, 1, 1, 12), utc(1, 1, 1, 13))]).resample(zc.Timeframe.Years(1969), True)
    assert o.sanity_check() == (True, [])
    o = zc.Ohlcv.from_bars([bar(utc(1, 1, 1, 12), None)]).resample(zc.Timeframe.Years(1969), True)
    assert o.sanity_check() == (False, ["bar[0 | Some(0001-01-01T00:00:00Z) | None]: close_time <= open_time"])
    o = zc.Ohlcv.from_bars([bar(utc(9999, 12, 31, 23, 59, 59, 999999), None)])
    assert o.sanity_check() == (False, ["bar[0 | Some(9999-12-31T23:59:59.999999Z) | None]: close_time <= open_time"])
