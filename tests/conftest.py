from datetime import datetime, timezone

import pytest


def utc(*args):
    return datetime(*args, tzinfo=timezone.utc)


@pytest.fixture
def zc():
    import zelto_core

    return zelto_core
