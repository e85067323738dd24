"""Key's folds over small-range integer keys and nub over large lists give the
same bits at 1 and 4 threads: the pieced folds against the serial ones (sums
that keep their order of additions, sums near the overflow bound), the pieced
integer nub and the marked first occurrences against one table, each also
against an independent reference (wide keys through the hashed grouping;
NumPy's first indices)."""
import numpy as np

from helpers import outputs_at_thread_counts

FOLDS = r'''
import hashlib, numpy as np, rarare._yol as y

def run(src, *args, **kw):
    try:
        r = y.compile("j", src, **kw).run(list(args), None, False)[0]
        a = np.asarray(r.tolist() if hasattr(r, "tolist") else r)
        return a.dtype.str + repr(a.shape) + a.tobytes().hex()
    except y.YolError as e:
        return str(e).splitlines()[0]

rng = np.random.default_rng(11)
specials = np.array([0.0, -0.0, np.inf, -np.inf, 1e300, -1e300, 5e-324])
big = 2**62
cases = [
    # (n, number of keys, least key, values)
    (300_000, 1000, 0, "float"),
    (300_000, 7, -3, "float"),
    (300_000, 150_000, -(2**40), "float"),   # span near 2n: blocks of many slots
    (300_000, 1000, 5, "special"),           # infinities, -0, huge values
    (300_000, 1000, 5, "nan"),               # a NaN sum: the general fold
    (300_000, 50, -7, "near"),               # integer sums that overflow late
    (300_000, 2000, 0, "near_ok"),           # near the bound, no overflow
    (300_000, 1000, 0, "bool"),
    (5_000_000, 1000, -500, "float"),        # several windows of rows
    (5_000_000, 3, 0, "near"),
]
for n, k, lo, kind in cases:
    x = rng.integers(0, k, n, dtype=np.int64) + lo
    if kind in ("float", "nan", "special"):
        v = rng.normal(size=n) * 10.0 ** rng.integers(-5, 5, n)
        if kind == "special":
            v[rng.integers(0, n, n // 20)] = rng.choice(specials, n // 20)
        if kind == "nan":
            v[rng.integers(0, n)] = np.nan
    elif kind == "near":
        v = rng.integers(big - 1000, big, n, dtype=np.int64) * rng.choice([-1, 1], n)
    elif kind == "near_ok":
        v = rng.integers(-(2**63) // n, 2**63 // n, n, dtype=np.int64)
    else:
        v = rng.integers(0, 2, n).astype(bool)
    wide = (x - lo) * 1_000_003 + 7 if n <= 300_000 else None
    for verb in ("+//.", "<.//.", ">.//."):
        a = run("{x} " + verb + " {y}", x, v)
        line = hashlib.sha1(a.encode()).hexdigest()
        if wide is not None and a != run("{x} " + verb + " {y}", wide, v):
            line += " differs from the hashed grouping"
        print(n, k, lo, kind, verb, line)
'''

NUBS = r'''
import hashlib, numpy as np, rarare._yol as y

def value(src, x, **kw):
    r = y.compile("j", src, **kw).run([x], None, False)[0]
    return np.asarray(r.tolist(), dtype=x.dtype if src.startswith("~.") else bool)

def nub(x, **kw):
    return value("~. {x}", x, **kw)

def sieve(x, **kw):
    return value("~: {x}", x, **kw)

def firsts(x):
    """The first positions of each value (-0 as 0), and every NaN's own."""
    z = np.where(x == 0, 0, x) if x.dtype.kind == "f" else x
    nan = np.isnan(z) if z.dtype.kind == "f" else np.zeros(len(z), bool)
    _, first = np.unique(z[~nan], return_index=True)
    keep = np.zeros(len(z), bool)
    keep[np.flatnonzero(~nan)[first]] = True
    keep |= nan
    return keep

rng = np.random.default_rng(5)
extremes = np.array([0, -1, 2**63 - 1, -(2**63)], dtype=np.int64)
cases = []
for n, k in ((200_000, 1000), (1_100_000, 1000), (1_100_000, 3), (1_100_000, 30_000), (1_100_000, 40_000)):
    x = rng.integers(0, k, n, dtype=np.int64) * 7919 - 3_000_000
    x[rng.integers(0, n, 50)] = rng.choice(extremes, 50)
    cases.append(("int", x))
# each quarter few values of its own, too many together for the small table
n = 1_100_000
cases.append(("int quarters", (np.arange(n) // (n // 4)) * 100_000 + rng.integers(0, 20_000, n)))
x = np.full(n, 5, dtype=np.int64)   # the first value again and again, others late
x[-3:] = [6, 5, -7]
cases.append(("int first", x))
f = rng.integers(-50_000, 50_000, 400_000).astype(np.float64) * 0.25
f[rng.integers(0, len(f), 40)] = rng.choice(np.array([0.0, -0.0, np.inf, -np.inf, np.nan]), 40)
cases.append(("float", f))
cases.append(("float few", rng.choice(np.array([1.5, -0.0, 0.0, 2.0]), 300_000)))
for name, x in cases:
    for kw in ({}, {"comparison_tolerance": 0.0}):
        if name == "float" and not kw:
            continue  # the tolerant nub is another route
        keep = firsts(x)
        got = nub(x, **kw)
        ok = np.array_equal(got.view(np.uint64) if got.dtype.kind == "f" else got,
                            x[keep].view(np.uint64) if x.dtype.kind == "f" else x[keep])
        ok = ok and np.array_equal(sieve(x, **kw), keep)
        print(name, len(x), kw, hashlib.sha1(got.tobytes()).hexdigest(), "ok" if ok else "WRONG")
'''


def test_key_folds_agree_at_every_worker_count():
    one, four = outputs_at_thread_counts(FOLDS, counts=("1", "4"))
    assert "differs" not in one + four, one + four
    assert one == four
    assert len(one.splitlines()) == 30


def test_nub_agrees_with_first_indices_at_every_worker_count():
    one, four = outputs_at_thread_counts(NUBS, counts=("1", "4"))
    assert "WRONG" not in one + four, one + four
    assert one == four
