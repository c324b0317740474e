"""Property: any sequence of edits on an Ohlcv (push, pop, shift, sort, reverse, extend
with itself and with another store, slice, head, tail, resample) does what the same
edits do to a plain Python list of bars."""
from datetime import datetime, timedelta, timezone

from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule

import zelto_core as zc
from properties import bar_key, bar_keys, floats, outcome, same

T = zc.Timeframe
BASE = datetime(2024, 1, 1, tzinfo=timezone.utc)
EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)

# Times from a small pool, so that equal open times are common.
times = st.one_of(st.none(), st.integers(0, 3000).map(lambda m: BASE + timedelta(minutes=m)),
                  st.integers(0, 48 * 3600).map(lambda s: BASE + timedelta(seconds=s)))
bars = st.builds(zc.OhlcvBar, times, times, floats, floats, floats, floats, floats)


def copy(b):
    return zc.OhlcvBar(b.open_time, b.close_time, b.open, b.high, b.low, b.close, b.volume)


def keys(model):
    return [bar_key(b) for b in model]


def time_order(t):
    """Absent before present, then chronological."""
    return (0, EPOCH) if t is None else (1, t)


# Python models of the three resampling kernels, on the library's merge rule for two bars.
def by_count(model, n):
    if n == 0:
        return list(model)
    out = []
    for i in range(0, len(model), n):
        group = model[i]
        for b in model[i + 1:i + n]:
            group = group.merge(b)
        out.append(group)
    return out


def by_duration(model, span):
    out, group, start = [], None, None
    for b in model:
        if b.open_time is None:
            raise ValueError("Bar must have an open time")
        if group is not None and b.open_time < start + span:
            group = group.merge(b)
            continue
        if group is not None:
            out.append(group)
        group, start = b, b.open_time
    return out + ([group] if group is not None else [])


def bucket(t, unit, n):
    if unit == "Days":
        d = (t - EPOCH).days
        return EPOCH + timedelta(days=d - d % n)
    if unit == "Hours":
        return t.replace(hour=t.hour - t.hour % n, minute=0, second=0, microsecond=0)
    return t.replace(minute=t.minute - t.minute % n, second=0, microsecond=0)


def calendar(model, unit, n):
    out, group, key = [], None, None
    span = {"Days": timedelta(days=n), "Hours": timedelta(hours=n)}.get(unit)

    def close(g):
        if span is not None:
            g.close_time = g.open_time + span
        out.append(g)

    for b in model:
        if b.open_time is None:
            raise ValueError("missing open time")
        k = bucket(b.open_time, unit, n)
        if group is not None and k == key:
            group = group.merge(b)
            continue
        if group is not None:
            close(group)
        group, key = copy(b), k
        group.open_time = k
    if group is not None:
        close(group)
    return out


def expected_resample(model, unit, n, align):
    if unit == "Ticks":
        return by_count(model, n)
    if align:
        return calendar(model, unit, n)
    return by_duration(model, {"Days": timedelta(days=n), "Hours": timedelta(hours=n),
                               "Minutes": timedelta(minutes=n)}[unit])


class OhlcvEdits(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.store = zc.Ohlcv()
        self.handle = self.store.copy()  # a second handle sees every edit
        self.model = []
        self.timeframe = "Unknown"

    @rule(bar=bars)
    def push(self, bar):
        self.store.push(bar)
        self.model.append(bar)

    @rule(items=st.lists(bars, max_size=5))
    def push_many(self, items):
        self.store.push_many(items)
        self.model.extend(items)

    @rule()
    def pop(self):
        got = self.store.pop()
        expected = self.model.pop() if self.model else None
        assert (got is None) == (expected is None) and (got is None or same(bar_key(got), bar_key(expected)))

    @rule()
    def shift(self):
        got = self.store.shift()
        expected = self.model.pop(0) if self.model else None
        assert (got is None) == (expected is None) and (got is None or same(bar_key(got), bar_key(expected)))

    @rule(ascending=st.booleans())
    def sort(self, ascending):
        self.store.sort(ascending)
        got = self.store.bars
        order = [time_order(b.open_time) for b in got]
        assert order == sorted(order, reverse=not ascending)
        # The sort is not stable: any order of equal open times will do.
        assert sorted(map(repr, keys(got))) == sorted(map(repr, keys(self.model)))
        self.model = got

    @rule()
    def reverse(self):
        self.store.reverse()
        self.model.reverse()

    @precondition(lambda self: len(self.model) < 32)  # it doubles the store
    @rule()
    def extend_with_itself(self):
        with_same_object = outcome(self.store.extend, self.store)
        assert with_same_object[:2] == ("error", "RuntimeError")
        self.store.extend(self.handle)
        self.model = self.model + [copy(b) for b in self.model]  # a bar cannot merge with itself

    @rule(items=st.lists(bars, max_size=4))
    def extend_with_another(self, items):
        other = zc.Ohlcv.from_bars(items)
        other.timeframe = T.Days(3)
        self.store.extend(other)
        self.model.extend(items)
        assert same(bar_keys(other), keys(items)) and repr(other.timeframe) == "Days(3)"

    @rule(timeframe=st.sampled_from([T.Minutes(5), T.Hours(1), T.Unknown()]))
    def set_timeframe(self, timeframe):
        self.store.timeframe = timeframe
        self.timeframe = repr(timeframe)

    @precondition(lambda self: len(self.model) >= 40)
    @rule()
    def clear(self):
        self.store.clear()
        self.model = []

    def check_cut(self, got, expected):
        if expected is None:
            assert got[:2] == ("error", "InternalError"), got
        else:
            assert got[0] == "ok", got
            assert same(bar_keys(got[1]), keys(expected)) and repr(got[1].timeframe) == self.timeframe

    @rule(start=st.none() | st.integers(-12, 12), stop=st.none() | st.integers(-12, 12),
          step=st.none() | st.integers(-2, 3))
    def slice(self, start, stop, step):
        s = slice(start, stop, step)
        got = outcome(self.store.slice, s)
        expected = None
        if step is None or step > 0:
            a, b, _ = s.indices(len(self.model))
            expected = self.model[a:b] if a <= b else None
        self.check_cut(got, expected)

    @rule(count=st.integers(0, 12))
    def head(self, count):
        self.check_cut(outcome(self.store.head, count), self.model[:count] if count <= len(self.model) else None)

    @rule(count=st.integers(0, 12))
    def tail(self, count):
        self.check_cut(outcome(self.store.tail, count), self.model[len(self.model) - min(count, len(self.model)):])

    @rule(unit=st.sampled_from(["Ticks", "Minutes", "Hours", "Days"]), n=st.integers(0, 7), align=st.booleans())
    def resample(self, unit, n, align):
        got = outcome(self.store.resample, getattr(T, unit)(n), align)
        try:
            expected = expected_resample(self.model, unit, n, align)
        except (ValueError, ZeroDivisionError):
            assert got[:2] == ("error", "InternalError"), got
            return
        assert got[0] == "ok", got
        assert same(bar_keys(got[1]), keys(expected)) and repr(got[1].timeframe) == f"{unit}({n})"

    @invariant()
    def matches_the_model(self):
        assert len(self.store) == len(self.model)
        assert same(bar_keys(self.store), keys(self.model))
        assert same(bar_keys(self.handle), keys(self.model))
        assert repr(self.handle.timeframe) == self.timeframe


TestOhlcvEdits = OhlcvEdits.TestCase
