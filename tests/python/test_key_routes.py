"""Key's and nub's fast routes against the routes they stand in for, on random
data with specials, at 1 and 4 threads: small-range integer keys (tables
indexed by value) against the hashed grouping, and tolerant float and complex
keys and float rows (exact classes merged through an ordered index), and
the searches among them (runs ordered by their first atom), against the
pairwise matching of boxed items."""
import math

import numpy as np
import pytest

from helpers import outputs_at_thread_counts, run_source

# Each case draws its data, runs the fast route and the reference route, and
# prints one line per case: the bits of both results must agree exactly.
ROUTES = r'''
import math, numpy as np, rarare._yol as y

def run(src, *args, **kw):
    try:
        return y.compile("j", src, **kw).run(list(args), None, False)[0]
    except y.YolError as e:
        return np.array([str(e).splitlines()[0]])

def bits(a):
    a = np.asarray(a.tolist() if hasattr(a, "tolist") else a, dtype=object)
    return repr([(math.copysign(1.0, v) if isinstance(v, float) and v == 0 else 0, repr(v)) for v in a.ravel()]) + repr(a.shape)

rng = np.random.default_rng(7)
specials = np.array([0.0, -0.0, np.inf, -np.inf, 1e300, -1e300, 5e-324, 1.5, -2.25])
fails = 0
for case in range(60):
    n = int(rng.choice([1, 7, 300, 70000, 200000]))
    lo = int(rng.choice([0, -5, 1 << 40, -(1 << 62)]))
    k = int(rng.integers(1, 1500))
    x = rng.integers(0, k, n, dtype=np.int64) + lo
    wide = (x - lo) * 1_000_003 + 7  # the same partition, too wide to index
    if case % 5 == 0:
        x = (x % 2).astype(bool)
        wide = x.astype(np.int64) * 1_000_003 + 7
    kind = case % 4
    if kind == 0:
        v = rng.integers(-1000, 1000, n, dtype=np.int64)
    elif kind == 1:
        v = rng.integers(-(1 << 62), 1 << 62, n, dtype=np.int64)  # sums overflow
    elif kind == 2:
        v = rng.normal(size=n)
        # specials without zeros (case % 8 == 6) fold in the small-range route itself
        some = specials[2:] if case % 8 == 6 else specials
        v[rng.integers(0, n, n // 50 + 1)] = rng.choice(some, n // 50 + 1)
        if case % 8 == 2:
            v[rng.integers(0, n)] = np.nan
    else:
        v = rng.integers(0, 2, n).astype(bool)
    for verb in ("+//.", "<.//.", ">.//.", "#/."):
        a = run("{x} " + verb + " {y}", x, v)
        b = run("{x} " + verb + " {y}", wide, v)
        if bits(a) != bits(b):
            fails += 1
            print("fail", case, verb, n, lo, k)
    if x.dtype != bool:
        xs = x.copy()
        xs[rng.integers(0, n, n // 100 + 1)] = rng.choice(np.array([0, -1, 2**63 - 1, -2**63]), n // 100 + 1)
        if bits(run("~. {x}", xs)) != bits(run('> ~. <"0 {x}', xs)):
            fails += 1
            print("fail nub ints", case)
    ga = run("{x} </. i. # {x}", x)
    gb = run("{x} </. i. # {x}", wide)
    if [list(t) for t in ga.tolist()] != [list(t) for t in gb.tolist()]:
        fails += 1
        print("fail groups", case)

def floats(n, g, rng):
    base = rng.choice(np.concatenate([rng.normal(size=g) * 10.0 ** rng.integers(-300, 300, g), specials]), n)
    # values a few units of the tolerance apart: some match, some do not
    step = base * 2.0 ** -44 * rng.choice([0, 0.3, 0.9, 1.1, 2.5], n)
    x = base + step
    x[np.isnan(x)] = 7.0  # inside boxes a NaN equals a NaN; outside, nothing
    return x

for case in range(40):
    n = int(rng.choice([5, 200, 3000]))
    g = int(rng.integers(1, 60))
    x = floats(n, g, rng)
    if case % 3 == 1:
        x = x.reshape(-1, 1) * np.array([1.0, -1.0, 0.5])  # items of several floats
        x[rng.integers(0, n), 1] += 1.0
    if case % 3 == 2:
        x = x + 1j * floats(n, g, rng)
    for ct in (None, 2.0 ** -30, 0.25):
        kw = {} if ct is None else {"comparison_tolerance": ct}
        a = run("{x} </. i. # {x}", x, **kw)
        b = run("(<\"_1 {x}) </. i. # {x}", x, **kw)
        if [list(t) for t in a.tolist()] != [list(t) for t in b.tolist()]:
            fails += 1
            print("fail tolerant", case, ct)
        probes = x[rng.integers(0, len(x), 2 * len(x))] * (1 + rng.choice([0, 2.0 ** -45, 2.0 ** -43, 1e-9], 2 * len(x))).reshape((-1,) + (1,) * (x.ndim - 1))
        for src in ("{x} i. {y}", "{x} i: {y}", "{y} e. {x}"):
            a = run(src, x, probes, **kw)
            b = run(src.replace("{x}", '(<"_1 {x})').replace("{y}", '(<"_1 {y})'), x, probes, **kw)
            if bits(a) != bits(b):
                fails += 1
                print("fail search", case, ct, src)
        if case % 3 != 2:  # complex nub is exact without a NaN
            a = run("~. {x}", x, **kw)
            b = run('> ~. <"_1 {x}', x, **kw)
            if bits(a) != bits(b):
                fails += 1
                print("fail nub", case, ct)
        a = run("~: {x}", x, **kw)
        b = run('~: <"_1 {x}', x, **kw)
        if bits(a) != bits(b):
            fails += 1
            print("fail nub sieve", case, ct)
print("fails", fails)
'''


def test_fast_key_routes_match_the_routes_they_replace():
    for out in outputs_at_thread_counts(ROUTES, counts=("1", "4")):
        assert out.splitlines()[-1] == "fails 0", out


def j(src, *args, **kw):
    return run_source("j", src, args, **kw)[0]


@pytest.mark.parametrize("src, args, expected", [
    # NaN keys match nothing, each its own group, in order of first occurrence
    ("{x} #/. {x}", [np.array([1.0, np.nan, 1.0, np.nan])], [2, 1, 1]),
    # a chain of values each within the tolerance of the next: each joins the first group it matches
    ("{x} #/. {x}", [1 + np.array([0, 3, 6, 9, 0.5]) * 2.0 ** -46], [3, 2]),
    ("{x} #/. {x}", [np.array([np.inf, -np.inf, 1e308, np.inf, -0.0, 0.0])], [2, 1, 1, 2]),
    ("{x} #/. {x}", [np.array([1 + 1j, 1 + 1j + 2.0 ** -50, 1 - 1j, np.nan * 1j])], [2, 1, 1]),
    ("{x} #/. {x}", [np.array([[1.0, 2.0], [1.0, 2.0 + 2.0 ** -50], [1.0, 3.0]])], [2, 1]),
    ("{x} #/. {x}", [np.array([5, -3, 5, 9223372036854775807, -9223372036854775808, -3])], [2, 2, 1, 1]),
    ("{x} +//. {y}", [np.array([3, 1, 3]), np.array([0.1, 0.2, 0.3])], [0.1 + 0.3, 0.2]),
    ("{x} +//. {y}", [np.array([3, 1, 3]), np.array([-0.0, 1.0, -0.0])], [-0.0, 1.0]),
])
def test_key_edges(src, args, expected):
    got = j(src, *args)
    assert got == expected
    assert [math.copysign(1, v) for v in got] == [math.copysign(1, v) for v in expected]


NAN = float("nan")


@pytest.mark.parametrize("keys", [[1.5, 1.5, 2.5, 1.5], [1, 1, 2, 1]], ids=["float keys", "small-range keys"])
@pytest.mark.parametrize("values", [
    [2.0, NAN, 3.0, 1.0], [NAN, 2.0, 3.0, 1.0], [2.0, 1.0, 3.0, NAN], [NAN, NAN, NAN, NAN],
    [0.0, -0.0, 1.0, 0.0], [-0.0, 0.0, -0.0, 1.0], [2.0, 5.0, NAN, -0.0],
])
@pytest.mark.parametrize("op", [">.", "<."])
def test_key_greatest_and_least_keep_the_bits_of_the_fold_of_each_group(keys, values, op):
    # The key fold beside the same fold of each group applied by a defined verb.
    def bits(src):
        got = run_source("j", src, [np.array(keys), np.array(values)])[0]
        return [repr(v) if v == v else "nan" for v in got], [math.copysign(1, v) for v in got]
    assert bits("{x} " + op + "//. {y}") == bits("{x} (3 : '" + op + "/ y')/. {y}")
