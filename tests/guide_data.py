"""The two longer series of the user's guide (`stock` and `fx`), built by the guide's own
snippet, so that a test measures a figure on the data the guide states it for."""
import functools
from pathlib import Path

import stated_results

ROOT = Path(__file__).resolve().parent.parent
PRELUDE = """\
import math
from datetime import datetime, timedelta, timezone

import numpy as np
import pandas as pd

import _lib
import zelto_core as zc
"""


@functools.cache
def _namespace():
    page = (ROOT / "docs" / "guide.md").read_text()
    [block] = [b for b in stated_results.blocks_of(page) if "def walk_frame(" in b]
    space = {}
    exec(compile(PRELUDE + block, "the guide's longer series", "exec"), space)
    return space


def _fresh(series):
    # a new series of the same bars: copy() would share them
    return series.slice(slice(0, len(series)))


def stock():
    """2,148 daily bars of a share (a new series on each call)."""
    return _fresh(_namespace()["stock"])


def fx():
    """5,000 hourly bars of a currency pair from 1.10 (a new series on each call)."""
    return _fresh(_namespace()["fx"])


def frames():
    """The frames the two series were loaded from, as copies: (stock_frame, fx_frame)."""
    space = _namespace()
    return space["stock_frame"].copy(), space["fx_frame"].copy()
