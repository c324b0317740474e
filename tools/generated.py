"""What the generators of committed files share: reading a JSON listing from the installed
native library, and writing a generated file or checking the committed one against it."""
import ctypes
import glob
import json
import os
import sys

MODULE = "zelto_core"


def native_listing(symbol, what):
    """The JSON text behind the library's C symbol `symbol`, parsed; `what` names it in
    the error when the library cannot give it."""
    module = __import__(MODULE)
    [path] = glob.glob(os.path.join(os.path.dirname(module.__file__), MODULE + ".libs", "libzelto*.so*"))
    # PyDLL keeps the GIL held: a listing may format values with the interpreter.
    listing = getattr(ctypes.PyDLL(path), symbol)
    listing.restype = ctypes.c_char_p
    text = listing()
    if text is None:
        raise RuntimeError(f"the native library could not list its {what}")
    return json.loads(text)


def write_or_check(path, text, check, tool):
    """Writes `text` to `path`, or with `check` compares the file with it; 0 when written
    or current, 1 (with a line on stderr naming `tool`) when out of date or missing."""
    if check:
        try:
            with open(path, encoding="utf-8") as f:
                current = f.read()
        except FileNotFoundError:
            current = None
        if current != text:
            print(f"{path} is out of date: run {tool}", file=sys.stderr)
            return 1
        return 0
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0
