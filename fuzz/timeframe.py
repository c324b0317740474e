"""Fuzz harness: Timeframe.from_str on any text (it never fails on content, and agrees with
a plain model of its grammar; its display text reads back to the same value), the
constructors, duration and from_duration on hostile values."""
import unicodedata
from datetime import timedelta

from hostile import Data, guarded, main

import zelto_core as zc

T = zc.Timeframe
UNITS = {"Y": "Years", "M": "Months", "W": "Weeks", "D": "Days", "h": "Hours", "m": "Minutes", "s": "Seconds",
         "T": "Ticks", "R": "Ranges"}
PIECES = list("0123456789") + list(UNITS) + ["?", " ", "-", "+", "\u00b2", "\u0663", "\u2167", "\uff11", "\ud800",
                                             "x", "mm", "00"]


def numeric(c):
    return "0" <= c <= "9" or unicodedata.category(c) in ("Nd", "Nl", "No")


def model(text):
    """The debug text of the value `text` parses to."""
    if text in ("", "?"):
        return "Unknown"
    digits = [c for c in text if numeric(c)]
    letters = "".join(c for c in text if not numeric(c))
    if not digits or any(not "0" <= c <= "9" for c in digits) or letters not in UNITS:
        return "Unknown"
    count = int("".join(digits))
    return f"{UNITS[letters]}({count})" if count < 2**64 else "Unknown"


def test_one_input(raw):
    data = Data(raw)
    if data.boolean():
        text = "".join(data.choice(PIECES) for _ in range(data.small(0, 24)))
    else:
        text = data.text(30)
    tf = T.from_str(text)
    assert repr(tf) == model(text), (text, repr(tf))
    assert repr(T.from_str(str(tf))) == repr(tf)
    duration = guarded(lambda: tf.duration)
    if duration is not None:
        guarded(T.from_duration, duration)
    made = guarded(getattr(T, data.choice(list(UNITS.values()))), data.value() if data.boolean() else data.int())
    if made is not None:
        assert repr(T.from_str(str(made))) == repr(made)
        guarded(lambda: made.duration)
    seconds = data.float()
    guarded(lambda: T.from_duration(timedelta(seconds=seconds)))
    guarded(T.from_duration, data.value())
    guarded(T.from_str, data.value())


if __name__ == "__main__":
    main(test_one_input)
