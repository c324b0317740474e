"""Properties of every compiled-script class of _lib, whatever it computes; the calls are
derived from each class's descriptor, so every class is checked as soon as it exists:
- a library function's collect() equals repeated next() on a fresh cursor;
- steps run by next() and steps run by collect() are the same steps: next() on the first
  k bars, then collect(), gives what one collect() gives for the bars after k;
- collect() over a store, then again after the rest of the bars were pushed, gives what
  one collect() over the whole store gives (scripts that read the last bar index aside:
  it moves with the store's length)."""
import math
import operator
import random
from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import given, settings, strategies as st

import _lib
import zelto_core as zc
from native_internals import load_probe
from properties import outcome, same, walk

probe = load_probe()
CLASSES = {name: getattr(_lib, name) for name in _lib.__all__ if isinstance(getattr(_lib, name), type)}
DESCRIPTORS = {name: probe.script_descriptor(cls) for name, cls in CLASSES.items()}
MAIN = sorted(name for name, d in DESCRIPTORS.items() if d["main"])
FUNCTIONS = sorted(name for name, d in DESCRIPTORS.items() if not d["main"])
SELECTORS = ["open", "high", "low", "close", "volume", "hl2", "hlc3", "ohlc4", "hlcc4"]
START = datetime(2024, 1, 1, tzinfo=timezone.utc)
nan = math.nan

# 31 classes, five properties: half the profile's examples each.
per_class = settings(max_examples=max(10, settings.default.max_examples // 2))
values = st.one_of(st.floats(-200.0, 200.0), st.sampled_from([nan, nan, math.inf, -math.inf, 0.0, -0.0, 1e300]))


def rows_of(seed, n, na_every):
    return [(START + timedelta(hours=i), START + timedelta(hours=i + 1), *row)
            for i, row in enumerate(walk(random.Random(seed), n, na_every))]


def store_of(rows):
    return zc.Ohlcv.from_bars([zc.OhlcvBar(*row) for row in rows])


bar_rows = st.builds(rows_of, st.integers(0, 2**32), st.integers(0, 50), st.sampled_from([0, 0, 5]))


def check_growing_store(rows, k, build, collect, join):
    """collect over the first k bars, then again after the rest were pushed, joined with
    `join`, equals one collect over all bars."""
    whole = outcome(lambda: collect(build(zc.Ctx(store_of(rows)))))

    def in_two_parts():
        store = store_of(rows[:k])
        obj = build(zc.Ctx(store))
        first = collect(obj)
        store.push_many(store_of(rows[k:]).bars)
        return join(first, collect(obj))

    assert same(whole, outcome(in_two_parts))


# --- library functions ----------------------------------------------------------------


@st.composite
def function_args(draw, name, n):
    """For each parameter: (value for collect, value for next at bar i)."""
    args = {}
    for pname, kind, series, has_default in DESCRIPTORS[name]["params"]:
        if series:
            length = draw(st.sampled_from([n, n, max(0, n - 3), n + 2]))
            if kind == "float":
                items = draw(st.lists(values, min_size=length, max_size=length))
                args[pname] = (items, lambda i, items=items: items[i] if i < len(items) else nan)
            elif kind == "opt_float":
                if draw(st.integers(0, 4)) == 0:
                    args[pname] = (None, lambda i: None)  # the function's default series
                    continue
                items = draw(st.lists(st.none() | values, min_size=length, max_size=length))
                args[pname] = (items, lambda i, items=items: nan if i >= len(items) or items[i] is None else items[i])
            else:
                # na (None, or past the end) reads as na in collect; next() takes None as
                # "not given", which is na only without a declared default.
                flags = st.booleans() if has_default else st.none() | st.booleans()
                items = draw(st.lists(flags, min_size=n if has_default else length,
                                      max_size=n if has_default else length))
                args[pname] = (items, lambda i, items=items: items[i] if i < len(items) else None)
            continue
        scalar = draw({"float": values, "opt_float": st.none() | values, "int": st.none() | st.integers(-3, 60),
                       "bool": st.none() | st.booleans()}[kind])
        args[pname] = (scalar, lambda i, scalar=scalar: scalar)
    return args


def collect_args(args):
    return {k: v[0] for k, v in args.items()}


def next_args(args, i):
    return {k: v[1](i) for k, v in args.items()}


def next_steps(obj, ctx, args, bars):
    """next() on each of the first `bars` bars, moving the cursor by hand."""
    out = []
    for i in range(bars):
        ctx.next()
        out.append(obj.next(**next_args(args, i)) if args is not None else obj.next())
    return out


@st.composite
def function_case(draw, name):
    rows = draw(bar_rows)
    return rows, draw(function_args(name, len(rows))), draw(st.integers(0, len(rows)))


@pytest.mark.parametrize("name", FUNCTIONS)
@given(data=st.data())
@per_class
def test_function_collect_equals_repeated_next(name, data):
    rows, args, _ = data.draw(function_case(name))
    cls = CLASSES[name]
    by_collect = outcome(lambda: cls(zc.Ctx(store_of(rows))).collect(**collect_args(args)))
    ctx = zc.Ctx(store_of(rows))
    by_next = outcome(next_steps, cls(ctx), ctx, args, len(rows))
    assert same(by_collect, by_next), (by_collect, by_next)


@pytest.mark.parametrize("name", FUNCTIONS)
@given(data=st.data())
@per_class
def test_function_next_then_collect(name, data):
    rows, args, k = data.draw(function_case(name))
    cls = CLASSES[name]
    whole = outcome(lambda: cls(zc.Ctx(store_of(rows))).collect(**collect_args(args)))

    def stepped_then_collected():
        ctx = zc.Ctx(store_of(rows))
        obj = cls(ctx)
        return next_steps(obj, ctx, args, k) + obj.collect(**collect_args(args))

    assert same(whole, outcome(stepped_then_collected))


@pytest.mark.parametrize("name", [n for n in FUNCTIONS if "last_bar_index" not in DESCRIPTORS[n]["builtins"]])
@given(data=st.data())
@per_class
def test_function_collect_over_a_growing_store(name, data):
    rows, args, k = data.draw(function_case(name))
    check_growing_store(rows, k, CLASSES[name], lambda obj: obj.collect(**collect_args(args)), operator.add)


# --- main scripts ---------------------------------------------------------------------


@st.composite
def main_inputs(draw, name, n):
    inputs = {}
    for iname, kind, default in DESCRIPTORS[name]["inputs"]:
        if kind == "int":
            hi = 3 * default + 10 if default > 0 else 60
            value = draw(st.sampled_from([default, None]) | st.integers(-2, hi))
        elif kind == "float":
            value = draw(st.sampled_from([default, None, nan]) | st.floats(-50.0, 50.0))
        elif kind == "bool":
            value = draw(st.none() | st.booleans())
        elif kind == "color":
            value = draw(st.none() | st.tuples(*[st.integers(0, 255)] * 3, st.integers(0, 100)))
        elif kind == "source":
            value = draw(st.sampled_from([default, None] + SELECTORS)
                         | st.lists(values, min_size=max(0, n - 2), max_size=n + 2))
        else:  # str: the script's own choices are not known here
            value = draw(st.sampled_from([default, None]))
        inputs[iname] = value
    return inputs


@st.composite
def main_case(draw, name):
    rows = draw(bar_rows)
    return rows, draw(main_inputs(name, len(rows))), draw(st.integers(0, len(rows)))


def tail(result, k):
    return {"alerts": result["alerts"], "locals": {name: v[k:] for name, v in result["locals"].items()}}


def joined(first, second):
    return {"alerts": first["alerts"] + second["alerts"],
            "locals": {name: v + second["locals"][name] for name, v in first["locals"].items()}}


@pytest.mark.parametrize("name", MAIN)
@given(data=st.data())
@per_class
def test_main_next_then_collect(name, data):
    rows, inputs, k = data.draw(main_case(name))
    cls = CLASSES[name]
    whole = outcome(lambda: tail(cls(zc.Ctx(store_of(rows)), **inputs).collect(), k))

    def stepped_then_collected():
        ctx = zc.Ctx(store_of(rows))
        obj = cls(ctx, **inputs)
        assert next_steps(obj, ctx, None, k) == [None] * k
        return obj.collect()

    assert same(whole, outcome(stepped_then_collected))


@pytest.mark.parametrize("name", [n for n in MAIN if "last_bar_index" not in DESCRIPTORS[n]["builtins"]])
@given(data=st.data())
@per_class
def test_main_collect_over_a_growing_store(name, data):
    rows, inputs, k = data.draw(main_case(name))
    check_growing_store(rows, k, lambda ctx: CLASSES[name](ctx, **inputs), lambda obj: obj.collect(), joined)


def test_every_class_is_checked():
    assert set(MAIN) | set(FUNCTIONS) == set(CLASSES) and MAIN and FUNCTIONS
