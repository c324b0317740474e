"""Technical-analysis built-ins, each on a fresh call-site state, against small direct
computations: warm-up, na in the middle, lengths 0 and 1, negative lengths, lengths far
outside the data, and a length that changes between calls."""
import math

import pytest

from ta_model import DIRECT_WINDOW, Hma, Recursive, Sma, assert_window_means, extreme, ordered_sum, rsi_model
from ta_model import atr as atr_model
from ta_model import wma as wma_model

nan = math.nan
HUGE = 2**62


def same(got, want):
    """Equal lists where nan matches nan."""
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert (math.isnan(g) and math.isnan(w)) or g == w, (got, want)


def close_to(got, want, rel=1e-12):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert (math.isnan(g) and math.isnan(w)) or g == pytest.approx(w, rel=rel, abs=1e-12), (got, want)


XS = [3.0, 5.0, 4.0, nan, 8.0, 1.0, 2.0, 9.0, 6.0, 7.0]


def window_extreme(xs, n, pick):
    """The best of the current value and the n - 1 before it, skipping na; n = 0 looks at
    two, and a negative n at none."""
    out = []
    width = n if n >= 1 else 2
    for i, x in enumerate(xs):
        if i + 1 < n or math.isnan(x) or n < 0:
            out.append(nan)
        else:
            out.append(pick(v for v in xs[max(0, i - width + 1):i + 1] if not math.isnan(v)))
    return out


@pytest.mark.parametrize("name, pick", [("highest", max), ("lowest", min)])
@pytest.mark.parametrize("n", [1, 2, 3, 0, -4, -HUGE])
def test_window_extremes(probe, name, pick, n):
    same(probe.ta(name, n, XS), window_extreme(XS, n, pick))


@pytest.mark.parametrize("name, pick", [("highest", max), ("lowest", min)])
def test_window_extremes_of_every_length_on_a_random_walk(probe, name, pick):
    """Windows of 1 to 40 values, so that every split between the wide steps and the
    values left over is walked, on a random walk with na gaps."""
    import random

    rng = random.Random(11)
    xs, x = [], 0.0
    for _ in range(120):
        x += rng.gauss(0.0, 1.0)
        xs.append(nan if rng.random() < 0.05 else x)
    for n in range(1, 41):
        same(probe.ta(name, n, xs), window_extreme(xs, n, pick))


@pytest.mark.parametrize("name", ["highest", "lowest"])
@pytest.mark.parametrize("n", [3, 5, 8, 9, 13, 17, 70])
def test_window_extremes_keep_the_oldest_of_equal_values(probe, name, n):
    """Zeros of both signs compare equal: the walk from the current value back keeps the
    oldest of the best values, whatever the length of the window."""
    import random

    rng = random.Random(n)
    xs = [rng.choice([0.0, -0.0, nan, 1.0, -1.0, 0.0, -0.0]) for _ in range(200)]
    want = []
    for i, x in enumerate(xs):
        best = nan if i + 1 < n else x
        for v in reversed(xs[max(0, i - n + 1):i]) if i + 1 >= n else ():
            if (best <= v) if name == "highest" else (best >= v):
                best = v
        want.append(best)
    assert [repr(v) for v in probe.ta(name, n, xs)] == [repr(v) for v in want]


@pytest.mark.parametrize(
    "name, n, xs, want",
    [
        ("highest", 3, [5, 7, 6, 2], [nan, nan, 7, 7]),
        ("highest", 3, [5, nan, 6], [nan, nan, 6]),
        ("highest", 3, [5, 6, nan], [nan, nan, nan]),
        ("highest", None, [5, 6], [nan, nan]),
        ("highest", HUGE, [5, 6], [nan, nan]),
        ("lowest", 2, [5, 7, 6, 2], [nan, 5, 6, 2]),
    ],
)
def test_window_extreme_edges(probe, name, n, xs, want):
    same(probe.ta(name, n, xs), want)


def sma(xs, n):
    """Window mean with na counted as 0, na until n non-na values have been seen."""
    out, seen = [], 0
    for i, x in enumerate(xs):
        seen += not math.isnan(x)
        window = [0.0 if math.isnan(v) else v for v in xs[max(0, i - n + 1):i + 1]]
        out.append(sum(window) / n if seen >= n else nan)
    return out


@pytest.mark.parametrize("n", [1, 2, 3, 5])
def test_sma(probe, n):
    same(probe.ta("sma", n, XS), sma(XS, n))


@pytest.mark.parametrize(
    "n, xs, want",
    [
        (2, [1, 2, 3], [nan, 1.5, 2.5]),
        (2, [1, nan, 3], [nan, nan, 1.5]),
        (0, [1, 2, 3], [nan, nan, nan]),
        (None, [1, 2], [nan, nan]),
        (-3, [1, 2], [nan, nan]),
    ],
)
def test_sma_edges(probe, n, xs, want):
    same(probe.ta("sma", n, xs), want)


def wma(xs, n):
    out = []
    for i in range(len(xs)):
        window = xs[i - n + 1:i + 1] if n >= 1 and i + 1 >= n else None
        if window is None or any(math.isnan(v) for v in window):
            out.append(nan)
        else:
            weights = [n * (k + 1) for k in range(n)]
            out.append(sum(v * w for v, w in zip(window, weights)) / sum(weights))
    return out


@pytest.mark.parametrize("n", [1, 2, 3])
def test_wma(probe, n):
    close_to(probe.ta("wma", n, XS), wma(XS, n))


@pytest.mark.parametrize(
    "n, xs, want",
    [
        (2, [1, 2], [nan, 1.6666666666666667]),
        (0, [1, 2], [nan, nan]),
        (-1, [1, 2], [nan, nan]),
        (None, [1, 2], [nan, nan]),
        (HUGE, [1, 2], [nan, nan]),
        (2**63 - 1, [1, 2], [nan, nan]),
    ],
)
def test_wma_edges(probe, n, xs, want):
    same(probe.ta("wma", n, xs), want)


def test_hma(probe):
    xs = [float(v) for v in [1, 4, 2, 8, 5, 7, 3, 9, 6, 10]]
    inner = [2 * a - b for a, b in zip(wma(xs, 2), wma(xs, 4))]
    close_to(probe.ta("hma", 4, xs), wma(inner, 2))


@pytest.mark.parametrize("n", [1, 0, -4, None, -(2**63)])
def test_hma_without_a_usable_length_is_na(probe, n):
    same(probe.ta("hma", n, [1.0, 2.0, 3.0, 4.0]), [nan] * 4)


def wilder(xs, n, alpha):
    """Textbook recursive average seeded with the mean of the first n values (no na)."""
    out, prev = [], nan
    for i, x in enumerate(xs):
        if i + 1 < n:
            out.append(nan)
            continue
        prev = sum(xs[i - n + 1:i + 1]) / n if i + 1 == n else alpha * x + (1 - alpha) * prev
        out.append(prev)
    return out


RISING_NOISE = [10.0, 11.0, 10.5, 12.0, 13.5, 13.0, 14.0, 15.5, 15.0, 16.0, 17.5, 17.0]


@pytest.mark.parametrize("name, alpha", [("rma", lambda n: 1 / n), ("ema", lambda n: 2 / (n + 1))])
@pytest.mark.parametrize("n", [1, 3, 5])
def test_recursive_averages(probe, name, alpha, n):
    close_to(probe.ta(name, n, RISING_NOISE), wilder(RISING_NOISE, n, alpha(n)))


@pytest.mark.parametrize("name", ["rma", "ema"])
def test_recursive_average_restarts_from_the_latest_window(probe, name):
    # Large values after the seed, then na bars: each restart is the mean of the latest
    # window (na counted as 0), never the stale seed minus values it never held.
    xs = [1.0, 1.0, 1.0] + [100.0] * 5 + [nan, 1.0, nan, 2.0]
    got = probe.ta(name, 3, xs)
    assert math.isnan(got[8]) and math.isnan(got[10])
    assert got[9] == (100.0 + 0.0 + 1.0) / 3
    assert got[11] == (1.0 + 0.0 + 2.0) / 3


@pytest.mark.parametrize("name", ["rma", "ema"])
def test_recursive_average_length_zero_and_absent(probe, name):
    same(probe.ta(name, 0, [1.0, 2.0, 3.0]), [nan] * 3)
    same(probe.ta(name, None, [1.0, 2.0, 3.0]), [nan] * 3)


@pytest.mark.parametrize("name", ["sma", "ema", "rma", "wma", "hma", "highest", "lowest", "atr", "rsi"])
@pytest.mark.parametrize("n", [-1, -3, -(2**63)])
def test_negative_lengths_are_na(probe, name, n):
    """Every windowed built-in, on data long enough for any window it could mean."""
    args = (HIGH * 3, LOW * 3, CLOSE * 3) if name == "atr" else (RISING_NOISE * 2,)
    same(probe.ta(name, n, *args), [nan] * len(args[0]))


# Lengths per call: negative ones and 0 among valid ones (0 also right after a recursion
# has started, and twice in a row), and an absent one.
CHANGING = [3, 3, 3, -2, -2, 3, 3, 0, 3, None, 3, -(2**63), 3, 3, 2, -1, 2, 2, 0, 0, 2, 2, 2]
CHANGING_XS = [3.0, 5.0, 4.0, 8.0, 1.0, 2.0, 9.0, 6.0, 7.0, 5.5, nan, 4.0, 6.5, 3.0, 2.5, 8.0, 7.5, 1.5, 4.5, 6.0,
               2.0, 3.5, 5.0]
# The bars of the ATR: a range of 2 around each value.
CHANGING_BARS = ([x + 1.0 for x in CHANGING_XS], [x - 1.0 for x in CHANGING_XS], CHANGING_XS)


def per_call(step):
    """The model's result of each call on the growing history, with that call's length."""
    return [step(CHANGING_XS[:i + 1], n) for i, n in enumerate(CHANGING)]


MODELS = {
    "sma": lambda: per_call(Sma()),
    "ema": lambda: per_call(Recursive()),
    "rma": lambda: per_call(Recursive(wilder=True)),
    "wma": lambda: per_call(lambda xs, n: nan if n is None else wma_model(xs, n)),
    "hma": lambda: per_call(lambda xs, n, hma=Hma(): (hma.inner.append(nan), nan)[1] if n is None else hma(xs, n)),
    "highest": lambda: per_call(lambda xs, n: nan if n is None else extreme(xs, n, max)),
    "lowest": lambda: per_call(lambda xs, n: nan if n is None else extreme(xs, n, min)),
    "rsi": lambda: per_call(rsi_model()),
    "atr": lambda: atr_model(*CHANGING_BARS, CHANGING),
}


@pytest.mark.parametrize("name", sorted(MODELS))
def test_a_length_that_changes_between_calls(probe, name):
    """A call with a negative length is na, and so is one with 0 in the averages, the RSI
    and the ATR, whatever the lengths before it (the extremes of 0 are the current and the
    previous value). The state moves on as on any call (counts, sums, seeds, histories), so
    the calls with a valid length after it see what they saw before; a recursive average
    starts again from its seed after the na."""
    got = probe.ta(name, CHANGING, *(CHANGING_BARS if name == "atr" else (CHANGING_XS,)))
    same(got, MODELS[name]())
    lowest_na = 0 if name in ("highest", "lowest") else 1
    assert all(math.isnan(g) for g, n in zip(got, CHANGING) if n is not None and n < lowest_na)
    assert sum(not math.isnan(g) for g in got) >= 5


@pytest.mark.parametrize(
    "lengths, xs, want",
    [
        ([3, 3, 1], [1.0, 2.0, 4.0], [nan, nan, 4.0]),  # a shorter window drops what it held
        ([1, 1, 3], [5.0, 6.0, 7.0], [5.0, 6.0, 6.0]),  # a longer one takes back what it dropped
        ([2, 0, 2], [1.0, 2.0, 3.0], [nan, nan, 2.5]),  # after 0, the window of 2 again
        ([2, -1, -1, 2], [1.0, 2.0, 3.0, 4.0], [nan, nan, nan, 3.5]),
        ([2, None, 2], [1.0, 2.0, 3.0], [nan, nan, 2.5]),
    ],
)
def test_a_mean_whose_length_changes_is_that_of_its_last_values(probe, lengths, xs, want):
    same(probe.ta("sma", lengths, xs), want)


def random_run(seed, calls=400):
    """Values with na among them, and lengths of every kind, one per call, each often kept for
    a few calls: short windows, windows on either side of the direct sum's cut, windows up
    to the whole history and beyond it, 0, negative and absent lengths."""
    import random

    rng = random.Random(seed)
    xs = [nan if rng.random() < 0.03 else rng.uniform(0.0, 200.0) for _ in range(calls)]
    lengths = []
    while len(lengths) < calls:
        n = rng.choice([rng.randint(1, 6), rng.randint(DIRECT_WINDOW - 2, DIRECT_WINDOW + 2), rng.randint(1, 300),
                        rng.randint(1, len(lengths) + 1), 10**6, 0, -2, None])
        lengths += [n] * rng.choice([1, 1, 2, 5])
    return xs, lengths[:calls]


def each_call(step, xs, lengths):
    return [step(xs[:i + 1], n) for i, n in enumerate(lengths)]


@pytest.mark.parametrize("seed", range(6))
def test_a_mean_over_random_lengths_is_that_of_its_last_values(probe, seed):
    """Whatever lengths came before, the mean is the sum of the last n values over n, to
    rounding; exactly so as the model forms it."""
    xs, lengths = random_run(seed)
    got = probe.ta("sma", lengths, xs)
    same(got, each_call(Sma(), xs, lengths))
    assert_window_means(got, xs, lengths)
    defined = [n for g, n in zip(got, lengths) if not math.isnan(g)]
    assert len(defined) > len(got) // 3 and sum(n > DIRECT_WINDOW for n in defined) > 40


@pytest.mark.parametrize("lengths", [[80, 90] * 150, [80] * 300, [5, 6] * 150, [5] * 300, [5, 80] * 150],
                         ids=["long windows formed anew", "a long running sum", "short windows formed anew",
                              "a short running sum", "both kinds formed anew"])
def test_an_infinity_leaves_the_windows_with_its_value(probe, lengths):
    """Whether each window is formed anew (past the direct sum's cut or below it) or the
    sum runs with one length: a window holding an infinity is infinite, one holding both
    is na, and those after them are finite again, as the sums of their values are."""
    xs = [1.0] * 300
    xs[100], xs[120] = math.inf, -math.inf
    got = probe.ta("sma", lengths, xs)
    same(got, each_call(Sma(), xs, lengths))
    same(got, [nan if i + 1 < n else ordered_sum(xs[i + 1 - n:i + 1]) / n for i, n in enumerate(lengths)])
    assert got[104] == math.inf and got[210:] == [1.0] * 90


@pytest.mark.parametrize("lengths", [[2] * 8, [2, 3] * 4], ids=["a running sum", "windows formed anew"])
def test_a_sum_past_the_largest_float_is_infinite_until_it_fits_again(probe, lengths):
    """Finite values whose sum passes the largest float (powers of 2, so that every sum is
    exact): the window's sum is inf while it passes it, and its own again after."""
    xs = [2.0**1023] * 3 + [2.0**1000] * 5
    got = probe.ta("sma", lengths, xs)
    want = []
    for i, n in enumerate(lengths):
        exact = sum(int(x) for x in xs[max(0, i + 1 - n):i + 1])
        want.append(nan if i + 1 < n else (float(exact) if exact < 2**1024 else math.inf) / n)
    same(got, want)
    assert got[2] == math.inf and got[-1] == 2.0**1000


@pytest.mark.parametrize("name", ["ema", "rma", "rsi", "atr"])
@pytest.mark.parametrize("seed", range(3))
def test_seeds_over_random_lengths(probe, name, seed):
    """The recursive averages, the RSI and the ATR, whose seeds are simple means of their
    last values, as the models form them."""
    xs, lengths = random_run(seed)
    if name == "atr":
        bars = [x + 1.0 for x in xs], [x - 1.0 for x in xs], xs
        same(probe.ta(name, lengths, *bars), atr_model(*bars, lengths))
    else:
        model = {"ema": Recursive(), "rma": Recursive(wilder=True), "rsi": rsi_model()}[name]
        got = probe.ta(name, lengths, xs)
        same(got, each_call(model, xs, lengths))
        if name == "rsi":
            assert all(0.0 <= g <= 100.0 for g in got if not math.isnan(g))


def gappy(seed, calls, low, high):
    """Runs of values from low to high, of zeros of either sign and of na, some long enough
    to empty any window the lengths form after nonzero values."""
    import random

    rng = random.Random(seed)
    xs = []
    while len(xs) < calls:
        kind, run = rng.random(), rng.choice([1, 2, 4, 12, 80])
        xs += [nan if kind < 0.2 else rng.choice([0.0, -0.0]) if kind < 0.6 else rng.uniform(low, high)
               for _ in range(run)]
    return xs[:calls]


SIGNS = {"non-negative": (0.0, 50.0), "non-positive": (-50.0, 0.0), "either": (-50.0, 50.0)}
LENGTHS = {"3": lambda seed: [3] * 400, "70": lambda seed: [70] * 400, "changing": lambda seed: random_run(seed)[1]}


@pytest.mark.parametrize("lengths", sorted(LENGTHS))
@pytest.mark.parametrize("sign", sorted(SIGNS))
@pytest.mark.parametrize("seed", range(2))
def test_a_mean_has_the_sign_of_its_window(probe, sign, lengths, seed):
    """A running sum keeps the rounding residue of values that have left: read with its
    window's sign, a window without a nonzero value is +0.0, one of non-negative values is
    never below 0 and one of non-positive values never above 0 (assert_window_means), as
    with fixed lengths so with changing ones, about the direct sum's cut too."""
    xs, ns = gappy(seed, 400, *SIGNS[sign]), LENGTHS[lengths](seed)
    got = probe.ta("sma", ns, xs)
    same(got, each_call(Sma(), xs, ns))
    assert_window_means(got, xs, ns)
    assert sum(g == 0.0 for g in got) > 20


@pytest.mark.parametrize("lengths", ["3", "changing"])
@pytest.mark.parametrize("name", ["ema", "rma", "rsi", "atr"])
def test_seeds_of_windows_that_empty(probe, name, lengths):
    """The seeds take their window's sign: an RSI over gains and losses stays within 0..100
    (0/0, na, where its window holds no valid change), the averages and the ATR of
    non-negative values are never negative."""
    xs, ns = gappy(7, 400, 0.0, 50.0), LENGTHS[lengths](7)
    if name == "atr":
        got = probe.ta(name, ns, xs, xs, xs)  # flat bars: true ranges of 0 along runs of zeros
        same(got, atr_model(xs, xs, xs, ns))
    else:
        got = probe.ta(name, ns, xs)
        same(got, each_call({"ema": Recursive(), "rma": Recursive(wilder=True), "rsi": rsi_model()}[name], xs, ns))
    top = 100.0 if name == "rsi" else math.inf
    assert all(0.0 <= g <= top for g in got if not math.isnan(g))
    assert sum(math.isnan(g) if name == "rsi" else g == 0.0 for g in got[10:]) > 10


@pytest.mark.parametrize("name, n, xs, want", [
    ("sma", 3, [5.0, 0.1, 0.2, 0.3, 0.0, 0.0, 0.0], 0.0),  # a residue of -1.1e-16 before
    ("rsi", 2, [16.6, 10.7, 18.5, 3.6, 14.3, nan, 17.9], nan),  # both seeds hold two na changes: 0 / 0
])
def test_a_window_that_empties(probe, name, n, xs, want):
    got = probe.ta(name, n, xs)
    same(got, each_call(Sma() if name == "sma" else rsi_model(), xs, [n] * len(xs)))
    assert repr(got[-1]) == repr(want)


@pytest.mark.parametrize("name", ["sma", "rsi"])
def test_lengths_alternating_between_1_and_the_whole_history_take_linear_time(probe, name):
    """Each call with a new length forms its window anew: were that work to grow with the
    window, 20,000 calls would add some 10^8 values, where a run of one length adds two a
    call."""
    import random
    import time

    calls = 20_000
    rng = random.Random(4)
    xs = [rng.uniform(0.0, 100.0) for _ in range(calls)]
    alternating = [1 if i % 2 else i + 1 for i in range(calls)]

    def seconds(lengths):
        best = math.inf
        for _ in range(3):
            start = time.perf_counter()
            probe.ta(name, lengths, xs)
            best = min(best, time.perf_counter() - start)
        return best

    assert seconds(alternating) < 10 * seconds(14)


def true_ranges(high, low, close):
    out = []
    for i, (h, lo) in enumerate(zip(high, low)):
        if i == 0 or math.isnan(high[i - 1]) or math.isnan(low[i - 1]) or math.isnan(close[i - 1]):
            out.append(h - lo)
        else:
            out.append(max(h - lo, abs(h - close[i - 1]), abs(lo - close[i - 1])))
    return out


HIGH = [10.0, 12.0, 11.5, 13.0, 14.0, 13.5, 15.0]
LOW = [9.0, 10.0, 10.5, 11.0, 12.5, 12.0, 13.0]
CLOSE = [9.5, 11.5, 11.0, 12.5, 13.0, 13.0, 14.5]


@pytest.mark.parametrize("n", [1, 2, 3])
def test_atr(probe, n):
    close_to(probe.ta("atr", n, HIGH, LOW, CLOSE), wilder(true_ranges(HIGH, LOW, CLOSE), n, 1 / n))


def test_atr_stays_positive_across_an_na_bar(probe):
    high = [2.0, 2.0, 2.0] + [200.0] * 5 + [nan, 2.0, 2.0]
    low = [1.0, 1.0, 1.0] + [100.0] * 5 + [nan, 1.0, 1.0]
    close = [1.5, 1.5, 1.5] + [150.0] * 5 + [nan, 1.5, 1.5]
    got = probe.ta("atr", 3, high, low, close)
    assert math.isnan(got[8])
    assert all(v > 0 for v in got[2:8] + got[9:])


def rsi(xs, n):
    gains = [nan] + [max(b - a, 0.0) for a, b in zip(xs, xs[1:])]
    losses = [nan] + [max(a - b, 0.0) for a, b in zip(xs, xs[1:])]
    up = [nan] + wilder(gains[1:], n, 1 / n)
    down = [nan] + wilder(losses[1:], n, 1 / n)
    return [100 - 100 / (1 + u / d) if d else (100.0 if u else nan) for u, d in zip(up, down)]


@pytest.mark.parametrize("n", [2, 3, 4])
def test_rsi(probe, n):
    close_to(probe.ta("rsi", n, RISING_NOISE), rsi(RISING_NOISE, n))


@pytest.mark.parametrize(
    "xs, n, want",
    [
        ([1.0, 2.0, 3.0, 4.0], 2, [nan, nan, 100.0, 100.0]),
        ([4.0, 3.0, 2.0, 1.0], 2, [nan, nan, 0.0, 0.0]),
        ([1.0] * 4, 2, [nan] * 4),
        ([1.0, 2.0, 3.0], 0, [nan] * 3),
        ([1.0, 2.0, 3.0], 1, [nan, 100.0, 100.0]),
        ([1.0, 2.0, 3.0, 2.0], -1, [nan] * 4),
    ],
)
def test_rsi_edges(probe, xs, n, want):
    same(probe.ta("rsi", n, xs), want)


@pytest.mark.parametrize(
    "conditions, values, want",
    [
        ([True, False, True], [1.0, 2.0, 3.0], [nan, nan, 1.0]),
        ([True, True, None, True], [1.0, 2.0, 3.0, 4.0], [nan, 1.0, 1.0, 2.0]),
        ([True, True], [nan, 5.0], [nan, nan]),
        ([False, None], [1.0, 2.0], [nan, nan]),
    ],
)
def test_value_when_prev(probe, conditions, values, want):
    same(probe.ta("value_when_prev", None, conditions, values), want)
