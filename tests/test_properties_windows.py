"""Properties of the windowed sums when every call brings its own length: the simple mean
is the mean of its last values whatever lengths the calls before had (to rounding), and
the normalised features built on such sums stay within 0..1 (or na)."""
import math
import random

from hypothesis import given, settings, strategies as st

import _lib
import zelto_core as zc
from native_internals import load_probe
from properties import walk
from ta_model import DIRECT_WINDOW, assert_window_means

probe = load_probe()
isnan = math.isnan

# Lengths of every kind, each often kept for a few calls: short windows, windows about the
# cut below which a window formed anew is added directly, long ones, lengths past any
# history, 0, negative and absent ones.
lengths = st.lists(
    st.tuples(st.one_of(st.integers(1, 8), st.integers(DIRECT_WINDOW - 2, DIRECT_WINDOW + 2), st.integers(1, 200),
                        st.sampled_from([0, 0, -1, -(2**63), 2**63 - 1, None])),
              st.sampled_from([1, 1, 2, 6])),
    min_size=1, max_size=60,
).map(lambda runs: [n for n, times in runs for _ in range(times)])
# Finite values of several sizes with na and infinities among them: an infinity leaves a
# running sum with its window, as it leaves a sum formed anew. Zeros and na often, so
# that windows empty after nonzero values.
values = st.one_of(st.floats(0.0, 1e3), st.floats(-1e6, 1e6),
                   st.sampled_from([math.nan, 0.0, -0.0, 1e-300, 1e12, math.inf, -math.inf]),
                   st.sampled_from([0.0, math.nan]))


def cycled(ns, count):
    return (ns * (count // len(ns) + 1))[:count]


@given(lengths, st.lists(values, min_size=1, max_size=300))
def test_a_mean_is_that_of_its_last_values(ns, xs):
    ns = cycled(ns, len(xs))
    assert_window_means(probe.ta("sma", ns, xs), xs, ns)


def runs_of(seed, count):
    """Runs of one price in cents (no change; the changes do not sum exactly) and of na (no
    valid change)."""
    rng, xs = random.Random(seed), []
    while len(xs) < count:
        xs += [math.nan if rng.random() < 0.4 else rng.randint(0, 10**5) / 100] * rng.choice([1, 1, 2, 4])
    return xs[:count]


@given(st.one_of(st.integers(1, 4).map(lambda n: [n]), lengths), st.integers(0, 2**32), st.integers(1, 300))
def test_an_rsi_stays_within_0_and_100(ns, seed, count):
    """Gaps and repeated values leave windows without a gain, a loss or any valid change,
    most often at short lengths kept from call to call (a running sum)."""
    xs = runs_of(seed, count)
    ns = cycled(ns, len(xs))
    assert all(isnan(v) or 0.0 <= v <= 100.0 for v in probe.ta("rsi", ns, xs))


N_RSI, N_CCI, N_WT, N_ADX = "Incr_fn_n_rsi_b5dcbe", "Incr_fn_n_cci_157dda", "Incr_fn_n_wt_6fbc51", "Incr_fn_n_adx_73d444"
# Per class: how many price series and how many lengths its calls take.
FEATURES = {N_RSI: (1, 2), N_CCI: (1, 2), N_WT: (1, 2), N_ADX: (3, 1)}
# The recursion previous × (1 − alpha) + value × alpha of values at the top of the range
# may round past it by a few units in the last place, as it does with fixed lengths; the
# bottom holds exactly, as every window sum has its window's sign.
ROUNDING = 1e-12
# Lengths the features take: short ones, 0 and negative ones among them.
feature_lengths = st.lists(st.one_of(st.integers(1, 20), st.sampled_from([0, 0, -1, 70, None])), min_size=1,
                           max_size=40)


@settings(max_examples=max(10, settings.default.max_examples // 2))
@given(st.sampled_from(sorted(FEATURES)), st.integers(0, 2**32), st.integers(1, 160), st.sampled_from([0, 0, 6]),
       st.lists(feature_lengths, min_size=2, max_size=2))
def test_features_stay_within_0_and_1(name, seed, bars, na_every, ns):
    prices, length_count = FEATURES[name]
    rows = walk(random.Random(seed), bars, na_every)
    ctx = zc.Ctx(zc.Ohlcv.from_bars([zc.OhlcvBar(None, None, *row) for row in rows]))
    obj = getattr(_lib, name)(ctx)
    for i, (_, high, low, close, _) in enumerate(rows):
        ctx.next()
        call_lengths = [n[i % len(n)] for n in ns[:length_count]]
        v = obj.next(*((high, low, close) if prices == 3 else (close,)), *call_lengths)
        assert isnan(v) or 0.0 <= v <= 1.0 + ROUNDING, (i, call_lengths, v)
