"""Every script in examples/ runs to the end, cleanly, in a fresh interpreter, and so do
the snippets of the user's guide."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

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


def test_guide_snippets_run():
    # The guide's code blocks build on each other: run them in order in one namespace.
    blocks = re.findall(r"```python\n(.*?)```", (ROOT / "docs" / "guide.md").read_text(), re.S)
    assert len(blocks) > 10
    namespace = {}
    for number, block in enumerate(blocks):
        exec(compile(block, f"guide.md python block {number}", "exec"), namespace)
