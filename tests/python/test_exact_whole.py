"""Whole-number arithmetic on extended integers without the rational form: the element-wise
dyads (+ - * <. >. | +. *.), the folds (+/ -/ */ <./ >./) and their prefix scans, and x: of
integers give the values of the rational
route they replace (which an operand of rational type still takes) on random values across the
64- and 128-bit ends and past them, with zeros, negatives and long sums that overflow 128 bits,
at one and at four threads; their results stay extended."""
from fractions import Fraction

import pytest
import rarare._yol as yol

from helpers import outputs_at_thread_counts

CHILD = r'''
import json, random, sys
import numpy as np
import rarare._yol as yol

sys.set_int_max_str_digits(0)
rnd = random.Random(3)
ENDS = [0, 1, -1, 2, 2**31, 2**63 - 1, -2**63, 2**63, 2**64 - 1, 2**64, -2**64, 2**126,
        2**127 - 1, -(2**127 - 1), 2**127, -2**127, 2**128 - 1, -2**128, 3**90, -(7**70)]

def value(kind):
    if kind == "ends":
        return rnd.choice(ENDS) + rnd.choice([0, 0, 1, -1])
    if kind == "small":
        return rnd.randint(-9, 9)
    if kind == "i64":
        return rnd.randint(-2**63, 2**63 - 1)
    if kind == "huge":  # near the top of the 128-bit range: a sum overflows it every few terms
        return rnd.choice([1, 1, 1, -1]) * rnd.randint(2**126, 2**127 - 1)
    return rnd.randint(-2**200, 2**200)

def values(n, kinds=("ends", "small", "i64", "huge", "big")):
    w = [rnd.random() for _ in kinds]
    return [value(rnd.choices(kinds, w)[0]) for _ in range(n)]

def shown(r):
    flat = r.tolist()
    while flat and isinstance(flat[0], list):
        flat = [v for row in flat for v in row]
    return [str(r.dtype), list(r.shape), [str(v) for v in (flat if isinstance(flat, list) else [flat])]]

def outcome(k, args):
    try:
        return shown(k.run(args, None, False)[0])
    except Exception as e:
        return ["error", type(e).__name__, str(e).splitlines()[0]]

bad, seen = [], []
def compare(fast_src, slow_src, args):
    got = outcome(yol.compile("j", fast_src), args)
    want = outcome(yol.compile("j", slow_src), args)
    ok = got[0] == "extended" and want[0] == "rational" and got[1:] == want[1:]
    if not ok:
        bad.append([fast_src, str(got)[:300], str(want)[:300]])
    seen.append(str(got)[:2000])

# The rational route is the reference: whole values of rational type (1r2 * 2 * y).
EXT, RAT = "(x: {y})", "(1r2 * 2 * x: {y})"
for f in "+ - * <. >. | +. *.".split():
    for n in (1, 5, 300, 70000):
        xs, ys = values(n), values(n)
        ys = [v if rnd.random() < 0.8 else 0 for v in ys]
        ints = np.array([v if -2**63 <= v < 2**63 else 5 for v in ys], dtype=np.int64)
        # Lists, an atom beside a list, a list beside a table (each atom with a row).
        for form in ("(x: {{x}}) {f} {y}", "(0 {{ x: {{x}}) {f} {y}", "(x: {{x}}) {f} {y} ,. |. {y}"):
            compare(form.format(f=f, y=EXT), form.format(f=f, y=RAT), [xs, ys])
            if n > 300:
                break
        compare("x: {y}", "2 * {y} * 1r2", [ints])
        compare("x: 0 < {y}", "2 * (0 < {y}) * 1r2", [ints])
        if n > 300:
            continue
        # Integer and Boolean operands beside extended ones.
        compare(f"(x: {{x}}) {f} {{y}}", f"(x: {{x}}) {f} 1r2 * 2 * x: {{y}}", [xs, ints])
        compare(f"(0 < {{y}}) {f} x: {{x}}", f"(0 < {{y}}) {f} 1r2 * 2 * x: {{x}}", [xs, ints])

for f in "+ - * <. >.".split():
    cases = [values(n) for n in (2, 3, 17, 5000, 100001)]
    if f in "+-":
        cases.append(values(100001, ("huge",)))  # overflows 128 bits in every chunk
        cases.append(values(100000, ("i64",)))
    if f == "*":  # long products of small factors, with and without a zero
        cases = [values(n) for n in (2, 3, 17, 400)]
        cases += [[rnd.choice([1, 2, 3, -1, -2]) for _ in range(70001)] for _ in range(2)]
        cases[-1][rnd.randrange(70001)] = 0
    for ys in cases:
        compare(f", {f}/ x: {{x}}", f", {f}/ 1r2 * 2 * x: {{x}}", [ys])
        if len(ys) % 3 == 0:  # the columns of a table
            compare(f"{f}/ _3 ]\\ x: {{x}}", f"{f}/ _3 ]\\ 1r2 * 2 * x: {{x}}", [ys])
        if len(ys) <= 5000:  # prefix scans, of lists and of tables
            compare(f"{f}/\\ x: {{x}}", f"{f}/\\ 1r2 * 2 * x: {{x}}", [ys])
            if len(ys) % 3 == 0:
                compare(f"{f}/\\ _3 ]\\ x: {{x}}", f"{f}/\\ _3 ]\\ 1r2 * 2 * x: {{x}}", [ys])
print(json.dumps({"bad": bad[:10], "count": len(bad), "seen": seen}))
'''


def test_whole_routes_match_the_rational_route_at_one_and_four_threads():
    import json
    outs = [json.loads(o) for o in outputs_at_thread_counts(CHILD, ("1", "4"))]
    for out in outs:
        assert out["bad"] == []
    assert outs[0]["seen"] == outs[1]["seen"]


BIG = 2**100


@pytest.mark.parametrize("lang,src,args,want", [
    # Division and rationals keep the rational route.
    ("j", "(x: {x}) % x: {y}", [[7, BIG], [2, 3]], [Fraction(7, 2), Fraction(BIG, 3)]),
    ("j", "(x: {x}) + 1r2", [[3, -BIG]], [Fraction(7, 2), Fraction(1 - 2 * BIG, 2)]),
    ("j", "(x: {x}) * 1r2", [[4, -BIG]], [Fraction(2), Fraction(-BIG // 2)]),
    # Mixed with floats the answer is a float.
    ("j", "(x: {x}) + 0.5", [[3, -4]], [3.5, -3.5]),
    ("apl", "{x} + {y}", [[BIG, -1], [1, 2**64]], [BIG + 1, 2**64 - 1]),
    ("apl", "{x} × {y}", [[BIG, -3], [-BIG, 2**63]], [-BIG * BIG, -3 * 2**63]),
    ("apl", "{x} | {y}", [[7, -7, 0], [-BIG, BIG, BIG]], [(-BIG) % 7, BIG % -7, BIG]),
    ("apl", "+/ {x}", [[BIG, -1, 2**127 - 1, 2**127 - 1, 5]], 2**100 + 2**128 + 2),
    ("apl", "-/ {x}", [[BIG, -1, 2**127, 2**64]], BIG + 1 + 2**127 - 2**64),
    ("apl", "⌈/ {x}", [[BIG, -1, -BIG * BIG]], BIG),
])
def test_whole_values(lang, src, args, want):
    r = yol.compile(lang, src).run(args, None, False)[0]
    got = r.tolist() if hasattr(r, "tolist") else r
    assert got == want and [type(v) for v in (got if isinstance(got, list) else [got])] == \
        [type(v) for v in (want if isinstance(want, list) else [want])]
