"""The classifier strategy's trades, backtested and exported as a Pine Script strategy.

`Incr_fn_main_49a414` is the nearest-neighbour classifier: it labels every bar by how the
close moved over the four bars before it, finds the stored bars whose five normalised
oscillators are nearest to the current bar's, and sums their labels into a prediction.
Through its market filters, trend filters and a kernel-regression estimate that becomes a
direction (`signal`) and four flags per bar: `startLongTrade`, `endLongTrade`,
`startShortTrade` and `endShortTrade`. Here the flags become one backtest signal per bar.

The flags read later bars, so this backtest looks ahead. The neighbour search runs on the
last 2001 bars of the whole series, and where that window starts comes from the index of
the series' last bar, which the script knows from the first bar on (the user's guide, "A
strategy: the classifier's trades"). A flag of bar i is therefore not the one a run on bars
0 to i would have shown: on these 3000 bars, taking each bar's flags from a run on the bars
up to it gives 48 long entries instead of 34, and a net profit of -1249.32 over 98 closed
trades instead of -989.43 over 69. A window of at least the number of bars
(`_24070_input_wesT9I=len(bars)`) keeps each bar's values to the bars up to it, at a cost
that grows with the square of the number of bars.
"""
import math

import numpy as np
import pandas as pd

import _lib
import zelto_core as zc

# 3000 hourly bars shaped the way data tools ship them: capitalised columns, UTC times in
# the index.
rng = np.random.default_rng(21)
index = pd.date_range("2023-06-01", periods=3000, freq="h", tz="UTC")
close = 1800.0 * np.cumprod(1.0 + rng.normal(0.0, 0.006, len(index)))
open_ = np.concatenate([[1800.0], close[:-1]])
wick = close * np.abs(rng.normal(0.0, 0.002, len(index)))
raw = pd.DataFrame({"Open": open_, "High": np.maximum(open_, close) + wick, "Low": np.minimum(open_, close) - wick,
                    "Close": close, "Volume": rng.uniform(50.0, 500.0, len(index))}, index=index)

# Lower-case names, the index as open times, and close times one bar later.
hour = zc.Timeframe.from_str("1h")
df = raw.rename(columns=str.lower)
df["open_time"] = df.index.tz_convert("UTC")
df["close_time"] = df["open_time"] + hour.duration
bars = zc.Ohlcv.from_pandas(df, hour)
assert bars.sanity_check() == (True, [])

# Every input at its default (inputs may also be given by position or by name). Its
# neighbour search runs on the last 2001 bars only (the third input, 2000, sets that), so
# the first trades come near bar 1000 of these 3000. Where that window starts depends on
# how many bars the series has: the flags of a bar read the bars after it (see above).
ctx = zc.Ctx(bars, zc.Sym())
flags = _lib.Incr_fn_main_49a414(ctx).collect()["locals"]
print("exported:", ", ".join(flags))
first = next(i for i, event in enumerate(flags["backTestStream"]) if event is not None)
print(f"first entry on bar {first}; long entries {sum(flags['startLongTrade'])}, short entries {sum(flags['startShortTrade'])}, "
      f"long exits {sum(flags['endLongTrade'])}, short exits {sum(flags['endShortTrade'])}")

# One entry per bar. An entry flag turns the position to fully long or short; an exit flag
# makes it flat with EquityPct(0.0), not CloseAll(), so that a later Long() or Short()
# counts as a change of target (the backtest ignores a repeated target).
signals = [None] * len(bars)
for i in range(len(bars)):
    if flags["startLongTrade"][i]:
        signals[i] = zc.Signal.Long()
    elif flags["startShortTrade"][i]:
        signals[i] = zc.Signal.Short()
    elif flags["endLongTrade"][i] or flags["endShortTrade"][i]:
        signals[i] = zc.Signal.EquityPct(0.0)

# collect() left the shared cursor on the last bar: reset it before the backtest runs.
ctx.reset()
bt = zc.Backtest(ctx, initial_capital=10_000.0)
bt.signal_list(signals)

# Every order fills at the open of the bar after its signal. A "trade" is one fill, and the
# percentages and rates are fractions. These are the figures of flags that read later bars,
# not of a run that saw each bar as it came (see above).
print(f"closed trades {len(bt.closed_trades)}, open trades {len(bt.open_trades)}")
print(f"net profit {bt.net_profit:.2f} = {bt.net_profit_pct:.2%} of the capital, "
      f"win rate {bt.win_rate:.1%}, profit factor {bt.profit_factor:.2f}")
# The Sharpe ratio is per bar (here per hour); a crypto year has 24 * 365 hours.
per_bar = bt.sharpe_ratio(0.0)
print(f"Sharpe per bar {per_bar:.4f}, annualised {per_bar * math.sqrt(24 * 365):.2f}")

# The trades as a Pine Script v5 strategy that replays them on the charting platform.
pine = bt.to_pine()
print(pine.splitlines()[0], "...", f"{pine.count('Trade.new(')} trades, {len(pine)} characters")
