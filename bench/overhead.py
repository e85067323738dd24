"""Per-call cost of Kernel.run on small arguments, beside the NumPy call that
computes the same thing.

    RARARE_THREADS=1 python bench/overhead.py [--sizes 10,1000] [--number 5000]

Prints the best of five timings of a loop of calls, per call. Builds nothing.
"""
from __future__ import annotations

import argparse
import timeit

import numpy as np

import rarare._yol as yol

# (name, language, source, numpy expression, argument maker)
CASES = [
    ("add f64", "j", "{x} + {y}", np.add, lambda n, rng: [rng.uniform(-1, 1, n), rng.uniform(-1, 1, n)]),
    ("add i64", "j", "{x} + {y}", np.add,
     lambda n, rng: [rng.integers(-99, 99, n, dtype=np.int64), rng.integers(-99, 99, n, dtype=np.int64)]),
    ("sum f64", "j", "+/ {x}", np.sum, lambda n, rng: [rng.uniform(-1, 1, n)]),
    ("scale list", "j", "2 * {x}", lambda x: np.multiply(2, x), lambda n, rng: [list(range(n))]),
    ("add apl", "apl", "{x} + {y}", np.add, lambda n, rng: [rng.uniform(-1, 1, n), rng.uniform(-1, 1, n)]),
]


def per_call(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=5)) / number


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="10,1000")
    ap.add_argument("--number", type=int, default=5000)
    a = ap.parse_args()
    out = lambda s: None  # noqa: E731
    print(f"{'case':<14}{'n':>6}  {'numpy':>8}  {'ours':>8}  {'ratio':>6}")
    for name, lang, source, ref, make in CASES:
        kernel = yol.compile(lang, source)
        for n in (int(s) for s in a.sizes.split(",")):
            args = make(n, np.random.default_rng(1))
            ours = per_call(lambda: kernel.run(args, out, False), a.number)
            theirs = per_call(lambda: ref(*args), a.number)
            print(f"{name:<14}{n:>6}  {theirs * 1e6:>6.2f}us  {ours * 1e6:>6.2f}us  {ours / theirs:>6.1f}")


if __name__ == "__main__":
    main()
