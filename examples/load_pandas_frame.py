"""Loading a data frame shaped the way most data tools ship bars: capitalised column
names (Open, High, ...) and the bar times in the index, here in exchange-local time.

`Ohlcv.from_pandas` reads lower-case columns and never the index, so such a frame loads
as an empty series. Two lines adapt it.
"""
import numpy as np
import pandas as pd

import zelto_core as zc

# Ten trading days of hourly stock bars opening 09:30 to 15:30 New York time, in a naive
# index.
rng = np.random.default_rng(5)
days = pd.bdate_range("2024-01-08", periods=10)
index = pd.DatetimeIndex([d + pd.Timedelta(hours=9, minutes=30) + pd.Timedelta(hours=h) for d in days for h in range(7)])
close = 180.0 + np.cumsum(rng.normal(0.0, 0.8, len(index)))
open_ = np.concatenate([[180.0], close[:-1]])
raw = pd.DataFrame({
    "Open": open_, "High": np.maximum(open_, close) + 0.3, "Low": np.minimum(open_, close) - 0.3,
    "Close": close, "Volume": rng.integers(10_000, 50_000, len(index)),
}, index=index)
raw.loc[raw.index[5], "Close"] = np.nan  # one missing value, as real data has

hour = zc.Timeframe.from_str("1h")
print("as shipped:", len(zc.Ohlcv.from_pandas(raw, hour)), "bars")

# The two lines: lower-case names, and the index as UTC open times in a column.
df = raw.rename(columns=str.lower)
df["open_time"] = df.index.tz_localize("America/New_York").tz_convert("UTC")
bars = zc.Ohlcv.from_pandas(df, hour)
ok, problems = bars.sanity_check()
print(f"open times only: {len(bars)} bars, consistent {ok}, {len(problems)} problems, e.g.")
print("  ", problems[0])

# Without a close time every bar fails the check: give each bar its length.
df["close_time"] = df["open_time"] + hour.duration
bars = zc.Ohlcv.from_pandas(df, hour)
ok, problems = bars.sanity_check()
print(f"with close times: consistent {ok}: {problems}")

# The NaN close is kept as NaN; drop (or fill) such rows in pandas before loading.
bars = zc.Ohlcv.from_pandas(df.dropna(), hour)
print(f"after dropna: {len(bars)} bars, consistent {bars.sanity_check()[0]}")
print("first bar:", bars[0])

# One bar per UTC day: the session (14:30 to 21:30 UTC in winter) fits in one day.
daily = bars.resample(zc.Timeframe.Days(1), True)
print(f"{len(daily)} daily bars of {daily.timeframe}; first: {daily[0]}")
print(daily.to_pandas()[["open_time", "close_time", "open", "close"]].head(3))
