"""Structural primitives on short lists take direct routes from the verb's entry:
copy by a Boolean mask, from by an atom index, appends of two atoms or short
lists, without on integers, tally. Each case is run in a child with those routes on and with the
general evaluator alone (RARARE_PLAIN_EVAL=1), at 1 and 4 threads: the four
outputs must be identical, values, types and errors alike."""
from helpers import assert_routes_agree

SCRIPT = r"""
import numpy as np
import rarare._yol as y

rng = np.random.default_rng(5)
# A list of each element type, made in J from the integer list handed in.
TYPES = {
    "b": "(2 | {a})", "i": "{a}", "f": "({a} + 0.5 * 3 | {a})", "c": "(a. {~ 97 + 5 | {a})",
    "z": "({a} j. 1)", "x": "(x: {a})", "box": "(<\"0 {a})", "neg0": "(-0.0 * {a})",
}
LENGTHS = [0, 1, 2, 3, 15, 16, 17, 128, 129, 255, 256, 257]

def shown(lang, src, args):
    try:
        r = y.compile(lang, src).run(args, None, False)[0]
    except y.YolError as e:
        return "error " + str(e).splitlines()[0]
    return repr(r.tolist()) + " " + str(r.dtype) if hasattr(r, "tolist") else repr(r)

def ints(n):
    return rng.integers(-9, 10, n)

def case(lang, src, args):
    # args: {x}'s value first, {y}'s last; a source takes them in the order they first appear.
    names = sorted({n for n in ("{x}", "{y}") if n in src}, key=src.index)
    vals = [args[0] if n == "{x}" else args[-1] for n in names]
    print(lang, src, [a.tolist() if hasattr(a, "tolist") else a for a in vals], shown(lang, src, vals))

for t, form in TYPES.items():
    ty = form.replace("{a}", "{y}")
    for n in LENGTHS:
        v = ints(n)
        for p in (0.0, 0.5, 1.0):
            m = rng.random(n) < p
            case("j", "{x} # " + ty, [m, v])
            case("j", ty + " #~ {x}", [m, v])
            case("apl", "{x} / {y}", [m, v])
        case("j", "{x} # " + ty, [rng.random(n + 1) < 0.5, v])      # lengths disagree
        case("j", "{x} # " + ty, [(rng.random(n) < 0.5).astype(np.int64), v])  # counts, not a mask
        case("j", "(1 = {x}) # " + ty, [np.ones(n, dtype=np.int64), v])
        for i in (0, 1, n - 1, n, -1, -n, -n - 1, 2**62):
            case("j", "{x} { " + ty, [i, v])
            case("j", ty + " {~ {x}", [i, v])
        case("j", "1.0 { " + ty, [v])
        case("j", "1.5 { " + ty, [v])
        case("j", "(0 < 1) { " + ty, [v])
        case("j", "# " + ty, [v])
        case("j", "# 2 1 $ " + ty, [v])
        case("apl", "≢ {y}", [v])
    for u, other in TYPES.items():
        tx = other.replace("{a}", "{x}")
        for nx, ny in ((0, 0), (0, 3), (3, 0), (1, 1), (2, 14), (3, 17), (128, 128), (200, 57), (1, 256)):
            xs, ys = ints(nx), ints(ny)
            case("j", tx + " , " + ty, [xs, ys])
            case("j", "({. " + tx + ") , " + ty, [ints(1), ys])
            case("j", tx + " , {. " + ty, [xs, ints(1)])
            case("j", tx + " , 2 2 $ " + ty, [xs, ys])
for nx, ny in ((0, 0), (0, 3), (2, 0), (3, 17), (100, 200)):
    case("apl", "{x} , {y}", [ints(nx), ints(ny)])
    case("apl", "{x} , {y} + 0.5", [ints(nx), ints(ny)])
for v in (7, 2.5, True, "ab"):
    case("j", "# {y}", [v])

# Without, on integer and Boolean atoms and lists around the short route's
# 4096 pairs, with wide values; floats and other types take the general route.
WITHOUT = {"i": "{a}", "b": "(2 | {a})", "wide": "(4611686018427387904 + {a})", "f": "({a} + 0.0)",
           "atom": "({. {a})", "c": "(a. {~ 97 + 5 | {a})"}
for u, fx in WITHOUT.items():
    for t, fy in WITHOUT.items():
        for nx, ny in ((1, 1), (0, 3), (3, 0), (8, 24), (64, 64), (64, 65), (4096, 1), (1, 4096), (4097, 1), (300, 20)):
            xs, ys = rng.integers(-20, 20, nx), rng.integers(-20, 20, ny)
            src = fx.replace("{a}", "{x}") + " -. " + fy.replace("{a}", "{y}")
            case("j", src, [xs, ys])
for nx, ny in ((0, 0), (5, 9), (64, 64), (100, 100)):
    case("apl", "{x} ~ {y}", [rng.integers(-9, 9, nx), rng.integers(-9, 9, ny)])
case("apl", "3 ~ {y}", [rng.integers(-9, 9, 5)])
case("apl", "(2 2⍴⍳4) ~ {y}", [rng.integers(-9, 9, 5)])

# The recursion these routes serve, on ints, floats and characters with repeats.
QS = '''qs =: 3 : 0
if. 1 >: # y do. y return. end.
p =. y {~ <. -: # y
(qs (y < p) # y) , ((y = p) # y) , qs (y > p) # y
)
'''
for n in (0, 1, 2, 5, 40, 300, 2000):
    v = rng.integers(0, max(n // 3, 1), n)
    case("j", QS + "qs {y}", [v])
    case("j", QS + "qs {y} + 0.25 * 2 | {y}", [v])
    case("j", QS + "qs a. {~ 97 + 26 | {y}", [v])
print("done")
"""


def test_short_structural_routes_answer_as_the_general_route():
    assert_routes_agree(SCRIPT)
