"""A compiled `_lib` indicator feeding a backtest.

`Incr_fn_main_28862f` is the custom RSI: the RSI of the awesome oscillator (the 5-bar
minus the 34-bar mean of (high + low) / 2), shifted so that it runs from -50 to 50. Its
one input is the RSI length (default 20). `collect()` runs it over every bar at once; its
values then become one signal per bar: long when it crosses above 0, flat when it
crosses below.
"""
from datetime import datetime, timedelta, timezone
import math
import random

import _lib
import zelto_core as zc

# 2000 daily bars from a seeded random walk, of products of uniform draws, which give the
# same bits on every machine.
rng = random.Random(11)
start = datetime(2018, 1, 1, tzinfo=timezone.utc)
bars, price = [], 100.0
for i in range(2000):
    open_ = price
    price *= 1.0 + rng.uniform(-0.0343, 0.0349)
    t = start + timedelta(days=i)
    bars.append(zc.OhlcvBar(t, t + timedelta(days=1), open_, max(open_, price) * 1.01,
                            min(open_, price) * 0.99, price, 1000.0))
daily = zc.Ohlcv.from_bars(bars)
daily.timeframe = zc.Timeframe.Days(1)

ctx = zc.Ctx(daily, zc.Sym())
# Inputs may be given by position after ctx, or by their (generated) keyword names;
# None or leaving one out takes the script's default.
rsi = _lib.Incr_fn_main_28862f(ctx, 14)
result = rsi.collect()        # {"alerts": [...], "locals": {"customRSI": [...]}}
values = result["locals"]["customRSI"]
warmup = next(i for i, v in enumerate(values) if not math.isnan(v))
print(f"{len(values)} values, the first on bar {warmup}")

# One entry per bar: a signal or None. The signal of entry i is given on bar i (whose
# value is known once the bar has closed) and fills at the open of bar i + 1.
signals = [None] * len(values)
for i in range(1, len(values)):
    before, now = values[i - 1], values[i]
    if before <= 0.0 < now:
        signals[i] = zc.Signal.Long()
    elif before >= 0.0 > now:
        signals[i] = zc.Signal.EquityPct(0.0)

# collect() left the shared cursor on the last bar: reset it before the backtest runs.
print("cursor after collect:", ctx.bar_index, "of", len(daily))
ctx.reset()
bt = zc.Backtest(ctx, initial_capital=1000.0)
bt.signal_list(signals)

print(f"bars run {len(bt.equity_list)}, closed trades {len(bt.closed_trades)}, "
      f"open position {bt.position_size}")
print(f"net profit {bt.net_profit:.2f} = {bt.net_profit_pct:.2%} of capital, "
      f"profit factor {bt.profit_factor:.2f}, win rate {bt.win_rate:.1%}")
# Per-bar (daily) figures, annualised with the 365 days of a crypto year.
print(f"Sharpe per bar {bt.sharpe_ratio(0.0):.4f}, annualised {bt.sharpe_ratio(0.0) * math.sqrt(365):.2f}")
bt.display()
