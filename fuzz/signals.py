"""Fuzz harness: backtests driven by signal_list, signal_dict or signal with hostile signals
(any size or fraction, NaN and infinities), over hostile bars and instruments (any tick,
quantity and scale), with everything read back afterwards: the getters, the metric
methods, the trades, the report into a StringIO and the Pine Script export; and the
metric functions on hostile arguments. After the run the position must be the net of the
open trades, and 0 exactly when none is open.

Three internal errors only are sound answers, those the guide lists: a step whose order
has a size, or would make a position, that is not finite; a step on a cursor with no bar;
and the export of a trade ordered on a bar without open time. Any other internal error is
a finding."""
import contextlib
import io

from hostile import Data, either, guarded_if, main, no_bar_at_cursor
from hostile import guarded_strictly as guarded

import zelto_core as zc
from properties import net_of_open_trades, same_float  # noqa: E402  (tests/, put on the path by hostile)

S = zc.Signal
GETTERS = ["equity", "equity_list", "net_equity", "net_equity_list", "pnl_list", "open_profit", "net_profit",
           "net_profit_pct", "gross_profit", "gross_profit_pct", "gross_loss", "gross_loss_pct", "win_rate",
           "profit_factor", "avg_trade", "avg_winning_trade", "avg_losing_trade", "avg_win_loss_ratio",
           "returns_list", "position_size"]
METRICS = ["expectancy", "expectancy_score", "pnl", "profit_factor", "long_net_profit_ratio", "win_rate", "avg_trade",
           "avg_winning_trade", "avg_losing_trade", "avg_win_loss_ratio", "sharpe_ratio", "sortino_ratio",
           "omega_ratio", "net_profit_pct", "gross_profit_pct", "gross_loss_pct", "long_net_profit_pct",
           "short_net_profit_pct", "accuracy", "precision", "recall", "f1"]

INVALID_TRADE_SIZES = {f"called unwrap on an error result: InvalidTradeSize({size})" for size in ("NaN", "inf", "-inf")}
NO_OPEN_TIME = "called unwrap on a missing value: open time of the bar at a trade event's order bar index"


def invalid_trade_size(text):
    """The sound failure of a step whose order size, or the position it would make, is not
    finite."""
    return text in INVALID_TRADE_SIZES


def no_open_time(text):
    """The sound failure of the export of a trade ordered on a bar without open time."""
    return text == NO_OPEN_TIME


def signal(data):
    kind = data.small(0, 7)
    if kind == 0:
        return None
    if kind == 1:
        s = S.Size(data.float())
    elif kind == 2:
        s = S.EquityPct(data.float())
    elif kind == 7 and data.small(0, 7) == 0:
        return data.value()  # not a signal at all
    else:
        s = getattr(S, data.choice(["Hold", "CloseAll", "Long", "Short"]))()
    if data.boolean():  # a lone surrogate does not encode: ValueError
        guarded(setattr, s, "id", data.text())
        guarded(setattr, s, "comment", data.choice([None, data.text(40)]))
    return s


def sym(data):
    s = data.choice([zc.Sym.BTC_USD, zc.Sym.DOGE_USD, zc.Sym])()
    for name in ("min_tick", "min_qty", "price_scale", "point_value"):
        if data.boolean():
            guarded(setattr, s, name, data.float())
    if data.boolean():
        guarded(setattr, s, "currency", data.text(6))
    return s


def check_position(bt):
    """The position is the net of the open trades, rounded as the position is, and 0 exactly
    when none is open, whatever the sizes and failures before."""
    net = net_of_open_trades(bt)
    assert same_float(bt.position_size, net), (bt.position_size, net)
    assert (bt.position_size == 0.0) == (bt.open_trades == []), bt.position_size


def read_back(bt, data):
    check_position(bt)
    for name in GETTERS:
        guarded(getattr, bt, name)
    for name in ("sharpe_ratio", "sortino_ratio"):
        guarded(getattr(bt, name), data.float())
    for t in bt.trades:
        t.to_dict()
        for event in (t.entry, t.exit):
            if event is not None:
                event.to_dict()
    with contextlib.redirect_stdout(io.StringIO()):
        guarded(bt.display)
    guarded_if(no_open_time, bt.to_pine)


def test_one_input(raw):
    data = Data(raw)
    store = zc.Ohlcv.from_bars(data.bars(30))
    ctx = zc.Ctx(store, sym(data))
    bt = guarded(zc.Backtest, ctx, data.float() if data.boolean() else 1000.0, data.boolean())
    if bt is None:
        return
    step = either(invalid_trade_size, no_bar_at_cursor(ctx, store))
    for _ in range(data.small(1, 3)):
        way = data.small(0, 3)
        if way == 0:
            guarded_if(step, bt.signal_list, [signal(data) for _ in range(data.small(0, 35))])
        elif way == 1:
            guarded_if(step, bt.signal_dict, {data.int() if data.small(0, 5) == 0 else data.small(0, 35): signal(data)
                                              for _ in range(data.small(0, 10))})
        elif way == 2:
            for _ in range(data.small(0, 10)):
                if guarded_if(step, next, bt, None) is None:
                    break
                guarded(bt.signal, signal(data))
                guarded_if(step, bt.on_bar_close)
        else:
            guarded_if(step, bt.skip, data.choice([zc.CtxSkip.end(), zc.CtxSkip.bars(data.small(0, 5))]))
    read_back(bt, data)
    name = data.choice(METRICS)
    arity = {"expectancy": 1, "omega_ratio": 3, "sortino_ratio": 3, "sharpe_ratio": 3, "accuracy": 4}.get(name, 2)
    args = [data.floats(data.small(0, 8)) if name == "expectancy" else data.number() for _ in range(arity)]
    guarded(getattr(zc, name), *args)


if __name__ == "__main__":
    main(test_one_input)
