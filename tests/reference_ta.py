"""Plain-Python streaming forms of the runtime's averages and window extremes, one object
per call site, for checking scripts bar by bar. Each does its arithmetic in the runtime's
order, so results match to the last bit; na is nan."""
import math
import random

import zelto_core as zc

nan = math.nan


def isna(x):
    return x is None or math.isnan(x)


def nz(x):
    return 0.0 if isna(x) else x


def div(a, b):
    """IEEE division: x / 0 is an infinity or nan instead of an error."""
    if math.isnan(a) or math.isnan(b):
        return nan
    if b == 0:
        return nan if a == 0 or math.isinf(a) else math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def back(xs, k):
    """xs[k] in script terms: k places before the last, nan before the start."""
    return xs[-1 - k] if 0 <= k < len(xs) else nan


def na_max(a, b):
    return nan if isna(a) or isna(b) else (b if a < b else a)


def greater(a, b):
    """a > b as a condition: na (None) when either side is na."""
    return None if isna(a) or isna(b) else a > b


class Sma:
    """Window mean with na counted as 0; na until `n` non-na values have been seen."""

    def __init__(self):
        self.valid, self.sum = 0, 0.0

    def __call__(self, xs, n):
        v = xs[-1]
        self.valid += not isna(v)
        self.sum = (self.sum + nz(v)) - nz(back(xs, n))
        return nan if self.valid < n else div(self.sum, float(n))


class Recursive:
    """alpha × x + (1 − alpha) × previous, seeded by the window mean, which follows every
    call so that a restart after an na result starts from the latest window."""

    def __init__(self, alpha):
        self.alpha, self.calls, self.seed, self.previous = alpha, 0, Sma(), nan

    def __call__(self, xs, n):
        self.calls += 1
        seeded = self.seed(xs, n)
        if self.calls < n or isna(self.previous):
            result = seeded
        else:
            result = (self.previous * (1 - self.alpha)) + (xs[-1] * self.alpha)
        self.previous = result
        return result


def ema(n):
    return Recursive(div(2.0, float(n + 1)))


def rma(n):
    return Recursive(div(1.0, float(n)))


def wma(xs, n):
    """Weights n × (n − i) for x[i]; na when the window holds an na or reaches before the start."""
    if n <= 0 or n > len(xs):
        return nan
    num = den = 0.0
    for i in range(n):
        v = back(xs, i)
        if isna(v):
            return nan
        w = float(n * (n - i))
        num = num + v * w
        den = den + w
    return num / den


class Hma:
    def __init__(self):
        self.inner = []

    def __call__(self, xs, n):
        a, b = wma(xs, int(n * 0.5)), wma(xs, n)
        self.inner.append((a + a) - b)
        return nan if n < 0 else wma(self.inner, int(math.sqrt(n)))


class Extreme:
    """Highest or lowest of the last n values (na skipped); na while fewer than n calls or
    when the current value is na. Ties keep the older value."""

    def __init__(self, highest):
        self.highest, self.calls = highest, 0

    def __call__(self, xs, n):
        self.calls += 1
        if self.calls < n or isna(xs[-1]):
            return nan
        best = xs[-1]
        for k in range(1, min(n, len(xs))):
            v = back(xs, k)
            if not isna(v) and (best <= v if self.highest else best >= v):
                best = v
        return best


class Rsi:
    def __init__(self, n):
        self.n, self.gains, self.losses, self.up, self.down = n, [], [], rma(n), rma(n)

    def __call__(self, xs):
        u, d = xs[-1] - back(xs, 1), back(xs, 1) - xs[-1]
        self.gains.append(nan if isna(u) else (u if 0 <= u else 0.0))
        self.losses.append(nan if isna(d) else (d if 0 <= d else 0.0))
        up, down = self.up(self.gains, self.n), self.down(self.losses, self.n)
        return 100 - div(100, 1 + div(up, down))


def walk_bars(n, seed=5, na_every=None):
    """Random-walk bars with random volumes; with `na_every`, every such bar has na fields."""
    rng = random.Random(seed)
    price, bars = 100.0, []
    for i in range(n):
        o = price
        price += rng.uniform(-1.0, 1.0)
        if na_every and i % na_every == na_every - 1:
            bars.append(zc.OhlcvBar(open=o, high=nan, low=nan, close=nan, volume=nan))
            continue
        bars.append(zc.OhlcvBar(open=o, high=max(o, price) + rng.uniform(0, 0.5),
                                low=min(o, price) - rng.uniform(0, 0.5), close=price,
                                volume=rng.choice([0.0, rng.uniform(1.0, 9.0)])))
    return bars


def ctx_of(bars):
    return zc.Ctx(zc.Ohlcv.from_bars(bars))


def closes_ctx(values):
    """Bars whose every price is the given value, with volume 1."""
    return ctx_of([zc.OhlcvBar(open=v, high=v, low=v, close=v, volume=1.0) for v in values])


def same(got, want):
    """Equal to the last bit, nan matching nan."""
    assert len(got) == len(want)
    for i, (g, w) in enumerate(zip(got, want)):
        assert (isna(g) and isna(w)) or g == w, (i, g, w)
