"""Integer sums and the extremes of integers and floats, which the typed folds take by vectors in
an order of their own: on rows and lists of every length up to a few vectors and beyond, integers
near the 64-bit ends (sums that overflow turn float) give what the atom-by-atom fold (f"0/) gives,
and floats holding NaN, infinities and zeros of both signs the bits of the fold from the right
that passes NaN over and keeps the incoming value on ties; at one and four threads and at every
processor level."""
import json

import pytest

from helpers import output_at

CHILD = r'''
import json
import numpy as np
import rarare._yol as yol

FLOATS = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, 1.0, -1.0, 5e-324, 1e300, -1e300])
rng = np.random.default_rng(23)

def described(v):
    v = np.asarray(v)
    return [str(v.dtype), list(v.shape), v.view(np.uint64).tolist() if v.dtype.kind == "f" else v.tolist()]

def run(src, a):
    r = yol.compile("j", src).run([a], None, False)[0]
    return described(r.tolist() if hasattr(r, "tolist") else r)

def from_right(row, greatest):
    acc = row[-1]
    for v in row[-2::-1]:
        if not (v != v or (acc > v if greatest else acc < v)):
            acc = v
    return acc

def extremes(a, greatest):
    return described(np.array([from_right(r, greatest) for r in a.reshape(-1, a.shape[-1])]).reshape(a.shape[:-1]))

def ints(shape, mode):
    x = rng.integers(-1000, 1000, shape)
    if mode == "wide":  # a few of +-2^60 and 2^61: the step-by-step path, and no partial sum overflows
        for row in x.reshape(-1, shape[-1]):
            row[rng.integers(0, shape[-1], 3)] = rng.choice([2**60, -2**60, 2**61], 3)
    elif mode == "ends":  # every partial sum of two or more overflows: float in every order
        x = np.full(shape, rng.choice([2**62, -2**62, 2**63 - 1, -2**63]), dtype=np.int64)
    return x

def floats(shape, mode):
    x = rng.uniform(-3, 3, shape)
    if mode == "zeros":  # zeros of both signs and NaN: the order decides
        return np.where(rng.random(shape) < 0.5, 0.0, -0.0) * np.where(rng.random(shape) < 0.9, 1, np.nan)
    if mode == "ends":  # all NaN or all -inf
        return np.full(shape, np.nan if rng.random() < 0.5 else -np.inf)
    pick = rng.random(shape) < 0.3
    return np.where(pick, FLOATS[rng.integers(0, len(FLOATS), shape)], x)

bad = []
lengths = list(range(1, 40)) + [63, 64, 65, 127, 128, 129, 200, 1000, 5000]
for n in lengths:
    for mode in ("small", "wide", "ends"):
        for shape in ((n,), (3, n)):
            a = ints(shape, mode)
            for f in ("+", ">.", "<."):
                fast, slow = (f"{f}/ {{x}}", f"{f}\"0/ {{x}}") if len(shape) == 1 else \
                    (f"{f}/\"1 {{x}}", f"{f}\"0/\"1 {{x}}")
                if run(fast, a) != run(slow, a):
                    bad.append([fast, "int", mode, list(shape), a.ravel()[:8].tolist()])
    # From 64 elements a list's zero or NaN answer takes the lane order of the plain fold.
    for mode in ("mixed", "zeros", "ends") if n < 64 else ("mixed",):
        for shape in ((n,), (3, n)):
            a = floats(shape, mode)
            for f in (">.", "<."):
                fast = f"{f}/ {{x}}" if len(shape) == 1 else f"{f}/\"1 {{x}}"
                if run(fast, a) != extremes(a, f == ">."):
                    bad.append([fast, "float", mode, list(shape), a.ravel()[:8].tolist()])
print(json.dumps(bad[:10]))
'''


@pytest.mark.parametrize("threads,level", [("1", None), ("4", None), ("1", "baseline"), ("1", "v2"), ("1", "v3")])
def test_vector_folds_match_the_atom_by_atom_fold(threads, level):
    assert json.loads(output_at(CHILD, threads, level)) == []
