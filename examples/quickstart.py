"""A first look: build bars, merge them, read timeframes."""
from datetime import datetime, timedelta, timezone

import _lib
import zelto_core as zc

t0 = datetime(2024, 1, 1, tzinfo=timezone.utc)
bars = [
    zc.OhlcvBar(t0 + timedelta(minutes=i), t0 + timedelta(minutes=i + 1), 100 + i, 101 + i, 99 + i, 100.5 + i, 10)
    for i in range(3)
]
merged = bars[0].merge(bars[1]).merge(bars[2])
print(merged)

tf = zc.Timeframe.from_str("15m")
print(repr(tf), tf, tf.duration)
print("versions:", zc._get_core_version(), _lib.get_core_version())
