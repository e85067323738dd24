"""Per-call cost of Kernel.run on small arguments, beside the NumPy call that
computes the same thing.

    python bench/overhead.py [--sizes 10,1000,10000] [--number 2000] [--repeat 15] [--cases add]

Each row is the median over `repeat` timings of a loop of `number` calls, per
call; ours and NumPy's loops alternate, so that a loaded machine slows both
alike. The worker count is fixed once per process, so each thread setting
runs in a child process of its own (RARARE_THREADS=1, then unset); each
child's header gives the machine's load average as it starts. `--cases`
keeps the cases whose name starts with one of its comma-separated prefixes.

    python bench/overhead.py --builds OLD/py,NEW/py [--rounds 5] ...

compares module builds instead: per thread setting, one child per build in
turn, `rounds` times over, each row the median of its rounds (the NumPy
column of every build is given too, as the measure of the load). Builds
nothing.

    python bench/overhead.py --builds OLD/py,NEW/py --instructions [--cases add]

counts instructions per call instead of timing (not noisy): each case and
size under valgrind's callgrind at 1 thread with the collector off, the
difference of 1,000 and 11,000 calls over 10,000.
"""
from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import timeit

import numpy as np

# (name, language, source, numpy expression, argument maker)
CASES = [
    ("add f64", "j", "{x} + {y}", np.add, lambda n, rng: [rng.uniform(-1, 1, n), rng.uniform(-1, 1, n)]),
    ("add i64", "j", "{x} + {y}", np.add,
     lambda n, rng: [rng.integers(-99, 99, n, dtype=np.int64), rng.integers(-99, 99, n, dtype=np.int64)]),
    ("mul f64", "j", "{x} * {y}", np.multiply, lambda n, rng: [rng.uniform(-1, 1, n), rng.uniform(-1, 1, n)]),
    ("sum f64", "j", "+/ {x}", np.sum, lambda n, rng: [rng.uniform(-1, 1, n)]),
    ("scale list", "j", "2 * {x}", lambda x: np.multiply(2, x), lambda n, rng: [list(range(n))]),
    ("add apl", "apl", "{x} + {y}", np.add, lambda n, rng: [rng.uniform(-1, 1, n), rng.uniform(-1, 1, n)]),
]


def selected(sizes, cases):
    """(name, kernel, NumPy function, size, arguments) of each chosen case and size."""
    import rarare._yol as yol

    for name, lang, source, ref, make in CASES:
        if cases and not any(name.startswith(c) for c in cases):
            continue
        kernel = yol.compile(lang, source)
        for n in sizes:
            yield name, kernel, ref, n, make(n, np.random.default_rng(1))


def child(sizes, number, repeat, cases):
    out = lambda s: None  # noqa: E731
    for name, kernel, ref, n, args in selected(sizes, cases):
        ours_fn = lambda: kernel.run(args, out, False)  # noqa: E731
        theirs_fn = lambda: ref(*args)  # noqa: E731
        ours, theirs = [], []
        for _ in range(repeat):
            ours.append(timeit.timeit(ours_fn, number=number) / number)
            theirs.append(timeit.timeit(theirs_fn, number=number) / number)
        o, t = statistics.median(ours), statistics.median(theirs)
        ratio = statistics.median(a / b for a, b in zip(ours, theirs))
        print(f"{name:<14}{n:>6}  {t * 1e6:>6.2f}us  {o * 1e6:>6.2f}us  {ratio:>6.2f}", flush=True)


def counted(sizes, calls, cases):
    """Child under callgrind: `calls` runs of each case and size, nothing timed."""
    import gc

    out = lambda s: None  # noqa: E731
    for _name, kernel, _ref, _n, args in selected(sizes, cases):
        run = kernel.run
        for _ in range(50):
            run(args, out, False)
        gc.disable()
        for _ in range(calls):
            run(args, out, False)
        gc.enable()


def instructions(a, builds):
    """Instructions per call of each build, case and size."""
    import tempfile

    sizes = [int(s) for s in a.sizes.split(",")]
    names = [c[0] for c in CASES if not a.cases or any(c[0].startswith(p) for p in a.cases.split(","))]
    print(f"{'case':<14}{'n':>6}" + "".join(f"  {'instr':>8}{i}" for i in range(len(builds))))
    table = {}
    for b in builds:
        env = dict(os.environ, PYTHONPATH=b, RARARE_THREADS="1", OPENBLAS_NUM_THREADS="1", PYTHONHASHSEED="0")
        for name in names:
            for n in sizes:
                total = []
                for calls in (1000, 11000):
                    with tempfile.TemporaryDirectory() as d:
                        f = os.path.join(d, "cg.out")
                        cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={f}", sys.executable, __file__,
                               "--count", str(calls), "--sizes", str(n), "--cases", name]
                        subprocess.run(cmd, env=env, check=True, capture_output=True)
                        with open(f) as fh:
                            total.append(next(int(x.split()[1]) for x in fh if x.startswith("summary:")))
                table.setdefault((name, n), []).append((total[1] - total[0]) / 10000)
    for (name, n), per in table.items():
        print(f"{name:<14}{n:>6}" + "".join(f"  {v:>9.0f}" for v in per), flush=True)


def compare(a, builds, env_of):
    """Per thread setting, the children of the builds in turn, a.rounds times;
    the medians of the rounds per build."""
    cmd = [sys.executable, __file__, "--child", "--sizes", a.sizes, "--number", str(a.number),
           "--repeat", str(a.repeat), "--cases", a.cases]
    for label, env in env_of():
        load = " ".join(f"{x:.1f}" for x in os.getloadavg())
        print(f"-- {label} (load average {load}; {a.rounds} rounds of each build)")
        rows = {}  # (case, n) -> build -> [(numpy, ours, ratio)]
        for _ in range(a.rounds):
            for b in builds:
                e = dict(env)
                e["PYTHONPATH"] = b
                out = subprocess.run(cmd, env=e, check=True, capture_output=True, text=True).stdout
                for line in out.splitlines():
                    name, n, t, o, r = line[:14].strip(), *line[14:].split()
                    rows.setdefault((name, int(n)), {}).setdefault(b, []).append(
                        (float(t[:-2]), float(o[:-2]), float(r)))
        head = f"{'case':<14}{'n':>6}"
        for i, _ in enumerate(builds):
            head += f"  {'numpy':>7}{i}  {'ours':>6}{i}  {'ratio':>5}{i}"
        print(head)
        for (name, n), per in rows.items():
            line = f"{name:<14}{n:>6}"
            for b in builds:
                med = [statistics.median(v[k] for v in per[b]) for k in range(3)]
                line += f"  {med[0]:>6.2f}us  {med[1]:>5.2f}us  {med[2]:>6.2f}"
            print(line, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="10,1000,10000")
    ap.add_argument("--number", type=int, default=2000)
    ap.add_argument("--repeat", type=int, default=15)
    ap.add_argument("--cases", default="")
    ap.add_argument("--child", action="store_true")
    ap.add_argument("--builds", default="", help="comma-separated module paths to compare")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--instructions", action="store_true", help="count instructions per call (callgrind)")
    ap.add_argument("--count", type=int, default=0, help=argparse.SUPPRESS)
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]
    cases = [c for c in a.cases.split(",") if c]
    if a.child:
        return child(sizes, a.number, a.repeat, cases)
    if a.count:
        return counted(sizes, a.count, cases)
    if a.instructions:
        return instructions(a, a.builds.split(",") if a.builds else [os.environ.get("PYTHONPATH", "")])
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from run import thread_envs

    if a.builds:
        return compare(a, a.builds.split(","), thread_envs)
    for label, env in thread_envs():
        load = " ".join(f"{x:.1f}" for x in os.getloadavg())
        print(f"-- {label} (load average {load})")
        print(f"{'case':<14}{'n':>6}  {'numpy':>8}  {'ours':>8}  {'ratio':>6}", flush=True)
        cmd = [sys.executable, __file__, "--child", "--sizes", a.sizes, "--number", str(a.number),
               "--repeat", str(a.repeat), "--cases", a.cases]
        subprocess.run(cmd, env=env, check=True)


if __name__ == "__main__":
    main()
