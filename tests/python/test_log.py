"""The float natural log has the C library's bits (Python's math.log is that library's log) on
every positive argument: every binade, dense near 1 and near powers of 2, subnormals, the largest
doubles, 0, infinity, NaN, integers and Booleans, in J and APL, for single atoms and lists of every
length around the vector widths; at 1 and 4 threads, at the portable level and at the AVX2 level
with fused multiply-add."""
import json

import pytest

from helpers import LIBRARY_BITS_CHILD, output_at

SCRIPT = LIBRARY_BITS_CHILD + r"""
def lib(v):
    if v == 0:
        return -math.inf
    return math.log(v)

rng = np.random.default_rng(7)
inf = math.inf
n = 1_000_003
def near(c, m, spread):
    return c * (1 + rng.choice([-1.0, 1.0], m) * 10.0 ** rng.uniform(-16, spread, m))
sets = {
    "every binade": np.ldexp(rng.uniform(1, 2, n), rng.integers(-1022, 1024, n)),
    "ordinary": rng.uniform(0, 100, n),
    "near one": near(1.0, n, -1),
    "near powers of 2": np.ldexp(near(1.0, 200_000, -2), rng.integers(-60, 60, 200_000)),
    "subnormal": np.ldexp(rng.uniform(1, 2, 200_000), rng.integers(-1074, -1022, 200_000)),
    "specials": np.array([0.0, -0.0, inf, 5e-324, 2.0**-1022, 1.7976931348623157e308, 1.0, 2.0, 0.5,
                          1 - 2.0**-53, 1 + 2.0**-52, 1 - 2.0**-9, 1 + 2.0**-8, math.e, 10.0, 1e-300]),
}
out = {}
for name, xs in sets.items():
    out[name] = differ(run("j", "^. {y}", xs), xs)
u = sets["ordinary"]
out["apl"] = differ(run("apl", "⍟ {y}", u + 1e-3), u + 1e-3)
out["lengths"] = sum(differ(run("j", "^. {y}", u[3:3 + m]), u[3:3 + m])
                     for m in list(range(1, 18)) + [31, 32, 33, 63, 64, 65, 1023, 1025, 4097, 65537])
atoms = [0.5, 3.25, 1e-310, 1e308, 1 + 2.0**-52, 0.9999]
out["atoms"] = sum(differ([run(lang, src, v)], [v]) for v in atoms for lang, src in [("j", "^. {y}"), ("apl", "⍟ {y}")])
ints = np.arange(0, 5001, dtype=np.int64)
out["integers"] = differ(run("j", "^. {y}", ints), ints)
big = np.array([2**62, 2**63 - 1, 10**18, 3], dtype=np.int64)
out["large integers"] = differ(run("apl", "⍟ {y}", big), big.astype(float))
bools = np.array([True, False, True, True], dtype=bool)
out["booleans"] = differ(run("j", "^. {y}", bools), bools.astype(float))
nans = (np.array([0x7ff8000000000000, 0x7ff800000000abcd], dtype=np.uint64).view(np.float64))
out["nan stays nan"] = int(sum(1 for v in run("j", "^. {y}", np.concatenate([np.tile(nans, 5), u[:30]]))[:10] if v == v))
print(json.dumps(out))
"""

ZERO = {"every binade": 0, "ordinary": 0, "near one": 0, "near powers of 2": 0, "subnormal": 0, "specials": 0,
        "apl": 0, "lengths": 0, "atoms": 0, "integers": 0, "large integers": 0, "booleans": 0,
        "nan stays nan": 0}


@pytest.mark.parametrize("threads,level", [("1", None), ("4", None), ("1", "baseline"), ("4", "baseline"), ("1", "v3")])
def test_log_has_the_library_bits(threads, level):
    assert json.loads(output_at(SCRIPT, threads, level)) == ZERO
