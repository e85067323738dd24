"""The device path beside the processor: fused chains on 10^7 floats run by
a kernel deployed to the GPU (inputs uploaded each run, and kept resident)
and by the same kernel on the processor, at 1 thread and at all threads.

    python bench/device.py [--n 10000000] [--repeat 5]

On a software adapter (llvmpipe) the device is not expected to win; the
numbers show what a dispatch costs there. Builds nothing.
"""
from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import _median_time as median  # noqa: E402

CHAINS = [
    ("(2 * x) + (y * y) - 1", "(2 * {x}) + ({y} * {y}) - 1"),
    ("+/ x * y", "+/ {x} * {y}"),
]


def child(n, repeat):
    import rarare._yol as yol

    rng = np.random.default_rng(1)
    x, y = rng.standard_normal(n), rng.standard_normal(n)
    rows = []
    for name, src in CHAINS:
        k = yol.compile("j", src)
        row = {"chain": name, "cpu": median(lambda: k.run([x, y], None, False), repeat)}
        if any(f64 for *_, f64 in yol.devices()):
            g = k.deploy("gpu")
            row["gpu"] = median(lambda: g.run([x, y], None, False), repeat)
            dx, dy = g.upload(x), g.upload(y)
            row["gpu resident"] = median(lambda: g.run([dx, dy], None, False), repeat)
            explained = g.explain([x, y])
            row["placed"] = explained.split("device: ", 2)[-1].split("]", 1)[0] if "[kernel" in explained else "?"
        rows.append(row)
    print(json.dumps(rows))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=10_000_000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--child", action="store_true")
    a = ap.parse_args()
    if a.child:
        return child(a.n, a.repeat)
    results = {}
    for threads in ("1", str(os.cpu_count())):
        env = dict(os.environ, RARARE_THREADS=threads)
        out = subprocess.run([sys.executable, __file__, "--child", "--n", str(a.n), "--repeat", str(a.repeat)],
                             env=env, capture_output=True, text=True, check=True).stdout
        results[threads] = json.loads(out)
    import rarare._yol as yol

    print(f"n = {a.n}; adapters: {yol.devices()}")
    print(f"{'chain':24} {'threads':>7} {'cpu ms':>9} {'gpu ms':>9} {'resident ms':>12}  placed")
    for threads, rows in results.items():
        for r in rows:
            g = f"{r['gpu'] * 1e3:9.1f}" if "gpu" in r else f"{'-':>9}"
            gr = f"{r['gpu resident'] * 1e3:12.1f}" if "gpu" in r else f"{'-':>12}"
            print(f"{r['chain']:24} {threads:>7} {r['cpu'] * 1e3:9.1f} {g} {gr}  {r.get('placed', '')}")


if __name__ == "__main__":
    main()
