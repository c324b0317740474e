"""Every script in examples/ runs to the end, cleanly, in a fresh interpreter, and so do
the snippets of the user's guide, giving the results they state."""
import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

import stated_results

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))
# Smaller runs for the examples whose default size is made for a person watching.
ARGUMENTS = {"parameter_sweep.py": ["--bars", "2000", "--workers", "2"]}


@pytest.fixture(scope="module")
def runs():
    """All examples started at once (each pays its own interpreter start-up), then awaited."""
    started = {
        p.name: subprocess.Popen([sys.executable, str(p), *ARGUMENTS.get(p.name, [])], cwd=p.parent,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for p in EXAMPLES
    }
    done = {}
    try:
        for name, proc in started.items():
            out, err = proc.communicate(timeout=60)
            done[name] = (proc.returncode, out, err)
    finally:
        for proc in started.values():
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    return done


def test_examples_found():
    assert {"quickstart.py", "bar_by_bar.py", "indicator_backtest.py", "load_pandas_frame.py",
            "classifier_strategy.py", "parameter_sweep.py"} <= {p.name for p in EXAMPLES}


@pytest.mark.parametrize("name", [p.name for p in EXAMPLES])
def test_example_runs(runs, name):
    code, out, err = runs[name]
    # No traceback and no warning: a deprecation in pandas or numpy shows up here first.
    assert (code, err) == (0, ""), err
    assert out.strip()


def test_parameter_sweep_pool_matches_one_process(runs):
    # Each worker runs its own share of the grid in its own order, so a result that
    # depended on what an earlier run left in the process would differ here.
    code, out, err = runs["parameter_sweep.py"]
    assert code == 0, err
    assert "pool of 2 processes" in out
    assert "identical results: 1242 of 1242 backtests" in out
    guide = " ".join((ROOT / "docs" / "guide.md").read_text().split())
    assert "(3 series of 20000 bars, 414 parameter sets, 1242 backtests in 138 tasks)" in guide
    assert "3 series of 2000 hourly bars;" in out and "= 414 parameter sets; 1242 backtests in 138 tasks" in out


def load_example(name):
    spec = importlib.util.spec_from_file_location(name, ROOT / "examples" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_sweep_series_fit_their_ticks():
    # A tick that is a large share of the price rounds the trades' results away.
    for fields, frame in load_example("parameter_sweep").make_series(20_000):
        assert fields["min_tick"] <= 1.05e-4 * frame["low"].min(), fields["ticker"]


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no affinity masks here")
def test_the_sweep_pool_takes_the_cores_the_process_may_use():
    code = ("import os, sys; os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:1]); "
            f"sys.path.insert(0, {str(ROOT / 'examples')!r}); import parameter_sweep; print(parameter_sweep.usable_cores())")
    assert subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout == "1\n"


def test_guide_snippets_give_the_results_they_state():
    # The guide's code blocks build on each other: they run in order in one namespace, and
    # every result a comment states is compared with what its expression gives.
    page = (ROOT / "docs" / "guide.md").read_text()
    assert len(stated_results.blocks_of(page)) > 10
    assert stated_results.check_page(page, "guide.md") == []


@pytest.mark.parametrize("block, fault", [
    ("1 + 1    # 3", "gives 2, not 3"),
    ("0.1 + 0.2    # 0.31", "not 0.31"),
    ("(7, 0.5)    # (7, 0.5, 1)", "not (7, 0.5, 1)"),
    ("[1, 2]    # (1, 2): a list is not a tuple", "not (1, 2)"),
    ("[0, 1, 2, 3]    # [0, ..., 2]", "not [0, ..., 2]"),
    ("float('nan')    # 0.0", "not 0.0"),
    ("'4h'    # '4H'", "not '4H'"),
    ("True    # 1", "not 1"),
    ("len('abc')    # the length", "and its comment states no result"),
    ("for i in range(2):\n    print(i)    # 0, then 2", "prints ['0', '1'], not ['0', '2']"),
    ("print('a')\nprint('b')    # b", "prints ['a', 'b'], not ['b']"),
])
def test_a_stated_result_that_does_not_hold_is_a_fault(block, fault):
    faults = stated_results.run_block(block, {}, "page")
    assert len(faults) == 1 and fault in faults[0], faults


@pytest.mark.parametrize("block", [
    "1 + 1    # 2",
    "2 / 3    # 0.667: to the digits written",
    "1.2e-16 * 1.05    # 1e-16",
    "-1715.7617    # -1715.76",
    "(True, [], None)    # (True, [], None)",
    "list(range(200))    # [0, 1, ..., 199]",
    "float('nan'), {'a': 1}    # (nan, {'a': 1})",
    "import datetime\ndatetime.timedelta(1)    # datetime.timedelta(days=1): by its repr",
    "None    # or: an explanation where nothing is returned",
    "for i in range(2):\n    print(i, i)    # 0 0, then 1 1",
])
def test_a_stated_result_that_holds_passes(block):
    assert stated_results.run_block(block, {}, "page") == []
