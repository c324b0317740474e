"""A strategy driven bar by bar: `for i in bt:` steps the backtest, and each decision is
taken from the bar the cursor stands on.

The rule: long while the close is above the mean of the last 20 closes, flat below it.
The closes are collected in Python as the walk goes, so nothing reads ahead of the
current bar. An order given on bar i fills at the open of bar i + 1.
"""
from collections import deque
from datetime import datetime, timedelta, timezone
import math
import random

import zelto_core as zc

# 1000 hourly bars from a seeded random walk, each bar closing where the next one opens. Its
# steps are products of uniform draws, which give the same bits on every machine.
rng = random.Random(7)
start = datetime(2024, 1, 1, tzinfo=timezone.utc)
bars, price = [], 2000.0
for i in range(1000):
    open_ = price
    price *= 1.0 + rng.uniform(-0.007, 0.007)
    t = start + timedelta(hours=i)
    bars.append(zc.OhlcvBar(t, t + timedelta(hours=1), open_, max(open_, price) * 1.001,
                            min(open_, price) * 0.999, price, rng.uniform(10.0, 50.0)))
hourly = zc.Ohlcv.from_bars(bars)
hourly.timeframe = zc.Timeframe.Hours(1)
assert hourly.sanity_check() == (True, [])

ctx = zc.Ctx(hourly, zc.Sym())
bt = zc.Backtest(ctx, initial_capital=10_000.0)
window = deque(maxlen=20)
for i in bt:                  # advances the cursor and runs the bar-open step
    bar = ctx.bar             # the bar the cursor stands on (bt.ctx is the same cursor)
    window.append(bar.close)
    if len(window) < window.maxlen:
        continue
    mean = sum(window) / len(window)
    # Long() and EquityPct(0.0) are equity-percent targets: a repeated target places no
    # order, so sending the same one on every bar is harmless. Going flat with
    # EquityPct(0.0) rather than CloseAll() keeps the next Long() a change.
    bt.signal(zc.Signal.Long() if bar.close > mean else zc.Signal.EquityPct(0.0))

print(f"bars run: {len(bt.equity_list)} of {len(hourly)}")
print(f"closed trades: {len(bt.closed_trades)}, win rate {bt.win_rate:.1%}, "
      f"net profit {bt.net_profit:.2f} ({bt.net_profit_pct:.2%} of capital)")
first = bt.closed_trades[0]
print(f"first trade: ordered on bar {first.entry.order_bar_index}, filled on bar {first.entry.fill_bar_index} "
      f"at {first.entry.price:.1f}, size {first.size}")
# The Sharpe ratio is per bar (hourly here); a year has 24 * 365 hourly crypto bars.
per_bar = bt.sharpe_ratio(0.0)
print(f"Sharpe per bar {per_bar:.4f}, annualised {per_bar * math.sqrt(24 * 365):.2f}")

# The cursor now stands on the last bar: a second run on it would do nothing until it is
# reset (or a new Ctx is made on the same bars).
ctx.reset()
on_close = zc.Backtest(ctx, initial_capital=10_000.0, process_orders_on_close=True)
for i in on_close:
    if i == 100:
        on_close.signal(zc.Signal.Long())
    on_close.on_bar_close()   # with orders processed on close, the bar-close step fills them
entry = on_close.open_trades[0].entry
print(f"on close: ordered and filled on bar {entry.fill_bar_index} at its close {entry.price:.1f}")
