"""Fuzz harness: Ohlcv.resample with any timeframe and count (0, huge, 2^64 - 1) over bars
with any times: absent, out of order, repeated, at the ends of Python's years, or far
beyond them (nanosecond counts of any size read from pandas)."""
import numpy as np
import pandas as pd

from hostile import Data, guarded, main

import zelto_core as zc

KINDS = ["Years", "Months", "Weeks", "Days", "Hours", "Minutes", "Seconds", "Ticks", "Ranges"]
COUNTS = [0, 1, 2, 3, 5, 7, 12, 24, 59, 60, 61, 365, 2**31 - 1, 2**31, 2**32 + 1, 2**63, 2**64 - 1]


def far_times(data, n):
    """A store whose bars hold times of any 64-bit count of a unit since the epoch."""
    unit = data.choice(["s", "ms", "us", "ns"])
    columns = {}
    for name in ("open_time", "close_time"):
        if data.boolean():
            counts = np.array([data.fdp.ConsumeInt(8) for _ in range(n)], dtype=np.int64)
            counts[counts == np.iinfo(np.int64).min] = 0  # no NaT
            columns[name] = pd.Series(counts.view(f"datetime64[{unit}]")).dt.tz_localize("UTC")
    columns["close"] = np.array([data.float() for _ in range(n)])
    return guarded(zc.Ohlcv.from_pandas, pd.DataFrame(columns) if columns else None)


def test_one_input(raw):
    data = Data(raw)
    store = far_times(data, data.small(0, 16)) if data.small(0, 3) == 0 else zc.Ohlcv.from_bars(data.bars(30))
    if store is None:
        return
    kind = data.choice(KINDS + ["Unknown"])
    count = data.choice(COUNTS) if data.boolean() else data.small(0, 100)
    timeframe = zc.Timeframe.Unknown() if kind == "Unknown" else getattr(zc.Timeframe, kind)(count)
    before = [str(b) for b in store.bars]
    result = guarded(store.resample, timeframe, data.boolean())
    assert [str(b) for b in store.bars] == before
    if result is not None:
        assert len(result) <= len(store) and repr(result.timeframe) == repr(timeframe)
        result.sanity_check()
        guarded(result.to_pandas)


if __name__ == "__main__":
    main(test_one_input)
