"""Which of a strategy's own sums of its orders close its position once there are many
orders, as the guide states them."""
import math

import numpy as np
import pandas as pd
import pytest

import zelto_core as zc
from pages import GUIDE, states
from properties import CallersSum

def added(sizes):
    """The sizes added one by one, as a loop adds them (and Python's `sum` before 3.12)."""
    total = 0.0
    for size in sizes:
        total += size
    return total


SUMS = {
    "time order": added,
    "sum": sum,  # compensated from 3.12
    "reversed": lambda g: added(reversed(g)),
    "fsum": math.fsum,
    "np.sum": lambda g: float(np.sum(g)),
    "apart": lambda g: added(x for x in g if x > 0) + added(x for x in g if x < 0),
    "sorted": lambda g: added(sorted(g)),
}


def turns(seed, n=20_001):
    """n orders that turn a position of about 33 units, off the grid, worked out from the
    strategy's own running sum of them."""
    rng = np.random.default_rng(seed)
    given, own = [], 0.0
    for q, places in zip(rng.uniform(32.0, 34.0, n), rng.integers(7, 10, n)):
        size = (-1.0 if own > 0 else 1.0) * round(float(q), int(places)) - own
        given.append(size)
        own += size
    return given


@pytest.fixture(scope="module")
def at_30000():
    return zc.Ohlcv.from_pandas(pd.DataFrame({k: [30000.0] * 20_004 for k in ("open", "high", "low", "close")}))


def left_after(bars, given, close):
    bt = zc.Backtest(zc.Ctx(bars, zc.Sym.BTC_USD()), initial_capital=1e6)
    bt.signal_list([zc.Signal.Size(g) for g in given] + [None])
    bt.signal_list([zc.Signal.Size(-close(given)), None])
    return [t.size for t in bt.open_trades]


def test_after_many_orders_only_four_sums_of_them_close_the_position(at_30000):
    states(GUIDE, "Over twelve such histories (seeds 0 to 11) the buys and the sells added apart left a trade in "
                  "4, the sorted sizes added in 3.")
    left = {name: 0 for name in SUMS}
    for seed in range(12):
        given = turns(seed)
        callers = CallersSum(given)
        assert callers.bound() < 2.0 * (callers.count - 1.0) * callers.absolute  # the runs bound is the smaller
        for name, close in SUMS.items():
            left[name] += left_after(at_30000, given, close) != []
    assert left == {"time order": 0, "sum": 0, "reversed": 0, "fsum": 0, "np.sum": 0, "apart": 4, "sorted": 3}
