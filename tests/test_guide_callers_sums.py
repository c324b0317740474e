"""Which of a strategy's own sums of its orders close its position once there are many
orders, as the guide states them."""
import math
import sys

import numpy as np
import pandas as pd
import pytest

import zelto_core as zc
from pages import GUIDE, states
from properties import CallersSum, added


def apart(add):
    return lambda g: add(x for x in g if x > 0) + add(x for x in g if x < 0)


# The order each way of closing gives, after the sizes `given`, on a backtest `bt`.
CLOSES = {
    "time order": lambda g, bt: zc.Signal.Size(-added(g)),
    "sum": lambda g, bt: zc.Signal.Size(-sum(g)),  # compensated from 3.12
    "reversed": lambda g, bt: zc.Signal.Size(-added(reversed(g))),
    "fsum": lambda g, bt: zc.Signal.Size(-math.fsum(g)),
    "np.sum": lambda g, bt: zc.Signal.Size(-float(np.sum(g))),
    "apart": lambda g, bt: zc.Signal.Size(-apart(added)(g)),
    "sorted": lambda g, bt: zc.Signal.Size(-added(sorted(g))),
    "sum apart": lambda g, bt: zc.Signal.Size(-apart(sum)(g)),
    "sum sorted": lambda g, bt: zc.Signal.Size(-sum(sorted(g))),
    "CloseAll": lambda g, bt: zc.Signal.CloseAll(),
    "minus the position": lambda g, bt: zc.Signal.Size(-bt.position_size),
}
COMPENSATED = sys.version_info >= (3, 12)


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
    bt.signal_list([close(given, bt), None])
    return [t.size for t in bt.open_trades]


def test_after_many_orders_only_four_sums_of_them_close_the_position(at_30000):
    states(GUIDE, "Over twelve such histories (seeds 0 to 11) the buys and the sells added apart left a trade in "
                  "4, the sorted sizes added in 3. Close with `CloseAll()` or `Size(-bt.position_size)`, which are "
                  "exact at any count of orders.")
    states(GUIDE, "from 3.12 `sum` compensates its rounding, and `sum(sorted(given))` closes there")
    left = {name: 0 for name in CLOSES}
    for seed in range(12):
        given = turns(seed)
        callers = CallersSum(given)
        assert callers.bound() < 2.0 * (callers.count - 1.0) * callers.absolute  # the runs bound is the smaller
        for name, close in CLOSES.items():
            left[name] += left_after(at_30000, given, close) != []
    # Before 3.12 Python's sum adds one by one, as the loop does.
    by_sum = {"sum apart": 0, "sum sorted": 0} if COMPENSATED else {"sum apart": 4, "sum sorted": 3}
    assert left == {"time order": 0, "sum": 0, "reversed": 0, "fsum": 0, "np.sum": 0, "apart": 4, "sorted": 3,
                    **by_sum, "CloseAll": 0, "minus the position": 0}
