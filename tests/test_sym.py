import math
import unicodedata

import pytest

import zelto_core as zc
from conftest import Flt, Idx

FIELDS = [
    "id", "ticker_id", "kind", "min_tick", "min_qty", "prefix", "currency", "base_currency", "ticker", "country",
    "price_scale", "point_value", "metadata",
]
TEXT_FIELDS = [f for f in FIELDS if f not in ("kind", "min_tick", "min_qty", "price_scale", "point_value")]
NUMBER_FIELDS = ["min_tick", "min_qty", "price_scale", "point_value"]
NAMES = ["stock", "future", "option", "forex", "crypto", "unknown"]


def kind_debug(kind):
    """The debug form of a kind, as the text of a Sym shows it."""
    s = zc.Sym()
    s.kind = kind
    text = str(s)
    prefix = "Sym(ticker_id=None, id=None, kind="
    assert text.startswith(prefix) and text.endswith(")")
    return text[len(prefix):-1]


def full_sym():
    s = zc.Sym()
    for i, f in enumerate(TEXT_FIELDS):
        setattr(s, f, f"t{i}")
    for i, f in enumerate(NUMBER_FIELDS):
        setattr(s, f, i + 0.5)
    s.kind = zc.SymKind.Option()
    return s


class Recorder(dict):
    """A dict that records the keys read by item access."""

    def __init__(self, *args):
        super().__init__(*args)
        self.reads = []

    def __getitem__(self, key):
        self.reads.append(key)
        return super().__getitem__(key)


def test_default_sym():
    s = zc.Sym()
    assert str(s) == repr(s) == "Sym(ticker_id=None, id=None, kind=Unknown)"
    d = s.to_dict()
    assert list(d) == FIELDS
    assert d["kind"] == "unknown"
    assert all(d[f] is None for f in TEXT_FIELDS)
    assert all(type(d[f]) is float and math.isnan(d[f]) for f in NUMBER_FIELDS)
    assert str(s.kind) == "unknown"


def test_btc_usd_text():
    s = zc.Sym.BTC_USD()
    assert str(s) == repr(s) == (
        'Sym(ticker_id=Some("BITSTAMP:BTCUSD"), id=Some("ZELTO__BITSTAMP:BTCUSD"), kind=Crypto)'
    )


@pytest.mark.parametrize(
    "name, exchange, base, min_tick, min_qty, price_scale",
    [
        ("BTC_USD", "BITSTAMP", "BTC", 1.0, 0.000001, 1.0),
        ("ETH_USD", "BITSTAMP", "ETH", 0.1, 0.0001, 10.0),
        ("SOL_USD", "BINANCE", "SOL", 0.01, 0.001, 100.0),
        ("DOGE_USD", "BINANCE", "DOGE", 0.0001, 0.001, 10000.0),
    ],
)
def test_presets(name, exchange, base, min_tick, min_qty, price_scale):
    s = getattr(zc.Sym, name)()
    assert s.to_dict() == {
        "id": f"ZELTO__{exchange}:{base}USD", "ticker_id": f"{exchange}:{base}USD", "kind": "crypto",
        "min_tick": min_tick, "min_qty": min_qty, "prefix": exchange, "currency": "USD", "base_currency": base,
        "ticker": f"{base}USD", "country": None, "price_scale": price_scale, "point_value": 1.0, "metadata": None,
    }
    assert kind_debug(s.kind) == "Crypto"


def test_each_preset_call_is_a_new_value():
    a, b = zc.Sym.ETH_USD(), zc.Sym.ETH_USD()
    assert a is not b and a != b
    a.min_tick = 9.0
    a.kind = zc.SymKind.Stock()
    assert zc.Sym.ETH_USD().min_tick == 0.1 and str(zc.Sym.ETH_USD().kind) == "crypto"


@pytest.mark.parametrize("name", NAMES)
def test_kind_names_parse_to_their_variant(name):
    k = zc.SymKind.from_str(name)
    assert str(k) == repr(k) == name
    assert kind_debug(k) == name.capitalize()
    assert kind_debug(getattr(zc.SymKind, name.capitalize())()) == name.capitalize()


@pytest.mark.parametrize("text", ["CRYPTO", "Crypto", " crypto", "crypto ", "", "x"])
def test_other_texts_parse_to_other(text):
    k = zc.SymKind.from_str(text)
    assert str(k) == repr(k) == text
    assert kind_debug(k) == f'Other("{text}")'


def test_other_keeps_a_name_unparsed():
    k = zc.SymKind.Other("crypto")
    assert str(k) == repr(k) == "crypto"
    assert kind_debug(k) == 'Other("crypto")'
    # the dictionary form carries only the text, so it comes back as the named variant
    s = zc.Sym()
    s.kind = k
    assert kind_debug(zc.Sym.from_dict(s.to_dict()).kind) == "Crypto"


def test_other_kind_round_trips_through_dict():
    s = zc.Sym()
    s.kind = zc.SymKind.Other("x")
    d = s.to_dict()
    assert d["kind"] == "x"
    assert kind_debug(zc.Sym.from_dict(d).kind) == 'Other("x")'


@pytest.mark.parametrize(
    "text, quoted",
    [
        ("abc", '"abc"'),
        ('a"b', r'"a\"b"'),
        ("a\\b", r'"a\\b"'),
        ("\t\r\n\0", r'"\t\r\n\0"'),
        ("it's", '"it\'s"'),
        ("\x1b[0m", r'"\u{1b}[0m"'),
        ("\x7f\x85\xa0", r'"\u{7f}\u{85}\u{a0}"'),
        ("\u200b\u2028\ufeff\ue000", r'"\u{200b}\u{2028}\u{feff}\u{e000}"'),
        ("\U000e0001\U0010fffd", r'"\u{e0001}\u{10fffd}"'),
        ("é中😀", '"é中😀"'),
    ],
    ids=["plain", "quote", "backslash", "named-escapes", "single-quote", "control", "latin1", "format", "astral",
         "printable"],
)
def test_quoted_text(text, quoted):
    s = zc.Sym()
    s.id = text
    s.ticker_id = text
    s.kind = zc.SymKind.Other(text)
    assert str(s) == f"Sym(ticker_id=Some({quoted}), id=Some({quoted}), kind=Other({quoted}))"


def test_unprintable_characters_are_those_python_does_not_print():
    named = {'"': '\\"', "\\": "\\\\", "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}
    chars = [chr(c) for c in range(0x3100) if unicodedata.category(chr(c)) not in ("Cn", "Cs")]
    expected = "".join(named.get(c, c if c.isprintable() else f"\\u{{{ord(c):x}}}") for c in chars)
    s = zc.Sym()
    s.id = "".join(chars)
    assert str(s) == f'Sym(ticker_id=None, id=Some("{expected}"), kind=Unknown)'


def test_dict_round_trip():
    s = full_sym()
    d = s.to_dict()
    assert d == {
        "id": "t0", "ticker_id": "t1", "kind": "option", "min_tick": 0.5, "min_qty": 1.5, "prefix": "t2",
        "currency": "t3", "base_currency": "t4", "ticker": "t5", "country": "t6", "price_scale": 2.5,
        "point_value": 3.5, "metadata": "t7",
    }
    back = zc.Sym.from_dict(d)
    assert back.to_dict() == d and str(back) == str(s)
    d["min_tick"] = 7.0
    assert s.min_tick == 0.5


def test_from_dict_takes_any_mapping_and_ignores_extra_keys():
    class Mapping:
        def __getitem__(self, key):
            return {"kind": "forex", "min_tick": 2}.get(key, 1.0 if key in NUMBER_FIELDS else None)

    s = zc.Sym.from_dict(Mapping())
    assert str(s.kind) == "forex" and s.min_tick == 2.0 and s.min_qty == 1.0 and s.id is None
    d = full_sym().to_dict()
    d["extra"] = object()
    assert zc.Sym.from_dict(d).to_dict() == full_sym().to_dict()


@pytest.mark.parametrize(
    "key, value, error, message",
    [
        ("metadata", None, KeyError, "^'metadata'$"),
        ("kind", None, TypeError, "^'NoneType' object cannot be converted to 'str'$"),
        ("kind", zc.SymKind.Stock(), TypeError, "^'SymKind' object cannot be converted to 'str'$"),
        ("id", 3, TypeError, "^'int' object cannot be converted to 'str'$"),
        ("country", b"x", TypeError, "^'bytes' object cannot be converted to 'str'$"),
        ("min_qty", None, TypeError, "^must be real number, not NoneType$"),
        ("point_value", "1", TypeError, "^must be real number, not str$"),
    ],
)
def test_from_dict_stops_at_the_first_failure(key, value, error, message):
    d = Recorder(full_sym().to_dict())
    if value is None and error is KeyError:
        del d[key]
    else:
        d[key] = value
    with pytest.raises(error, match=message):
        zc.Sym.from_dict(d)
    # every earlier key was read (and converted, or the failing one would be earlier)
    assert d.reads == FIELDS[: FIELDS.index(key) + 1]


def test_from_dict_refuses_an_object_without_item_access():
    with pytest.raises(TypeError, match="^'int' object is not subscriptable$"):
        zc.Sym.from_dict(5)


def test_attribute_writes():
    s = zc.Sym()
    s.min_tick = 5
    assert type(s.min_tick) is float and s.min_tick == 5.0
    s.min_qty, s.price_scale = Idx(), Flt()
    assert (s.min_qty, s.price_scale) == (3.0, 2.5)
    s.currency = "EUR"
    assert s.currency == "EUR"
    s.currency = None
    assert s.currency is None
    for f in TEXT_FIELDS:
        setattr(s, f, f + "!")
    assert [getattr(s, f) for f in TEXT_FIELDS] == [f + "!" for f in TEXT_FIELDS]


@pytest.mark.parametrize(
    "field, value, message",
    [
        ("min_tick", None, "must be real number, not NoneType"),
        ("point_value", "1.0", "must be real number, not str"),
        ("currency", 3, "'int' object cannot be converted to 'str'"),
        ("metadata", b"x", "'bytes' object cannot be converted to 'str'"),
        ("kind", 3, "'int' object cannot be converted to 'SymKind'"),
        ("kind", None, "'NoneType' object cannot be converted to 'SymKind'"),
        ("kind", "crypto", "'str' object cannot be converted to 'SymKind'"),
    ],
)
def test_refused_writes_name_the_attribute_and_change_nothing(field, value, message):
    s = full_sym()
    before = s.to_dict()
    with pytest.raises(TypeError, match=f"^argument '{field}': {message}$"):
        setattr(s, field, value)
    assert s.to_dict() == before


@pytest.mark.parametrize("field", FIELDS)
def test_attributes_cannot_be_deleted(field):
    s = zc.Sym.BTC_USD()
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(s, field)
    assert s.to_dict() == zc.Sym.BTC_USD().to_dict()


def test_kind_is_copied_in_and_out():
    s = zc.Sym()
    k = zc.SymKind.Other("x")
    s.kind = k
    first = s.kind
    assert first is not k and s.kind is not first
    s.kind = zc.SymKind.Forex()
    assert str(k) == str(first) == "x" and str(s.kind) == "forex"
    assert zc.SymKind.Crypto() != zc.SymKind.Crypto()


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: zc.SymKind(), TypeError, "^No constructor defined for SymKind$"),
        (lambda: zc.SymKind.from_str(5), TypeError, "^argument 'kind': 'int' object cannot be converted to 'str'$"),
        (lambda: zc.SymKind.Other(None), TypeError,
         "^argument 'kind': 'NoneType' object cannot be converted to 'str'$"),
        (lambda: zc.SymKind.Crypto(1), TypeError, r"^SymKind\.Crypto\(\) takes no arguments \(1 given\)$"),
        (lambda: zc.Sym(1), TypeError, r"^Sym\.__new__\(\) takes 0 positional arguments but 1 was given$"),
        (lambda: zc.Sym(id="x"), TypeError, r"^Sym\.__new__\(\) got an unexpected keyword argument 'id'$"),
        (lambda: zc.Sym.from_dict(), TypeError, r"^Sym\.from_dict\(\) missing 1 required positional argument: 'dict'$"),
    ],
)
def test_call_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_class_shapes():
    assert zc.__all__[:3] == ["Timeframe", "Sym", "SymKind"]
    assert zc.Sym.__text_signature__ == "()" and zc.Sym.__doc__ == ""
    assert zc.SymKind.__doc__ is None
    assert zc.Sym.to_dict.__text_signature__ == "($self)"
    assert zc.Sym.from_dict.__text_signature__ == "(dict)"
    assert zc.Sym.BTC_USD.__text_signature__ == "()"
    assert zc.SymKind.from_str.__text_signature__ == "(kind)"
    assert zc.SymKind.Other.__text_signature__ == "(kind)"
    for cls, obj in [(zc.Sym, zc.Sym()), (zc.SymKind, zc.SymKind.Stock())]:
        assert cls.__module__ == "builtins"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
        with pytest.raises(AttributeError):
            obj.not_an_attribute = 1
