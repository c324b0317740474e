import pytest

import zelto_core as zc
from conftest import utc

S = zc.Signal
D = zc.TradeDirection


@pytest.fixture
def backtest():
    bars = [zc.OhlcvBar(utc(2024, 1, 1 + i // 24, i % 24), None, 10.0 + i, 10.0 + i, 10.0 + i, 10.0 + i, 1.0) for i in range(45)]
    bt = zc.Backtest(zc.Ctx(zc.Ohlcv.from_bars(bars)))
    signals = [None] * 45
    signals[0] = S.Size(-2)
    signals[1] = S.CloseAll()
    signals[41] = S.Long()
    bt.signal_list(signals)
    return bt


@pytest.mark.parametrize("cls", ["Signal", "Trade", "TradeEvent", "TradeDirection"])
def test_no_constructor(cls):
    with pytest.raises(TypeError, match=f"^No constructor defined for {cls}$"):
        getattr(zc, cls)()


def test_signal_texts():
    s = S.Size(float("nan"))
    assert s.id is None and s.comment is None
    s.id = "a"
    assert s.id == "a"
    s.id = None
    assert s.id is None
    s.comment = "note"
    with pytest.raises(TypeError, match="^argument 'id': 'int' object cannot be converted to 'str'$"):
        s.id = 1
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del s.comment
    assert s.comment == "note"
    with pytest.raises(TypeError, match="^argument 'size': must be real number, not str$"):
        S.Size("1")
    with pytest.raises(TypeError, match="^argument 'equity_pct': "):
        S.EquityPct(None)
    assert S.Long.__text_signature__ == "()" and S.Size.__text_signature__ == "(size)"


def test_closed_and_open_trades(backtest):
    [closed] = backtest.closed_trades
    [open_] = backtest.open_trades
    assert closed.is_closed and not closed.is_active and closed.exit is not None
    assert open_.is_active and not open_.is_closed and open_.exit is None
    assert closed.entry.id is None and closed.exit.id is None
    assert open_.entry.id == "41" and open_.entry.comment is None
    assert closed.direction == D.Short and closed.direction is not D.Short
    assert int(closed.direction) == -1 and repr(closed.direction) == str(closed.direction) == "TradeDirection.Short"
    assert open_.direction == D.Long
    assert zc.Trade.size.__doc__.startswith("the direction and the number of contracts traded in the closed trade.")


def test_dict_forms(backtest):
    [open_] = backtest.open_trades
    d = open_.to_dict()
    assert list(d) == ["size", "pnl", "entry", "exit"] and d["exit"] is None
    assert list(d["entry"]) == ["id", "order_bar_index", "fill_bar_index", "price", "comment"]
    assert d["entry"] == {"id": "41", "order_bar_index": 41, "fill_bar_index": 42, "price": 52.0, "comment": None}
    assert open_.entry.to_dict() == d["entry"]


def test_snapshots_do_not_change():
    bars = [zc.OhlcvBar(utc(2024, 1, 1, i), None, 10.0 + i, 10.0 + i, 10.0 + i, 10.0 + i, 1.0) for i in range(4)]
    bt = zc.Backtest(zc.Ctx(zc.Ohlcv.from_bars(bars)))
    bt.signal(S.Size(3))
    next(bt)  # fills at bar 0's open and marks
    [before] = bt.open_trades
    bt.signal(S.Size(-1))
    next(bt)  # splits the trade and marks the rest again
    [after] = bt.open_trades
    assert (after.size, after.pnl) == (2, 2.0)
    assert (before.size, before.pnl, before.is_active) == (3, 0.0, True)


@pytest.mark.parametrize(
    "a, b, equal",
    [(D.Long, D.Long, True), (D.Long, D.Short, False), (D.Long, 1, True), (D.Short, -1, True), (D.Long, True, True),
     (D.Long, 2, False), (D.Long, "Long", False), (D.Short, 2**70, False)],
)
def test_direction_equality(a, b, equal):
    assert (a == b) is equal and (a != b) is (not equal)


def test_direction_order_and_hash():
    with pytest.raises(TypeError):
        D.Long < D.Short
    with pytest.raises(TypeError):
        hash(D.Long)
    assert int(D.Long) == 1 and repr(D.Long) == "TradeDirection.Long"
