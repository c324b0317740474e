"""The script descriptors the library hands out, and the script catalogue written from them."""
import copy
import re
from pathlib import Path

import pytest

import _lib
from conftest import load_tool

ROOT = Path(__file__).resolve().parent.parent


gen = load_tool("gen_script_docs")
RECORDS = gen.read_records()
MEANINGS = gen.read_meanings()


def test_the_records_are_the_module_classes_in_order():
    classes = [name for name, value in vars(_lib).items() if isinstance(value, type)]
    assert [s["name"] for s in RECORDS] == classes
    for s in RECORDS:
        cls = getattr(_lib, s["name"])
        names = ["ctx"] + [i["name"] for i in s["inputs"]]
        assert cls.__text_signature__ == "(" + ", ".join(names[:1] + [n + "=None" for n in names[1:]]) + ")"
        params = re.findall(r"(\w+)=", cls.next.__text_signature__)
        assert params == [p["name"] for p in s["params"]]
        assert s["main"] == s["name"].startswith("Incr_fn_main_") and (s["main"] or not s["inputs"])


def record(name):
    [s] = [s for s in RECORDS if s["name"] == name]
    return s


@pytest.mark.parametrize("name, field, expected", [
    ("Incr_fn_main_28862f", "inputs", [{"name": "_23720_input_IiHzPs", "kind": "int", "default": 20}]),
    ("Incr_fn_main_380c5a", "inputs", [
        {"name": "_23743_input_6q91ag", "kind": "float", "default": 3e-05},
        {"name": "_23745_input_NmDkoL", "kind": "float", "default": 4},
        {"name": "_23747_input_iPKQDV", "kind": "float", "default": 1}]),
    ("Incr_fn_main_be8a4a", "inputs", [
        {"name": "_23800_input_AvlkSq", "kind": "int", "default": 7},
        {"name": "_23802_input_1ykuUq", "kind": "int", "default": 12},
        {"name": "_23804_input_XmZWXS", "kind": "source", "default": "close"},
        {"name": "_23806_input_cKiuCf", "kind": "str", "default": "EMA"},
        {"name": "_23808_input_QNlmTl", "kind": "str", "default": "EMA"},
        {"name": "_23810_input_7PRTRP", "kind": "color", "default": [255, 200, 0, 0]},
        {"name": "_23812_input_oBfsXX", "kind": "color", "default": [255, 0, 119, 0]}]),
    ("Incr_fn_main_bd878b", "exports", [
        {"name": "rsiValue", "kind": "float"}, {"name": "rsiMovingAverage", "kind": "float"},
        {"name": "rsiSupertrend", "kind": "float"}, {"name": "trendDirection", "kind": "int"}]),
    ("Incr_fn_filter_adx_bd2ede", "params", [
        {"name": "_23038_src", "kind": "opt_float", "series": True, "default": None},
        {"name": "_23039_length", "kind": "int", "series": False, "default": 14},
        {"name": "_23040_adxThreshold", "kind": "int", "series": False, "default": None},
        {"name": "_23041_useAdxFilter", "kind": "bool", "series": False, "default": None}]),
    ("Incr_fn_backtest_0e02ff", "exports", [
        {"name": n, "kind": "str" if n == "header" else "float"}
        for n in ("totalWins", "totalLosses", "totalEarlyFlips", "totalTrades", "header", "winRate", "winShare")]),
    ("Incr_fn_color_red_1e053d", "exports", [{"name": "result", "kind": "color"}]),
    ("Incr_fn_main_f325ba", "inputs", []),
])
def test_descriptor_fields(name, field, expected):
    assert record(name)[field] == expected


def test_defaults_as_the_page_shows_them():
    inputs = {i["name"]: gen.input_default(i) for s in RECORDS for i in s["inputs"]}
    assert inputs["_23743_input_6q91ag"] == "`3e-05`" and inputs["_23745_input_NmDkoL"] == "`4.0`"
    assert inputs["_23804_input_XmZWXS"] == '`"close"`' and inputs["_23720_input_IiHzPs"] == "`20`"
    # the colour the script holds, given back as the tuple that gives it
    assert inputs["_23810_input_7PRTRP"] == "`(255, 200, 0, 1)`"
    params = {p["name"]: (gen.param_kind(p), gen.param_default(p)) for s in RECORDS for p in s["params"]}
    assert params["_22886__src"] == ("float; in `collect` a list of floats", "NaN")
    assert params["_23026_src"] == ("float or None; in `collect` a list of floats or None", "None")
    assert params["_23001_n1"] == ("int or None", "`10`")
    flags = "bool or None; in `collect` a list of bools or None items; None for the whole list is refused"
    assert params["_23062_startLongTrade"] == (flags, "None")


def test_the_page_is_the_generated_one():
    assert gen.main(["--check"]) == 0


def test_every_class_has_its_section():
    page = (ROOT / "docs" / "scripts.md").read_text(encoding="utf-8")
    sections = re.findall(r'^<a id="(\w+)"></a>$', page, re.M)
    assert sections == [s["name"] for s in RECORDS if s["main"]] + [s["name"] for s in RECORDS if not s["main"]]


def without(path):
    """The meanings with the entry at `path` (a tuple of keys) removed."""
    meanings = copy.deepcopy(MEANINGS)
    *parents, last = path
    table = meanings
    for key in parents:
        table = table[key]
    del table[last]
    return meanings


@pytest.mark.parametrize("path, message", [
    (("Incr_fn_main_28862f",), "no meaning written for the classes Incr_fn_main_28862f"),
    (("Incr_fn_main_28862f", "about"), "Incr_fn_main_28862f: no about written"),
    (("Incr_fn_main_be8a4a", "inputs", "_23806_input_cKiuCf"), "no meaning written for the input _23806_input_cKiuCf"),
    (("Incr_fn_n_rsi_b5dcbe", "inputs", "_22993_n1"), "no meaning written for the parameter _22993_n1"),
    (("Incr_fn_main_c18f98", "exports", "ktr"), "no meaning written for the value ktr"),
    (("Incr_fn_backtest_0e02ff", "exports", "header"), "no meaning written for the value header"),
    # a first bar that moves with the data needs a note
    (("Incr_fn_main_de9278", "first", "rangge"), "Incr_fn_main_de9278.rangge: the first bar with a value depends on the data"),
])
def test_a_missing_meaning_stops_the_tool(path, message):
    with pytest.raises(gen.Unfit, match=re.escape(message)):
        gen.render(RECORDS, without(path))


def test_meanings_the_library_cannot_use_stop_the_tool():
    meanings = copy.deepcopy(MEANINGS)
    meanings["Incr_fn_main_28862f"]["inputs"]["_1_input_gone"] = "a renamed input"
    with pytest.raises(gen.Unfit, match="meanings written for inputs the class lacks: _1_input_gone"):
        gen.render(RECORDS, meanings)
    meanings = copy.deepcopy(MEANINGS)
    meanings["Incr_fn_main_000000"] = meanings["Incr_fn_main_28862f"]
    with pytest.raises(gen.Unfit, match="classes the library lacks: Incr_fn_main_000000"):
        gen.render(RECORDS, meanings)
    meanings = copy.deepcopy(MEANINGS)
    meanings["Incr_fn_main_28862f"]["example"] += "print(1)\n"
    with pytest.raises(gen.Unfit, match="Incr_fn_main_28862f: the example must be three lines"):
        gen.render(RECORDS, meanings)
    meanings = copy.deepcopy(MEANINGS)
    meanings["Incr_fn_gaussian_07db55"]["example"] = "k = 1\nvalues = _lib.Incr_fn_gaussian_07db55(zc.Ctx(bars)).collect(bars)\nk\n"
    with pytest.raises(gen.Unfit, match="Incr_fn_gaussian_07db55: the example fails: TypeError"):
        gen.render(RECORDS, meanings)


def test_first_bars_found_by_running():
    # the tool's own finding, against what the warm-ups give on clean data
    assert gen.first_bars({"a": [float("nan"), None, 0.0], "b": [None, None], "c": [(1, 2, 3, 0)]}) == {
        "a": 2, "b": None, "c": 0}
    page = (ROOT / "docs" / "scripts.md").read_text(encoding="utf-8")
    assert "| `customRSI` | float | bar 53 |" in page
    assert "| `ndist` | float | bar 69 |" in page
    assert "| the value | bool | bar 201 |" in page  # the regime filter: 200 slopes from bar 2
