"""The tolerant searches and key on inputs large enough to be split among the
workers, at 1 and 4 threads: rows of floats alike in their first column,
complex numbers, boxes alike in their first atom, and a tolerance of 1e-5, in
J and APL. The values lie a relative 1e-3 apart, and each probe is a value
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
'''


def test_tolerant_routes_at_one_and_four_workers():
    one, four = outputs_at_thread_counts(SCRIPT, ("1", "4"))
    assert one == four
    lines = one.splitlines()
    assert len(lines) == 20 and all(line.endswith("True") for line in lines), one
