
import pytest

import zelto_core as zc
from conftest import InternalError, error_on_another_thread, unraisable_when_dropped_on_another_thread, utc


def make_ohlcv(n, hours=None):
    hours = hours if hours is not None else range(n)
    return zc.Ohlcv.from_bars(
        [zc.OhlcvBar(None if h is None else utc(2024, 1, 1, h), open=float(i)) for i, h in enumerate(hours)])


def walk(ctx):
    return list(ctx)


def test_empty_cursor():
    ctx = zc.Ctx()
    assert len(ctx) == 0 and ctx.next() is None and ctx.is_initialized is False
    assert walk(ctx) == []
    with pytest.raises(InternalError):
        ctx.bar
    assert repr(ctx.ohlcv.timeframe) == "Unknown"
    assert str(ctx.sym) == "Sym(ticker_id=None, id=None, kind=Unknown)"
    ctx.skip(zc.CtxSkip.end())
    assert ctx.next() is None and ctx.bar_index == 0
    with pytest.raises(InternalError):
        ctx.bar


def test_advance_and_reset():
    ctx = zc.Ctx(make_ohlcv(3))
    assert [ctx.next(), ctx.next(), ctx.next(), ctx.next()] == [0, 1, 2, None]
    assert ctx.bar_index == 2 and ctx.is_initialized is True
    with pytest.raises(StopIteration, match="^No more items$"):
        next(ctx)
    ctx.reset()
    assert ctx.next() == 0
    assert walk(ctx) == [1, 2]
    assert iter(ctx) is ctx


@pytest.mark.parametrize(
    "start, skip, target",
    [
        (None, zc.CtxSkip.bar_index(5), 5),
        (2, zc.CtxSkip.bars(3), 5),
        (None, zc.CtxSkip.bars(1000), 9),
        (None, zc.CtxSkip.bars(2**64 - 1), 9),
        (None, zc.CtxSkip.bar_index(50), 9),
        (None, zc.CtxSkip.end(), 9),
        (7, zc.CtxSkip.bar_index(2), 2),
        (None, zc.CtxSkip.open_time_eq(utc(2024, 1, 1, 4)), 4),
        (None, zc.CtxSkip.open_time_eq(utc(2024, 1, 1, 4, 30)), 9),
        (None, zc.CtxSkip.open_time_geq(utc(2024, 1, 1, 4, 30)), 5),
        (None, zc.CtxSkip.open_time_geq(utc(2030, 1, 1)), 9),
    ],
)
def test_skip(start, skip, target):
    ctx = zc.Ctx(make_ohlcv(10))
    if start is not None:
        ctx.skip(zc.CtxSkip.bar_index(start))
        ctx.next()  # walking from bar 0
        ctx.skip(zc.CtxSkip.bar_index(start))
    initialized = ctx.is_initialized
    ctx.skip(skip)
    assert ctx.bar_index == target and ctx.is_initialized == initialized
    assert ctx.bar.open == float(target)
    assert ctx.next() == (0 if not initialized else min(target + 1, 9) if target < 9 else None)


def test_skip_before_start_then_advance_starts_at_zero():
    ctx = zc.Ctx(make_ohlcv(10))
    ctx.skip(zc.CtxSkip.bar_index(5))
    assert ctx.bar.open == 5.0 and ctx.is_initialized is False
    assert ctx.next() == 0


def test_time_targets_skip_bars_without_open_time():
    ctx = zc.Ctx(make_ohlcv(3, hours=[None, 10, 8]))
    ctx.skip(zc.CtxSkip.open_time_geq(utc(2024, 1, 1, 9)))
    assert ctx.bar_index == 1  # storage order, not the earliest time
    ctx.skip(zc.CtxSkip.open_time_eq(utc(2024, 1, 1, 8)))
    assert ctx.bar_index == 2


def test_skip_argument_errors():
    ctx = zc.Ctx(make_ohlcv(3))
    with pytest.raises(TypeError, match="^argument 'skip': 'int' object cannot be converted to 'CtxSkip'$"):
        ctx.skip(5)
    with pytest.raises(OverflowError):
        zc.CtxSkip.bars(-1)
    with pytest.raises(TypeError, match="^argument 'bar_index': "):
        zc.CtxSkip.bar_index(1.5)
    with pytest.raises(TypeError, match="^argument 'open_time': expected a datetime with non-None tzinfo$"):
        from datetime import datetime

        zc.CtxSkip.open_time_eq(datetime(2024, 1, 1))
    with pytest.raises(TypeError, match="^No constructor defined for CtxSkip$"):
        zc.CtxSkip()
    with pytest.raises(TypeError, match="^argument 'ohlcv': 'int' object cannot be converted to 'Ohlcv'$"):
        zc.Ctx(1)
    with pytest.raises(TypeError, match="^argument 'sym': 'int' object cannot be converted to 'Sym'$"):
        zc.Ctx(None, 1)


def test_skip_objects_are_reusable():
    ctx = zc.Ctx(make_ohlcv(10))
    s = zc.CtxSkip.bars(2)
    ctx.skip(s)
    ctx.skip(s)
    assert ctx.bar_index == 4


def test_copy_is_independent_and_ref_is_shared():
    ctx = zc.Ctx(make_ohlcv(5))
    ctx.next()
    c = ctx.copy()
    r = ctx.ref()
    assert c.next() == 1 and ctx.bar_index == 0
    assert r.next() == 1 and ctx.bar_index == 1 and r.bar_index == 1
    c.ohlcv.push(zc.OhlcvBar())
    assert len(ctx) == 6  # the copy's bar source is the same store


def test_store_is_shared_with_ohlcv_and_cursor():
    o = make_ohlcv(2)
    ctx = zc.Ctx(o)
    assert walk(ctx) == [0, 1]
    o.push(zc.OhlcvBar(open=9.0))
    ctx.ohlcv.push(zc.OhlcvBar(open=10.0))
    assert len(ctx) == 4 and len(o) == 4
    assert walk(ctx) == [2, 3] and ctx.bar.open == 10.0
    o.clear()  # the cursor is not told; it stays defined
    assert ctx.next() is None
    with pytest.raises(InternalError):
        ctx.bar
    ctx.reset()
    assert ctx.next() is None


def test_sym_is_copied_in_and_out():
    sym = zc.Sym.BTC_USD()
    ctx = zc.Ctx(sym=sym)
    sym.ticker = "CHANGED"
    assert ctx.sym.ticker == "BTCUSD"
    assert ctx.sym is not ctx.sym
    got = ctx.sym
    got.ticker = "X"
    assert ctx.sym.ticker == "BTCUSD"


def test_text_signatures():
    assert zc.Ctx.__text_signature__ == "(ohlcv=None, sym=None)"
    assert zc.Ctx.skip.__text_signature__ == "($self, skip)"
    assert zc.CtxSkip.end.__text_signature__ == "()"
    assert zc.CtxSkip.__doc__ is None


def test_thread_binding():
    ctx = zc.Ctx(make_ohlcv(3))
    error = error_on_another_thread(ctx.next)
    assert isinstance(error, InternalError)
    assert "zelto_core::ctx_py::PyCtx is unsendable, but sent to another thread" in str(error)
    assert ctx.bar_index == 0 and ctx.is_initialized is False


def run_on_native_thread(stack, fn):
    """Runs fn() on a new native thread whose stack is the memory `stack`, and returns the
    thread's identifier and what fn raised (None if nothing). The thread's descriptor, whose
    address is its identifier, lies in its stack: so two such threads on one stack, one
    after the other, have one identifier, as a thread that reuses a finished one's does."""
    import ctypes
    import threading

    libc = ctypes.CDLL(None)
    seen = {"error": None}

    def start(_):
        # Called by the interpreter's foreign-function layer, which would report an
        # exception escaping here as unraisable.
        try:
            seen["ident"] = threading.get_ident()
            fn()
        except BaseException as e:
            seen["error"] = e.with_traceback(None)
        return None

    entry = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)(start)
    attr = ctypes.create_string_buffer(256)  # room for any pthread_attr_t
    assert libc.pthread_attr_init(attr) == 0
    try:
        base = ctypes.addressof(ctypes.c_char.from_buffer(stack))
        assert libc.pthread_attr_setstack(attr, ctypes.c_void_p(base), ctypes.c_size_t(len(stack))) == 0
        thread = ctypes.c_ulong()
        assert libc.pthread_create(ctypes.byref(thread), attr, entry, None) == 0
        # without the interpreter lock, which the new thread takes to run fn
        assert libc.pthread_join(thread, None) == 0
    finally:
        libc.pthread_attr_destroy(attr)
    return seen["ident"], seen["error"]


def test_thread_binding_survives_a_reused_thread_identifier():
    import gc
    import mmap
    import sys

    stack = mmap.mmap(-1, 8 << 20)
    box = []

    def use_and_drop():
        try:
            box[0].next()
        finally:
            box.clear()  # the last reference, dropped on this thread

    gc.collect()  # garbage of earlier tests is freed here, before the hook listens
    reported = []
    old_hook, sys.unraisablehook = sys.unraisablehook, lambda u: reported.append(str(u.exc_value))
    try:
        owner, _ = run_on_native_thread(stack, lambda: box.append(zc.Ctx(make_ohlcv(3))))
        user, error = run_on_native_thread(stack, use_and_drop)
    finally:
        box.clear()  # on a failed start: dropped here, still within the hook
        gc.collect()
        sys.unraisablehook = old_hook
    assert user == owner
    assert isinstance(error, InternalError)
    assert "zelto_core::ctx_py::PyCtx is unsendable, but sent to another thread" in str(error)
    assert reported == ["zelto_core::ctx_py::PyCtx is unsendable, but is being dropped on another thread"]


def test_drop_on_another_thread_reports_and_keeps_the_cursor():
    ctx = zc.Ctx(make_ohlcv(3))
    seen = unraisable_when_dropped_on_another_thread([ctx.ref()])
    assert seen == ["zelto_core::ctx_py::PyCtx is unsendable, but is being dropped on another thread"]
    assert ctx.next() == 0
