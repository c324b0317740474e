"""Runs each fuzz harness for a number of seconds and reports the inputs it tried.

    python fuzz/run.py [SECONDS] [HARNESS ...]     (default: 20 s, every harness)

Run it through `tools/sanitize fuzz SECONDS` to fuzz the sanitizer build. A crash, a
sanitizer finding, an uncaught error, a failed check or an input that runs over 5 s fails
the run; the input is kept under build/fuzz/<harness>/ and reproduces with
`tools/sanitize run python fuzz/<harness>.py build/fuzz/<harness>/<crash file>`. Each
harness keeps its corpus in build/fuzz/<harness>/corpus, so later runs go on from it."""
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HARNESSES = ["timeframe", "from_pandas", "resample", "signals", "scripts"]
HANG_SECONDS = 5


def run(name, seconds):
    work = os.path.join(ROOT, "build", "fuzz", name)
    corpus = os.path.join(work, "corpus")
    os.makedirs(corpus, exist_ok=True)
    log_path = os.path.join(work, "log.txt")
    argv = [sys.executable, os.path.join(HERE, name + ".py"), corpus, f"-max_total_time={seconds}",
            f"-timeout={HANG_SECONDS}", "-detect_leaks=0", "-rss_limit_mb=4096", f"-artifact_prefix={work}/"]
    start = time.monotonic()
    with open(log_path, "w") as log:
        try:
            code = subprocess.run(argv, stdout=log, stderr=subprocess.STDOUT, timeout=seconds + 300).returncode
        except subprocess.TimeoutExpired:
            code = "no end"
    with open(log_path, errors="replace") as log:
        text = log.read()
    done = re.findall(r"^Done (\d+) runs", text, re.M)
    runs = int(done[-1]) if done else 0
    took = time.monotonic() - start
    if code != 0:
        lines = [line for line in text.splitlines() if not line.startswith(("#", '"'))]
        print(f"fuzz {name}: FAILED ({code}) after {took:.0f} s; log {log_path}", flush=True)
        print("\n".join(lines[-60:]), flush=True)
        return False, runs
    print(f"fuzz {name}: {runs} inputs in {took:.0f} s, no finding", flush=True)
    return True, runs


def main():
    args = sys.argv[1:]
    seconds = int(args.pop(0)) if args and args[0].isdigit() else 20
    names = args or HARNESSES
    unknown = sorted(set(names) - set(HARNESSES))
    if unknown:
        sys.exit(f"unknown harness: {', '.join(unknown)} (have {', '.join(HARNESSES)})")
    results = [run(name, seconds) for name in names]
    failed = sum(not ok for ok, _ in results)
    print(f"fuzz: {sum(runs for _, runs in results)} inputs in all", flush=True)
    print(f"fuzz: {len(results) - failed} passed, {failed} failed", flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
