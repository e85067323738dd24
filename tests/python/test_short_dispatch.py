"""Primitives on atoms and short lists take short routes from the verb's entry
(scalar dyads on plain sides, integer powers, floor and ceiling of an atom,
the table entry of a primitive whose cells are the whole arguments, copy by a
short mask). Each case is run in a child with those routes on and with the
general evaluator alone (RARARE_PLAIN_EVAL=1), at 1 and 4 threads: the four
outputs must be identical, values, types and errors alike."""
from helpers import assert_routes_agree

SCRIPT = r"""
import numpy as np
import rarare._yol as y

rng = np.random.default_rng(11)
SPECIAL = {
    "b": np.array([0, 1], dtype=np.bool_),
    "i": np.array([0, 1, -1, 2, 5, 2**62, -2**63, 2**63 - 1, 3037000499, -3037000500], dtype=np.int64),
    "f": np.array([0.0, -0.0, np.nan, np.inf, -np.inf, 1.0, 1 + 1e-15, 1 - 1e-15, 2.5, -3.5, 5.0,
                   1e300, -1e300, 5e-324, 4503599627370497.0, 9.3e18, -9.3e18]),
}

def side(kind, shape):
    n = int(np.prod(shape)) if shape else 1
    if kind == "b":
        v = rng.random(n) < 0.5
    elif kind == "i":
        v = rng.integers(-6, 7, n)
    else:
        v = rng.integers(-6, 7, n) + rng.choice([0.0, 0.5, 1e-14, -1e-14], n)
    pick = rng.random(n) < 0.3
    v[pick] = rng.choice(SPECIAL[kind], pick.sum())
    return v.reshape(shape) if shape else v.reshape(())[()]

def shown(k, args):
    try:
        r = k.run(args, None, False)[0]
    except y.YolError as e:
        return "error " + str(e).splitlines()[0]
    return repr(r.tolist()) + " " + str(r.dtype) if hasattr(r, "tolist") else repr(r)

# How a side is made from the number handed in: as it is, or as another type.
FORMS = ["{a}", "(x: {a})", "({a} j. 0)", "(<\"0 {a})", "(0 $ {a})", "(a. {~ 97 + 2 | {a})"]
SHAPES = [(), (1,), (2,), (15,), (16,), (17,), (40,), (256,), (257,), (2, 3)]
J_DYADS = ["=", "~:", "<", "<:", ">", ">:", "+", "-", "*", "<.", ">.", "^"]
APL_DYADS = ["=", "≠", "<", "≤", ">", "≥", "+", "-", "×", "⌊", "⌈"]

def dyads(lang, ops, forms):
    for op in ops:
        for _ in range(30):
            kx, ky = rng.choice(list("bif"), 2)
            s = SHAPES[rng.integers(len(SHAPES))]
            sx, sy = (s, ()) if rng.random() < 0.4 else ((), s) if rng.random() < 0.6 else (s, s)
            fx = forms[0] if rng.random() < 0.7 else forms[rng.integers(len(forms))]
            fy = forms[0] if rng.random() < 0.7 else forms[rng.integers(len(forms))]
            src = fx.replace("{a}", "{x}") + " " + op + " " + fy.replace("{a}", "{y}")
            args = [side(kx, sx), side(ky, sy)]
            print(lang, src, kx, ky, sx, sy, shown(y.compile(lang, src), args))

dyads("j", J_DYADS, FORMS)
dyads("apl", APL_DYADS, ["{a}"])

# Integer powers by a held whole exponent, past 2^53 and 2^63 (floats then).
for base in ("i", "b"):
    for e in (0, 1, 2, 3, 7, 31, 32, 63, 64, 65):
        for s in ((), (3,), (40,), (256,), (300,)):
            x = side(base, s)
            if base == "i":
                x = np.where(np.abs(x) > 2**20, x % 50, x) if s else int(x) % 50
            k = y.compile("j", "{x} ^ " + str(e))
            print("pow", base, e, s, shown(k, [x]))

# Floor and ceiling of atoms, under both tolerances' rules.
for v in SPECIAL["f"].tolist() + [2.9999999999999996, -2.9999999999999996, 0.49999999999999994, 7.0, -7]:
    for src in ("<. {y}", ">. {y}", "<. {y} + 0", "⌊ {y}", "⌈ {y}"):
        lang = "apl" if src[0] in "⌊⌈" else "j"
        print(lang, src, v, shown(y.compile(lang, src), [v]))

# Primitives whose cells are the whole arguments, and copy by a mask.
STRUCT = ["{x} # {y}", "{x} { {y}", "{y} {~ {x}", "{x} , {y}", "# {y}", "-: # {y}", "<. -: # {y}",
          "({x} > 0) # {y}", "({x} = 0) # {y}", "{x} #~ {y} < 0"]
for src in STRUCT:
    for _ in range(25):
        n = int(rng.choice([0, 1, 3, 16, 40]))
        kind = rng.choice(list("bif"))
        xs = rng.integers(0, max(n, 1), n) if "{" in src.replace("{x}", "").replace("{y}", "") else side("b", (n,))
        if src.startswith("({x}"):
            xs = side("i", (n,))
        if src.endswith("< 0"):
            xs = side(kind, (n,))
        ys = side(kind, (n,)) if n else np.zeros(0)
        print(src, n, kind, shown(y.compile("j", src), [xs, ys] if "{x}" in src else [ys]))
print("done")
"""


def test_short_routes_answer_as_the_general_route():
    assert_routes_agree(SCRIPT)
