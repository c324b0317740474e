"""A first look: bars from pandas, resampling, a cursor and a backtest."""
import numpy as np
import pandas as pd

import _lib
import zelto_core as zc

# One day of one-minute bars from a seeded random walk.
rng = np.random.default_rng(1)
close = 100.0 + np.cumsum(rng.normal(0.0, 0.2, 1440))
open_ = np.concatenate([[100.0], close[:-1]])
times = pd.date_range("2024-01-01", periods=1440, freq="1min", tz="UTC")
df = pd.DataFrame({
    "open_time": times, "close_time": times + pd.Timedelta(minutes=1),
    "open": open_, "high": np.maximum(open_, close) + 0.05, "low": np.minimum(open_, close) - 0.05,
    "close": close, "volume": rng.uniform(1.0, 5.0, 1440),
})

bars = zc.Ohlcv.from_pandas(df, zc.Timeframe.from_str("1m"))
hourly = bars.resample(zc.Timeframe.Hours(1), True)
print(len(bars), "bars of", bars.timeframe, "->", len(hourly), "bars of", hourly.timeframe)
print(hourly[0])
print("consistent:", hourly.sanity_check()[0])

# Fully long after an hour that closed up, flat after one that closed down.
ctx = zc.Ctx(hourly, zc.Sym())
bt = zc.Backtest(ctx, initial_capital=1000.0)
signals = [zc.Signal.Long() if bar.close > bar.open else zc.Signal.EquityPct(0.0) for bar in hourly.bars]
bt.signal_list(signals)
print(f"net profit {bt.net_profit:.2f}, closed trades {len(bt.closed_trades)}, win rate {bt.win_rate:.2f}")
print("equity:", [round(e, 2) for e in bt.equity_list[:6]], "...")
print("versions:", zc._get_core_version(), _lib.get_core_version())
