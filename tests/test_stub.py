"""The type-stub records, the stub generated from them, and the stub against the module."""
import ast
import os
from pathlib import Path

import pytest

import zelto_core as zc
from conftest import load_tool

ROOT = Path(__file__).resolve().parent.parent
STUB = ROOT / "stubs" / "zelto_core.pyi"
NOT_PROVIDED = [
    "py_zip_ohlcv_bars", "order_size_for_equity_pct", "order_size", "validate_contracts", "round_contracts",
    "round_to_min_tick", "omega_ratio_from_returns", "sortino_ratio_from_returns", "sharpe_ratio_from_returns",
]


gen = load_tool("gen_stub")
RECORDS = gen.read_records()


def methods_of(name):
    [record] = [r for r in RECORDS["methods"] if r["type"] == name]
    return record


def test_record_lists():
    assert [len(RECORDS[k]) for k in ("classes", "methods", "enums", "functions")] == [11, 11, 1, 31]
    assert [r["name"] for r in RECORDS["classes"]] == [
        "Ohlcv", "OhlcvBar", "Signal", "Trade", "TradeEvent", "CtxSkip", "Ctx", "Backtest", "Timeframe", "Sym",
        "SymKind",
    ]
    assert {r["type"] for r in RECORDS["methods"]} == {r["type"] for r in RECORDS["classes"]}
    [enum] = RECORDS["enums"]
    assert (enum["name"], enum["variants"]) == ("TradeDirection", ["Long", "Short"])
    assert (enum["doc"], enum["module"]) == ("", None)
    for r in RECORDS["classes"]:
        assert (r["doc"], r["members"], r["module"]) == ("", [], None)
    functions = [r["name"] for r in RECORDS["functions"]]
    assert functions[0] == "py_zip_ohlcv_bars" and functions[-1] == "expectancy"
    assert [f for f in functions if not hasattr(zc, f)] == NOT_PROVIDED


def args_of(args):
    return [(a["name"], a["type"]["text"], a["mark"], a["default"]) for a in args]


def test_constructors_and_default_texts():
    assert args_of(methods_of("Backtest")["constructor"]) == [
        ("ctx", "Ctx", "listed", None),
        ("initial_capital", "float", "listed_with_default", "1000.0"),
        ("process_orders_on_close", "bool", "listed_with_default", "False"),
        ("debug", "bool", "listed_with_default", "False"),
    ]
    assert methods_of("Ohlcv")["constructor"] == [] and methods_of("Timeframe")["constructor"] is None
    every = [a for r in RECORDS["methods"] for m in r["methods"] for a in m["args"]]
    every += [a for r in RECORDS["methods"] for a in r["constructor"] or []]
    every += [a for r in RECORDS["functions"] for a in r["args"]]
    assert {a["default"] for a in every if a["mark"] == "listed_with_default"} == {"None", "False", "1000.0"}
    assert all(a["default"] is None for a in every if a["mark"] != "listed_with_default")


def find(kind, owner, name):
    record = methods_of(owner)
    if kind == "getter":
        [g] = [g for g in record["getters"] if g["name"] == name]
        return g["type"]
    [m] = [m for m in record["methods"] if m["name"] == name]
    return m["returns"] if kind == "returns" else m["args"][0]["type"]


@pytest.mark.parametrize(
    "kind, owner, name, text, imports",
    [
        ("getter", "Ohlcv", "open_time", "builtins.list[typing.Optional[datetime.datetime]]",
         ["builtins", "datetime", "typing"]),
        ("getter", "Ohlcv", "timeframe", "Timeframe", ["zelto_core"]),
        ("getter", "Timeframe", "duration", "datetime.timedelta", ["datetime"]),
        ("returns", "Ohlcv", "sanity_check", "tuple[bool, builtins.list[str]]", ["builtins"]),
        ("returns", "Ohlcv", "to_pandas", "pandas.DataFrame", ["pandas"]),
        ("returns", "Ohlcv", "clear", "None", []),
        ("arg", "Ohlcv", "slice", "slice", []),
        ("arg", "Ohlcv", "from_pandas", "typing.Any", ["typing"]),
        ("arg", "Backtest", "signal_list", "typing.Sequence[typing.Optional[Signal]]", ["typing", "zelto_core"]),
        ("arg", "Backtest", "signal_dict", "typing.Mapping[int, Signal]", ["typing", "zelto_core"]),
        ("arg", "Ohlcv", "py_set_timeframe", "Timeframe", ["zelto_core"]),
    ],
)
def test_type_texts(kind, owner, name, text, imports):
    assert find(kind, owner, name) == {"text": text, "imports": imports}


def test_stub_is_the_generated_one_and_installed():
    text = STUB.read_text(encoding="utf-8")
    assert gen.render(RECORDS) == text
    installed = Path(os.path.dirname(zc.__file__)) / "zelto_core-stubs"
    assert (installed / "__init__.pyi").read_text(encoding="utf-8") == text
    assert (installed / "py.typed").is_file()


def test_left_out_names_are_exactly_those_the_module_lacks():
    note = STUB.read_text(encoding="utf-8").split("so left out: ", 1)[1]
    left_out = " ".join(line.lstrip("# ") for line in note.splitlines()).rstrip(".").split(", ")
    described = [r["name"] for r in RECORDS["functions"]]
    for r in RECORDS["methods"]:
        owner = next(c["name"] for c in RECORDS["classes"] if c["type"] == r["type"])
        described += [f"{owner}.{m['name']}" for m in r["methods"] if not m["name"].startswith("py_set_")]
        described += [f"{owner}.{g['name']}" for g in r["getters"]]

    def provided(name):
        owner, _, attr = name.rpartition(".")
        return name in zc.__all__ if not owner else attr in vars(getattr(zc, owner))

    assert sorted(left_out) == sorted(n for n in described if not provided(n))
    assert set(NOT_PROVIDED) <= set(left_out) and {"Ohlcv.read_csv", "Ohlcv.write_parquet"} <= set(left_out)


# The stub against the module.

def text_params(callable_):
    """(has $self, [(name, default text or None)]) from a __text_signature__."""
    parts = [p.strip() for p in callable_.__text_signature__[1:-1].split(",") if p.strip()]
    has_self = bool(parts) and parts[0].startswith("$")
    params = [p.partition("=") for p in parts[has_self:] if p not in ("/", "*")]
    return has_self, [(name, default or None) for name, _, default in params]


def stub_params(fn, skip_first):
    args = fn.args.posonlyargs + fn.args.args
    defaults = [None] * (len(args) - len(fn.args.defaults)) + [ast.unparse(d) for d in fn.args.defaults]
    pairs = [(a.arg, d) for a, d in zip(args, defaults)]
    return pairs[1:] if skip_first else pairs


def decorators(fn):
    return {ast.unparse(d) for d in fn.decorator_list}


STUB_TREE = ast.parse(STUB.read_text(encoding="utf-8"))
STUB_CLASSES = [n for n in STUB_TREE.body if isinstance(n, ast.ClassDef)]
STUB_FUNCTIONS = [n for n in STUB_TREE.body if isinstance(n, ast.FunctionDef)]


def test_every_public_name_but_the_version_function_is_in_the_stub():
    names = {n.name for n in STUB_CLASSES + STUB_FUNCTIONS}
    assert names <= set(zc.__all__)
    assert set(zc.__all__) - names == {"_get_core_version"}


@pytest.mark.parametrize("cls", STUB_CLASSES, ids=lambda c: c.name)
def test_class_agrees_with_the_module(cls):
    native = getattr(zc, cls.name)
    members = vars(native)
    for node in cls.body:
        if isinstance(node, ast.AnnAssign):  # an enumeration variant
            assert isinstance(getattr(native, node.target.id), native)
            continue
        assert isinstance(node, ast.FunctionDef), ast.dump(node)
        deco = decorators(node)
        if node.name == "__init__":
            assert native.__text_signature__ is not None
            assert stub_params(node, True) == text_params(native)[1]
        elif "property" in deco or f"{node.name}.setter" in deco:
            assert type(members[node.name]).__name__ == "getset_descriptor"
            if "property" not in deco:
                assert [a.arg for a in node.args.args] == ["self", node.name]
        elif type(members[node.name]).__name__ == "wrapper_descriptor":
            # interpreter slots: their signatures name no parameters of ours
            assert "staticmethod" not in deco
            assert len(stub_params(node, True)) == len(text_params(members[node.name])[1])
        else:
            assert isinstance(members[node.name], staticmethod) == ("staticmethod" in deco), node.name
            has_self, params = text_params(getattr(native, node.name))
            assert has_self == ("staticmethod" not in deco), node.name
            assert stub_params(node, has_self) == params, node.name
    if not any(isinstance(n, ast.FunctionDef) and n.name == "__init__" for n in cls.body):
        assert native.__text_signature__ is None


@pytest.mark.parametrize("fn", STUB_FUNCTIONS, ids=lambda f: f.name)
def test_function_agrees_with_the_module(fn):
    has_self, params = text_params(getattr(zc, fn.name))
    assert not has_self and stub_params(fn, False) == params
