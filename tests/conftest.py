from datetime import datetime, timezone

import pytest


def utc(*args):
    return datetime(*args, tzinfo=timezone.utc)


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
