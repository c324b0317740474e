"""The script runtime beneath the script classes: dynamic values, shared arrays, series
sources, the thirteen built-in series, alerts, input conversions, and the collect loop's
machinery (built-in series kept, room reserved for a run, the store read in place)."""
import math
from datetime import datetime, timedelta, timezone

import pytest

import zelto_core as zc
from conftest import Flt, Frame, Idx, InternalError, utc
from ta_model import nan_safe

nan = math.nan
NA = ("na",)


def F(x):
    return ("float", x)


def I(x):
    return ("int", x)


def S(x):
    return ("str", x)


def B(x):
    return ("bool", x)


@pytest.mark.parametrize(
    "op, a, b, want",
    [
        ("gt", I(3), F(2.5), True),
        ("lt", I(3), F(2.5), False),
        ("gt", S("a"), F(1.0), None),
        ("gt", S(None), B(True), None),
        ("lt", F(nan), I(1), None),
        ("gt", I(None), I(1), None),
        ("gt", NA, I(1), None),
        ("eq", NA, NA, False),
        ("eq", I(None), I(None), False),
        ("eq", B(None), B(None), False),
        ("eq", S("x"), S("x"), True),
        ("eq", F(2.0), I(2), True),
        ("eq", I(2), S("2"), False),
        ("eq", ("color", (1, 2, 3, 0)), ("color", (1, 2, 3, 0)), True),
        ("eq", ("color", None), ("color", None), False),
        ("eq", B(True), B(True), True),
        ("eq", ("array_float", []), ("array_float", []), False),
        ("eq", ("table", True), ("table", True), False),
    ],
)
def test_comparison_and_equality(probe, op, a, b, want):
    assert probe.any_op(op, a, b) is want


@pytest.mark.parametrize(
    "op, a, b, message",
    [
        ("gt", S("a"), S("b"), 'Cannot compare VeskString(VeskString(Some("a"))) > VeskString(VeskString(Some("b")))'),
        ("gt", B(True), B(False), "Cannot compare VeskBool(VeskBool(Some(true))) > VeskBool(VeskBool(Some(false)))"),
        ("lt", ("color", (1, 2, 3, 4)), ("table", True),
         "Cannot compare VeskColor(VeskColor(Some((1, 2, 3, 4)))) < VeskTable(Some(SharedCell { value: VeskTable }))"),
    ],
)
def test_comparing_two_non_numeric_values_fails(probe, op, a, b, message):
    with pytest.raises(InternalError) as e:
        probe.any_op(op, a, b)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "value, text",
    [
        (NA, "VeskNa"),
        (F(1.0), "VeskFloat(VeskFloat(1.0))"),
        (F(1e16), "VeskFloat(VeskFloat(1e16))"),
        (F(-0.0), "VeskFloat(VeskFloat(-0.0))"),
        (I(None), "VeskInt(VeskInt(None))"),
        (I(-7), "VeskInt(VeskInt(Some(-7)))"),
        (S('a"\n'), 'VeskString(VeskString(Some("a\\"\\n")))'),
        (B(None), "VeskBool(VeskBool(None))"),
        (("array_float", [1.0, 2.5]), "VeskArrayFloat(Some(VeskArray { inner: SharedCell { value: [1.0, 2.5] } }))"),
        (("array_int", [3, None]),
         "VeskArrayInt(Some(VeskArray { inner: SharedCell { value: [Some(3), None] } }))"),
        (("array_int", None), "VeskArrayInt(None)"),
        (("table", None), "VeskTable(None)"),
    ],
)
def test_debug_text(probe, value, text):
    assert probe.any_op("debug", value) == text


@pytest.mark.parametrize(
    "value, as_int, as_float",
    [
        (F(-2.7), -2, -2.7),
        (F(1e300), 2**63 - 1, 1e300),
        (F(-1e300), -(2**63), -1e300),
        (F(nan), None, nan),
        (I(None), None, nan),
        (I(5), 5, 5.0),
        (S("5"), None, nan),
        (B(True), None, nan),
    ],
)
def test_conversions(probe, value, as_int, as_float):
    assert probe.any_op("into_int", value) == as_int
    got = probe.any_op("into_float", value)
    assert (math.isnan(got) and math.isnan(as_float)) or got == as_float


@pytest.mark.parametrize("value, negated", [(I(5), -5), (I(-(2**63)), -(2**63)), (I(None), None)])
def test_integer_negation_wraps(probe, value, negated):
    assert probe.any_op("neg", value) == negated


def test_shared_array(probe):
    results = probe.array_ops([
        ("sum",), ("shift",), ("get", 0),
        ("push", 2.0), ("unshift", 1.0), ("copy_size",), ("debug",), ("get", 2),
        ("push", nan), ("sum",), ("shift",), ("size",),
    ])
    assert results[:3] == [0.0, None, results[2]] and math.isnan(results[2])
    assert results[5:7] == [2, "VeskArray { inner: SharedCell { value: [1.0, 2.0] } }"]
    assert math.isnan(results[7]) and math.isnan(results[9])
    assert results[10:] == [1.0, 2]


def series_model(probe, steps):
    """The elements a series of dynamic values holds after `steps`, as debug texts."""
    held = []
    for step in steps:
        if step[0] == "next":
            held[len(held):] = held[-1:]
        elif step[0] == "set" and held:
            held[-1] = step[1]
        else:
            held.append(step[1])
    return [probe.any_op("debug", v) for v in held]


@pytest.mark.parametrize(
    "steps",
    [
        [("next",), ("set", F(1.5)), ("next",), ("next",), ("set", I(None)), ("push", I(-(2**63)))],
        # Numbers, texts and handles mixed: each element reads back as it was given, a
        # repeated text or array is its own copy, and a replaced one is released.
        [("push", S("a")), ("next",), ("set", F(-0.0)), ("next",), ("push", ("array_float", [1.0])), ("next",),
         ("set", B(None)), ("push", ("color", (1, 2, 3, -4))), ("next",), ("set", S("b")), ("next",),
         ("push", NA), ("push", B(True)), ("push", ("table", True)), ("next",), ("set", ("array_int", [None, 3])),
         ("push", S(None)), ("next",), ("push", F(nan)), ("push", I(7)), ("set", S("c"))],
        [("set", ("color", None)), ("set", S("x")), ("set", F(2.0)), ("next",), ("set", S("y"))],
        [("next",), ("next",)],  # an empty series stays empty
    ],
)
def test_series_of_dynamic_values(probe, steps):
    elements, reads, last = probe.any_series(steps)
    want = series_model(probe, steps)
    assert elements == want + ["VeskNa"]
    assert reads == ["VeskNa"] + want[::-1] + ["VeskNa"]
    assert last == (want[-1] if want else "VeskNa")


def bars_ctx(*bars):
    return zc.Ctx(zc.Ohlcv.from_bars(list(bars)))


def bar(o=1.0, h=4.0, lo=2.0, c=3.0, v=10.0, open_time=None, close_time=None):
    return zc.OhlcvBar(open_time, close_time, o, h, lo, c, v)


@pytest.mark.parametrize(
    "source, want",
    [
        ("close", [3.0, 3.0, 3.0]),
        ("ohlc4", [2.5] * 3),
        ("hlcc4", [3.0] * 3),
        ("hl2", [3.0] * 3),
        ("hlc3", [3.0] * 3),
        ("volume", [10.0] * 3),
        ([1.0, 2.0], [1.0, 2.0, nan]),
        ((1, 2, 3), [1.0, 2.0, 3.0]),
        ([True, Idx(), Flt()], [1.0, 3.0, 2.5]),
        (b"\x01\x02", [1.0, 2.0, nan]),
        ([], [nan] * 3),
    ],
)
def test_series_source(probe, source, want):
    got = probe.series_source(source, bars_ctx(bar(), bar(), bar()))
    assert [("nan" if math.isnan(x) else x) for x in got] == [("nan" if math.isnan(x) else x) for x in want]


def test_list_source_reads_the_absolute_bar_index(probe):
    ctx = bars_ctx(*[bar() for _ in range(6)])
    for _ in range(5):
        ctx.next()
    assert probe.series_source([0.0, 1.0, 2.0, 3.0, 4.0, 5.0], ctx) == [5.0]


@pytest.mark.parametrize("source", [[1.0, None], {"a": 1}, 5, None, "\ud800"])
def test_series_source_refusals(probe, source):
    with pytest.raises(TypeError, match="^Expected a string or a list of numbers$"):
        probe.series_source(source, bars_ctx(bar()))


@pytest.mark.parametrize("name", ["Close", " close", ""])
def test_unknown_series_selector(probe, name):
    with pytest.raises(InternalError) as e:
        probe.series_source(name, bars_ctx(bar()))
    assert str(e.value) == "Unknown series selector: " + name


def test_builtin_series_of_one_bar(probe):
    t = utc(2024, 1, 2, 3, 4, 5)
    got = probe.builtins(bars_ctx(bar(1.0, 4.0, 2.0, 3.0, 10.0, t, t + timedelta(minutes=1))))
    assert got == {
        "open": [1.0], "high": [4.0], "low": [2.0], "close": [3.0], "volume": [10.0],
        "hl2": [3.0], "hlc3": [3.0], "hlcc4": [3.0], "ohlc4": [2.5],
        "bar_index": [0], "last_bar_index": [0], "time": [1704164645000], "time_close": [1704164705000],
    }


def test_builtin_series_na_parts(probe):
    got = probe.builtins(bars_ctx(bar(h=nan, close_time=utc(2024, 1, 1))))
    assert [math.isnan(got[k][0]) for k in ("open", "high", "low", "close", "volume", "hl2", "hlc3", "hlcc4", "ohlc4")] \
        == [False, True, False, False, False, True, True, True, True]
    assert got["time"] == [None] and got["time_close"] == [1704067200000]


@pytest.mark.parametrize(
    "when, millis",
    [
        (datetime(1970, 1, 1, 0, 0, 0, 500, tzinfo=timezone.utc), 0),
        (datetime(1969, 12, 31, 23, 59, 59, 999500, tzinfo=timezone.utc), -1),
    ],
)
def test_builtin_time_is_floored_to_milliseconds(probe, when, millis):
    assert probe.builtins(bars_ctx(bar(open_time=when)))["time"] == [millis]


def test_two_updates_on_one_bar_store_it_twice(probe):
    ctx = bars_ctx(bar(), bar(), bar())
    ctx.next()
    ctx.next()
    got = probe.builtins(ctx, 2)
    assert got["bar_index"] == [1, 1] and got["last_bar_index"] == [2, 2]


def test_builtin_update_without_a_bar_fails(probe):
    with pytest.raises(InternalError):
        probe.builtins(zc.Ctx())


def test_alerts(probe):
    assert probe.alerts([]) == []
    got = probe.alerts([
        ("t", None, 7, utc(2024, 1, 2, 3, 4, 5)),
        (None, "m", 0, datetime(2024, 1, 2, 3, 4, 5, 500000, tzinfo=timezone.utc)),
        (None, None, 1, datetime(2024, 1, 2, 3, 4, 5, 1, tzinfo=timezone.utc)),
    ])
    assert got == [
        {"time": "2024-01-02T03:04:05+00:00", "bar_index": 7, "title": "t"},
        {"time": "2024-01-02T03:04:05.500+00:00", "bar_index": 0, "message": "m"},
        {"time": "2024-01-02T03:04:05.000001+00:00", "bar_index": 1},
    ]
    assert list(got[0]) == ["time", "bar_index", "title"]


@pytest.mark.parametrize(
    "kind, value, stored",
    [
        ("color", (255, 0, 0, 1), (255, 0, 0, 0)),
        ("color", (10, 20, 30, 0), (10, 20, 30, 1)),
        ("color", (0, 0, 0, -(2**63)), (0, 0, 0, -(2**63) + 1)),
        ("int", True, 1),
        ("float", 3, 3.0),
        ("source", "hlcc4", 8),
        ("source", (1, 2), [1.0, 2.0]),
    ],
)
def test_input_conversions(probe, kind, value, stored):
    assert probe.input(kind, value) == stored


@pytest.mark.parametrize(
    "kind, value, error, message",
    [
        ("color", (1, 2, 3), ValueError, "^expected tuple of length 4, but got tuple of length 3$"),
        ("color", [1, 2, 3, 4], TypeError, "^argument 'value': 'list' object cannot be converted to 'tuple'$"),
        ("color", (1, 2, 3, 0.5), TypeError, "^argument 'value': 'float' object cannot be interpreted as an integer$"),
        ("int", 2.0, TypeError, "^argument 'value': 'float' object cannot be interpreted as an integer$"),
        ("int", 2**63, OverflowError, "^int too big to convert$"),
        ("bool", 1, TypeError, "^argument 'value': 'int' object cannot be converted to 'bool'$"),
        ("str", 1, TypeError, "^argument 'value': 'int' object cannot be converted to 'str'$"),
        ("source", {1: 2}, TypeError, "^argument 'value': Expected a string or a list of numbers$"),
        ("source", "Close", InternalError, "^Unknown series selector: Close$"),
    ],
)
def test_input_conversion_errors(probe, kind, value, error, message):
    with pytest.raises(error, match=message):
        probe.input(kind, value)


# The collect machinery through the probe script, a main script that declares no built-in
# series of its own and reads only its source input.

BUILTINS = ["open", "high", "low", "close", "volume", "hl2", "hlc3", "hlcc4", "ohlc4",
            "bar_index", "last_bar_index", "time", "time_close"]


def distinct_bars(n):
    return [bar(o=1.0 + i, h=4.0 + 2 * i, lo=0.5 * i, c=3.0 + i, v=10.0 + i) for i in range(n)]


def kept_lengths(probe, obj):
    return {k: n for k, n in probe.script_internals(obj)["builtins"].items() if n}


@pytest.mark.parametrize(
    "source, kept, value",
    [
        ("close", ["close"], lambda b: b.close),
        ("hlc3", ["hlc3"], lambda b: ((b.high + b.low) + b.close) / 3),
        ("ohlc4", ["ohlc4"], lambda b: (((b.open + b.high) + b.low) + b.close) * 0.25),
        ("volume", ["volume"], lambda b: b.volume),
        # a list source reads no built-in series, only the cached bar index
        ([100.0 + i for i in range(5)], [], lambda b: 100.0 + b.volume - 10.0),
    ],
)
def test_a_script_keeps_only_the_builtin_series_it_reads(probe, source, kept, value):
    bars = distinct_bars(5)
    ctx = bars_ctx(*bars)
    ctx.next()
    obj = probe.ProbeScript(ctx, source)
    obj.next()  # bar 0, read through the cursor
    got = obj.collect()["locals"]["value"]  # bars 1 to 4, read in place
    assert got == [value(b) for b in bars[1:]]
    assert kept_lengths(probe, obj) == {k: 5 for k in kept}
    assert probe.script_internals(obj)["early"][0] == 5


def test_collect_reserves_every_series_once_for_its_run(probe):
    n = 1000
    ohlcv = zc.Ohlcv.from_bars(distinct_bars(n))
    obj = probe.ProbeScript(zc.Ctx(ohlcv), "hl2", 600)
    obj.collect()
    got = probe.script_internals(obj)
    # exact room, whether a series starts on the first step or the 601st
    assert got["early"] == (n, n) and got["late"] == (n - 600, n - 600)
    assert got["steps_left"] == 0
    # A later run grows by half at least, so that runs of one bar each stay linear.
    ohlcv.push(bar())
    obj.collect()
    got = probe.script_internals(obj)
    assert got["early"] == (n + 1, n + n // 2) and got["late"] == (n - 599, (n - 600) * 3 // 2)


def test_a_failing_step_ends_the_run_and_releases_the_store(probe):
    ohlcv = zc.Ohlcv.from_bars(distinct_bars(10))
    ctx = zc.Ctx(ohlcv)
    obj = probe.ProbeScript(ctx, "close", 0, 4)
    with pytest.raises(InternalError, match="the probe script fails here"):
        obj.collect()
    assert ctx.bar_index == 4  # the cursor stays on the bar that failed
    got = probe.script_internals(obj)
    assert got["early"][0] == 4 and got["steps_left"] == 0
    assert kept_lengths(probe, obj) == {"close": 5}  # bar 4 came in before the body failed
    ohlcv.push(bar())  # would wait forever on a read lock left behind
    assert len(ohlcv) == 11


def test_collect_runs_the_backtest_hooks_on_the_same_bars(probe):
    bars = distinct_bars(50)
    ctx = bars_ctx(*bars)
    obj = probe.ProbeScript(ctx)
    probe.attach_backtest(obj)
    assert obj.collect()["locals"]["value"] == [b.close for b in bars]
    assert probe.script_internals(obj)["equity"] == 50 and ctx.bar_index == 49


@pytest.mark.parametrize("bars", [[bar()], [bar()] * 300, [bar()] * 1000, distinct_bars(300)], ids=len)
def test_float_results_share_one_object_per_run(bars):
    """A float export keeps each run of equal values once, however long the run: in its
    list, element i is element i - 1's object exactly when the two have the same bits,
    and each object is referenced once per element."""
    import collections
    import gc
    import struct
    import sys

    import _lib

    got = _lib.Incr_fn_main_28862f(bars_ctx(*bars), 20).collect()["locals"]["customRSI"]
    assert len(got) == len(bars) and all(type(v) is float for v in got)
    assert gc.is_tracked(got)  # an ordinary list once filled
    for i in range(1, len(got)):
        assert (got[i] is got[i - 1]) == (struct.pack("<d", got[i]) == struct.pack("<d", got[i - 1])), i
    counts = collections.Counter(map(id, got))
    for o in list({id(v): v for v in got}.values()):
        assert sys.getrefcount(o) == counts[id(o)] + 3  # the list above, `o` and the call's own


def walk_frame(n, seed):
    import numpy as np

    rng = np.random.default_rng(seed)
    close = 100.0 + np.cumsum(rng.normal(0.0, 0.1, n))
    spread = np.abs(rng.normal(0.0, 0.05, n))
    return zc.Ohlcv.from_pandas(Frame(open=close - spread / 2, high=close + spread, low=close - spread, close=close,
                                      volume=np.ones(n)))


def test_long_runs_over_the_blocks_earlier_runs_left_give_the_same_results():
    """Series and backtest lists of more than 2 MiB go, once freed, to blocks that later
    runs take again with whatever they held: a run over them must not see it."""
    import _lib

    n = 300_000  # 2.4 MB per float series
    first, other = walk_frame(n, 1), walk_frame(n + 1000, 2)

    def rsi(ohlcv, length):
        return nan_safe(_lib.Incr_fn_main_28862f(zc.Ctx(ohlcv), length).collect()["locals"]["customRSI"])

    def run(ohlcv):
        bt = zc.Backtest(zc.Ctx(ohlcv))
        bt.signal_list([zc.Signal.Long() if i % 20 == 0 else zc.Signal.Short() if i % 20 == 10 else None
                        for i in range(len(ohlcv))])
        return bt.equity_list, bt.net_equity_list, [t.pnl for t in bt.closed_trades]

    want_rsi, want_run = rsi(first, 20), run(first)
    rsi(other, 14), run(other)
    assert rsi(first, 20) == want_rsi
    assert run(first) == want_run


def test_a_kept_block_taken_for_a_smaller_need_is_given_back_whole(probe):
    """A block kept for reuse may serve a need of up to half its size; freed, it must go
    back whole, even when the cache then gives it back to the kernel. Each round here
    takes a 6 MiB block for 4 MiB, then pushes it out of the cache with 16 others."""

    def mapped_bytes():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))

    one_round = [6, 0, 4, 0] + [2] * 16 + [0] * 16
    probe.large_blocks(one_round * 2)
    before = mapped_bytes()
    probe.large_blocks(one_round * 50)
    assert mapped_bytes() - before < 16 << 20
