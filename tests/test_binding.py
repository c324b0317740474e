"""The binding layer as Python sees it: types, argument matching, borrows, errors."""
import re
import threading

import pytest

import zelto_core as zc
from conftest import InternalError


def test_module_shape():
    assert zc.__doc__ == ""
    assert zc.__all__[0] == "Timeframe"
    assert zc._get_core_version() == "0.2.0"
    assert zc._get_core_version.__module__ == "zelto_core"
    assert zc._get_core_version.__self__ is zc
    assert zc._get_core_version.__text_signature__ == "()"
    with pytest.raises(TypeError, match=r"_get_core_version\(\) takes no arguments \(1 given\)"):
        zc._get_core_version(1)
    assert "InternalError" not in zc.__all__


def test_module_attributes_are_the_standard_ones_and_all_names():
    standard = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__all__"}
    assert set(vars(zc)) == standard | set(zc.__all__)
    assert not hasattr(zc, "InternalError")


def test_lib_shares_the_native_library():
    import _lib

    assert _lib.get_core_version() == "0.2.0"
    assert _lib.__all__[0] == "get_core_version"
    assert _lib.get_core_version.__module__ == "_lib"


def test_second_import_is_the_same_module():
    import importlib
    import sys

    module = sys.modules.pop("zelto_core")
    try:
        again = importlib.import_module("zelto_core")
        assert again is module
    finally:
        sys.modules["zelto_core"] = module


def test_internal_error_is_a_base_exception():
    assert issubclass(InternalError, BaseException)
    assert not issubclass(InternalError, Exception)
    with pytest.raises(InternalError, match="duration range"):
        zc.Timeframe.Days(2**64 - 1).duration
    # caught by name, not by a plain except Exception
    try:
        zc.Timeframe.Days(2**64 - 1).duration
    except Exception:  # pragma: no cover
        pytest.fail("InternalError must not be an Exception")
    except InternalError:
        pass
    # README's way, without the type at hand
    try:
        zc.Ohlcv().head(1)
    except BaseException as e:
        assert type(e).__name__ == "InternalError" and type(e).__module__ == "zelto_core"
        assert str(e) == "range end index 1 is out of range for a series of length 0"


@pytest.mark.parametrize("cls", ["Timeframe", "OhlcvBar"])
def test_types_are_final_and_closed(cls):
    t = getattr(zc, cls)
    assert t.__module__ == "builtins"
    assert t.__name__ == cls and t.__qualname__ == cls
    with pytest.raises(TypeError):
        type("Sub", (t,), {})
    obj = zc.OhlcvBar() if cls == "OhlcvBar" else zc.Timeframe.Days(1)
    with pytest.raises(AttributeError):
        obj.not_an_attribute = 1
    assert not hasattr(obj, "__dict__")


def test_no_constructor():
    with pytest.raises(TypeError, match="^No constructor defined for Timeframe$"):
        zc.Timeframe()


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b: b.merge(b, b), r"^OhlcvBar\.merge\(\) takes 1 positional arguments but 2 were given$"),
        (lambda b: b.merge(), r"^OhlcvBar\.merge\(\) missing 1 required positional argument: 'other'$"),
        (lambda b: b.merge(zc.OhlcvBar(), other=b), r"^OhlcvBar\.merge\(\) got multiple values for argument 'other'$"),
        (lambda b: b.merge(x=1), r"^OhlcvBar\.merge\(\) got an unexpected keyword argument 'x'$"),
        (lambda b: b.merge(5), r"^argument 'other': 'int' object cannot be converted to 'OhlcvBar'$"),
        (lambda b: b.to_dict(1), r"^OhlcvBar\.to_dict\(\) takes no arguments \(1 given\)$"),
        (lambda b: b.to_dict(a=1), r"^OhlcvBar\.to_dict\(\) takes no keyword arguments$"),
        (lambda b: zc.OhlcvBar(1, 2, 3, 4, 5, 6, 7, 8),
         r"^OhlcvBar\.__new__\(\) takes from 0 to 7 positional arguments but 8 were given$"),
        (lambda b: zc.Timeframe.Days(), r"^Timeframe\.Days\(\) missing 1 required positional argument: 'value'$"),
        (lambda b: zc.Timeframe.Days(1, 2), r"^Timeframe\.Days\(\) takes 1 positional arguments but 2 were given$"),
        # the method descriptor checks the receiver of an unbound call itself
        (lambda b: zc.OhlcvBar.merge(5, b),
         r"^descriptor 'merge' for 'builtins.OhlcvBar' objects doesn't apply to a 'int' object$"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call(zc.OhlcvBar())


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: zc.Ohlcv(1), r"^Ohlcv\.__new__\(\) takes 0 positional arguments but 1 was given$"),
        (lambda: zc.Ohlcv(1, 2), r"^Ohlcv\.__new__\(\) takes 0 positional arguments but 2 were given$"),
        (lambda: zc.Ohlcv(x=1), r"^Ohlcv\.__new__\(\) got an unexpected keyword argument 'x'$"),
        (lambda: zc.Sym(1), r"^Sym\.__new__\(\) takes 0 positional arguments but 1 was given$"),
        (lambda: zc.Sym(1, x=2), r"^Sym\.__new__\(\) takes 0 positional arguments but 1 was given$"),
        (lambda: zc.Sym(**{"x": 1, "y": 2}), r"^Sym\.__new__\(\) got an unexpected keyword argument 'x'$"),
        (lambda: zc.Ohlcv(*[], **{}), None),
    ],
)
def test_constructors_without_parameters_match_like_any_callable(call, message):
    if message is None:
        assert len(call()) == 0
        return
    with pytest.raises(TypeError, match=message):
        call()


WIDE_KINDS = ["function", "constructor", "method", "static method"]


def wide_callable(made, kind):
    """The callable that the probe's `wide` registered (a function, or a module holding Wide)."""
    if kind == "function":
        return made
    if kind == "constructor":
        return made.Wide
    return made.Wide().wide if kind == "method" else made.Wide.wide


@pytest.mark.parametrize("kind", WIDE_KINDS)
def test_callables_of_as_many_parameters_as_matching_holds_take_keywords(probe, kind):
    call = wide_callable(probe.wide(kind, 64), kind)
    # keywords: each argument goes through the matcher, the last one into its last slot
    assert call(p1=1, p63="last") == (None, 1) + (None,) * 61 + ("last",)
    assert call(*range(64)) == tuple(range(64))


@pytest.mark.parametrize(
    "kind, callable_name",
    [("function", "wide()"), ("constructor", "Wide.__new__()"), ("method", "Wide.wide()"),
     ("static method", "Wide.wide()")],
)
def test_a_callable_of_more_parameters_than_matching_holds_fails_its_registration(probe, kind, callable_name):
    text = f"{callable_name} has 65 parameters, more than the 64 that argument matching holds"
    if kind == "function":
        with pytest.raises(InternalError, match=f"^{re.escape(text)}$"):
            probe.wide(kind, 65)
        return
    # as an import that adds the class
    with pytest.raises(RuntimeError, match="^An error occurred while initializing class Wide$") as caught:
        probe.wide(kind, 65)
    assert isinstance(caught.value.__cause__, InternalError) and str(caught.value.__cause__) == text


def test_argument_prefix_only_on_type_errors():
    with pytest.raises(OverflowError, match="^can't convert negative int to unsigned$"):
        zc.Timeframe.Days(-1)
    with pytest.raises(TypeError, match="^argument 'value': 'float' object cannot be interpreted as an integer$"):
        zc.Timeframe.Days(1.5)
    with pytest.raises(OverflowError):
        zc.Timeframe.Days(2**64)


def test_keyword_arguments_are_matched_by_name():
    t = zc.Timeframe.Days(value=3)
    assert t.days == 3
    assert zc.OhlcvBar(close=2.0, open=1.0).close == 2.0


def test_borrow_conflicts():
    bar = zc.OhlcvBar(open=1.0)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        bar.merge(bar)

    class Sneaky:
        """Converting this value re-enters the object that is being written."""

        def __float__(self):
            bar.open = 2.0  # a second writer while the first holds the bar
            return 1.0

    # The setter converts before it borrows, so re-entering from __float__ succeeds.
    bar.high = Sneaky()
    assert bar.high == 1.0 and bar.open == 2.0


def test_text_signatures():
    assert zc.OhlcvBar.__text_signature__ == (
        "(open_time=None, close_time=None, open=None, high=None, low=None, close=None, volume=None)"
    )
    assert zc.OhlcvBar.__doc__ == ""
    assert zc.Timeframe.__doc__ is None
    assert zc.OhlcvBar.merge.__text_signature__ == "($self, other)"
    assert zc.OhlcvBar.to_dict.__text_signature__ == "($self)"
    assert zc.OhlcvBar.from_dict.__text_signature__ == "(obj)"
    assert zc.Timeframe.from_str.__text_signature__ == "(timeframe)"
    assert zc.OhlcvBar.merge.__doc__ is None
    import inspect

    assert str(inspect.signature(zc.Timeframe.from_str)) == "(timeframe)"
    assert list(inspect.signature(zc.OhlcvBar.merge).parameters) == ["self", "other"]


@pytest.mark.parametrize("name", [n for n in zc.__all__ if not isinstance(getattr(zc, n), type)])
def test_module_functions_are_built_in_functions_that_pickle_by_name(name):
    import pickle
    import types

    fn = getattr(zc, name)
    assert isinstance(fn, types.BuiltinFunctionType)
    assert fn.__self__ is zc and fn.__module__ == "zelto_core" and fn.__name__ == name
    assert pickle.loads(pickle.dumps(fn)) is fn


def test_lib_function_is_a_built_in_function():
    import pickle
    import types

    import _lib

    assert isinstance(_lib.get_core_version, types.BuiltinFunctionType)
    assert pickle.loads(pickle.dumps(_lib.get_core_version)) is _lib.get_core_version


def test_methods_and_static_methods_are_the_interpreters_own():
    import pydoc
    import types

    assert isinstance(vars(zc.OhlcvBar)["merge"], types.MethodDescriptorType)
    assert zc.OhlcvBar.merge.__qualname__ == "OhlcvBar.merge"
    assert isinstance(zc.OhlcvBar().merge, types.BuiltinMethodType)
    assert isinstance(vars(zc.Timeframe)["from_str"], staticmethod)
    assert isinstance(zc.Timeframe.from_str, types.BuiltinFunctionType)
    assert zc.Timeframe.from_str.__qualname__ == "Timeframe.from_str"
    text = pydoc.render_doc(zc.CtxSkip, renderer=pydoc.plaintext)
    assert "Static methods defined here:" in text and "bar_index(bar_index)" in text
    text = pydoc.render_doc(zc.Ohlcv, renderer=pydoc.plaintext)
    assert "from_pandas(df, timeframe=None)" in text.split("Static methods defined here:")[1]
    assert "slice(self, /, slice)" in text.split("Static methods defined here:")[0]


def test_keywords_reach_functions_static_methods_and_methods():
    assert zc.pnl(current_price=3.0, qty=2.0, entry_price=1.0) == zc.pnl(2.0, 1.0, 3.0)
    assert str(zc.Timeframe.from_str(timeframe="2h")) == "2h"
    a = zc.OhlcvBar(high=1.0)
    assert a.merge(other=zc.OhlcvBar(high=3.0)).high == 3.0
    with pytest.raises(TypeError, match=r"^pnl\(\) missing 1 required positional argument: 'current_price'$"):
        zc.pnl(1.0, entry_price=2.0)


def test_bound_and_unbound_methods_agree():
    a, b = zc.OhlcvBar(high=1.0), zc.OhlcvBar(high=3.0)
    m = a.merge
    assert m(b).high == 3.0
    assert zc.OhlcvBar.merge(a, b).high == 3.0


def test_objects_work_from_another_thread():
    # OhlcvBar and Timeframe are not bound to a thread.
    bar = zc.OhlcvBar(open=1.0)
    out = []
    t = threading.Thread(target=lambda: out.append(bar.open))
    t.start()
    t.join()
    assert out == [1.0]
