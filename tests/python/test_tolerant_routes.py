"""The tolerant searches and key on inputs large enough to be split among the
workers, at 1 and 4 threads: rows of floats alike in their first column,
complex numbers, boxes alike in their first atom, a tolerance of 1e-5 and the
widest window, in J and APL. The values lie a relative 1e-3 apart, and each probe is a value
moved by a fraction of the tolerance (found) or by several times it (not
found), so the answers are known."""
from helpers import outputs_at_thread_counts

SCRIPT = r'''
import numpy as np
import rarare._yol as yol

def run(lang, src, *args, **kw):
    r = yol.compile(lang, src, **kw).run(list(args), None, False)[0]
    return np.asarray(r.tolist() if hasattr(r, "tolist") else r)

rng = np.random.default_rng(11)
n = 70000
for ct in (None, 1e-5):
    kw = {} if ct is None else {"comparison_tolerance": ct}
    tol = 2.0 ** -44 if ct is None else ct
    x = np.exp(rng.permutation(2 * n)[:n] * 1e-3) * rng.choice([-1.0, 1.0], n)
    pick = rng.integers(0, n, n)
    near = rng.random(n) < 0.7
    y = x[pick] * np.where(near, 1 + tol * rng.uniform(-0.4, 0.4, n), 1 + tol * rng.choice([-4.0, 4.0], n))
    want = np.where(near, pick, n)
    rows, probes = np.stack([np.full(n, 2.5), x], 1), np.stack([np.full(n, 2.5), y], 1)
    print(ct, "rows", (run("j", "{x} i. {y}", rows, probes, **kw) == want).all())
    print(ct, "rows last", (run("j", "{x} i: {y}", rows, probes, **kw) == want).all())
    print(ct, "complex", (run("j", "{x} i. {y}", 2.5 + 1j * x, 2.5 + 1j * y, **kw) == want).all())
    print(ct, "boxed rows", (run("j", '(<"1 {x}) i. <"1 {y}', rows[:20000], probes, **kw) ==
                             np.where(want < 20000, want, 20000)).all())
    print(ct, "apl", (run("apl", "{x}⍳{y}", x, y, index_origin=0, **kw) == want).all())
    print(ct, "apl member", (run("apl", "{x}∊{y}", y, x, **kw) == near).all())
    # Key and nub over the values and their near copies: one group per value.
    both = np.concatenate([x, y[near]])
    groups = np.concatenate([np.arange(n), pick[near]])
    counts = np.bincount(groups, minlength=n)
    print(ct, "key rows", (run("j", "#/.~ {x}", np.stack([np.full(len(both), 2.5), both], 1), **kw) == counts).all())
    print(ct, "key complex", (run("j", "#/.~ {x}", both * (1 + 1j), **kw) == counts).all())
    print(ct, "nub", (run("j", "~. {x}", both, **kw) == x).all())
    print(ct, "boxed key", (run("j", '#/.~ <"1 {x}', np.stack([np.full(len(both), 2.5), both], 1)[-30000:], **kw) ==
                            np.unique(groups[-30000:], return_counts=True)[1][
                                np.argsort(np.unique(groups[-30000:], return_index=True)[1])]).all())

# The widest window: values a relative 0.2 or more apart and copies within
# 0.4 times the tolerance of them, shuffled, with both zeros, subnormals,
# infinities and NaNs (each NaN alone).
ct = 2.0 ** -4
e = np.exp(rng.permutation(np.arange(-1700, 1700)) * 0.2)
centers = np.concatenate([e, -e, [0.0, 5e-324, -1e-310, np.inf, -np.inf]])
m = len(centers)
pick = rng.integers(0, m, 70000)
copies = centers[pick] * (1 + ct * rng.uniform(-0.4, 0.4, len(pick)))
copies[pick == m - 5] = -0.0
items = np.concatenate([centers, copies, np.full(50, np.nan)])
cls = np.concatenate([np.arange(m), pick, m + np.arange(50)])
order = rng.permutation(len(items))
items, cls = items[order], cls[order]
firsts = np.sort(np.unique(cls, return_index=True)[1])
sieve = np.zeros(len(items), bool)
sieve[firsts] = True
print("wide nub", np.array_equal(run("j", "~. {x}", items, comparison_tolerance=ct), items[firsts], equal_nan=True))
print("wide sieve", (run("j", "~: {x}", items, comparison_tolerance=ct) == sieve).all())
rows, probes = np.stack([np.full(m, 2.5), centers], 1), np.stack([np.full(len(items), 2.5), items], 1)
want = np.where(cls < m, cls, m)
print("wide rows", (run("j", "{x} i. {y}", rows, probes, comparison_tolerance=ct) == want).all())
print("wide rows last", (run("j", "{x} i: {y}", rows, probes, comparison_tolerance=ct) == want).all())
print("wide rows member", (run("j", "{x} e. {y}", probes, rows, comparison_tolerance=ct) == (cls < m)).all())
'''


def test_tolerant_routes_at_one_and_four_workers():
    one, four = outputs_at_thread_counts(SCRIPT, ("1", "4"))
    assert one == four
    lines = one.splitlines()
    assert len(lines) == 25 and all(line.endswith("True") for line in lines), one


def test_few_probes_scan_the_base_as_many_probes_window_it():
    # Up to eight probes take the scan of every pair, more the ordered window: the same
    # answers for values around the tolerance, both zeros, infinities and NaN, in J and APL.
    import rarare._yol as yol
    import numpy as np

    def run(lang, src, *args):
        r = yol.compile(lang, src).run(list(args), None, False)[0]
        return np.asarray(r.tolist() if hasattr(r, "tolist") else r).tolist()

    rng = np.random.default_rng(5)
    tol = 2.0 ** -44
    base = rng.choice([1.0, -1.0, 3.0, 1e6, 0.0, -0.0, np.inf, -np.inf, np.nan], 400)
    base = base * (1 + tol * rng.choice([-2, -0.5, 0, 0.5, 2], 400))
    for trial in range(20):
        few = rng.choice(base, 6) * (1 + tol * rng.choice([-1.5, -0.3, 0, 0.3, 1.5], 6))
        many = np.concatenate([few, rng.choice(base, 30)])
        # arguments bind in the order their names first appear
        for lang, src in (("j", "{x} i. {y}"), ("j", "{x} i: {y}"), ("apl", "{x}⍳{y}")):
            assert run(lang, src, base, few) == run(lang, src, base, many)[:6], (lang, src, few.tolist())
        for lang, src in (("j", "{y} e. {x}"), ("apl", "{y}∊{x}")):
            assert run(lang, src, few, base) == run(lang, src, many, base)[:6], (lang, src, few.tolist())


def test_comparisons_with_zero_are_the_tolerant_ones():
    # A comparison with a scalar zero is exact (no pair is tolerantly close to 0): the same answers
    # as against a list of zeros, with specials, under J and APL rules and a wide tolerance. (A NaN
    # meets a scalar float zero by a rule of its own.)
    import rarare._yol as yol
    import numpy as np

    def run(lang, src, args, **kw):
        r = yol.compile(lang, src, **kw).run(list(args), None, False)[0]
        return np.asarray(r.tolist() if hasattr(r, "tolist") else r).tolist()

    rng = np.random.default_rng(9)
    specials = [0.0, -0.0, np.inf, -np.inf, 5e-324, -5e-324, 1e-300, -1e-17, 1.0, -2.5]
    for x in (rng.choice(specials, 1000), rng.integers(-2, 3, 1000), rng.random(1000) < 0.5):
        zeros = np.zeros(1000)
        for kw in ({}, {"comparison_tolerance": 0.5}):
            for lang, ops in (("j", ["<", "<:", "=", "~:", ">", ">:"]), ("apl", ["<", "≤", "=", "≠", ">", "≥"])):
                for op in ops:
                    want = run(lang, "{x} " + op + " {y}", (x, zeros), **kw)
                    for zero in ("0", "0.0"):
                        assert run(lang, "{x} " + op + " " + zero, (x,), **kw) == want, (lang, op, kw, x.dtype)
                    want = run(lang, "{y} " + op + " {x}", (zeros, x), **kw)
                    assert run(lang, "0 " + op + " {x}", (x,), **kw) == want, (lang, op, kw, x.dtype)
