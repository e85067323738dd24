"""The float exp has the C library's bits (Python's math.exp is that library's exp) on every
argument: the whole finite domain, near 0, near the ends of the normal range, subnormal and
overflowing results, signed zeros, infinities, NaN, integers and Booleans, in J and APL, for
single atoms and lists of every length around the vector widths, and inside fused chains; at 1 and 4 threads, at the
portable level and at the AVX2 level with fused multiply-add."""
import json

import pytest

from helpers import LIBRARY_BITS_CHILD, output_at

SCRIPT = LIBRARY_BITS_CHILD + r"""
def lib(v):
    try:
        return math.exp(v)
    except OverflowError:
        return math.inf

rng = np.random.default_rng(3)
inf = math.inf
n = 1_000_003
sets = {
    "uniform": rng.uniform(-746, 710, n),
    "near zero": rng.choice([-1.0, 1.0], n) * 10.0 ** rng.uniform(-30, 0, n),
    "tiny": rng.choice([-1.0, 1.0], 200_000) * np.ldexp(rng.uniform(1, 2, 200_000), rng.integers(-1074, -50, 200_000)),
    "overflow edge": rng.uniform(709.7, 709.8, 200_000),
    "subnormal edge": rng.uniform(-708.45, -708.35, 200_000),
    "underflow edge": rng.uniform(-745.2, -745.1, 200_000),
    "subnormal results": rng.uniform(-745.2, -708.3, 200_000),
    "specials": np.array([0.0, -0.0, inf, -inf, 5e-324, -5e-324, 1e308, -1e308, 2.0**-54, -2.0**-54,
                          2.0**-53, -2.0**-53, 708.0, 709.0, -708.0, 709.782712893384, 709.782712893385,
                          -745.1332191019411, -745.1332191019412, -708.3964185322641, 1.0, -1.0]),
}
out = {}
for name, xs in sets.items():
    out[name] = differ(run("j", "^ {y}", xs), xs)
u = sets["uniform"]
out["apl"] = differ(run("apl", "* {y}", u), u)
out["fused"] = differ([-v for v in run("j", "- ^ {y}", u)], u) + differ([-v for v in run("apl", "-*{y}", u)], u)
out["lengths"] = sum(differ(run("j", "^ {y}", u[3:3 + m]), u[3:3 + m])
                     for m in list(range(1, 18)) + [31, 32, 33, 63, 64, 65, 4095, 4097, 65537])
atoms = [0.5, -0.0, 709.5, -745.0, 1e-310, -707.9, 2.0**-54]
out["atoms"] = sum(differ([run(lang, src, v)], [v]) for v in atoms for lang, src in [("j", "^ {y}"), ("apl", "* {y}")])
ints = np.arange(-800, 801, dtype=np.int64)
out["integers"] = differ(run("j", "^ {y}", ints), ints)
bools = np.array([True, False, True, True], dtype=bool)
out["booleans"] = differ(run("j", "^ {y}", bools), bools.astype(float))
nans = (np.array([0x7ff8000000000000, 0xfff8000000000001, 0x7ff800000000abcd, 0x7ff4000000000000],
                 dtype=np.uint64).view(np.float64))
out["nan stays nan"] = int(sum(1 for v in run("j", "^ {y}", np.tile(nans, 5)) if v == v))
print(json.dumps(out))
"""

ZERO = {"uniform": 0, "near zero": 0, "tiny": 0, "overflow edge": 0, "subnormal edge": 0, "underflow edge": 0,
        "subnormal results": 0, "specials": 0, "apl": 0, "fused": 0, "lengths": 0, "atoms": 0, "integers": 0,
        "booleans": 0, "nan stays nan": 0}


@pytest.mark.parametrize("threads,level", [("1", None), ("4", None), ("1", "baseline"), ("4", "baseline"), ("1", "v3")])
def test_exp_has_the_library_bits(threads, level):
    assert json.loads(output_at(SCRIPT, threads, level)) == ZERO


def test_exp_joins_fused_chains():
    import rarare._yol as yol
    assert "fused kernel (2 ops: ^ -" in yol.compile("j", "- ^ {y}").explain()
    assert "fused kernel (2 ops: ^ -" in yol.compile("apl", "-*{y}").explain()
