"""Compile time of a chain of lines each reading the line before, beside as
many lines that read only the arguments.

    python bench/compile.py [--lines 5,10,20,40,80] [--repeat 51] [--shape j,apl,jdef,jh,aplh] [--count]

Shapes: `j` (a1 =. a0 + 1 ...), `apl` (a1←a0+1 ...), `jdef` (the same J
lines as the body of an explicit definition 3 : 0 applied once), and `jh`,
`aplh`, whose every line adds an input the inlining hoists (a1 =. a0 + i. 6,
a1←a0+⍳6; beside a1 =. {x} + i. 6). Medians of single compiles; the two
kinds alternate, so that a loaded machine slows both alike. With `--count`,
instructions per compile instead, which a loaded machine does not change:
each program runs under valgrind's callgrind (which must be installed) with
one thread, compiled once to warm up and then 1 and 5 times more; the count
is a quarter of the difference of the compile entry's inclusive costs.
Builds nothing.
"""
from __future__ import annotations

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time


def programs(shape, n):
    if shape in ("apl", "aplh"):
        step = "+1" if shape == "apl" else "+⍳6"
        dependent = "\n".join(["a0←{x}"] + [f"a{i}←a{i - 1}{step}" for i in range(1, n)])
        independent = "\n".join(f"a{i}←{{x}}{step}" for i in range(n))
        return "apl", dependent, independent
    step = " + i. 6" if shape == "jh" else " + 1"
    dependent = "\n".join(["a0 =. {x}"] + [f"a{i} =. a{i - 1}{step}" for i in range(1, n)])
    independent = "\n".join(f"a{i} =. {{x}}{step}" for i in range(n))
    if shape == "jdef":
        def body(text):
            return "f =: 3 : 0\n" + text.replace("{x}", "y") + "\n)\nf {x}"
        return "j", body(dependent), body(independent)
    return "j", dependent, independent


def child(shape, n, kind, times):
    import rarare._yol as yol

    lang, dep, ind = programs(shape, n)
    src = dep if kind == "dependent" else ind
    for _ in range(times + 1):
        yol.compile(lang, src)


def inclusive(shape, n, kind, times):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        env = dict(os.environ, PYTHONHASHSEED="0", RARARE_THREADS="1")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
                        os.path.abspath(__file__), "--child", shape, str(n), kind, str(times)],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out], check=True,
                              capture_output=True, text=True).stdout
    for line in text.splitlines():
        if "compile_fn(_object*, _object* const*, long, _object*) [" in line:
            return int(re.match(r"\s*([\d,]+)", line).group(1).replace(",", ""))
    raise SystemExit("no compile entry in the profile")


def count(shape, n, kind):
    return (inclusive(shape, n, kind, 5) - inclusive(shape, n, kind, 1)) // 4


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
        return
    import rarare._yol as yol

    ap = argparse.ArgumentParser()
    ap.add_argument("--lines", default="5,10,20,40,80")
    ap.add_argument("--repeat", type=int, default=51)
    ap.add_argument("--shape", default="j,apl,jdef")
    ap.add_argument("--count", action="store_true", help="instructions per compile, under callgrind")
    args = ap.parse_args()
    unit = "ins" if args.count else "us"
    print(f"{'shape':>5} {'lines':>5} {'dependent':>14} {'independent':>14} {'ratio':>6}")
    for shape in args.shape.split(","):
        for n in map(int, args.lines.split(",")):
            if args.count:
                d, i = count(shape, n, "dependent"), count(shape, n, "independent")
            else:
                lang, dep, ind = programs(shape, n)
                td, ti = [], []
                for _ in range(args.repeat):
                    for src, out in ((dep, td), (ind, ti)):
                        t = time.perf_counter()
                        yol.compile(lang, src)
                        out.append(time.perf_counter() - t)
                d, i = statistics.median(td) * 1e6, statistics.median(ti) * 1e6
            print(f"{shape:>5} {n:>5} {d:>11.0f}{unit:>3} {i:>11.0f}{unit:>3} {d / i:>6.2f}", flush=True)


if __name__ == "__main__":
    main()
