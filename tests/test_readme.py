"""README's commands are the ones the project's own files run and need."""
import re
import tomllib
from pathlib import Path

from pages import states

ROOT = Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()
CI = (ROOT / ".ci" / "run").read_text()


def commands(section):
    """The lines of the sh blocks under a README heading."""
    part = README.split(f"## {section}\n", 1)[1].split("\n## ", 1)[0]
    return [line for block in re.findall(r"```sh\n(.*?)```", part, re.S) for line in block.splitlines()]


def test_ci_sets_up_and_tests_as_readme_says():
    [setup] = commands("Set up and run an example")
    [test] = commands("Run the tests")
    assert setup in CI.splitlines() and test in CI.splitlines()


def test_the_benchmark_command_adds_what_the_bench_extra_adds_beyond_the_set_up():
    states(" ".join(README.split()), "After the set-up this adds only TA-Lib, the reference the scripts are timed "
                                     "against (numpy and pandas are there already).")
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    extras = project["optional-dependencies"]
    assert set(extras["bench"]) - set(project["dependencies"]) - set(extras["test"]) == {"TA-Lib"}
    assert commands("Run the benchmarks") == [".venv/bin/python -m pip install TA-Lib && .venv/bin/python bench/scripts.py"]


def test_the_figure_tests_ci_reruns_on_numpy_s_baseline_are_those_readme_names():
    named = re.search(r"the examples state \((.*?)\) run again", " ".join(README.split())).group(1)
    files = re.findall(r"`(tests/[^`]+)`", named)
    rerun = re.search(r'NPY_DISABLE_CPU_FEATURES="\$above" \.venv/bin/python -m pytest ((?:.*\\\n)*.*)', CI).group(1)
    assert files == rerun.replace("\\", " ").split()
