"""Plain-Python forms of the averages the compiled scripts use, step by step in the same
order of operations, and random-walk bars with or without na bars: the independent side
of the feature and filter tests."""
import math
import random

import zelto_core as zc

nan = math.nan
isnan = math.isnan


def nz(x):
    return 0.0 if isnan(x) else x


def ordered_sum(xs):
    """Left to right, one rounding per term, as the library adds: the built-in sum() of
    floats compensates its rounding from Python 3.12 on."""
    total = 0.0
    for x in xs:
        total = total + x
    return total


def div(a, b):
    """IEEE division: a zero divisor gives an infinity or na instead of raising."""
    if b == 0.0:
        if a == 0.0 or isnan(a):
            return nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def na_max(a, b):
    return nan if isnan(a) or isnan(b) else max(a, b)


def back(xs, k):
    """xs[k] of a script history: k bars back from the last element, na before the start."""
    return xs[-1 - k] if k is not None and 0 <= k < len(xs) else nan


def at(n, i):
    """The length of call i: `n` itself, or element i of a list of lengths, cycled."""
    return n[i % len(n)] if isinstance(n, list) else n


# Lengths given anew with every call (cycled by `at`): 0 right after valid lengths and
# twice in a row, and negative ones, among valid ones of several sizes.
CHANGING_LENGTHS = [3, 14, 0, 5, 5, 0, 0, 4, -2, 6, 2, 2, 0, 9, 1, 1, 0, 3, -(2**63), 7, 4, 4, 4]
# Long windows among short ones: 1 and 90 in turn, lengths on either side of the cut
# below which a window formed anew is added directly (DIRECT_WINDOW), and 0.
LONG_CHANGING_LENGTHS = [1, 90, 1, 90, 70, 70, 64, 65, 2, 80, 0, 3, 66]


# Windows of up to this many values are added directly when a change of length forms
# them anew; longer ones are differences of prefix sums.
DIRECT_WINDOW = 64


def prefix_sum(xs, k):
    """The sum of the first k values, na and infinities as 0."""
    return ordered_sum(x if math.isfinite(x) else 0.0 for x in xs[:k])


def window_sum_anew(xs, n):
    """The sum of the last n values of xs (na as 0) as a call with a new length forms it:
    directly, the oldest first, up to DIRECT_WINDOW values; beyond, the difference of the
    prefix sums of the values before the current one, plus the current one. 0 without a
    window."""
    if n is None or n <= 0:
        return 0.0
    n = min(n, len(xs))
    if n <= DIRECT_WINDOW:
        return ordered_sum(nz(x) for x in xs[-n:])
    begin, end = len(xs) - n, len(xs) - 1
    inner = xs[begin:end]
    plus, minus = math.inf in inner, -math.inf in inner
    if plus or minus:
        between = nan if plus and minus else math.inf if plus else -math.inf
    else:
        between = prefix_sum(xs, end) - prefix_sum(xs, begin)
    return between + nz(xs[-1])


def finite(x):
    return x if math.isfinite(x) else 0.0


def window_mean(xs, n):
    """The mean of the last n values of xs, na counted as 0, without rounding error: what a
    simple mean of length n is on a call with the history xs, whatever lengths the calls
    before had (to the library's rounding). na for n absent or below 1, and while fewer than
    n of the values are not na. An infinity in the window makes it that infinity, both na."""
    if n is None or n <= 0 or sum(not isnan(x) for x in xs) < n:
        return nan
    window = xs[-n:]
    if math.inf in window or -math.inf in window:
        return nan if math.inf in window and -math.inf in window else (math.inf if math.inf in window else -math.inf)
    return math.fsum(nz(x) for x in window) / n


def assert_window_means(got, xs, lengths):
    """Each result is window_mean of its call, to rounding: a sum carried over many calls,
    or a difference of two sums of the history, is off by at most a few units in the last
    place of the history's size. Its sign is that of its window: +0.0 without a nonzero
    value, never below 0 over non-negative values nor above 0 over non-positive ones."""
    history = 0.0
    for i, (g, n) in enumerate(zip(got, lengths)):
        history += abs(finite(xs[i]))
        want = window_mean(xs[:i + 1], n)
        assert isnan(g) == isnan(want), (i, n, g, want)
        if isnan(want) or math.isinf(want):
            assert isnan(g) or g == want, (i, n, g, want)
            continue
        assert abs(g - want) <= 1e-13 * history / n, (i, n, g, want)
        window = [nz(x) for x in xs[:i + 1][-n:]]
        if not any(window):
            assert math.copysign(1.0, g) == 1.0 and g == 0.0, (i, n, g)
        assert min(window) < 0 or g >= 0, (i, n, g)
        assert max(window) > 0 or g <= 0, (i, n, g)


def signed(total, window):
    """A window's sum with the window's sign: 0 where none of its values is positive and the
    sum is, or none is negative and the sum is (a running sum's residue of values that
    have left); a na sum stays na."""
    if (total > 0 and not any(x > 0 for x in window)) or (total < 0 and not any(x < 0 for x in window)):
        return 0.0
    return total


class Sma:
    """Window sum (na counted as 0); na until `n` non-na values have been seen, and for `n`
    of 0 or below, whatever the lengths of earlier calls. While `n` stays that of the call
    before, the sum runs: the current value enters and the one n back leaves (at 0 the
    current value leaves as it enters, below 0 nothing leaves); a call with another `n`
    forms the sum of its window anew. The running sum is that of the finite values, with
    the latest position of each infinity that entered beside it: while a position has not
    left, the sum is that infinity (na with both). The mean reads the sum with its window's
    sign, or `as_is`, for a caller that replaces the current value after the call: the sum
    then holds the values as they entered, which the list no longer does, and a value
    replaced by an infinity takes nothing off as it leaves. (A sum of finite values past
    the largest float, which the library runs on at a smaller scale, is not modelled.)"""

    def __init__(self, as_is=False):
        self.valid, self.finite, self.length, self.called, self.as_is = 0, 0.0, None, False, as_is
        self.infinities = {}  # sign -> latest position

    def __call__(self, xs, n):
        v, current = xs[-1], len(xs) - 1
        self.valid += not isnan(v)
        if self.called and n != self.length:
            window = xs[-n:] if n is not None and n > 0 else []
            self.infinities = {}
            for k, x in enumerate(window):
                if math.isinf(x):
                    self.infinities[math.copysign(1.0, x)] = current - len(window) + 1 + k
            self.finite = window_sum_anew([finite(x) for x in xs], n)
        else:
            old = back(xs, n) if n is not None else v
            if math.isinf(v):
                self.infinities[math.copysign(1.0, v)] = current
            self.finite = (self.finite + finite(v)) - finite(old)
        self.called, self.length = True, n
        length = 0 if n is None else n
        inside = {sign for sign, p in self.infinities.items() if length < 0 or p > current - length}
        self.sum = nan if len(inside) == 2 else math.copysign(math.inf, inside.pop()) if inside else self.finite
        if n is None or n <= 0 or self.valid < n:
            return nan
        return div(self.sum if self.as_is else signed(self.sum, xs[-n:]), float(n))


class Recursive:
    """EMA (alpha 2/(n + 1)) or Wilder's average (alpha 1/n): the window mean while warming
    up or after an na result, the recursion otherwise; an `n` of 0 or below takes the window
    mean, which is na for it, so the call after it starts from the window mean again. The
    seed's sum is read as Sma(as_is) reads it."""

    def __init__(self, wilder=False, as_is=False):
        self.wilder, self.calls, self.seed, self.prev = wilder, 0, Sma(as_is), nan

    def __call__(self, xs, n):
        self.calls += 1
        seeded = self.seed(xs, n)
        alpha = nan if n is None else div(1.0, float(n)) if self.wilder else div(2.0, float(n + 1))
        if (n is not None and (n <= 0 or self.calls < n)) or isnan(self.prev):
            self.prev = seeded
        else:
            self.prev = self.prev * (1 - alpha) + xs[-1] * alpha
        return self.prev


def wma(xs, n):
    """Weights n × (n − i) for xs[i]; na when the window holds a na value or reaches before
    the start, or for n below 1."""
    if n <= 0 or n > len(xs):
        return nan
    num = den = 0.0
    for i in range(n):
        v = back(xs, i)
        if isnan(v):
            return nan
        w = float(n * (n - i))
        num = num + v * w
        den = den + w
    return num / den


class Hma:
    """The Hull average: a weighted average over trunc(√n) of 2 × WMA(n/2) − WMA(n)."""

    def __init__(self):
        self.inner = []

    def __call__(self, xs, n):
        a, b = wma(xs, int(n * 0.5)), wma(xs, n)
        self.inner.append((a + a) - b)
        return nan if n < 0 else wma(self.inner, int(math.sqrt(n)))


def greater(a, b):
    """a > b as a script condition: None (na) when either side is na."""
    return None if isnan(a) or isnan(b) else a > b


def atr(high, low, close, n):
    """Wilder's average of the true range per bar, of length `n` (or a list of lengths, one
    per bar); the first bar and a bar after a na price take the bar's own range."""
    ranges, average, out = [], Recursive(wilder=True), []
    for i, (h, lo) in enumerate(zip(high, low)):
        if i == 0 or isnan(high[i - 1]) or isnan(low[i - 1]) or isnan(close[i - 1]):
            ranges.append(h - lo)
        else:
            ranges.append(na_max(na_max(h - lo, abs(h - close[i - 1])), abs(lo - close[i - 1])))
        out.append(average(ranges, at(n, i)))
    return out


def extreme(xs, n, pick):
    """The highest (pick max) or lowest (pick min) of a growing history, one call per bar:
    na during the first n - 1 calls or for a na current value, na values in the window
    skipped; a length of 0 has no warm-up and looks at the current and the previous value,
    and a negative one gives na."""
    if n < 0 or isnan(xs[-1]) or len(xs) < n:
        return nan
    return pick(x for x in xs[-2 if n < 1 else -n:] if not isnan(x))


def rsi_model(n=None):
    """The RSI of a growing history, one call per bar, of length `n` or of the length given
    with the call."""
    gains, losses, up_avg, down_avg = [], [], Recursive(True), Recursive(True)

    def step(xs, length=n):
        change = back(xs, 0) - back(xs, 1)
        gains.append(nan if isnan(change) else max(change, 0.0))
        losses.append(nan if isnan(change) else max(-change, 0.0))
        up, down = up_avg(gains, length), down_avg(losses, length)
        return 100 - div(100.0, 1 + div(up, down))

    return step


def walk(n, seed=1, na_bars=()):
    """Random-walk bars with positive prices; the bars in `na_bars` have na high, low and close."""
    rng = random.Random(seed)
    price, bars = 100.0, []
    for i in range(n):
        o = price
        price += rng.uniform(-1.0, 1.0)
        high, low = max(o, price) + rng.uniform(0.0, 0.5), min(o, price) - rng.uniform(0.0, 0.5)
        if i in na_bars:
            bars.append(zc.OhlcvBar(open=o, high=nan, low=nan, close=nan, volume=1.0))
        else:
            bars.append(zc.OhlcvBar(open=o, high=high, low=low, close=price, volume=1.0))
    return bars


def with_na(bars, positions):
    """A copy of `bars` with na prices at `positions`, in turn: the close, the high, the
    low, then every price."""
    out = list(bars)
    for k, i in enumerate(positions):
        b = out[i]
        fields = dict(open=b.open, high=b.high, low=b.low, close=b.close, volume=b.volume)
        for key in [("close",), ("high",), ("low",), ("open", "high", "low", "close")][k % 4]:
            fields[key] = nan
        out[i] = zc.OhlcvBar(**fields)
    return out


def ctx_of(bars):
    return zc.Ctx(zc.Ohlcv.from_bars(bars))


def prices_ctx(values, volume=1.0):
    """A cursor over bars whose four prices are each value in turn."""
    return ctx_of([zc.OhlcvBar(open=v, high=v, low=v, close=v, volume=volume) for v in values])


def columns(bars):
    return ([b.open for b in bars], [b.high for b in bars], [b.low for b in bars], [b.close for b in bars])


def same(got, want):
    """Equal to the last bit, na matching na."""
    assert len(got) == len(want)
    for i, (g, w) in enumerate(zip(got, want)):
        assert (isnan(g) and isnan(w)) or g == w, (i, g, w)


def nan_safe(values):
    """Comparable form: nan becomes a marker, tuples and dicts recurse."""
    if isinstance(values, dict):
        return {k: nan_safe(v) for k, v in values.items()}
    if isinstance(values, list):
        return [nan_safe(v) for v in values]
    if isinstance(values, tuple):
        return tuple(nan_safe(v) for v in values)
    if isinstance(values, float) and math.isnan(values):
        return "nan"
    return values


def is_missing(v):
    """na of any kind: nan, or None for ints, bools and colours."""
    return v is None or (isinstance(v, float) and isnan(v))


def first_value(values):
    """The index of the first value that is not na."""
    return next(i for i, v in enumerate(values) if not isnan(v))
