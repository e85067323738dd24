"""The float power by a whole exponent of magnitude 64 at most has the C library's bits (glibc's
pow, called through ctypes) on every base: both signs across the whole range of results
(subnormal and overflowing ones included), exact results and exact midpoints, powers of two,
signed zeros, infinities, NaN; for lists of every length around the vector widths; beside the
element route it replaces (an exponent list) and with an owned base beside a borrowed one, in J
and APL, errors included; at 1 and 4 threads, at the portable level, at the AVX2 level with
fused multiply-add and at the machine's own."""
import json

import numpy as np
import pytest

import rarare._yol as y
from helpers import LIBRARY_BITS_CHILD, output_at

SCRIPT = LIBRARY_BITS_CHILD + r"""
import ctypes
libm = ctypes.CDLL("libm.so.6")
libm.pow.restype = ctypes.c_double
libm.pow.argtypes = [ctypes.c_double, ctypes.c_double]

def bits(a):
    return np.asarray(a, dtype=np.float64).tobytes()

rng = np.random.default_rng(5)
inf = math.inf
specials = np.array([0.0, -0.0, inf, -inf, math.nan, 5e-324, -5e-324, 2.0**-1022, -2.0**-1022, 1e308, -1e308,
                     1.0, -1.0, 2.0, -0.5, 2.0**-900, 2.0**900, 1.0 + 2.0**-52, 1.0 - 2.0**-53, 3.0, -7.0])
out = {}
for e in (1, 3, 4, 5, 7, 8, 16, 31, 33, 63, 64, -1, -2, -3, -5, -64):
    sign = rng.choice([-1.0, 1.0], 40_000)
    wide = sign * np.exp2(rng.uniform(-1100 / abs(e), 1100 / abs(e), 40_000))  # every kind of result
    near_one = sign * rng.uniform(0.25, 4, 40_000)
    few_bits = 54 // abs(e) + 1  # x^e exact, or exactly halfway between two doubles
    exact = sign[:20_000] * rng.integers(1, 2**few_bits, 20_000) * np.exp2(rng.integers(-30, 30, 20_000))
    edge = np.exp2(np.array([900, -900]) / abs(e))
    edges = np.concatenate([edge * (1 + k * 2.0**-52) for k in range(-3, 4)])
    xs = np.concatenate([wide, near_one, exact, edges, -edges, specials, np.exp2(np.arange(-60, 61.0))])
    if e < 0:  # minus infinity to a negative power is 0 by the rules, -0 by pow
        xs = xs[xs != -inf]
    lib = lambda v, e=float(e): libm.pow(v, e)
    src = "{y} ^ " + str(e).replace("-", "_")
    got = run("j", src, xs)
    out[e] = differ(got, xs)
    # Lengths around the vector widths: the tail of each chunk.
    out[e] += sum(differ(run("j", src, xs[7:7 + m]), xs[7:7 + m]) for m in list(range(1, 18)) + [31, 33, 63, 65])
    # The element route of an exponent list, an owned base, and APL: the same bits.
    xs[xs == 0] = 1.0 if e < 0 else 0.0
    base = bits(run("j", src, xs))
    same = {bits(run("j", "{y} ^ (#{y}) $ " + str(e).replace("-", "_"), xs)), bits(run("j", "(0 + {y}) " + src[4:], xs)),
            bits(run("apl", "{y} * " + str(e).replace("-", "¯"), xs)), bits(run("apl", "(0+{y}) * " + str(e).replace("-", "¯"), xs))}
    out[str(e) + " routes"] = sorted(same) != [base]
print(json.dumps(out))
"""

EXPONENTS = (1, 3, 4, 5, 7, 8, 16, 31, 33, 63, 64, -1, -2, -3, -5, -64)
ZERO = {**{str(e): 0 for e in EXPONENTS}, **{str(e) + " routes": False for e in EXPONENTS}}


@pytest.mark.parametrize("threads,level", [("1", None), ("4", None), ("1", "baseline"), ("4", "baseline"), ("1", "v3")])
def test_whole_powers_have_the_library_bits(threads, level):
    assert json.loads(output_at(SCRIPT, threads, level)) == ZERO


def run(lang, src, x, *more):
    r = y.compile(lang, src).run([x, *more], None, False)[0]
    return np.asarray(r.tolist() if hasattr(r, "tolist") else r)


# Owned and borrowed bases keep the rules: J's zero to a negative power is infinity and minus
# infinity's is 0; APL's zero has no negative power; a negative base has no infinite power.
@pytest.mark.parametrize("lang,src,want", [
    ("j", "{y} ^ _3", [np.inf, 0.0, -0.125, 0.0]),
    ("j", "(0 + {y}) ^ _3", [np.inf, 0.0, -0.125, 0.0]),
    ("j", "{y} ^ 3", [0.0, -np.inf, -8.0, np.inf]),
    ("apl", "(0+{y}) * 3", [0.0, -np.inf, -8.0, np.inf]),
])
def test_whole_powers_of_zeros_and_infinities(lang, src, want):
    x = np.array([0.0, -np.inf, -2.0, np.inf] * 5)
    got = run(lang, src, x)
    assert got.tolist() == want * 5
    if "_3" in src:
        assert not np.signbit(got[1])


@pytest.mark.parametrize("src", ["{y} * ¯3", "(0+{y}) * ¯3", "{y} * ¯1"])
def test_apl_zero_has_no_negative_power(src):
    x = np.array([1.0, 2.0] * 10 + [0.0])
    with pytest.raises(y.YolError, match="zero has no negative power"):
        run("apl", src, x)


@pytest.mark.parametrize("lang,src", [("j", "(0 + {x}) ^ {y}"), ("j", "{x} ^ {y}"), ("apl", "(0+{x}) * {y}"),
                                      ("apl", "{x} * {y}")])
def test_negative_base_to_an_infinite_power(lang, src):
    x = np.array([-1.0, 0.5] * 10)
    with pytest.raises(y.YolError, match="a negative base has no infinite power"):
        y.compile(lang, src).run([x, np.inf], None, False)


# Positive bases by any finite exponent: pow's bits (x * x for 2 and the root for 0.5, as the
# checked path gives them) for lists on both sides, an exponent held and a base held, in J and
# APL, across every kind of result.
REAL_SCRIPT = r"""
import ctypes, json, math
import numpy as np
import rarare._yol as yol
libm = ctypes.CDLL("libm.so.6")
libm.pow.restype = ctypes.c_double
libm.pow.argtypes = [ctypes.c_double, ctypes.c_double]

def want(xs, ys):
    xs, ys = np.broadcast_arrays(np.asarray(xs, dtype=np.float64), np.asarray(ys, dtype=np.float64))
    return np.array([a * a if b == 2 else math.sqrt(a) if b == 0.5 else libm.pow(a, b)
                     for a, b in zip(xs.tolist(), ys.tolist())], dtype=np.float64)

def run(lang, src, args):
    r = yol.compile(lang, src).run(args, None, False)[0]
    return np.asarray(r.tolist() if hasattr(r, "tolist") else r, dtype=np.float64)

def differ(got, w):
    return int(np.count_nonzero(np.asarray(got).view(np.uint64) != w.view(np.uint64)))

rng = np.random.default_rng(11)
n = 30_000
def spread(lo, hi, m=n):
    return np.exp2(rng.uniform(lo, hi, m))
sign = lambda m=n: rng.choice([-1.0, 1.0], m)
cases = {}
# Every kind of result: x over the normal range, y small; y wide, x near 1.
cases["wide"] = (spread(-1022, 1024), sign() * spread(-40, 0))
cases["wide exponents"] = (rng.uniform(0.25, 4, n), sign() * spread(-60, 12))
# Results near and past the ends of the normal range: y log x near +-708 and beyond.
x = spread(-1000, 1000)
x = x[np.abs(np.log(x)) > 1e-3][:n]
t = rng.choice([-745.5, -745, -744, -740, -720, -709, -708.5, -708, -707.9, -700, 700, 707.9, 708, 708.5, 709, 709.78,
                709.8, 710], len(x)) * (1 + rng.uniform(-1e-6, 1e-6, len(x)))
cases["edges"] = (x, t / np.log(x))
# Exponents whole and near whole, 0.5 and 2 among them; bases near 1, subnormal bases.
y = np.round(rng.uniform(-80, 80, n)) + rng.choice([0.0, 2.0**-40, -2.0**-40, 0.5, 2.0**-52, -2.0**-50], n)
y[:200] = 2.0
y[200:400] = 0.5
cases["near whole"] = (rng.uniform(0.5, 2, n), y)
k = rng.integers(-2000, 2000, n)
cases["near one"] = (1 + k * 2.0**-52, sign() * spread(0, 60))
cases["subnormal"] = (np.concatenate([rng.uniform(5e-324, 2.0**-1022, n // 2), spread(-1022.0001, -1021.9999, n // 2)]),
                      sign() * spread(-20, 0))
cases["third"] = (spread(-1022, 1024), np.full(n, 1 / 3))
out = {}
for name, (xs, ys) in cases.items():
    w = want(xs, ys)
    out[name] = differ(run("j", "{x} ^ {y}", [xs, ys]), w) + differ(run("apl", "{x} * {y}", [xs, ys]), w)
    # Owned arguments, which the result could reuse.
    out[name + " owned"] = differ(run("j", "(0 + {x}) ^ 0 + {y}", [xs, ys]), w)
# An exponent held: 0.3, 1/3, 0.5 + ulp, -0.7, a whole one past 64 (an integer and a float).
xs = np.concatenate([spread(-1022, 1024), rng.uniform(0.5, 2, n), 1 + rng.integers(-2000, 2000, n) * 2.0**-52])
for e in ("0.3", "0.333333333333333333", "0.50000000000000011", "_0.7", "100", "100.0", "_65"):
    held = float(e.replace("_", "-"))
    w = want(xs, held)
    out["x ^ " + e] = (differ(run("j", "{x} ^ " + e, [xs]), w) + differ(run("j", "(0 + {x}) ^ " + e, [xs]), w) +
                       differ(run("apl", "{x} * " + e.replace("_", "¯"), [xs]), w))
    out["x ^ " + e + " tails"] = sum(differ(run("j", "{x} ^ " + e, [xs[5:5 + m]]), w[5:5 + m])
                                     for m in list(range(1, 18)) + [31, 33, 63, 65])
# A base held.
ys = np.concatenate([rng.uniform(-300, 300, n), rng.uniform(-5, 5, n)])
for b in ("10", "2.5", "0.1", "1.0000000000000002"):
    w = want(float(b), ys)
    out[b + " ^ y"] = (differ(run("j", b + " ^ {y}", [ys]), w) + differ(run("j", b + " ^ 0 + {y}", [ys]), w) +
                       differ(run("apl", b + " * {y}", [ys]), w))
# Lengths around the vector widths, both lists.
xs, ys = cases["wide"]
out["tails"] = sum(differ(run("j", "{x} ^ {y}", [xs[3:3 + m], ys[3:3 + m]]), want(xs[3:3 + m], ys[3:3 + m]))
                   for m in list(range(1, 18)) + [31, 33, 63, 65])
print(json.dumps(out))
"""


@pytest.mark.parametrize("threads,level", [("1", None), ("4", None), ("1", "baseline"), ("4", "baseline"), ("1", "v3")])
def test_real_powers_have_the_library_bits(threads, level):
    got = json.loads(output_at(REAL_SCRIPT, threads, level))
    assert got and set(got.values()) == {0}, {k: v for k, v in got.items() if v}


# Beside positive bases, the rules hold in the same chunk: J's zero to a negative power is
# infinity, APL's has none; infinity's powers; a negative base leaves the reals.
def test_real_powers_beside_the_rules():
    x = np.array([0.0, 4.0, np.inf, 0.25] * 5)
    lib = lambda a, b: a ** b if a else np.inf if b < 0 else 0.0
    for e in (-0.3, 0.3):
        assert run("j", "{y} ^ " + str(e).replace("-", "_"), x).tolist() == [lib(a, e) for a in x.tolist()]
    assert run("j", "{x} ^ {y}", x, np.full(20, -0.3)).tolist() == [lib(a, -0.3) for a in x.tolist()]
    with pytest.raises(y.YolError, match="zero has no negative power"):
        run("apl", "{y} * ¯0.3", x)
    got = run("j", "{y} ^ 0.5 1r3", np.array([4.0, -8.0]))
    assert got.dtype == np.complex128 and np.allclose(got, [2, 1 + np.sqrt(3) * 1j])


# A root by an index held over a radicand list: pow's bits by the index's reciprocal, 2 and 0.5
# included, as the checked path computes them; beside the route it replaces (an index list),
# with radicands the checked path keeps (zeros, negatives, infinities, NaN) in the same chunk.
ROOT_SCRIPT = r"""
import ctypes, json, math
import numpy as np
import rarare._yol as yol
libm = ctypes.CDLL("libm.so.6")
libm.pow.restype = ctypes.c_double
libm.pow.argtypes = [ctypes.c_double, ctypes.c_double]

def run(src, *args):
    try:
        r = yol.compile("j", src).run(list(args), None, False)[0]
    except yol.YolError as e:
        return str(e).splitlines()[0]
    r = np.asarray(r.tolist())
    return str(r.dtype) + (r.real.tobytes() + r.imag.tobytes()).hex()

rng = np.random.default_rng(13)
n = 30_000
ys = np.concatenate([np.exp2(rng.uniform(-1074, 1024, n)), rng.uniform(0.5, 2, n), 1 + rng.integers(-2000, 2000, n) * 2.0**-52,
                     rng.integers(1, 2**20, n) ** 2.0, rng.integers(1, 2**17, n) ** 3.0])
# Squares of values near the midpoints between doubles: roots pow may round either way.
s = np.ldexp(rng.uniform(1, 2, n), rng.integers(-60, 60, n))
m = s.astype(np.longdouble) + (np.nextafter(s, np.inf) - s).astype(np.longdouble) * rng.uniform(0.48, 0.5, n)
ys = np.concatenate([ys, (m * m).astype(np.float64)])
out = {}
for index in ("2", "3", "_2", "0.5", "7", "1e_310", "2.5", "_0.3"):
    e = 1 / float(index.replace("_", "-"))
    want = np.array([libm.pow(v, e) for v in ys.tolist()])
    got = np.asarray(yol.compile("j", index + " %: {y}").run([ys], None, False)[0].tolist(), dtype=np.float64)
    out[index] = int(np.count_nonzero(got.view(np.uint64) != want.view(np.uint64)))
    out[index + " tails"] = sum(run(index + " %: {y}", ys[9:9 + m]) != run("(" + str(m) + " $ " + index + ") %: {y}", ys[9:9 + m])
                                for m in list(range(1, 18)) + [33, 65])
    odd = ys[:2000].copy()
    odd[::97] = rng.choice([0.0, -0.0, -4.0, math.inf, -math.inf, math.nan], len(odd[::97]))
    out[index + " rules"] = run(index + " %: {y}", odd) != run("(" + str(len(odd)) + " $ " + index + ") %: {y}", odd)
print(json.dumps(out))
"""


@pytest.mark.parametrize("threads,level", [("1", None), ("4", None), ("1", "baseline"), ("4", "v3")])
def test_held_roots_have_the_library_bits(threads, level):
    got = json.loads(output_at(ROOT_SCRIPT, threads, level))
    assert got and not any(got.values()), {k: v for k, v in got.items() if v}
