"""Compile time of a chain of lines each reading the line before, beside as
many lines that read only the arguments.

    python bench/compile.py [--lines 5,10,20,40,80] [--repeat 51] [--shape j,apl,jdef]

Shapes: `j` (a1 =. a0 + 1 ...), `apl` (a1←a0+1 ...) and `jdef` (the same J
lines as the body of an explicit definition 3 : 0 applied once). Medians of
single compiles; the two kinds alternate, so that a loaded machine slows both
alike. Builds nothing.
"""
from __future__ import annotations

import argparse
import statistics
import time


def programs(shape, n):
    if shape == "apl":
        dependent = "\n".join(["a0←{x}"] + [f"a{i}←a{i - 1}+1" for i in range(1, n)])
        independent = "\n".join(f"a{i}←{{x}}+1" for i in range(n))
        return "apl", dependent, independent
    dependent = "\n".join(["a0 =. {x}"] + [f"a{i} =. a{i - 1} + 1" for i in range(1, n)])
    independent = "\n".join(f"a{i} =. {{x}} + 1" for i in range(n))
    if shape == "jdef":
        def body(text):
            return "f =: 3 : 0\n" + text.replace("{x}", "y") + "\n)\nf {x}"
        return "j", body(dependent), body(independent)
    return "j", dependent, independent


def main():
    import rarare._yol as yol

    ap = argparse.ArgumentParser()
    ap.add_argument("--lines", default="5,10,20,40,80")
    ap.add_argument("--repeat", type=int, default=51)
    ap.add_argument("--shape", default="j,apl,jdef")
    args = ap.parse_args()
    print(f"{'shape':>5} {'lines':>5} {'dependent':>12} {'independent':>12} {'ratio':>6}")
    for shape in args.shape.split(","):
        for n in map(int, args.lines.split(",")):
            lang, dep, ind = programs(shape, n)
            td, ti = [], []
            for _ in range(args.repeat):
                for src, out in ((dep, td), (ind, ti)):
                    t = time.perf_counter()
                    yol.compile(lang, src)
                    out.append(time.perf_counter() - t)
            d, i = statistics.median(td) * 1e6, statistics.median(ti) * 1e6
            print(f"{shape:>5} {n:>5} {d:>10.0f}us {i:>10.0f}us {d / i:>6.2f}")


if __name__ == "__main__":
    main()
