"""The stateless performance-metric functions of zelto_core."""
import math

import pytest

import zelto_core as zc
from conftest import Flt, Idx

inf, nan = math.inf, math.nan

FUNCTIONS = [
    "expectancy", "expectancy_score", "pnl", "profit_factor", "long_net_profit_ratio", "win_rate", "avg_trade",
    "avg_winning_trade", "avg_losing_trade", "avg_win_loss_ratio", "sharpe_ratio", "sortino_ratio", "omega_ratio",
    "net_profit_pct", "gross_profit_pct", "gross_loss_pct", "long_net_profit_pct", "short_net_profit_pct",
    "accuracy", "precision", "recall", "f1",
]


def same(got, expected):
    return type(got) is float and (got == expected or (math.isnan(got) and math.isnan(expected)))


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("f1", (0.0, 0.0), nan),
        ("f1", (0.5, 0.5), 0.5),
        ("f1", (1.0, -1.0), nan),  # the guard looks at the sum
        ("f1", (0.25, 1.0), 0.4),
        ("recall", (0, 0), nan),
        ("recall", (3.0, 1.0), 0.75),
        ("precision", (3, 0), 1.0),
        ("precision", (1.0, 3.0), 0.25),
        ("accuracy", (1, 0, 0, 1), 1.0),
        ("accuracy", (1.0, 1.0, 1.0, 1.0), 0.5),
        # (((1e16 + 1) + 1) - 1e16) is 0, and 1 - 1e16 rounds to -1e16
        ("accuracy", (1.0, 1e16, 1.0, -1e16), -inf),
        ("net_profit_pct", (50.0, 1000.0), 0.05),
        ("net_profit_pct", (50.0, 0.0), inf),
        ("net_profit_pct", (-50.0, 0.0), -inf),
        ("gross_profit_pct", (0.0, 0.0), nan),
        ("gross_profit_pct", (250.0, 100.0), 2.5),
        ("gross_loss_pct", (25.0, 100.0), 0.25),
        ("long_net_profit_pct", (10.0, 40.0), 0.25),
        ("short_net_profit_pct", (-10.0, 40.0), -0.25),
        ("sharpe_ratio", (0.01, 0.0, 0.0), nan),
        ("sharpe_ratio", (0.5, 0.25, 0.25), 1.0),
        ("sharpe_ratio", (0.5, nan, 0.25), nan),
        ("sortino_ratio", (0.0, 0.1, 0.1), -1.0),
        ("sortino_ratio", (1.0, -0.0, 0.0), nan),
        ("omega_ratio", (3.0, 2.0, 1.0), 1.0),
        ("omega_ratio", (3.0, 0.0, 1.0), nan),
        ("profit_factor", (100.0, -0.0), nan),
        ("profit_factor", (100.0, 0.0), nan),
        ("profit_factor", (100.0, 40.0), 2.5),
        ("profit_factor", (1.0, nan), nan),
        ("long_net_profit_ratio", (30.0, -10.0), 3.0),
        ("long_net_profit_ratio", (30.0, 0.0), nan),
        ("avg_win_loss_ratio", (30.0, 20.0), 1.5),
        ("avg_win_loss_ratio", (30.0, 0.0), nan),
        ("avg_trade", (10.0, 0), nan),
        ("avg_trade", (10.0, 4), 2.5),
        ("avg_trade", (1.0, 2**64 - 1), 2.0**-64),  # the count becomes the nearest float
        ("avg_winning_trade", (9.0, 3), 3.0),
        ("avg_winning_trade", (9.0, 0), nan),
        ("avg_losing_trade", (6.0, 4), 1.5),
        ("avg_losing_trade", (6.0, 0), nan),
        ("win_rate", (3, 4), 0.75),
        ("win_rate", (0, 0), nan),
        ("win_rate", (5, 4), 1.25),
        ("pnl", (-2.0, 100.0, 90.0), 20.0),
        ("pnl", (3.0, 10.0, 12.5), 7.5),
        ("expectancy_score", (0.75, 4.0), 3.0),
        # converted arguments: ints, __index__ (3) and __float__ (2.5)
        ("avg_trade", (Flt(), 2), 1.25),
        ("avg_winning_trade", (Idx(), Idx()), 1.0),
        ("win_rate", (Idx(), 4), 0.75),
        ("pnl", (Idx(), Flt(), 3), 1.5),
    ],
)
def test_values(name, args, expected):
    assert same(getattr(zc, name)(*args), expected)


@pytest.mark.parametrize(
    "pnl, expected",
    [
        ([], nan),
        ([5.0], nan),  # no loss
        ([-1.0, -2.0], nan),  # no win
        ([0.0], nan),
        ([5.0, -2.0], 0.75),  # (5 * 0.5 + 0.5 * -2) / 2
        ([5.0, 3.0, -2.0], 0.75),  # the smaller win goes
        ([5.0, 5.0, -2.0], 0.75),  # only one of two equal wins goes
        ([1.0, 2.0, 3.0, -1.0, -1.0], 0.75),  # (2.5 * 0.5 + 0.5 * -1) / 1
        ([2.0, -4.0], -0.25),  # divided by the absolute average loss
        ([4.0, 0.0], inf),  # zero is a loss
        ([4.0, -0.0], inf),
        ([5.0, nan, -2.0], nan),
        ((5.0, -2.0), 0.75),
        (range(-1, 3), 2 / 3),  # wins 2 and 1, the 1 goes; losses -1, 0: (2/3 - 1/3) / 0.5
        ([Flt(), -1], 0.75),
        ([Idx(), -1], 1.0),
    ],
)
def test_expectancy(pnl, expected):
    assert same(zc.expectancy(pnl), expected)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: zc.expectancy("ab"), TypeError, r"^argument 'pnl': Can't extract `str` to `Vec`$"),
        (lambda: zc.expectancy(5), TypeError, r"^argument 'pnl': 'int' object cannot be converted to 'Sequence'$"),
        (lambda: zc.expectancy(iter([1.0])), TypeError,
         r"^argument 'pnl': 'list_iterator' object cannot be converted to 'Sequence'$"),
        (lambda: zc.expectancy([1.0, "a"]), TypeError, r"^argument 'pnl': must be real number, not str$"),
        (lambda: zc.expectancy(), TypeError, r"^expectancy\(\) missing 1 required positional argument: 'pnl'$"),
        (lambda: zc.expectancy([], []), TypeError, r"^expectancy\(\) takes 1 positional arguments but 2 were given$"),
        (lambda: zc.f1(), TypeError, r"^f1\(\) missing 2 required positional arguments: 'precision' and 'recall'$"),
        (lambda: zc.accuracy(1), TypeError,
         r"^accuracy\(\) missing 3 required positional arguments: 'fp_count', 'fn_count', and 'tn_count'$"),
        (lambda: zc.pnl(1.0, 2.0, 3.0, 4.0), TypeError, r"^pnl\(\) takes 3 positional arguments but 4 were given$"),
        (lambda: zc.f1(0.5, precision=0.5), TypeError, r"^f1\(\) got multiple values for argument 'precision'$"),
        (lambda: zc.f1(0.5, 0.5, x=1), TypeError, r"^f1\(\) got an unexpected keyword argument 'x'$"),
        (lambda: zc.pnl("a", "b", 1.0), TypeError, r"^argument 'qty': must be real number, not str$"),
        (lambda: zc.pnl(1.0, None, 1.0), TypeError, r"^argument 'entry_price': must be real number, not NoneType$"),
        (lambda: zc.win_rate(3, 4.0), TypeError,
         r"^argument 'total_trades': 'float' object cannot be interpreted as an integer$"),
        (lambda: zc.avg_trade(10.0, -1), OverflowError, r"^can't convert negative int to unsigned$"),
        (lambda: zc.avg_losing_trade(10.0, 2**64), OverflowError, r"^int too big to convert$"),
        (lambda: zc.win_rate(-1, "x"), OverflowError, r"^can't convert negative int to unsigned$"),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_keyword_arguments():
    assert zc.win_rate(total_trades=4, profitable_trades=3) == 0.75
    assert zc.pnl(-2.0, current_price=90.0, entry_price=100.0) == 20.0
    assert zc.expectancy(pnl=[5.0, -2.0]) == 0.75


@pytest.mark.parametrize(
    "name, signature",
    [
        ("expectancy", "(pnl)"),
        ("win_rate", "(profitable_trades, total_trades)"),
        ("sortino_ratio", "(mean_returns, negative_returns_stdev, risk_free_rate)"),
        ("accuracy", "(tp_count, fp_count, fn_count, tn_count)"),
        ("f1", "(precision, recall)"),
    ],
)
def test_text_signature(name, signature):
    assert getattr(zc, name).__text_signature__ == signature


def test_registration():
    assert zc.__all__[-23:] == ["_get_core_version"] + FUNCTIONS
    assert zc.__all__[-3:] == ["precision", "recall", "f1"]
    for name in FUNCTIONS:
        f = getattr(zc, name)
        assert f.__name__ == name
        assert f.__module__ == "zelto_core"
        assert f.__self__ is zc
        assert f.__doc__ is None
