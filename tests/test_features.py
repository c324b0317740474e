"""The normalised oscillator features (RSI, CCI, wave trend) and the normalised ADX:
each against a plain computation over random-walk bars with and without na bars, their
warm-up and range rules, defaults, and lengths that must not loop over anything."""
import math
import random
import time

import pytest

import _lib
from ta_model import CHANGING_LENGTHS as CHANGING
from ta_model import LONG_CHANGING_LENGTHS as LONG_CHANGING
from ta_model import Recursive, Sma, at, back, columns, ctx_of, div, na_max, nan, nz, rsi_model, same, walk

isnan = math.isnan
N_RSI, N_CCI, N_WT, N_ADX = "Incr_fn_n_rsi_b5dcbe", "Incr_fn_n_cci_157dda", "Incr_fn_n_wt_6fbc51", "Incr_fn_n_adx_73d444"
BARS = 120
NA_BARS = (30, 31, 75)


class HistoricRange:
    def __init__(self):
        self.lo, self.hi = 1e11, -1e11

    def __call__(self, v):
        if isnan(v):
            return nan
        self.lo, self.hi = min(self.lo, v), max(self.hi, v)
        return (v - self.lo) / max(self.hi - self.lo, 1e-9)


# Each model takes its lengths as numbers or as lists of per-call lengths (ta_model.at).

def n_rsi(src, n1, n2):
    rsi, ema, hist, rsis, out = rsi_model(), Recursive(), [], [], []
    for i, x in enumerate(src):
        hist.append(x)
        rsis.append(rsi(hist, at(n1, i)))
        out.append(ema(rsis, at(n2, i)) / 100)
    return out


def n_cci(src, n1, n2):
    mean, ema, scale, hist, ccis, out = Sma(), Recursive(), HistoricRange(), [], [], []
    for i, x in enumerate(src):
        hist.append(x)
        length = at(n1, i)
        ma = mean(hist, length)
        # The count runs from 0 to n1 - 1, downwards when n1 - 1 is negative: then its
        # second term, src[-1], is na, and so is the sum.
        total = 0.0
        for k in (range(length) if length > 0 else (0, -1)):
            total += abs(back(hist, k) - ma)
        ccis.append(div(hist[-1] - ma, 0.015 * div(total, float(length))))
        out.append(scale(ema(ccis, at(n2, i))))
    return out


def n_wt(src, n1, n2):
    esa_avg, dist_avg, wt1_avg, signal, scale = Recursive(), Recursive(), Recursive(), Sma(), HistoricRange()
    hist, dists, cis, wt1s, out = [], [], [], [], []
    for i, x in enumerate(src):
        hist.append(x)
        esa = esa_avg(hist, at(n1, i))
        dists.append(abs(x - esa))
        cis.append(div(x - esa, 0.015 * dist_avg(dists, at(n1, i))))
        wt1s.append(wt1_avg(cis, at(n2, i)))
        out.append(scale(wt1s[-1] - signal(wt1s, 4)))
    return out


def directional_index(high, low, prev_close, n):
    """DX per bar: sums decaying by 1/n, na previous values counting as 0; a length of 0
    makes the sums na, and the next bar's restart from its own movements."""
    sums, out = [nan, nan, nan], []
    for i, (h, lo) in enumerate(zip(high, low)):
        length = nan if at(n, i) is None else float(at(n, i))
        h1, l1, c1 = (nz(high[i - 1]), nz(low[i - 1]), nz(prev_close[i - 1])) if i else (0.0, 0.0, 0.0)
        tr = na_max(na_max(h - lo, abs(h - c1)), abs(lo - c1))
        up, down = h - h1, l1 - lo
        moves = [tr, max(up, 0.0) if up > down else 0.0, max(down, 0.0) if down > up else 0.0]
        sums = [nan if length == 0 else x + (nz(s) - div(nz(s), length)) for s, x in zip(sums, moves)]
        plus, minus = div(sums[1], sums[0]) * 100, div(sums[2], sums[0]) * 100
        out.append(div(abs(plus - minus), plus + minus) * 100)
    return out


def adx(high, low, prev_close, n):
    dx, average = directional_index(high, low, prev_close, n), Recursive(wilder=True)
    return [average(dx[:i + 1], at(n, i)) for i in range(len(dx))]


def n_adx(high, low, close, n):
    return [a / 100 for a in adx(high, low, close, n)]


def bars_of(with_na):
    return walk(BARS, seed=5, na_bars=NA_BARS if with_na else ())


@pytest.mark.parametrize("with_na", [False, True])
@pytest.mark.parametrize(
    "name, model, n1, n2",
    [
        (N_RSI, n_rsi, 14, 1), (N_RSI, n_rsi, 9, 3), (N_RSI, n_rsi, 2, 5),
        (N_CCI, n_cci, 20, 1), (N_CCI, n_cci, 5, 4), (N_CCI, n_cci, 1, 2),
        (N_WT, n_wt, 10, 11), (N_WT, n_wt, 3, 2), (N_WT, n_wt, 2, 1),
    ],
)
def test_oscillators_against_a_direct_computation(name, model, n1, n2, with_na):
    bars = bars_of(with_na)
    close = columns(bars)[3]
    got = getattr(_lib, name)(ctx_of(bars)).collect(close, n1, n2)
    want = model(close, n1, n2)
    same(got, want)
    assert sum(not isnan(v) for v in got) > BARS // 2


@pytest.mark.parametrize("with_na", [False, True])
@pytest.mark.parametrize("n1", [20, 3, 1])
def test_n_adx_against_a_direct_computation(n1, with_na):
    _, high, low, close = columns(bars_of(with_na))
    got = _lib.Incr_fn_n_adx_73d444(ctx_of(bars_of(with_na))).collect(high, low, close, n1)
    same(got, n_adx(high, low, close, n1))
    assert all(0.0 <= v <= 1.0 for v in got if not isnan(v))


@pytest.mark.parametrize("with_na", [False, True])
@pytest.mark.parametrize("changing", [CHANGING, LONG_CHANGING], ids=["short", "long"])
@pytest.mark.parametrize("name, model, lengths_of", [
    (N_RSI, n_rsi, lambda c: (c, 2)), (N_RSI, n_rsi, lambda c: (3, c)),
    (N_CCI, n_cci, lambda c: (c, 2)), (N_CCI, n_cci, lambda c: (4, c)),
    (N_WT, n_wt, lambda c: (c, 3)), (N_WT, n_wt, lambda c: (4, c)),
    (N_ADX, n_adx, lambda c: (c,)),
], ids=["rsi-n1", "rsi-n2", "cci-n1", "cci-n2", "wt-n1", "wt-n2", "adx-n1"])
def test_lengths_that_change_between_calls(name, model, lengths_of, changing, with_na):
    """Each call takes its own lengths: a call where an average has a length of 0 gives
    that average na, as a negative length does, and the average starts again from its seed
    on the next call; the decayed sums of the ADX are na at 0 and restart after it. A
    window whose length is not the previous call's holds its last values, short or long."""
    lengths = lengths_of(changing)
    bars = bars_of(with_na)
    _, high, low, close = columns(bars)
    sources = (high, low, close) if name == N_ADX else (close,)
    ctx = ctx_of(bars)
    obj = getattr(_lib, name)(ctx)
    got = []
    for i in range(BARS):
        ctx.next()
        got.append(obj.next(*[s[i] for s in sources], *[at(n, i) for n in lengths]))
    same(got, model(*sources, *lengths))
    # the outer average's own length: na at 0 after valid lengths; results on both sides
    outer = lengths[-1]
    assert all(isnan(v) for i, v in enumerate(got) if at(outer, i) == 0)
    assert sum(not isnan(v) for v in got) > BARS // 4


RISING = [(101.0 + i, 99.0 + i, 100.0 + i) for i in range(3)]


@pytest.mark.parametrize("name, calls, want", [
    # the RSI of one bar after a length of 0: no gain, a loss, so 0 (not -inf, from a sum
    # of losses that had dropped values it never held)
    (N_RSI, [(100.0, 2, 1), (101.0, 0, 1), (100.0, 1, 1)], [nan, nan, 0.0]),
    # the DX of a rising bar is 100, and so is the ADX over one bar (not 200)
    (N_ADX, [(*bar, n) for bar, n in zip(RISING, [3, 3, 1])], [nan, nan, 1.0]),
], ids=["rsi", "adx"])
def test_a_shorter_window_after_a_change_of_length(name, calls, want):
    ctx = ctx_of(walk(len(calls)))
    obj = getattr(_lib, name)(ctx)
    got = []
    for args in calls:
        ctx.next()
        got.append(obj.next(*args))
    same(got, want)


def test_bodies_through_next_equal_collect():
    bars = bars_of(True)
    _, high, low, close = columns(bars)
    for name, args in [(N_RSI, (close, 5, 2)), (N_CCI, (close, 6, 2)), (N_WT, (close, 4, 3)),
                       (N_ADX, (high, low, close, 4))]:
        ctx = ctx_of(bars)
        obj = getattr(_lib, name)(ctx)
        stepped = []
        for i in range(BARS):
            ctx.next()
            stepped.append(obj.next(*[a[i] if isinstance(a, list) else a for a in args]))
        same(stepped, getattr(_lib, name)(ctx_of(bars)).collect(*args))


@pytest.mark.parametrize("name, n1, n2", [(N_RSI, 5, 2), (N_CCI, 5, 2), (N_WT, 3, 2)])
def test_a_short_source_list_is_na_past_its_end(name, n1, n2):
    bars = walk(80, seed=10)
    close = columns(bars)[3]
    got = getattr(_lib, name)(ctx_of(bars)).collect(close[:60], n1, n2)
    same(got[:60], getattr(_lib, name)(ctx_of(bars)).collect(close, n1, n2)[:60])
    assert not isnan(got[59]) and isnan(got[60])


def first_valid(values):
    return next(i for i, v in enumerate(values) if not isnan(v))


@pytest.mark.parametrize(
    "name, n1, n2, first, value",
    [
        (N_RSI, 14, 1, 14, None), (N_RSI, 5, 4, 8, None),
        (N_CCI, 20, 1, 19, 0.0), (N_CCI, 5, 4, 7, 0.0),
        (N_WT, 10, 11, 31, 0.0), (N_WT, 3, 2, 8, 0.0),
    ],
)
def test_warm_up_and_first_value(name, n1, n2, first, value):
    bars = walk(80, seed=9)
    got = getattr(_lib, name)(ctx_of(bars)).collect(columns(bars)[3], n1, n2)
    assert first_valid(got) == first
    assert value is None or got[first] == value
    assert all(0.0 <= v <= 1.0 for v in got[first:])


def test_normalised_range_gives_one_at_a_new_high():
    # The second value is a new low (0) or a new high (1); later highs give 1 again.
    bars = walk(60)
    for name in (N_CCI, N_WT):
        got = getattr(_lib, name)(ctx_of(bars)).collect(columns(bars)[3], 4, 2)
        start = first_valid(got)
        assert got[start] == 0.0 and got[start + 1] in (0.0, 1.0)
        assert got[start + 1:].count(1.0) > 1


def test_n_wt_lengths_default_to_10_and_11():
    bars = walk(70, seed=2)
    close = columns(bars)[3]
    want = _lib.Incr_fn_n_wt_6fbc51(ctx_of(bars)).collect(close, 10, 11)
    same(_lib.Incr_fn_n_wt_6fbc51(ctx_of(bars)).collect(close), want)
    same(_lib.Incr_fn_n_wt_6fbc51(ctx_of(bars)).collect(close, None, None), want)
    obj = _lib.Incr_fn_n_wt_6fbc51(ctx_of(bars[:1]))
    same([obj.next(x) for x in close], want)


def test_n_rsi_with_n2_of_one_is_the_rsi_over_100():
    bars = walk(50, seed=4)
    close = columns(bars)[3]
    rsi, hist, want = rsi_model(6), [], []
    for x in close:
        hist.append(x)
        want.append(rsi(hist) / 100)
    same(_lib.Incr_fn_n_rsi_b5dcbe(ctx_of(bars)).collect(close, 6, 1), want)


@pytest.mark.parametrize("name", [N_RSI, N_CCI])
@pytest.mark.parametrize("lengths", [(), (None, 3), (5,), (5, None)])
def test_missing_lengths_give_na(name, lengths):
    bars = walk(40)
    got = getattr(_lib, name)(ctx_of(bars)).collect(columns(bars)[3], *lengths)
    assert len(got) == 40 and all(isnan(v) for v in got)


def test_flat_source_has_no_rsi():
    got = _lib.Incr_fn_n_rsi_b5dcbe(ctx_of(walk(30))).collect([5.0] * 30, 3, 1)
    assert all(isnan(v) for v in got)


def test_n_adx_with_n1_one_is_the_directional_index_from_bar_zero():
    # Each bar moves its high up or its low down, never both: with n1 = 1 the sums are the
    # bar's own movements, one side is 0, and DX is 100 on every bar, the first included.
    rng = random.Random(6)
    high, low, h, lo = [], [], 101.0, 99.0
    for _ in range(60):
        if rng.random() < 0.5:
            h, lo = h + rng.uniform(0.1, 1.0), lo + rng.uniform(-0.05, 0.05)
        else:
            h, lo = h + rng.uniform(-0.05, 0.05), lo - rng.uniform(0.1, 1.0)
        high.append(h)
        low.append(lo)
    close = [(a + b) / 2 for a, b in zip(high, low)]
    assert directional_index(high, low, close, 1) == [100.0] * 60
    assert _lib.Incr_fn_n_adx_73d444(ctx_of(walk(60))).collect(high, low, close, 1) == [1.0] * 60


def test_n_adx_on_a_flat_market_decays_the_sums_and_keeps_dx_at_100():
    flat = [7.0] * 12
    got = _lib.Incr_fn_n_adx_73d444(ctx_of(walk(12))).collect(flat, flat, flat, 3)
    assert all(isnan(v) for v in got[:2]) and got[2:] == [1.0] * 10


def test_n_adx_short_lists():
    _, high, low, close = columns(walk(20, seed=8))
    got = _lib.Incr_fn_n_adx_73d444(ctx_of(walk(20))).collect(high, low, close[:12], 2)
    # Past its end the close is na, read as a previous close of 0.
    same(got, n_adx(high, low, close[:12] + [nan] * 8, 2))
    got = _lib.Incr_fn_n_adx_73d444(ctx_of(walk(20))).collect(high[:15], low, close, 2)
    same(got, n_adx(high[:15] + [nan] * 5, low, close, 2))
    assert not any(isnan(v) for v in got[1:15])
    assert isnan(got[15])
    assert _lib.Incr_fn_n_adx_73d444(ctx_of(walk(5))).collect(high, low, close) == pytest.approx([nan] * 5, nan_ok=True)


HOSTILE = [2**63 - 1, 2**62, -(2**63), -1, 0, None]


@pytest.mark.parametrize("n1", HOSTILE)
def test_hostile_lengths_return_quickly_with_na(n1):
    bars = walk(3000, seed=3)
    _, high, low, close = columns(bars)
    start = time.perf_counter()
    for name, args in [(N_RSI, (close, n1, 2)), (N_CCI, (close, n1, 2)), (N_CCI, (close, 3, n1)),
                       (N_WT, (close, n1, n1)), (N_ADX, (high, low, close, n1))]:
        got = getattr(_lib, name)(ctx_of(bars)).collect(*args)
        assert len(got) == 3000
    assert time.perf_counter() - start < 1.0


@pytest.mark.parametrize("n1", [0, -3, None, 2**63 - 1])
def test_n_cci_without_a_usable_window_is_na(n1):
    bars = walk(40)
    got = _lib.Incr_fn_n_cci_157dda(ctx_of(bars)).collect(columns(bars)[3], n1, 1)
    assert all(isnan(v) for v in got)
    if n1 is not None and n1 <= 0:
        same(got, n_cci(columns(bars)[3], n1, 1))


def test_n_cci_longest_window_the_history_holds():
    # n1 equal to the bars seen: one defined deviation on the last bar, na one bar earlier.
    bars = walk(30, seed=11)
    close = columns(bars)[3]
    obj = _lib.Incr_fn_n_cci_157dda(ctx_of(bars))
    got = obj.collect(close, 30, 1)
    same(got, n_cci(close, 30, 1))
    assert all(isnan(v) for v in got[:29]) and got[29] == 0.0
