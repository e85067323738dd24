"""Compile time of a chain of lines each reading the line before, beside as
many lines that read only the arguments.

    python bench/compile.py [--lines 5,10,20,40] [--repeat 51]

Medians of single compiles; the two kinds alternate, so that a loaded
machine slows both alike. Builds nothing.
"""
from __future__ import annotations

import argparse
import statistics
import time


def programs(n):
    dependent = "\n".join(["a0 =. {x}"] + [f"a{i} =. a{i - 1} + 1" for i in range(1, n)])
    independent = "\n".join(f"a{i} =. {{x}} + 1" for i in range(n))
    return dependent, independent


def main():
    import rarare._yol as yol

    ap = argparse.ArgumentParser()
    ap.add_argument("--lines", default="5,10,20,40")
    ap.add_argument("--repeat", type=int, default=51)
    args = ap.parse_args()
    print(f"{'lines':>5} {'dependent':>12} {'independent':>12} {'ratio':>6}")
    for n in map(int, args.lines.split(",")):
        dep, ind = programs(n)
        td, ti = [], []
        for _ in range(args.repeat):
            for src, out in ((dep, td), (ind, ti)):
                t = time.perf_counter()
                yol.compile("j", src)
                out.append(time.perf_counter() - t)
        d, i = statistics.median(td) * 1e6, statistics.median(ti) * 1e6
        print(f"{n:>5} {d:>10.0f}us {i:>10.0f}us {d / i:>6.2f}")


if __name__ == "__main__":
    main()
