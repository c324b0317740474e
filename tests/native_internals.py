"""What the tests, the fuzz harnesses and the leak check share to reach below the public
interface: the type of the library's internal error, which no module names, and the
test-only probe installed beside the native library."""
import importlib.util
import os
import sys


def internal_error_type():
    """The type of the internal error, kept from a first failure."""
    import zelto_core as zc

    try:
        zc.Ohlcv().head(1)
    except BaseException as e:
        assert type(e).__name__ == "InternalError"
        return type(e)
    raise AssertionError("head past the end of a series must fail")


def load_probe():
    """The probe of the script runtime, which reads the script descriptors and states."""
    libs = os.path.join(os.path.dirname(importlib.util.find_spec("zelto_core").origin), "zelto_core.libs")
    sys.path.insert(0, libs)
    try:
        import _zelto_probe
    finally:
        sys.path.remove(libs)
    return _zelto_probe
