"""Import and export cost at the data boundary, from 10^3 to 10^8 elements.

    python bench/interchange.py [--max-exp 8] [--repeat 15]

Times one run of the identity program on a NumPy array (through
__array_interface__), a PyArrow array (__arrow_c_array__), a chunked PyArrow
array and a Polars Series (__arrow_c_stream__), and the export of the result
back to PyArrow. Borrowed 64-bit data costs the same at every size: the last
column is the time at the largest size over the time at the smallest.
Needs numpy, pyarrow and polars; builds nothing.
"""
from __future__ import annotations

import argparse
import statistics
import time

import numpy as np
import polars as pl
import pyarrow as pa

import rarare._yol as y

IDENTITY = y.compile("j", "{x}")


def run(x):
    return IDENTITY.run([x], lambda s: None, False)[0]


def median_us(fn, repeat):
    fn()
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1e6


def sources(n):
    ints = np.arange(n, dtype=np.int64)
    floats = ints.astype(np.float64)
    half = n // 2
    return {
        "numpy int64 (array interface)": ints,
        "numpy float64 (array interface)": floats,
        "pyarrow float64 (C array)": pa.array(floats),
        "pyarrow chunked int64 (stream)": pa.chunked_array([ints[:half], ints[half:]]),
        "polars int64 (stream)": pl.Series(ints),
    }


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--max-exp", type=int, default=8)
    p.add_argument("--repeat", type=int, default=15)
    args = p.parse_args()
    exps = list(range(3, args.max_exp + 1))
    rows = {}
    for e in exps:
        n = 10**e
        for name, x in sources(n).items():
            rows.setdefault(name, []).append(median_us(lambda: run(x), args.repeat))
            if name.startswith("numpy float64"):
                v = run(x)
                rows.setdefault("export float64 to pyarrow", []).append(median_us(lambda: pa.array(v), args.repeat))
        del x
    head = f"{'median microseconds':34}" + "".join(f"{'1e' + str(e):>10}" for e in exps) + f"{'last/first':>12}"
    print(head)
    for name, ts in rows.items():
        print(f"{name:34}" + "".join(f"{t:10.1f}" for t in ts) + f"{ts[-1] / ts[0]:12.2f}")


if __name__ == "__main__":
    main()
