#!/usr/bin/env python3
"""Writes the type stub stubs/zelto_core.pyi from the type-stub records of the native library.

The records are read from the installed library through its C symbol `zelto_stub_records`
(JSON text). Names the records describe but the module does not provide are left out of
the stub and named in a comment at its end. Run it with the interpreter that has zelto
installed:

    python tools/gen_stub.py          # rewrites stubs/zelto_core.pyi
    python tools/gen_stub.py --check  # fails when the committed stub is out of date
"""
import argparse
import builtins
import os
import re
import sys
import textwrap

from generated import MODULE, native_listing, write_or_check

STUB = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "stubs", MODULE + ".pyi")
SETTER = "py_set_"
WIDTH = 100
HEADER = (
    "# Type stub of zelto_core, written by tools/gen_stub.py from the type-stub records of the\n"
    "# native library. Do not edit: run the tool again.\n"
)


def read_records():
    """The records as {"classes", "methods", "enums", "functions"}: lists in load order."""
    return native_listing("zelto_stub_records", "type-stub records")


class Writer:
    def __init__(self, module):
        self.module = module
        self.imports = set()
        self.lines = []
        self.left_out = []

    def type(self, t, shadowing=()):
        """The type text; a bare builtin name that a class member shadows is qualified."""
        self.imports.update(m for m in t["imports"] if m != MODULE)

        def qualify(m):
            name = m.group(0)
            if name not in shadowing:
                return name
            if not hasattr(builtins, name):
                raise ValueError(f"type {t['text']!r} names a member of its own class")
            self.imports.add("builtins")
            return "builtins." + name

        return re.sub(r"(?<![\w.])[A-Za-z_]\w*", qualify, t["text"])

    def params(self, args, first=None, shadowing=()):
        out = [first] if first else []
        for a in args:
            p = f"{a['name']}: {self.type(a['type'], shadowing)}"
            if a["mark"] == "listed_with_default":
                p += " = " + a["default"]
            out.append(p)
        return out

    def define(self, indent, name, params, returns, body=" ..."):
        """A def line, or one parameter a line when it would be longer than WIDTH."""
        line = f"{indent}def {name}({', '.join(params)}) -> {returns}:{body}"
        if len(line) <= WIDTH:
            self.lines.append(line)
            return
        self.lines.append(f"{indent}def {name}(")
        self.lines += [f"{indent}    {p}," for p in params]
        self.lines.append(f"{indent}) -> {returns}:{body}")

    def doc(self, text, indent):
        if text:
            self.lines.append(f'{indent}"""{text}"""')

    def class_of(self, record, body):
        """Writes the record's class, its body by body(cls); left out when the module has none."""
        cls = getattr(self.module, record["name"], None)
        if not isinstance(cls, type):
            self.left_out.append(record["name"])
            return
        self.lines += ["", f"class {record['name']}:"]
        start = len(self.lines)
        self.doc(record["doc"], "    ")
        body(cls)
        if len(self.lines) == start:
            self.lines.append("    ...")

    def klass(self, record, methods):
        def body(cls):
            for m in record["members"]:
                self.lines.append(f"    {m['name']}: {self.type(m['type'])}")
            if methods:
                self.methods(record["name"], cls, methods)

        self.class_of(record, body)

    def methods(self, name, cls, record):
        provided = vars(cls)
        shadowing = {g["name"] for g in record["getters"]} | {m["name"] for m in record["methods"]}
        if record["constructor"] is not None:
            if cls.__text_signature__ is None:
                self.left_out.append(f"{name}.__init__")
            else:
                self.define("    ", "__init__", self.params(record["constructor"], "self", shadowing), "None")
        setters = {m["name"][len(SETTER):]: m for m in record["methods"] if m["name"].startswith(SETTER)}
        getters = {g["name"] for g in record["getters"]}
        if not setters.keys() <= getters:
            raise ValueError(f"{name}: setter records without a getter: {sorted(setters.keys() - getters)}")
        for g in record["getters"]:
            attr = g["name"]
            if attr not in provided:
                self.left_out.append(f"{name}.{attr}")
                continue
            self.lines.append("    @property")
            self.define("    ", attr, ["self"], self.type(g["type"], shadowing))
            if attr in setters:
                s = setters[attr]
                self.lines.append(f"    @{attr}.setter")
                self.define("    ", attr, self.params(s["args"], "self", shadowing), self.type(s["returns"], shadowing))
        for m in record["methods"]:
            if m["name"].startswith(SETTER):
                continue
            if m["name"] not in provided:
                self.left_out.append(f"{name}.{m['name']}")
                continue
            first = None
            if m["static"]:
                self.lines.append("    @staticmethod")
            elif m["class_method"]:
                self.lines.append("    @classmethod")
                first = "cls"
            else:
                first = "self"
            params = self.params(m["args"], first, shadowing)
            returns = self.type(m["returns"], shadowing)
            self.define("    ", m["name"], params, returns, "" if m["doc"] else " ...")
            self.doc(m["doc"], "        ")

    def enum(self, record):
        name = record["name"]

        def body(cls):
            self.imports.add("typing")
            for v in record["variants"]:
                if v in vars(cls):
                    self.lines.append(f"    {v}: typing.ClassVar[{name}]")
                else:
                    self.left_out.append(f"{name}.{v}")

        self.class_of(record, body)

    def function(self, record):
        name = record["name"]
        if name not in getattr(self.module, "__all__", ()):
            self.left_out.append(name)
            return
        self.define("", name, self.params(record["args"]), self.type(record["returns"]))


def render(records, module=None):
    """The stub text for `records`, checked against what `module` provides."""
    if module is None:
        module = __import__(MODULE)
    w = Writer(module)
    methods = {r["type"]: r for r in records["methods"]}
    for r in records["classes"]:
        w.klass(r, methods.get(r["type"]))
    for r in records["enums"]:
        w.enum(r)
    w.lines.append("")
    for r in records["functions"]:
        w.function(r)
    text = HEADER + "\n" + "".join(f"import {m}\n" for m in sorted(w.imports)) + "\n".join(w.lines) + "\n"
    if w.left_out:
        note = "Described by the records but not provided by the module, so left out: " + ", ".join(w.left_out) + "."
        text += "\n" + "".join(f"# {line}\n" for line in textwrap.wrap(note, 88, break_on_hyphens=False))
    return text


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the committed stub instead of writing it")
    parser.add_argument("--output", default=STUB, help="the stub file (default: %(default)s)")
    args = parser.parse_args(argv)
    text = render(read_records())
    return write_or_check(args.output, text, args.check, "tools/gen_stub.py")


if __name__ == "__main__":
    sys.exit(main())
