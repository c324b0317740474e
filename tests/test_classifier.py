"""The nearest-neighbour classifier strategy: every exported list against a small direct
computation on random-walk bars with and without na bars (features, labels, the
neighbour search, filters, direction, kernel estimates and trade flags), the search's own
rules (window start, scan from the oldest entry, floor positions, hostile K, W and F),
defaults, drawing-only inputs and input errors."""
import math

import pytest

import _lib
from conftest import InternalError
from ta_model import Recursive, Sma, columns, ctx_of, greater, walk
from test_features import n_adx, n_cci, n_rsi, n_wt
from test_filters import filter_adx, filter_volatility, regime
from test_kernels import estimates, gaussian_weight, rq_weight

nan, isnan = math.nan, math.isnan
I64_MAX, I64_MIN = 2**63 - 1, -(2**63)
CLASSIFIER = _lib.Incr_fn_main_49a414
EXPORTS = ["prediction", "signal", "barsHeld", "kernelEstimate", "startLongTrade", "startShortTrade",
           "endLongTrade", "endShortTrade", "backTestStream"]

# (input name, default, short name used by the tests)
INPUTS = [
    ("_24066_input_Hd6w3x", "close", "source"), ("_24068_input_m9Y5rq", 8, "k"), ("_24070_input_wesT9I", 2000, "w"),
    ("_24072_input_xzTgzK", 5, "f"), ("_24074_input_qcCl0i", 1, None), ("_24076_input_2crX9h", False, None),
    ("_24078_input_stiQ2v", False, "dynamic_exits"), ("_24081_input_ZzP6Yv", True, None),
    ("_24083_input_NvQH85", False, None), ("_24085_input_GaCAGp", True, "volatility"),
    ("_24087_input_IhHudS", True, "regime"), ("_24089_input_DaBhL9", False, "adx"),
    ("_24091_input_l7NmYq", -0.1, "regime_threshold"), ("_24093_input_HetPBD", 20, "adx_threshold"),
    ("_24100_input_0MG3Lv", "RSI", "kind1"), ("_24102_input_NAKgiu", 14, "a1"), ("_24104_input_9o1HY6", 1, "b1"),
    ("_24106_input_FWocjb", "WT", "kind2"), ("_24108_input_u8a7oU", 10, "a2"), ("_24110_input_a3vyiL", 11, "b2"),
    ("_24112_input_43S4SM", "CCI", "kind3"), ("_24114_input_jQPb5b", 20, "a3"), ("_24116_input_oKoG9L", 1, "b3"),
    ("_24118_input_88KbmF", "ADX", "kind4"), ("_24120_input_7gWHUt", 20, "a4"), ("_24122_input_6MAdDv", 2, "b4"),
    ("_24124_input_HRQHbE", "RSI", "kind5"), ("_24126_input_PDp1v8", 9, "a5"), ("_24128_input_5E2dAT", 1, "b5"),
    ("_24148_input_2gCLEe", False, "ema"), ("_24150_input_wptJfq", 200, "ema_length"),
    ("_24154_input_X9eeiE", False, "sma"), ("_24156_input_hzdJC1", 200, "sma_length"),
    ("_24160_input_YugH5F", True, "kernel_filter"), ("_24162_input_GsmFBJ", True, None),
    ("_24164_input_uRFwVt", False, "smoothing"), ("_24166_input_yWmm2e", 8, "lookback"),
    ("_24168_input_eiiCTv", 8.0, "relative_weight"), ("_24170_input_N0mRsi", 25, "start_at_bar"),
    ("_24172_input_20rrDN", 2, "lag"), ("_24174_input_UvgPUA", True, None), ("_24176_input_aRn0lf", True, None),
    ("_24178_input_w93Q8P", False, None), ("_24180_input_n1f0ji", 0.0, None),
]
NAME_OF = {short: name for name, _, short in INPUTS if short}
DEFAULTS = {short: default for _, default, short in INPUTS if short}
DRAWING = {name: default for name, default, short in INPUTS if short is None}


def run(bars, **inputs):
    """collect() of a new classifier over `bars` with the inputs given by short name."""
    return CLASSIFIER(ctx_of(bars), **{NAME_OF[k]: v for k, v in inputs.items()}).collect()["locals"]


# --- A direct computation ----------------------------------------------------------------

def feature(kind, a, b, close, high, low, hlc3):
    if kind == "RSI":
        return n_rsi(close, a, b)
    if kind == "WT":
        return n_wt(hlc3, a, b)
    if kind == "CCI":
        return n_cci(close, a, b)
    if kind == "ADX":
        return n_adx(high, low, close, a)
    return [nan] * len(close)


def round_half_away(x):
    return math.copysign(math.floor(abs(x) + 0.5), x)


def distance(features, b, i, f):
    """Between the vector of bar b and history entry i (na outside the history)."""
    if f not in (2, 3, 4, 5):
        return nan
    total = None
    for h in features[:f]:
        e = math.log(1 + abs(h[b] - (h[i] if 0 <= i <= b else nan)))
        total = e if total is None else total + e
    return total


def search(features, labels, last_bar, k, w, f, floor_shift=0):
    """`prediction` per bar. `floor_shift` moves the floor position, to show that the data
    tells positions apart."""
    start = 0 if last_bar < w else last_bar - w
    kept_labels, kept_distances, prediction, out = [], [], 0.0, []
    for b in range(len(labels)):
        if b >= start:
            scan_end = math.trunc(min(w - 1, b))
            floor = -1.0
            for i in (range(scan_end + 1) if scan_end >= 0 else range(0, scan_end - 1, -1)):
                d = distance(features, b, i, f)
                if not isnan(d) and d >= floor and i % 4 != 0:
                    kept_distances.append(d)
                    kept_labels.append(float(labels[i]))
                    if k < len(kept_labels):
                        at = round_half_away(3 * k * 0.25) + floor_shift
                        floor = kept_distances[int(at)] if 0 <= at < len(kept_distances) else nan
                        del kept_distances[0], kept_labels[0]
                    else:
                        floor = d
            prediction = 0.0
            for x in kept_labels:
                prediction += x
        out.append(prediction)
    return out


def is_true(v):
    return v is True


def model(bars, source=None, floor_shift=0, **given):
    p = dict(DEFAULTS, **given)
    _, high, low, close = columns(bars)
    n = len(bars)
    hlc3 = [(h + lo + c) / 3 for h, lo, c in zip(high, low, close)]
    ohlc4 = [(b.open + b.high + b.low + b.close) * 0.25 for b in bars]
    src = close if source is None else [source[i] if i < len(source) else nan for i in range(n)]

    filters = zip(filter_volatility(high, low, close, 1, 10, p["volatility"]),
                  regime(ohlc4, high, low, p["regime_threshold"], p["regime"]),
                  filter_adx(src, high, low, 14, p["adx_threshold"], p["adx"]))
    all_filters = [all(v is True for v in fs) for fs in filters]
    features = [feature(p[f"kind{s}"], p[f"a{s}"], p[f"b{s}"], close, high, low, hlc3) for s in range(1, 6)]
    labels = []
    for i, s in enumerate(src):
        s4 = src[i - 4] if i >= 4 else nan
        labels.append(-1 if s4 < s else 1 if s4 > s else 0)
    prediction = search(features, labels, n - 1, p["k"], p["w"], p["f"], floor_shift)

    def trend(average, length, on, holds):
        out, hist = [], []
        for c in close:
            hist.append(c)
            v = average(hist, length)
            out.append(holds(c, v) if on else True)
        return out

    ema_up = trend(Recursive(), p["ema_length"], p["ema"], greater)
    ema_down = trend(Recursive(), p["ema_length"], p["ema"], lambda c, v: greater(v, c))
    sma_up = trend(Sma(), p["sma_length"], p["sma"], greater)
    sma_down = trend(Sma(), p["sma_length"], p["sma"], lambda c, v: greater(v, c))
    y = estimates(src, p["start_at_bar"], rq_weight(p["lookback"], p["relative_weight"]))
    width = p["lookback"] - p["lag"]  # no lookback where the difference leaves the 64-bit integers
    z = estimates(src, p["start_at_bar"], gaussian_weight(width if I64_MIN <= width <= I64_MAX else None))

    def back(xs, i, k, default=None):
        return xs[i - k] if i >= k else default

    def lt(a, b):
        return a is not None and b is not None and not isnan(a) and not isnan(b) and a < b

    out = {k: [] for k in EXPORTS}
    signal, held, since = 0, 0, {"long": None, "short": None, "bull": None, "bear": None}
    armed_long, armed_short, starts_long, starts_short, signals = [], [], [], [], []
    for i in range(n):
        if prediction[i] > 0 and all_filters[i]:
            signal = 1
        elif prediction[i] < 0 and all_filters[i]:
            signal = -1
        changed = i > 0 and signals[-1] != signal
        signals.append(signal)
        held = 0 if changed else held + 1
        new_long = signal == 1 and is_true(ema_up[i]) and is_true(sma_up[i]) and changed
        new_short = signal == -1 and is_true(ema_down[i]) and is_true(sma_down[i]) and changed
        long_ago = back(signals, i, 4) == 1 and is_true(back(ema_up, i, 4)) and is_true(back(sma_up, i, 4))
        short_ago = back(signals, i, 4) == -1 and is_true(back(ema_down, i, 4)) and is_true(back(sma_down, i, 4))
        y0, y1, y2, z0, z1 = y[i], back(y, i, 1, nan), back(y, i, 2, nan), z[i], back(z, i, 1, nan)
        turns_up, turns_down = lt(y1, y0) and lt(y1, y2), lt(y0, y1) and lt(y2, y1)
        bull_cross, bear_cross = lt(y0, z0) and not lt(y1, z1) and not isnan(z1) and not isnan(y1), \
            lt(z0, y0) and not lt(z1, y1) and not isnan(z1) and not isnan(y1)
        smooth = p["smoothing"]
        bullish = (not lt(z0, y0) and not isnan(z0) and not isnan(y0)) if smooth else lt(y1, y0)
        bearish = (not lt(y0, z0) and not isnan(z0) and not isnan(y0)) if smooth else lt(y0, y1)
        bull_turn, bear_turn = (bull_cross, bear_cross) if smooth else (turns_up, turns_down)
        start_long = new_long and (bullish or not p["kernel_filter"])
        start_short = new_short and (bearish or not p["kernel_filter"])
        for key, cond in (("short", start_short), ("bull", bull_turn), ("long", start_long), ("bear", bear_turn)):
            since[key] = 0 if cond else None if since[key] is None else since[key] + 1
        armed_short.append(lt(since["short"], since["bull"]))
        armed_long.append(lt(since["long"], since["bear"]))
        end_long_dynamic = turns_down and back(armed_long, i, 1, False)
        end_short_dynamic = turns_up and back(armed_short, i, 1, False)
        end_long_strict = back(starts_long, i, 4, False) and long_ago and held == 4
        end_short_strict = back(starts_short, i, 4, False) and short_ago and held == 4
        starts_long.append(start_long)
        starts_short.append(start_short)
        dynamic = p["dynamic_exits"] and not (p["ema"] or p["sma"] or smooth)
        end_long = end_long_dynamic if dynamic else end_long_strict
        end_short = end_short_dynamic if dynamic else end_short_strict
        stream = 1 if start_long else 2 if end_long else -1 if start_short else -2 if end_short else None
        for key, v in zip(EXPORTS, (prediction[i], signal, held, y0, start_long, start_short, end_long, end_short,
                                    stream)):
            out[key].append(v)
    return out


def same_outputs(got, want):
    assert list(got) == EXPORTS
    for key in EXPORTS:
        g, w = got[key], want[key]
        assert len(g) == len(w), key
        for i, (a, b) in enumerate(zip(g, w)):
            assert (isinstance(a, float) and isnan(a) and isnan(b)) or (a == b and type(a) is type(b)), (key, i, a, b)


# --- Against the direct computation ------------------------------------------------------

NA_BARS = (70, 71, 180, 262)
CASES = {
    "defaults, W 150": (360, {"w": 150}),
    "whole data in the window, ADX filter": (200, {"w": 250, "k": 5, "f": 3, "volatility": False, "regime": False,
                                                    "adx": True, "adx_threshold": 15}),
    "trend filters and kernel smoothing": (400, {"w": 150, "k": 6, "f": 4, "volatility": False, "regime": False,
                                                 "ema": True, "ema_length": 20, "sma": True, "sma_length": 30,
                                                 "smoothing": True}),
    "dynamic exits, no kernel filter": (260, {"w": 40, "k": 1, "f": 2, "volatility": False, "regime": False,
                                              "dynamic_exits": True, "kernel_filter": False}),
    "other kinds and lengths": (240, {"w": 70, "kind1": "CCI", "a1": 6, "b1": 2, "kind2": "ADX", "a2": 7,
                                      "kind3": "WT", "a3": 4, "b3": 5, "kind4": "RSI", "a4": 5, "b4": 3,
                                      "kind5": "rsi", "f": 4, "regime": False, "lookback": 5,
                                      "relative_weight": 2.0, "start_at_bar": 10, "lag": 1}),
}


@pytest.mark.parametrize("with_na", [False, True], ids=["plain", "na bars"])
@pytest.mark.parametrize("case", sorted(CASES))
def test_outputs_against_a_direct_computation(case, with_na):
    n, inputs = CASES[case]
    bars = walk(n, seed=21, na_bars=NA_BARS if with_na else ())
    got = run(bars, **inputs)
    want = model(bars, **inputs)
    same_outputs(got, want)
    # the data reaches every branch the case is about
    assert len(set(got["prediction"])) > 2 and {-1, 1} <= set(got["signal"])
    assert any(got["startLongTrade"] + got["startShortTrade"]) and any(got["endLongTrade"] + got["endShortTrade"])


@pytest.mark.parametrize("k", [8, 3, 1])
def test_equal_distances_are_neighbours(k):
    # Two RSIs over one bar are 0 or 1: every distance is 0 or 2 ln 2, so most entries tie
    # with the floor, and a tie is accepted.
    bars = walk(200, seed=3)
    inputs = {"w": 150, "k": k, "f": 2, "a1": 1, "kind2": "RSI", "a2": 1, "b2": 1, "volatility": False,
              "regime": False}
    got = run(bars, **inputs)
    same_outputs(got, model(bars, **inputs))
    assert len(set(got["prediction"])) > 2


def test_a_list_source_is_read_by_bar_index_and_na_past_its_end():
    bars = walk(220, seed=4)
    source = [b.open for b in bars][:190]
    inputs = {"w": 80, "volatility": False, "regime": False}
    got = run(bars, source=source, **inputs)
    same_outputs(got, model(bars, source=source, **inputs))
    assert all(isnan(v) for v in got["kernelEstimate"][190:])


@pytest.mark.parametrize("k", [8, 5, 6, 1])
def test_floor_positions(k):
    # round(3K/4) half away from zero: 6 of 9, 4 of 6, 5 of 7 (4.5), 1 of 2 (0.75, the
    # entry just appended). A position one off gives other predictions on these bars.
    bars = walk(160, seed=8)
    inputs = {"w": 120, "k": k}
    got = run(bars, **inputs)["prediction"]
    assert got == model(bars, **inputs)["prediction"]
    _, high, low, close = columns(bars)
    hlc3 = [(h + lo + c) / 3 for h, lo, c in zip(high, low, close)]
    features = [feature(DEFAULTS[f"kind{s}"], DEFAULTS[f"a{s}"], DEFAULTS[f"b{s}"], close, high, low, hlc3)
                for s in range(1, 6)]
    labels = [0 if i < 4 else -1 if close[i - 4] < close[i] else 1 if close[i - 4] > close[i] else 0
              for i in range(len(close))]
    for shift in (-1, 1):
        assert got != search(features, labels, len(bars) - 1, k, 120, 5, shift)


# --- The search's own rules --------------------------------------------------------------

def test_at_most_four_bars_are_neutral():
    got = run(walk(4, seed=3), w=10)
    assert got["prediction"] == [0.0] * 4 and got["signal"] == [0] * 4 and got["barsHeld"] == [1, 2, 3, 4]
    for flag in EXPORTS[4:8]:
        assert got[flag] == [False] * 4
    assert got["backTestStream"] == [None] * 4
    assert run(walk(1), w=10)["prediction"] == [0.0]  # the first bar scans entry 0 alone


def test_the_window_starts_at_last_bar_index_less_w():
    bars = walk(2500, seed=6)
    prediction = run(bars)["prediction"]
    assert prediction[:499] == [0.0] * 499 and prediction[499] != 0.0
    # one bar more moves the start: bar 499 is now outside the window
    later = run(bars + walk(1, seed=7))["prediction"]
    assert later[:500] == [0.0] * 500 and later[500] != 0.0


def test_collect_in_pieces_reads_the_last_bar_index_of_the_whole_series():
    bars = walk(150, seed=9)
    whole = run(bars, w=60)
    ctx = ctx_of(bars)
    obj = CLASSIFIER(ctx, **{NAME_OF["w"]: 60})
    for _ in range(100):
        ctx.next()
        obj.next()
    rest = obj.collect()["locals"]
    assert rest["prediction"] == whole["prediction"][100:]


def test_a_constant_source_predicts_nothing():
    bars = walk(300, seed=2)
    got = run(bars, source=[5.0] * 300, w=100)
    assert got["prediction"] == [0.0] * 300 and got["signal"] == [0] * 300


def test_a_rising_source_labels_short_from_bar_4():
    # Two short RSIs give features from bar 3 on. A window of 4 scans entries 1 to 3 only,
    # all neutral; one of 6 reaches entry 5, which is short.
    bars = walk(120, seed=5)
    inputs = {"source": [float(i) for i in range(120)], "f": 2, "a1": 2, "kind2": "RSI", "a2": 3, "b2": 1, "k": 1}
    assert run(bars, w=4, **inputs)["prediction"] == [0.0] * 120
    got = run(bars, w=6, **inputs)["prediction"]
    assert max(got) == 0.0 and min(got) == -1.0
    for w in (6, 40):
        assert run(bars, w=w, **inputs)["prediction"] == model(bars, w=w, **inputs)["prediction"]


@pytest.mark.parametrize(
    "inputs",
    [{"k": 0}, {"k": -1}, {"k": -5}, {"k": I64_MIN}, {"k": -(2**64 - 1) // 3}, {"w": 0}, {"w": -1}, {"w": I64_MIN},
     {"f": 1}, {"f": 6}, {"f": 0}, {"f": -3}, {"f": I64_MAX}, {"f": I64_MIN}, {"kind3": "cci"}],
    ids=str,
)
def test_inputs_that_leave_no_neighbour(inputs):
    bars, inputs = walk(200, seed=11), dict(inputs)
    got = run(bars, w=inputs.pop("w", 100), **inputs)
    assert got["prediction"] == [0.0] * 200 and got["signal"] == [0] * 200
    assert got["barsHeld"] == list(range(1, 201))


@pytest.mark.parametrize("huge, equal", [({"w": I64_MAX}, {"w": 10**6}), ({"k": I64_MAX}, {"k": 10**9}),
                                         ({"w": I64_MAX - 1, "k": 2**62}, {"w": 300, "k": 10**6})])
def test_the_ends_of_the_integer_range_act_as_large_values(huge, equal):
    bars = walk(200, seed=12)
    got = run(bars, **huge)
    same_outputs(got, run(bars, **equal))
    assert len(set(got["prediction"])) > 3


@pytest.mark.parametrize("lookback, lag", [(I64_MIN, 1), (I64_MAX, -1), (I64_MAX, I64_MIN)])
def test_a_kernel_lookback_less_lag_beyond_the_integers_has_no_smoothed_estimate(lookback, lag):
    # The difference would wrap (to the largest lookback, or to 1); without a lookback the
    # smoothed estimate is na, so with the kernel filter on no trade starts.
    bars = walk(400, seed=21)
    inputs = {"w": 150, "k": 6, "f": 4, "volatility": False, "regime": False, "smoothing": True}
    assert any(run(bars, **inputs, lookback=lookback, lag=0)["startLongTrade"])
    got = run(bars, **inputs, lookback=lookback, lag=lag)
    same_outputs(got, model(bars, **inputs, lookback=lookback, lag=lag))
    assert not any(got["startLongTrade"] + got["startShortTrade"])


def test_an_unknown_kind_is_na_and_touches_nothing():
    # slot 5 is outside F = 4: its kind changes nothing, known or not
    bars = walk(200, seed=13)
    same_outputs(run(bars, f=4, w=100), run(bars, f=4, w=100, kind5="Rsi"))
    # inside F every distance is na
    assert run(bars, w=100, kind5="Rsi")["prediction"] == [0.0] * 200


def test_two_slots_of_one_kind_keep_their_own_states():
    # Slot 5 equal to slot 1 gives the same values, each from its own state: a shared state
    # would take two steps per bar.
    bars = walk(180, seed=14)
    inputs = {"w": 90, "a5": 14, "b5": 1}
    same_outputs(run(bars, **inputs), model(bars, **inputs))


# --- Inputs ------------------------------------------------------------------------------

def test_defaults_explicit_defaults_and_none_agree():
    bars = walk(400, seed=15)
    want = CLASSIFIER(ctx_of(bars)).collect()
    explicit = CLASSIFIER(ctx_of(bars), *[default for _, default, _ in INPUTS]).collect()
    nones = CLASSIFIER(ctx_of(bars), **{name: None for name, _, _ in INPUTS}).collect()
    assert want["alerts"] == [] and explicit["alerts"] == [] and nones["alerts"] == []
    same_outputs(explicit["locals"], want["locals"])
    same_outputs(nones["locals"], want["locals"])
    assert len(set(want["locals"]["prediction"])) > 3


def test_drawing_only_inputs_change_nothing():
    bars = walk(300, seed=16)
    want = run(bars, w=80)
    changed = {name: (not d if isinstance(d, bool) else d + 7) for name, d in DRAWING.items()}
    assert len(changed) == 9
    same_outputs(CLASSIFIER(ctx_of(bars), **{NAME_OF["w"]: 80}, **changed).collect()["locals"], want)


@pytest.mark.parametrize(
    "inputs, error, message",
    [
        ({"k": 2.0}, TypeError, "^argument '_24068_input_m9Y5rq': 'float' object cannot be interpreted as an integer$"),
        ({"k": 2**63}, OverflowError, "int too big to convert"),
        ({"volatility": 1}, TypeError, "^argument '_24085_input_GaCAGp': 'int' object cannot be converted to 'bool'$"),
        ({"kind2": 3}, TypeError, "^argument '_24106_input_FWocjb': 'int' object cannot be converted to 'str'$"),
        ({"regime_threshold": "x"}, TypeError, "^argument '_24091_input_l7NmYq': must be real number, not str$"),
        ({"source": [1.0, "x"]}, TypeError, "^argument '_24066_input_Hd6w3x': Expected a string or a list of numbers$"),
        ({"source": "Close"}, InternalError, "^Unknown series selector: Close$"),
    ],
)
def test_input_errors(inputs, error, message):
    ctx = ctx_of(walk(5))
    with pytest.raises(error, match=message):
        CLASSIFIER(ctx, **{NAME_OF[k]: v for k, v in inputs.items()})
    assert not ctx.is_initialized


def test_a_float_input_takes_an_int():
    bars = walk(250, seed=17)
    same_outputs(run(bars, w=60, regime_threshold=0, relative_weight=3),
                 run(bars, w=60, regime_threshold=0.0, relative_weight=3.0))
