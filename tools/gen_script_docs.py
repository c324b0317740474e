#!/usr/bin/env python3
"""Writes the script catalogue docs/scripts.md from the script descriptors of the native library
and the meanings written by hand in docs/script_meanings.toml.

The descriptors (class names, inputs and parameters with their kinds and defaults, exported
values) are read from the installed library through its C symbol `zelto_script_records` (JSON
text). Everything else on the page comes from the meanings file: per class a title, a few
sentences on what it computes, the meaning of every input and exported value, and a
three-line example. The tool runs every class on the page's reference bars to find the first
bar with a value (main scripts with their defaults, function classes with the call of their
example), on two more data sets to see that this bar does not depend on the data, and runs
every example. A class, input or value without a meaning, a meaning for a name the library
lacks, an example that fails and a first bar that moves with the data without a note in the
meanings file all stop it. Run it with the interpreter that has zelto installed:

    python tools/gen_script_docs.py          # rewrites docs/scripts.md
    python tools/gen_script_docs.py --check  # fails when docs/scripts.md is out of date
"""
import argparse
import contextlib
import io
import math
import os
import sys
import tomllib

from generated import native_listing, write_or_check

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join(ROOT, "docs", "scripts.md")
MEANINGS = os.path.join(ROOT, "docs", "script_meanings.toml")
HEADER = (
    "<!-- Written by tools/gen_script_docs.py from the script descriptors of the native library and\n"
    "     docs/script_meanings.toml. Do not edit: change the meanings file and run the tool again. -->\n"
)

# The bars every class runs on; SEED and BARS are filled in. The page shows the first one.
# The walk is a product of (1 + step) factors: additions and products round the same on
# every processor, where numpy's exp does not, so the figures the page states hold on every
# machine.
SETUP = '''\
import math

import numpy as np
import pandas as pd

import _lib
import zelto_core as zc

rng = np.random.default_rng({seed})
n = {bars}
close = 100.0 * np.cumprod(1.0 + rng.normal(0.0, 0.01, n))
open_ = np.concatenate([[100.0], close[:-1]])
wick = close * np.abs(rng.normal(0.0, 0.004, n))
times = pd.date_range("2024-01-01", periods=n, freq="h", tz="UTC")
bars = zc.Ohlcv.from_pandas(pd.DataFrame({{
    "open": open_, "high": np.maximum(open_, close) + wick, "low": np.minimum(open_, close) - wick,
    "close": close, "volume": rng.uniform(100.0, 1000.0, n),
    "open_time": times, "close_time": times + pd.Timedelta(hours=1),
}}), zc.Timeframe.Hours(1))
'''
REFERENCE = {"seed": 1, "bars": 1500}
# Other data for the test that a first bar does not depend on the data: other walks, and
# a longer series (scripts that look back from the last bar see a different window).
OTHERS = [{"seed": 2, "bars": 1500}, {"seed": 3, "bars": 2600}]


class Unfit(Exception):
    """The descriptors and the meanings do not fit together."""


def read_records():
    """The descriptors as a list of {"name", "main", "inputs", "params", "exports"}, in the
    order of the module's class table."""
    return native_listing("zelto_script_records", "script descriptors")["scripts"]


def read_meanings(path=MEANINGS):
    with open(path, "rb") as f:
        return tomllib.load(f)


# ---------------------------------------------------------------------------------------
# Kinds and defaults as the page shows them

INPUT_KINDS = {"int": "int", "float": "float", "bool": "bool", "str": "str", "color": "colour",
               "source": "series source"}
VALUE_KINDS = {"float": "float", "int": "int", "bool": "bool", "color": "colour", "str": "str"}


def float_text(v):
    return "NaN" if v is None else repr(float(v))


def input_default(i):
    d = i["default"]
    if i["kind"] == "float":
        return f"`{float_text(d)}`"
    if i["kind"] == "bool":
        return f"`{d!r}`"
    if i["kind"] in ("str", "source"):
        return f'`"{d}"`'
    if i["kind"] == "color":
        r, g, b, t = d
        return f"`({r}, {g}, {b}, {1 - t})`"
    return f"`{d}`"


def param_kind(p):
    scalar = {"float": "float", "opt_float": "float or None", "int": "int or None", "bool": "bool or None"}[p["kind"]]
    if not p["series"]:
        return scalar
    items = {"float": "floats", "opt_float": "floats or None", "bool": "bools or None items; None for the whole list is refused"}[p["kind"]]
    return f"{scalar}; in `collect` a list of {items}"


def param_default(p):
    if p["kind"] == "float":
        return "NaN"
    if p["default"] is None:
        return "None"
    if p["kind"] == "bool":
        return f"`{p['default']!r}`"
    if p["kind"] == "opt_float":
        return f"`{float_text(p['default'])}`"
    return f"`{p['default']}`"


# ---------------------------------------------------------------------------------------
# Running the classes

def has_value(v):
    return v is not None and not (isinstance(v, float) and math.isnan(v))


def first_bars(columns):
    """{name: index of the first element with a value, or None} of {name: list}."""
    return {name: next((i for i, v in enumerate(values) if has_value(v)), None) for name, values in columns.items()}


def result_columns(script, values):
    """A function class's collect() result as {export name: list}."""
    names = [e["name"] for e in script["exports"]]
    if len(names) == 1:
        return {names[0]: list(values)}
    return {name: [row[k] for row in values] for k, name in enumerate(names)}


def example_of(name, meaning):
    example = meaning.get("example", "")
    lines = example.strip("\n").splitlines()
    if len(lines) != 3 or not all(line.strip() for line in lines):
        raise Unfit(f"{name}: the example must be three lines of code")
    return "\n".join(lines) + "\n"


def run_on(data, scripts, meanings):
    """{class: {export: first bar}} on one data set; each example runs there too."""
    setup = {}
    exec(compile(SETUP.format(**data), "the reference bars", "exec"), setup)
    lib, zc = setup["_lib"], setup["zc"]
    found = {}
    for s in scripts:
        space = dict(setup)
        code = example_of(s["name"], meanings[s["name"]])
        try:
            with contextlib.redirect_stdout(io.StringIO()):  # what the examples print
                exec(compile(code, f"the example of {s['name']}", "exec"), space)
        except Exception as e:
            raise Unfit(f"{s['name']}: the example fails: {type(e).__name__}: {e}") from e
        if s["main"]:
            columns = getattr(lib, s["name"])(zc.Ctx(setup["bars"])).collect()["locals"]
        elif "values" not in space:
            raise Unfit(f"{s['name']}: the example of a function class must set `values` to what collect() returns")
        else:
            columns = result_columns(s, space["values"])
        if list(columns) != [e["name"] for e in s["exports"]]:
            raise Unfit(f"{s['name']}: the run gave {list(columns)}")
        found[s["name"]] = first_bars(columns)
    return found


def first_texts(scripts, meanings):
    """{class: {export: text of its first bar}}, from the reference data, checked on the others."""
    reference = run_on(REFERENCE, scripts, meanings)
    others = [run_on(data, scripts, meanings) for data in OTHERS]
    texts = {}
    for s in scripts:
        notes = meanings[s["name"]].get("first", {})
        texts[s["name"]] = {}
        for e in s["exports"]:
            name = e["name"]
            note = notes.get(name, "{bar}")
            here = reference[s["name"]][name]
            here = "none" if here is None else f"bar {here}"
            if "{bar}" not in note:
                # A first bar that depends on the data; "{here}" is the one of the reference bars.
                texts[s["name"]][name] = note.replace("{here}", here)
                continue
            bars = {reference[s["name"]][name]} | {o[s["name"]][name] for o in others}
            if len(bars) > 1:
                raise Unfit(f"{s['name']}.{name}: the first bar with a value depends on the data "
                            f"({sorted(bars, key=str)}): write a note under [\"{s['name']}\".first]")
            texts[s["name"]][name] = note.replace("{bar}", here)
    return texts


# ---------------------------------------------------------------------------------------
# The page

def check_names(kind, name, wanted, written):
    missing = [n for n in wanted if not str(written.get(n, "")).strip()]
    if missing:
        raise Unfit(f"{name}: no meaning written for the {kind} {', '.join(missing)}")
    unknown = [n for n in written if n not in wanted]
    if unknown:
        raise Unfit(f"{name}: meanings written for {kind}s the class lacks: {', '.join(unknown)}")


def fit(scripts, meanings):
    """Checks that the meanings cover exactly the classes, inputs and values of the descriptors."""
    names = [s["name"] for s in scripts]
    missing = [n for n in names if n not in meanings]
    if missing:
        raise Unfit(f"no meaning written for the classes {', '.join(missing)}")
    unknown = [n for n in meanings if n not in names and n != "page"]
    if unknown:
        raise Unfit(f"meanings written for classes the library lacks: {', '.join(unknown)}")
    for s in scripts:
        m = meanings[s["name"]]
        for key in ("title", "about"):
            if not m.get(key, "").strip():
                raise Unfit(f"{s['name']}: no {key} written")
        given = s["inputs"] if s["main"] else s["params"]
        check_names("input" if s["main"] else "parameter", s["name"], [i["name"] for i in given], m.get("inputs", {}))
        exports = [e["name"] for e in s["exports"]]
        check_names("value", s["name"], exports, m.get("exports", {}))
        unknown = [n for n in m.get("first", {}) if n not in exports]
        if unknown:
            raise Unfit(f"{s['name']}: first-bar notes for values the class lacks: {', '.join(unknown)}")


def one_line(text):
    return " ".join(text.split())


def row(*cells):
    return "| " + " | ".join(cells) + " |"


def section(lines, s, m, firsts):
    name = s["name"]
    lines += [f'<a id="{name}"></a>', "", f"### {name}: {m['title']}", "", one_line(m["about"]), ""]
    if s["main"]:
        if s["inputs"]:
            lines += [row("#", "input", "kind", "default", "meaning"), row(*["---"] * 5)]
            for k, i in enumerate(s["inputs"], 1):
                lines.append(row(str(k), f"`{i['name']}`", INPUT_KINDS[i["kind"]], input_default(i),
                                 one_line(m["inputs"][i["name"]])))
        else:
            lines.append("No inputs: the constructor takes the cursor only.")
        lines.append("")
        if s["exports"]:
            lines += [row("variable", "kind", "first value", "meaning"), row(*["---"] * 4)]
        else:
            lines.append("No exported variables: `collect()` returns `{\"alerts\": [], \"locals\": {}}`.")
    else:
        if s["params"]:
            lines += [row("#", "parameter", "kind", "default", "meaning"), row(*["---"] * 5)]
            for k, p in enumerate(s["params"], 1):
                lines.append(row(str(k), f"`{p['name']}`", param_kind(p), param_default(p),
                                 one_line(m["inputs"][p["name"]])))
        else:
            lines.append("No parameters.")
        lines += ["", row("result", "kind", "first value", "meaning"), row(*["---"] * 4)]
    several = not s["main"] and len(s["exports"]) > 1
    for k, e in enumerate(s["exports"]):
        label = f"`{e['name']}`" if s["main"] or not several else f"{k}: `{e['name']}`"
        if not s["main"] and not several:
            label = "the value"
        lines.append(row(label, VALUE_KINDS[e["kind"]], one_line(firsts[e["name"]]), one_line(m["exports"][e["name"]])))
    lines += ["", "```python", example_of(name, m).rstrip("\n"), "```", ""]


def render(scripts, meanings):
    fit(scripts, meanings)
    firsts = first_texts(scripts, meanings)
    page = meanings["page"]
    groups = [("Main scripts", "main", [s for s in scripts if s["main"]]),
              ("Function classes", "functions", [s for s in scripts if not s["main"]])]
    lines = [HEADER.rstrip("\n"), "", "# The script catalogue", "", page["intro"].strip(), "",
             "```python", SETUP.format(**REFERENCE).rstrip("\n"), "```", "", page["reading"].strip(), ""]
    for title, key, members in groups:
        lines += [f"[{title}](#{title.lower().replace(' ', '-')}):", ""]
        lines += [f"- [`{s['name']}`](#{s['name']}): {meanings[s['name']]['title']}" for s in members]
        lines.append("")
    for title, key, members in groups:
        lines += [f"## {title}", "", page[key].strip(), ""]
        for s in members:
            section(lines, s, meanings[s["name"]], firsts[s["name"]])
    return "\n".join(lines).rstrip("\n") + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the committed page instead of writing it")
    parser.add_argument("--output", default=PAGE, help="the page (default: %(default)s)")
    parser.add_argument("--meanings", default=MEANINGS, help="the meanings file (default: %(default)s)")
    args = parser.parse_args(argv)
    try:
        text = render(read_records(), read_meanings(args.meanings))
    except Unfit as e:
        print(f"{args.meanings}: {e}", file=sys.stderr)
        return 1
    return write_or_check(args.output, text, args.check, "tools/gen_script_docs.py")


if __name__ == "__main__":
    sys.exit(main())
