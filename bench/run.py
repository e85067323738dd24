"""Benchmarks: each J or APL sentence through a compiled Kernel beside the NumPy
(or pandas) expression that computes the same thing, on the same data.

    python bench/run.py [--sizes 1000,100000,10000000] [--only 'NAME|NAME'] [--repeat 7]

Prints median times of ours and the peer, and their ratio, at 1 thread
(RARARE_THREADS=1, OpenBLAS on one thread) and at all threads (both libraries
on every thread). The worker count is fixed once per process, so each
thread setting runs in a child process of its own. Builds nothing.
"""
from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from cases import CASES as SCALAR_CASES  # noqa: E402

try:  # the structural, ordering and search cases
    from cases_structure import CASES as STRUCTURE_CASES  # noqa: E402
except ImportError:
    STRUCTURE_CASES = []
try:  # the reductions, scans and moving windows
    from cases_reduce import CASES as REDUCE_CASES  # noqa: E402
except ImportError:
    REDUCE_CASES = []
try:  # fused element-wise chains
    from cases_fuse import CASES as FUSE_CASES  # noqa: E402
except ImportError:
    FUSE_CASES = []
try:  # the selection, amendment and key cases
    from cases_select import CASES as SELECT_CASES  # noqa: E402
except ImportError:
    SELECT_CASES = []
try:  # the mathematical cases
    from cases_math import CASES as MATH_CASES  # noqa: E402
except ImportError:
    MATH_CASES = []
try:  # the scans of every type, along both axes
    from cases_scan import CASES as SCAN_CASES  # noqa: E402
except ImportError:
    SCAN_CASES = []
try:  # the moving-window folds beside one pass of NumPy's cumsum
    from cases_window import CASES as WINDOW_CASES  # noqa: E402
except ImportError:
    WINDOW_CASES = []
try:  # cell-wise forms: rank, each, scalar chains and the general cell loop
    from cases_cells import CASES as CELL_CASES  # noqa: E402
except ImportError:
    CELL_CASES = []
try:  # structural primitives and folds applied cell by cell
    from cases_cell_struct import CASES as CELL_STRUCT_CASES  # noqa: E402
except ImportError:
    CELL_STRUCT_CASES = []
try:  # partitions, cuts and key made of many small pieces, and the text splits
    from cases_parts import CASES as PART_CASES  # noqa: E402
except ImportError:
    PART_CASES = []
try:  # the link and append folds, key with boxing, a fold of a column in two chunks
    from cases_folds import CASES as FOLD_CASES  # noqa: E402
except ImportError:
    FOLD_CASES = []
try:  # compositions at rank 0, shapes of each box, rank-0 bonds and forks of folds
    from cases_compose import CASES as COMPOSE_CASES  # noqa: E402
except ImportError:
    COMPOSE_CASES = []
try:  # Boolean logic and complex arithmetic
    from cases_logic import CASES as LOGIC_CASES  # noqa: E402
except ImportError:
    LOGIC_CASES = []
CASES = SCALAR_CASES + STRUCTURE_CASES + REDUCE_CASES + FUSE_CASES + SELECT_CASES + MATH_CASES + SCAN_CASES
CASES += WINDOW_CASES + CELL_CASES + CELL_STRUCT_CASES + PART_CASES + FOLD_CASES + COMPOSE_CASES + LOGIC_CASES


def _median_time(fn, repeat, warm=0.02, span=0.05):
    # Warm up for a while, not once: after the pause before each case the core
    # needs some milliseconds to come back to speed, and short calls would be
    # timed before it has. Short calls are timed more often than `repeat`, for
    # about `span` seconds, so that the median of a microsecond call is not
    # the noise of a few dozen.
    t0 = time.perf_counter()
    fn()
    calls = 1
    while time.perf_counter() - t0 < warm:
        fn()
        calls += 1
    each = (time.perf_counter() - t0) / calls
    repeat = max(repeat, min(2001, int(span / max(each, 1e-9))))
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def read_pass_time(args, repeat, out=None):
    """One read pass over the arguments' bytes, and with `out` one write pass
    over an output of its size, cut among as many threads as the kernel has
    (NumPy releases the lock while it reduces and fills)."""
    from concurrent.futures import ThreadPoolExecutor

    threads = int(os.environ.get("RARARE_THREADS") or os.cpu_count() or 1)
    words = [np.ascontiguousarray(a).reshape(-1).view(np.uint64) for a in args if np.ndim(a) > 0]
    pieces = [w[i * len(w) // threads:(i + 1) * len(w) // threads] for w in words for i in range(threads)]
    if out is not None and np.ndim(out) > 0:
        o = np.empty(np.asarray(out).nbytes, dtype=np.uint8)
        pieces += [o[i * len(o) // threads:(i + 1) * len(o) // threads] for i in range(threads)]

    def one(p):
        return p.fill(0) if p.dtype == np.uint8 else np.bitwise_or.reduce(p)

    with ThreadPoolExecutor(threads) as pool:
        return _median_time(lambda: list(pool.map(one, pieces)), repeat)


def same_answer(got, want):
    """Integers, booleans and indices exactly; floats to a relative 1e-12."""
    if got.shape != want.shape:
        return False
    if want.dtype.kind in "biu" or got.dtype.kind in "biu":
        return np.array_equal(got, want)
    return np.allclose(got.astype(float), want.astype(float), rtol=1e-12, equal_nan=True)


def _quiet_threads(limit=5.0):
    """Waits until this process's other threads stop taking the processor:
    OpenBLAS's workers spin for about a second after the call NumPy makes
    when it is imported, on the cores our workers need."""
    import resource

    start = time.perf_counter()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_utime
    while time.perf_counter() - start < limit:
        time.sleep(0.1)
        now = resource.getrusage(resource.RUSAGE_SELF).ru_utime
        if now - before < 0.01:
            return
        before = now


def child(sizes, only, repeat):
    import rarare._yol as yol
    from cases import prepare

    _quiet_threads()

    rows = []
    wanted = [w for w in only.split("|") if w]
    for case in CASES:
        if wanted and not any(w in case.name for w in wanted):
            continue
        own = getattr(case, "sizes", ())  # a case may run at sizes of its own
        for n in own or sizes:
            rng = np.random.default_rng(12345)
            args = case.make(n, rng)
            try:  # a case whose primitive has not landed fails to compile or to run
                kernel = yol.compile(case.lang, case.source, **case.settings)
                ours_args = [prepare(a) for a in args]
                # OpenBLAS's threads spin for a while after the previous peer's call, on the
                # cores our workers need: let them go to sleep first.
                time.sleep(0.2)
                ours = _median_time(lambda: kernel.run(ours_args, None, False), repeat)
                err = None
                if n <= 100000 or own:  # check the answer once, outside the timed region
                    got = kernel.run(ours_args, None, False)[0]
                    got = np.asarray(got.tolist() if hasattr(got, "tolist") else got)
                    want = np.asarray((getattr(case, "expect", None) or case.numpy)(*args))
                    if not same_answer(got, want):
                        err = "result differs from NumPy"
            except Exception as e:
                ours, err = None, f"{type(e).__name__}: {str(e).splitlines()[0]}"
            ref = _median_time(lambda: case.numpy(*args), repeat)
            out = case.numpy(*args) if getattr(case, "write_pass", False) else None
            read = read_pass_time(args, repeat, out) if getattr(case, "read_pass", False) else None
            rows.append({"name": case.name, "n": n, "ours": ours, "ref": ref, "err": err, "read": read,
                         "pass": "read+write pass" if out is not None else "read pass"})
    json.dump(rows, sys.stdout)


def fmt_t(t):
    if t is None:
        return "-"
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6)):
        if t >= scale:
            return f"{t / scale:.3g}{unit}"
    return f"{t / 1e-9:.3g}ns"


def thread_envs():
    """(label, environment) for a child at 1 thread and one at all threads."""
    for label, threads in (("1 thread", "1"), ("all threads", None)):
        env = dict(os.environ)
        env.pop("RARARE_THREADS", None)
        # Each child gives the peer the threads it gives us: OpenBLAS (the
        # peer of the matrix rows) runs on one thread beside ours at 1 and on
        # all of them beside ours at all; NumPy's element-wise functions use
        # one thread either way.
        if threads:
            env["RARARE_THREADS"] = threads
            env.setdefault("OPENBLAS_NUM_THREADS", threads)
        yield label, env


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1000,100000,10000000")
    ap.add_argument("--only", default="", help="cases whose names hold one of these |-separated parts")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--child", action="store_true")
    a = ap.parse_args()
    sizes = [int(float(s)) for s in a.sizes.split(",")]
    if a.child:
        child(sizes, a.only, a.repeat)
        return
    results = {}
    for label, env in thread_envs():
        out = subprocess.run(
            [sys.executable, __file__, "--child", "--sizes", a.sizes, "--only", a.only, "--repeat", str(a.repeat)],
            env=env, check=True, capture_output=True, text=True,
        ).stdout
        results[label] = json.loads(out)
    one, many = results["1 thread"], results["all threads"]
    # Each ratio divides by the peer timed in the same child.
    print(f"{'case':<28}{'n':>10}  {'peer@1':>9}  {'ours@1':>9} {'ratio':>6}  {'peer@all':>9}  {'ours@all':>9} {'ratio':>6}")
    for r1, rn in zip(one, many):
        ratio1 = f"{r1['ours'] / r1['ref']:.2f}" if r1["ours"] and r1["ref"] else "-"
        ration = f"{rn['ours'] / rn['ref']:.2f}" if rn["ours"] and rn["ref"] else "-"
        line = (f"{r1['name']:<28}{r1['n']:>10}  {fmt_t(r1['ref']):>9}  {fmt_t(r1['ours']):>9} {ratio1:>6}"
                f"  {fmt_t(rn['ref']):>9}  {fmt_t(rn['ours']):>9} {ration:>6}")
        if r1.get("read"):
            line += f"  {r1.get('pass', 'read pass')} {fmt_t(r1['read'])} / {fmt_t(rn['read'])}"
        if r1["err"]:
            line += f"  ({r1['err']})"
        print(line)


if __name__ == "__main__":
    main()
