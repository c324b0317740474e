"""Shared pieces of the property tests: exact comparison of outcomes and bars, and the
strategies for floats and bars."""
import math
import struct

from hypothesis import strategies as st

from conftest import InternalError

EXTREME_FLOATS = [0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, -5e-324, 2.2250738585072014e-308,
                  1.7976931348623157e308, -1.7976931348623157e308, 2.0**53, 2.0**63, -(2.0**63), 1e-300]

# Finite, infinite, NaN, subnormal and huge floats, with the extremes often.
floats = st.one_of(st.sampled_from(EXTREME_FLOATS), st.floats(allow_nan=True, allow_infinity=True),
                   st.floats(-1e6, 1e6))


def same_float(a, b):
    """Equal to the bit, except that any NaN equals any NaN."""
    if isinstance(a, float) and isinstance(b, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return struct.pack("<d", a) == struct.pack("<d", b)
    return type(a) is type(b) and a == b


def same(a, b):
    """Structural equality with `same_float` on every float inside lists, tuples and dicts."""
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return same_float(a, b)


def outcome(fn, *args, **kwargs):
    """("ok", result) or ("error", exception type, message): two calls that should behave
    alike compare equal with `same`."""
    try:
        return ("ok", fn(*args, **kwargs))
    except AssertionError:
        raise
    except (Exception, InternalError) as e:
        return ("error", type(e).__name__, str(e))


def bar_key(b):
    """Everything a bar holds: its text (times to the nanosecond) and its five floats."""
    return (str(b), b.open, b.high, b.low, b.close, b.volume)


def bar_keys(o):
    return [bar_key(b) for b in o.bars]


def walk(rng, n, na_every=0, start=100.0):
    """`n` random-walk bars (open, high, low, close, volume); with `na_every`, about one
    bar in that many is all NaN."""
    price, rows = start, []
    for _ in range(n):
        if na_every and rng.random() < 1.0 / na_every:
            rows.append((math.nan,) * 5)
            continue
        o = price
        price += rng.uniform(-1.0, 1.0)
        rows.append((o, max(o, price) + rng.uniform(0, 0.5), min(o, price) - rng.uniform(0, 0.5), price,
                     rng.uniform(1.0, 10.0)))
    return rows


def round_half_away(x):
    """The engine's rounding of a float to a whole number, halves away from zero."""
    if not abs(x) < 4503599627370496.0:
        return x  # whole already, or NaN
    whole = float(math.trunc(x))
    r = whole + math.copysign(1.0, x) if abs(x - whole) >= 0.5 else whole
    return math.copysign(r, x)


def on_the_grid(size, min_qty):
    """An order size or a position as the engine rounds it: to 6 decimals when the
    instrument has a min_qty."""
    if math.isnan(min_qty):
        return size
    return round_half_away(size * 1e6 + 2.220446049250313e-16) / 1e6


def net_of_open_trades(bt):
    """The position a backtest should hold: the net of its open trades, added front to back
    and rounded to 6 decimals when the instrument has a min_qty."""
    net = 0.0
    for t in bt.open_trades:
        net += t.size
    return on_the_grid(net, bt.ctx.sym.min_qty)


HALF_UNIT = 0.5 * 2.220446049250313e-16  # of 1.0


def added(values):
    """The values added one by one, as a loop adds them (and Python's `sum` before 3.12, which
    compensates its rounding from then on)."""
    total = 0.0
    for v in values:
        total += v
    return total


class CallersSum:
    """The engine's sum of the sizes given since the position was last flat, in time order,
    and how far a caller's own sum of them may be from it (`bound`): the smaller of two
    bounds, one for sums in any order, the other for sums of runs of consecutive sizes
    (np.sum's accumulators too, from 16 sizes on), each formed as the engine forms it."""

    def __init__(self, given=()):
        self.total = self.absolute = self.partials = self.largest = 0.0
        self.count = 0
        for q in given:
            self.add(q)

    def add(self, q):
        self.total = self.total + q
        self.absolute = self.absolute + HALF_UNIT * abs(q)
        self.partials = self.partials + HALF_UNIT * abs(self.total)
        self.largest = max(self.largest, HALF_UNIT * abs(self.total))
        self.count += 1

    def bound(self):
        n = float(self.count)
        any_order = 2.0 * (n - 1.0) * self.absolute
        runs = self.partials + 2.0 * (n - 1.0) * self.largest + (18.0 * self.absolute if self.count >= 16 else 0.0)
        return min(any_order, (1.0 + 2.0**-10) * runs)
