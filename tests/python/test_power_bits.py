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


def run(lang, src, x):
    r = y.compile(lang, src).run([x], None, False)[0]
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
