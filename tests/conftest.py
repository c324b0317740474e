from datetime import datetime, timezone

import pytest


def utc(*args):
    return datetime(*args, tzinfo=timezone.utc)


def series(*bars):
    """Bars as (open, close) pairs, one hour apart, with high/low spanning them."""
    import zelto_core as zc

    return zc.Ohlcv.from_bars([
        zc.OhlcvBar(utc(2024, 1, 1, i), utc(2024, 1, 1, i + 1), o, max(o, c), min(o, c), c, 1.0)
        for i, (o, c) in enumerate(bars)
    ])


class Idx:
    """Converts to float only through __index__ (3)."""

    def __index__(self):
        return 3


class Flt:
    """Converts to float only through __float__ (2.5)."""

    def __float__(self):
        return 2.5


@pytest.fixture
def zc():
    import zelto_core

    return zelto_core
