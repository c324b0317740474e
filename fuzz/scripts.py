"""Fuzz harness: every compiled-script class of _lib, built and run with hostile inputs and
parameters derived from its own descriptor (what the class has, whatever it computes):
extreme, wrong-kind and lying values; next and collect mixed with cursor moves and with
edits of the store under the cursor. A collect returns one value per bar it ran.

A script's steps never fail: two internal errors only are sound answers, an unknown
selector text for a source and a `next` with no bar at the cursor. Any other internal
error is a finding."""
from hostile import Data, EXTREME_INTS, Liar, guarded_if, main, no_bar_at_cursor
from hostile import guarded_strictly as guarded
from native_internals import load_probe  # on the path that hostile sets

import _lib
import zelto_core as zc

_zelto_probe = load_probe()

CLASSES = {name: getattr(_lib, name) for name in _lib.__all__ if isinstance(getattr(_lib, name), type)}
DESCRIPTORS = {name: _zelto_probe.script_descriptor(cls) for name, cls in CLASSES.items()}
NAMES = sorted(CLASSES)
SELECTORS = ["open", "high", "low", "close", "volume", "hl2", "hlc3", "ohlc4", "hlcc4", "Close", ""]


def unknown_selector(text):
    """The sound failure of a constructor given a source text that names no series."""
    return text.startswith("Unknown series selector: ")


def length_like(data):
    """An int as a script takes its lengths: small, zero, negative or extreme."""
    return data.choice(EXTREME_INTS + [-5, 3, 14, 50]) if data.boolean() else data.small(-3, 60)


def input_value(data, kind, default):
    way = data.small(0, 9)
    if way == 0:
        return None
    if way == 1:
        return default
    if way == 2:
        return data.value()
    if kind == "int":
        return length_like(data)
    if kind == "float":
        return data.number()
    if kind == "bool":
        return data.choice([True, False, 1, None])
    if kind == "str":
        return data.choice([default, data.text(), default.lower(), ""])
    if kind == "color":
        return data.choice([tuple(data.int() for _ in range(4)), (1, 2, 3), [1, 2, 3, 4], (255, 0, 0, data.int())])
    return data.choice(SELECTORS + [data.floats(data.small(0, 50)), data.text()])  # source


def param_value(data, kind, series, n):
    way = data.small(0, 9)
    if way == 0:
        return None
    if way == 1:
        return data.value()
    if series:
        size = data.choice([n, n, 0, max(0, n - 5), n + 3])
        if kind == "bool":
            return [data.choice([True, False, None]) for _ in range(size)]
        items = data.floats(size)
        if kind == "opt_float" and items:
            items[data.small(0, size - 1)] = None
        return Liar(items, size + 7) if way == 2 else items
    if kind == "int":
        return length_like(data)
    if kind == "bool":
        return data.choice([True, False, None])
    return data.number()


def params(data, name, n, as_series):
    return {pname: param_value(data, kind, series and as_series, n)
            for pname, kind, series, _ in DESCRIPTORS[name]["params"] if data.small(0, 5)}


def bars_left(ctx, store):
    start = ctx.bar_index + 1 if ctx.is_initialized else 0
    return max(0, len(store) - start)


def check_collected(result, main_script, expected):
    if main_script:
        assert list(result) == ["alerts", "locals"] and result["alerts"] == []
        assert all(len(v) == expected for v in result["locals"].values()), (expected, result)
    else:
        assert len(result) == expected, (expected, result)


def test_one_input(raw):
    data = Data(raw)
    name = data.choice(NAMES)
    cls, desc = CLASSES[name], DESCRIPTORS[name]
    store = zc.Ohlcv.from_bars(data.bars(40))
    ctx = zc.Ctx(store)
    inputs = {iname: input_value(data, kind, default) for iname, kind, default in desc["inputs"] if data.small(0, 3)}
    obj = guarded_if(unknown_selector, cls, ctx, **inputs)
    if obj is None:
        return
    for _ in range(data.small(1, 6)):
        action = data.small(0, 9)
        if action <= 3:
            expected = bars_left(ctx, store)
            result = guarded(obj.collect, **params(data, name, len(store), True))
            if result is not None:
                check_collected(result, desc["main"], expected)
        elif action <= 5:
            guarded_if(no_bar_at_cursor(ctx, store), obj.next, **params(data, name, len(store), False))
        elif action == 6:
            guarded(data.choice([ctx.next, ctx.reset, lambda: ctx.skip(zc.CtxSkip.bars(data.small(0, 5)))]))
        elif action == 7:
            data.choice([store.pop, store.clear, lambda: store.push(data.bar()), store.reverse])()
        elif action == 8:
            obj = guarded_if(unknown_selector, cls, ctx, **inputs) or obj  # a second object on the same cursor
        else:
            guarded(obj.collect, *[data.value() for _ in range(data.small(0, 3))])


if __name__ == "__main__":
    main(test_one_input)
