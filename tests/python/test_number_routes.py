"""The typed routes of base value, antibase and polynomial evaluation, each
beside the route it replaces, on random and special inputs, at 1 and 4 workers.

- x #. y of Boolean or integer data: beside the same digits as extended
  integers (the exact route); past 64 bits beside the float weighted sum.
- c p. y of real coefficients at real points: beside the same coefficients as
  complex numbers (the complex route), bit for bit.
- r #: y of integers: beside the same values as extended integers.
"""
import json

import pytest

from helpers import outputs_at_thread_counts

CHILD = r"""
import json, math
import numpy as np
import rarare._yol as yol

rng = np.random.default_rng(7)
I64_MIN, I64_MAX = -2**63, 2**63 - 1
problems = []
checked = 0

def run(src, *args):
    try:
        v = yol.compile("j", src).run(list(args), None, False)[0]
    except yol.YolError as e:
        return ("error", str(e).splitlines()[0])
    if hasattr(v, "tolist"):
        return (v.dtype, tuple(v.shape), v.tolist())
    return (type(v).__name__, (), v)

def flat(x):
    return x if isinstance(x, list) and (not x or not isinstance(x[0], list)) else \
        [e for r in x for e in flat(r)] if isinstance(x, list) else [x]

def zmul(u, v):
    if (u == 0 and not math.isfinite(v)) or (v == 0 and not math.isfinite(u)):
        return 0.0
    return u * v

def float_decode(radix, row):
    s = 0.0
    for r, d in zip(radix, row):
        s = zmul(s, float(r)) + float(d)
    return s

def note(what, src, got, want):
    problems.append([what, src, repr(got)[:300], repr(want)[:300]])

# ---- base value
def digits(rows, cols, kind):
    if kind == "bool":
        return rng.random((rows, cols)) < 0.5
    if kind == "small":
        return rng.integers(-12, 12, (rows, cols))
    if kind == "edge":
        pool = np.array([I64_MIN, I64_MIN + 1, -1, 0, 1, I64_MAX - 1, I64_MAX, 2**62, -2**62, 3037000499])
        return pool[rng.integers(0, len(pool), (rows, cols))]
    return rng.integers(I64_MIN, I64_MAX, (rows, cols), dtype=np.int64, endpoint=True)

def radices(cols):
    # (source, bound argument, the radix of each column)
    forms = {"10": 10, "2": 2, "0": 0, "1": 1, "_1": -1, "_3": -3, "4611686018427387904": 2**62, "3037000499": 3037000499}
    out = [(f, None, [v] * cols) for f, v in forms.items()]
    for l in [rng.integers(-40, 40, cols), rng.integers(0, 2, cols), rng.integers(-2**40, 2**40, cols)]:
        arg = l.astype(bool) if cols and l.max() <= 1 and l.min() >= 0 else l
        out.append(("{r}", arg, [int(v) for v in l]))
    return out

def check_decode(radix, r, t, rv):
    global checked
    args = (t,) if r is None else (r, t)
    src = radix + " #. {t}"
    got = run(src, *args)
    old = run(radix + " #. x: {t}", *args)
    checked += 1
    if old[0] == "error":
        if got != old:
            note("decode error", src, got, old)
        return
    if old[0] not in ("extended", "integer"):
        note("decode old route", src, old, "extended")
        return
    values = flat(old[2])
    if all(I64_MIN <= v <= I64_MAX for v in values):
        if got != ("integer", old[1], old[2]):
            note("decode", src, got, old)
        return
    # Past 64 bits: those rows take the float weighted sum, integers where they
    # fit, and one float row makes every row a float.
    sums = []
    for row, exact in zip(t.reshape(-1, t.shape[-1]).tolist(), values):
        s = exact if I64_MIN <= exact <= I64_MAX else float_decode(rv, row)
        if isinstance(s, float) and math.isfinite(s) and s == math.trunc(s) and -2.0**63 <= s < 2.0**63:
            s = int(s)
        sums.append(s)
    if any(isinstance(s, float) and math.isnan(s) for s in sums):
        want = ("error", "NaN error: this weighted sum has no value")
    elif all(isinstance(s, int) for s in sums):
        want = ("integer", old[1], sums)
    else:
        want = ("float", old[1], [float(s) for s in sums])
    g = got if got[0] == "error" else (got[0], got[1], flat(got[2]))
    if g != want:
        note("decode past 64 bits", src, g, want)

for cols in [0, 1, 2, 3, 8, 40, 63, 64, 65]:
    for kind in ["bool", "small", "edge", "wide"]:
        t = digits(5, cols, kind)
        for radix, r, rv in radices(cols):
            check_decode(radix, r, t, rv)
        if kind == "bool":
            check_decode("", None, t, [2] * cols)
    t = digits(3, cols, "small")
    check_decode("(3 $ 7)", None, t, [7] * 3)  # counts that differ or agree
for src, args in [("2 2 2 #. {t}", (np.array(1),)), ("3 #. {t}", (np.array([1, 2]),)),
                  ("(,2) #. {t}", (np.array([1, 0, 1]),)), ("0 10 #. {t}", (np.array([4, 5]),)),
                  ("#. {t}", (np.zeros((4, 0), dtype=bool),)),
                  ("{r} #. {t}", (np.array([5, -6, 7, 8]), np.ones((2, 3, 4), dtype=np.int64)))]:
    got, old = run(src, *args), run(src.replace("{t}", "x: {t}"), *args)
    checked += 1
    if old[0] == "extended":
        old = ("integer",) + old[1:]
    if got != old:
        note("decode form", src, got, old)

# ---- polynomials
SPECIAL = [0.0, -0.0, 1.0, -1.0, 2.5, float("inf"), float("-inf"), float("nan"), 1e300, -1e300, 1e-320, 3.0]

def bits(v):
    return np.array([v], dtype=np.float64).view(np.uint64)[0].item()

def points(kind, n):
    if kind == "float":
        x = rng.uniform(-3, 3, n)
        special = rng.random(n) < 0.3
        x[special] = np.array(SPECIAL)[rng.integers(0, len(SPECIAL), n)][special]
        return x
    if kind == "int":
        return rng.integers(-10**6, 10**6, n)
    if kind == "edge":
        return np.array([I64_MIN, I64_MAX, 0, -1, 2**53 + 1])[rng.integers(0, 5, n)]
    return rng.random(n) < 0.5

for ck in ["float", "int", "edge", "bool"]:
    for xk in ["float", "int", "edge", "bool"]:
        for m in [0, 1, 2, 6, 30]:
            c = points(ck, m)
            x = points(xk, 200)
            for shape in [(200,), (10, 20)]:
                src = "{c} p. {x}"
                got = run(src, c, x.reshape(shape))
                old = run("({c} j. 0) p. {x}", c, x.reshape(shape))
                checked += 1
                if old[0] == "error" or got[0] == "error":
                    if got != old:
                        note("poly error", src, got, old)
                    continue
                if got[0] != "float" or old[0] != "complex" or got[1] != old[1]:
                    note("poly type", src, got[:2], old[:2])
                    continue
                g, o = flat(got[2]), flat(old[2])
                if [bits(v) for v in g] != [bits(z.real) for z in o] or any(bits(z.imag) != 0 for z in o):
                    note("poly bits", src + f" c={c.tolist()}", g[:8], o[:8])
# a NaN the arguments do not hold is an error on both routes
for c, x in [([float("inf"), float("-inf")], 1.0), ([0, float("inf")], float("inf")), ([1e308, 1e308], -1e308)]:
    got, old = run("{c} p. {x}", np.array(c), np.array(x)), run("({c} j. 0) p. {x}", np.array(c), np.array(x))
    checked += 1
    if got != (old if old[0] == "error" else got) or (old[0] == "error") != (got[0] == "error"):
        note("poly nan", repr((c, x)), got, old)

# ---- antibase
# Equal results; past 64 bits the integer route turns float where the extended stays exact.
def same_encode(got, old):
    if got == old:
        return True
    return ((got[0], old[0]) == ("float", "extended") and got[1] == old[1]
            and flat(got[2]) == [float(v) for v in flat(old[2])])

for rad in ["(8#10)", "2 2 2", "0 10", "10 0", "_2 _2", "0 _1", "_1", "7 0 _7", "24 60 60", "(2^62) 3", "1 1"]:
    for kind in ["small", "edge", "wide"]:
        y = digits(1, 50, kind)[0]
        for shape in [(50,), (5, 10)]:
            src = rad + " #: {y}"
            got, old = run(src, y.reshape(shape)), run(rad + " #: x: {y}", y.reshape(shape))
            checked += 1
            if not same_encode(got, old):
                note("encode", src, got, old)
    got, old = run(rad + " #: {y}", np.array(I64_MIN)), run(rad + " #: x: {y}", np.array(I64_MIN))
    checked += 1
    if not same_encode(got, old):
        note("encode min", rad, got, old)

print(json.dumps({"checked": checked, "problems": problems[:20]}))
"""


@pytest.fixture(scope="module")
def outputs():
    return [json.loads(o) for o in outputs_at_thread_counts(CHILD, ("1", "4"))]


def test_routes_agree_with_the_routes_they_replace(outputs):
    for out in outputs:
        assert out["checked"] > 500
        assert out["problems"] == []


def test_same_answers_at_one_and_four_workers(outputs):
    assert outputs[0] == outputs[1]


def floored_digits(radices, v):
    """Antibase digits of v by floored residues, radices from the last; a zero radix keeps the rest."""
    out = []
    for r in reversed(radices):
        d = v if r == 0 else v % r
        out.append(d)
        v = 0 if r == 0 else (v - d) // r
    return out[::-1]


BIG = 12345678901234567890123


# Extended values past 64 bits keep every digit (a float would have lost them).
@pytest.mark.parametrize("radices, value", [
    ([10, 10], BIG), ([10, 10], 2**64), ([0, 10], BIG), ([-10, -10], BIG), ([10, 10, 10], -BIG),
    ([2] * 8, -1 - 2**100), ([2**70] * 3, 5 + 2**150), ([7, 0, 3], 2**90 + 11), ([1000000007], 3**100),
])
def test_antibase_of_big_integers_is_exact(radices, value):
    import rarare._yol as yol
    src = "(, " + " ".join(f"{r}x".replace("-", "_") for r in radices) + ") #: {x}"
    got = yol.compile("j", src).run([value], None, False)[0]
    assert (got.dtype, got.tolist()) == ("extended", floored_digits(radices, value))
