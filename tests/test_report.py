"""Backtest.display() as a person sees it: under a pseudo-terminal, through a pipe, and
through Python's own sys.stdout."""
import contextlib
import fcntl
import io
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import termios

import pytest

import zelto_core as zc
from conftest import sanitizer_env, series

S = zc.Signal
TESTS = os.path.dirname(os.path.abspath(__file__))
ESCAPES = re.compile(r"\x1b\[[0-9;]*m")


def trips(*pairs, capital=1000.0):
    """Long round trips of one unit, in and out at the (entry, exit) opens given."""
    opens = [pairs[0][0]] + [price for pair in pairs for price in pair]
    sym = zc.Sym()
    sym.currency = "USD"
    bt = zc.Backtest(zc.Ctx(series(*[(o, o) for o in opens]), sym), capital)
    bt.signal_list([S.Size(1), S.Size(-1)] * len(pairs) + [None])
    return bt


def flat(bars, closed=None):
    """No trade; with `closed`, orders wait for bar closes, which only those bars get."""
    bt = zc.Backtest(zc.Ctx(series(*[(10, 10)] * bars)), process_orders_on_close=closed is not None)
    for i in bt:
        if closed is not None and i in closed:
            bt.on_bar_close()
    return bt


SCENARIOS = {
    "not run": lambda: zc.Backtest(zc.Ctx(series((10, 10)))),
    "winning": lambda: trips((10, 12), (10, 12), (10, 12), (10, 9)),
    "choppy": lambda: trips((10, 13), (10, 9), (10, 12), (10, 7)),
    "even": lambda: trips((10, 12), (10, 8)),
    "losing": lambda: trips((10, 7)),
    "no capital": lambda: trips((10, 7), capital=0.0),
    "one bar": lambda: flat(1),
    "flat": lambda: flat(5),
    "NaN gaps": lambda: flat(5, closed={0, 1, 3}),
    "all NaN": lambda: flat(5, closed=set()),
}

LABELS = [
    "Net Profit", "Gross Profit", "Gross Loss", "Sharpe Ratio", "Sortino Ratio", "Profit Factor", "Open P/L",
    "Total Closed Trades", "Number Winning Trades", "Number Losing Trades", "% Profitable", "Avg Trade",
    "Avg Winning Trade", "Avg Losing Trade", "Ratio Avg Win / Avg Loss",
]
METRICS = {
    "not run": ["0.00 ?\n0.00%", "0.00 ?\n0.00%", "0.00 ?\n0.00%", "NaN", "NaN", "NaN", "0.00 ?", "0", "0", "0",
                "NaN%", "NaN ?", "NaN ?", "NaN ?", "NaN"],
    "winning": ["5.00 USD\n0.50%", "6.00 USD\n0.60%", "1.00 USD\n0.10%", "0.563", "NaN", "6.000", "0.00 USD",
                "4", "3", "1", "75.00%", "1.25 USD", "2.00 USD", "1.00 USD", "2.00"],
    "choppy": ["1.00 USD\n0.10%", "5.00 USD\n0.50%", "4.00 USD\n0.40%", "0.075", "0.127", "1.250", "0.00 USD",
               "4", "2", "2", "50.00%", "0.25 USD", "2.50 USD", "2.00 USD", "1.25"],
    "even": ["0.00 USD\n0.00%", "2.00 USD\n0.20%", "2.00 USD\n0.20%", "0.001", "NaN", "1.000", "0.00 USD", "2",
             "1", "1", "50.00%", "0.00 USD", "2.00 USD", "2.00 USD", "1.00"],
    "losing": ["-3.00 USD\n-0.30%", "0.00 USD\n0.00%", "3.00 USD\n0.30%", "-1.000", "NaN", "0.000", "0.00 USD",
               "1", "0", "1", "0.00%", "-3.00 USD", "NaN USD", "3.00 USD", "NaN"],
    "no capital": ["-3.00 USD\n-inf%", "0.00 USD\nNaN%", "3.00 USD\ninf%", "NaN", "NaN", "0.000", "0.00 USD",
                   "1", "0", "1", "0.00%", "-3.00 USD", "NaN USD", "3.00 USD", "NaN"],
}
SUMMARY_LABELS = ["Net Profit", "Total Closed Trades", "% Profitable", "Profit Factor", "Avg Trade"]
# Colours of the five summary values: green, red, white.
COLOURS = {"not run": "wwwww", "winning": "gwggw", "choppy": "gwwgw", "even": "wwwww", "losing": "rwrrw",
           "no capital": "rwrrw"}
SGR = {"g": 32, "r": 31, "w": 37}


def summary_values(metrics):
    return [metrics[0].replace("\n", " "), metrics[7], metrics[10], metrics[5], metrics[11]]


@pytest.fixture(autouse=True)
def no_colour_settings(monkeypatch):
    for name in ("NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "COLORTERM"):
        monkeypatch.delenv(name, raising=False)


def child(scenario, env):
    code = f"import sys; sys.path.insert(0, {TESTS!r}); import test_report; test_report.SCENARIOS[{scenario!r}]().display()"
    base = {"PATH": os.environ.get("PATH", ""), "TERM": "xterm", "PYTHONIOENCODING": "utf-8"}
    return [sys.executable, "-c", code], base | sanitizer_env() | env


def in_terminal(scenario, columns, **env):
    """The report as printed on a pseudo-terminal `columns` wide (0: no size set)."""
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    argv, environment = child(scenario, env)
    with subprocess.Popen(argv, stdin=follower, stdout=follower, stderr=subprocess.PIPE, env=environment) as p:
        os.close(follower)
        out = b""
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # EIO: the child closed the terminal
                break
            if not chunk:
                break
            out += chunk
        os.close(leader)
        assert p.wait() == 0, p.stderr.read()
    return out.decode().replace("\r\n", "\n")


def piped(scenario, **env):
    argv, environment = child(scenario, env)
    result = subprocess.run(argv, capture_output=True, env=environment)
    assert result.returncode == 0, result.stderr
    return result.stdout.decode()


def captured(scenario, capsys):
    assert SCENARIOS[scenario]().display() is None
    return capsys.readouterr().out


def plain(text):
    return ESCAPES.sub("", text)


def parts(text):
    """The metrics table, the summary table and the chart, as lists of lines."""
    assert text.endswith("\n")
    lines = text[:-1].split("\n")
    top = next(i for i, line in enumerate(lines) if line.startswith("┌"))
    bottom = next(i for i, line in enumerate(lines) if line.startswith("└")) + 1
    return lines[:top], lines[top:bottom], lines[bottom:]


def cells(lines, bar, sep, styled=False):
    """Cell texts row by row, a cell's lines joined by line feeds."""
    rows, current = [], None
    for line in lines if styled else map(plain, lines):
        if line.startswith(bar + " "):
            texts = [t.strip() for t in line[1:-1].split(sep)]
            current = current or [[] for _ in texts]
            for cell, text in zip(current, texts):
                cell.append(text)
        elif current:
            rows.append(["\n".join(filter(None, cell)) for cell in current])
            current = None
    return rows


def metric_cells(lines):
    return cells(lines, "|", "|")


def summary_cells(lines, styled=False):
    return cells(lines, "│", "┆", styled)


@pytest.mark.parametrize("scenario", METRICS)
def test_cells_and_colours(scenario, capsys, monkeypatch):
    monkeypatch.setenv("CLICOLOR_FORCE", "1")  # read when printing, not at import
    metrics, summary, _ = parts(captured(scenario, capsys))
    assert metric_cells(metrics) == [["Metric", "Value"]] + [list(row) for row in zip(LABELS, METRICS[scenario])]
    assert not any("\x1b" in line for line in metrics)
    codes = [SGR[c] for c in COLOURS[scenario]]
    assert summary_cells(summary, styled=True) == [
        [f"\x1b[1m{label}\x1b[0m" for label in SUMMARY_LABELS],
        [f"\x1b[1;{code}m{value}\x1b[0m" for value, code in zip(summary_values(METRICS[scenario]), codes)],
    ]


@pytest.mark.parametrize("columns, label", [(80, "Total Closed\nTrades"), (120, "Total Closed Trades")])
def test_tables_take_the_terminal_width(columns, label):
    text = in_terminal("winning", columns)
    metrics, summary, _ = parts(text)
    assert {len(plain(line)) for line in metrics + summary} == {columns}
    assert metric_cells(metrics)[1:] == [list(row) for row in zip(LABELS, METRICS["winning"])]
    labels = SUMMARY_LABELS[:1] + [label] + SUMMARY_LABELS[2:]
    assert summary_cells(summary) == [labels, summary_values(METRICS["winning"])]
    assert "\x1b[1;32m75.00%\x1b[0m" in text


def squeezed(rows):
    return [["".join(cell.split()) for cell in row] for row in rows]


def test_narrow_terminal_wraps_and_cuts():
    metrics, summary, _ = parts(in_terminal("winning", 30))
    assert {len(plain(line)) for line in metrics + summary} == {30}
    assert squeezed(metric_cells(metrics)[1:]) == squeezed(zip(LABELS, METRICS["winning"]))
    assert squeezed(summary_cells(summary)) == squeezed([SUMMARY_LABELS, summary_values(METRICS["winning"])])


@pytest.mark.skipif(shutil.which("tput") is None, reason="needs tput")
@pytest.mark.parametrize("env, columns", [({"COLUMNS": "90"}, 90), ({}, 80)], ids=["COLUMNS", "terminfo"])
def test_width_falls_back_to_tput(env, columns):
    metrics, summary, _ = parts(in_terminal("winning", 0, **env))
    assert {len(plain(line)) for line in metrics + summary} == {columns}


POLICY = [
    ("terminal", {}, True),
    ("terminal", {"NO_COLOR": "1"}, False),
    ("terminal", {"NO_COLOR": ""}, True),
    ("terminal", {"CLICOLOR": "0"}, False),
    ("terminal", {"TERM": "dumb"}, False),
    ("terminal", {"TERM": "dumb", "COLORTERM": "truecolor"}, True),
    ("pipe", {}, False),
    ("pipe", {"CLICOLOR_FORCE": "1"}, True),
    ("pipe", {"CLICOLOR_FORCE": "0"}, False),
    ("pipe", {"CLICOLOR_FORCE": "1", "NO_COLOR": "1"}, False),
]


@pytest.mark.parametrize("where, env, styled", POLICY,
                         ids=[where + "".join(f",{k}={v}" for k, v in env.items()) for where, env, _ in POLICY])
def test_colour_policy(where, env, styled):
    text = in_terminal("losing", 100, **env) if where == "terminal" else piped("losing", **env)
    assert ("\x1b[" in text) == styled
    metrics, summary, _ = parts(text)
    assert summary_cells(summary)[1] == summary_values(METRICS["losing"])
    widths = {len(plain(line)) for line in metrics}
    assert widths == {100 if where == "terminal" else 40}  # else the width of the content


def test_display_writes_where_sys_stdout_writes(capsys):
    bt = SCENARIOS["winning"]()
    with contextlib.redirect_stdout(io.StringIO()) as buffer:
        print("before")
        bt.display()
        print("after")
    text = buffer.getvalue()
    assert text.startswith("before\n") and text.endswith("\nafter\n")
    assert text[len("before\n"):-len("after\n")] == piped("winning") == captured("winning", capsys)
    assert zc.Backtest.display.__text_signature__ == "($self)"


class WriteOnly:
    def __init__(self):
        self.texts = []

    def write(self, text):
        self.texts.append(text)


def test_streams_without_fileno_or_flush(monkeypatch, capsys):
    bt, text = SCENARIOS["even"](), captured("even", capsys)
    stream = WriteOnly()
    monkeypatch.setattr(sys, "stdout", stream)
    bt.display()
    assert stream.texts == [text]
    monkeypatch.setattr(sys, "stdout", None)
    assert bt.display() is None


BRAILLE_BITS = [(0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (1, 2), (0, 3), (1, 3)]


def dots(chart):
    """The lit dots as (x, y), y downwards from the top row of dots."""
    lit = set()
    for row, line in enumerate(chart[:-2]):
        for col, ch in enumerate(re.split("[┤│]", line, maxsplit=1)[1]):
            code = ord(ch) - 0x2800
            lit |= {(2 * col + dx, 4 * row + dy) for bit, (dx, dy) in enumerate(BRAILLE_BITS) if 0 <= code < 256 and code >> bit & 1}
    return lit


def labels(chart):
    """Top and bottom of the vertical range, first and last of the horizontal one."""
    return chart[0].split("┤")[0].strip(), chart[-3].split("┤")[0].strip(), *chart[-1].split()


@pytest.mark.parametrize("scenario, xs, axis", [
    ("not run", set(), ("1", "-1", "0.99", "1.01")),
    ("all NaN", set(), ("1", "-1", "1", "5")),
    ("one bar", {60}, ("1010", "990", "0.99", "1.01")),
    ("flat", set(range(120)), ("1010", "990", "1", "5")),
    ("NaN gaps", set(range(90)), ("1010", "990", "1", "5")),  # entries 1, 2 and 4 of 5
])
def test_chart_of_edge_series(scenario, xs, axis, capsys):
    *_, chart = parts(captured(scenario, capsys))
    lit = dots(chart)
    assert {x for x, _ in lit} == xs and len({y for _, y in lit}) == (1 if xs else 0)
    assert labels(chart) == axis
    assert len(chart) == 15 + 2


def test_chart_fits_the_vertical_range(capsys):
    *_, chart = parts(captured("winning", capsys))
    lit = dots(chart)
    assert {x for x, _ in lit} == set(range(120)) and {y for _, y in lit} == set(range(60))
    assert (0, 59) in lit  # the first entry, 1000, is the lowest
    assert labels(chart) == ("1006", "1000", "1", "9")
