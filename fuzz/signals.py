"""Fuzz harness: backtests driven by signal_list, signal_dict or signal with hostile signals
(any size or fraction, NaN and infinities), over hostile bars and instruments (any tick,
quantity and scale), with everything read back afterwards: the getters, the metric
methods, the trades, the report into a StringIO and the Pine Script export; and the
metric functions on hostile arguments."""
import contextlib
import io

from hostile import Data, guarded, main

import zelto_core as zc

S = zc.Signal
GETTERS = ["equity", "equity_list", "net_equity", "net_equity_list", "pnl_list", "open_profit", "net_profit",
           "net_profit_pct", "gross_profit", "gross_profit_pct", "gross_loss", "gross_loss_pct", "win_rate",
           "profit_factor", "avg_trade", "avg_winning_trade", "avg_losing_trade", "avg_win_loss_ratio",
           "returns_list", "position_size"]
METRICS = ["expectancy", "expectancy_score", "pnl", "profit_factor", "long_net_profit_ratio", "win_rate", "avg_trade",
           "avg_winning_trade", "avg_losing_trade", "avg_win_loss_ratio", "sharpe_ratio", "sortino_ratio",
           "omega_ratio", "net_profit_pct", "gross_profit_pct", "gross_loss_pct", "long_net_profit_pct",
           "short_net_profit_pct", "accuracy", "precision", "recall", "f1"]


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


def read_back(bt, data):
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
    guarded(bt.to_pine)


def test_one_input(raw):
    data = Data(raw)
    ctx = zc.Ctx(zc.Ohlcv.from_bars(data.bars(30)), sym(data))
    bt = guarded(zc.Backtest, ctx, data.float() if data.boolean() else 1000.0, data.boolean())
    if bt is None:
        return
    for _ in range(data.small(1, 3)):
        way = data.small(0, 3)
        if way == 0:
            guarded(bt.signal_list, [signal(data) for _ in range(data.small(0, 35))])
        elif way == 1:
            guarded(bt.signal_dict, {data.int() if data.small(0, 5) == 0 else data.small(0, 35): signal(data)
                                     for _ in range(data.small(0, 10))})
        elif way == 2:
            for _ in range(data.small(0, 10)):
                if guarded(next, bt, None) is None:
                    break
                guarded(bt.signal, signal(data))
                guarded(bt.on_bar_close)
        else:
            guarded(bt.skip, data.choice([zc.CtxSkip.end(), zc.CtxSkip.bars(data.small(0, 5))]))
    read_back(bt, data)
    name = data.choice(METRICS)
    arity = {"expectancy": 1, "omega_ratio": 3, "sortino_ratio": 3, "sharpe_ratio": 3, "accuracy": 4}.get(name, 2)
    args = [data.floats(data.small(0, 8)) if name == "expectancy" else data.number() for _ in range(arity)]
    guarded(getattr(zc, name), *args)


if __name__ == "__main__":
    main(test_one_input)
