import zelto_core as zc

CLASSES = ["Timeframe", "Sym", "SymKind", "Ohlcv", "Ctx", "Trade", "TradeEvent", "TradeDirection", "Backtest",
           "Signal", "OhlcvBar", "CtxSkip"]
FUNCTIONS = ["_get_core_version", "expectancy", "expectancy_score", "pnl", "profit_factor", "long_net_profit_ratio",
             "win_rate", "avg_trade", "avg_winning_trade", "avg_losing_trade", "avg_win_loss_ratio", "sharpe_ratio",
             "sortino_ratio", "omega_ratio", "net_profit_pct", "gross_profit_pct", "gross_loss_pct",
             "long_net_profit_pct", "short_net_profit_pct", "accuracy", "precision", "recall", "f1"]


def test_registration_order():
    assert zc.__all__ == CLASSES + FUNCTIONS
    assert len(zc.__all__) == 35
    for name in zc.__all__:
        assert getattr(zc, name) is not None
    assert zc.expectancy.__text_signature__ == "(pnl)" and zc.expectancy.__module__ == "zelto_core"
    assert zc.CtxSkip.end() is not None
