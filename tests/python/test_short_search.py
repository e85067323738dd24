"""Membership of few items (less, intersect, member) against the table route it replaces, the
items kept by less against indexing by the kept positions, and i. of an integer atom against
i. of a one-item list: random short lists of Boolean, integer, extended, rational, character,
symbol, boxed and exact-float (NaN, infinities, -0) data, lists and tables, at one and four
threads."""
import json

from helpers import OUTCOME_CHILD, outputs_at_thread_counts

CHILD = OUTCOME_CHILD + r'''
import random
rng = random.Random(11)

def atoms(kind, n):
    if kind == "bool":
        return " ".join(rng.choice("01") for _ in range(n))
    if kind == "int":
        return " ".join(str(rng.choice([0, 1, 2, 3, -1, 7919, 2**62, -2**63 + 1])).replace("-", "_") for _ in range(n))
    if kind == "ext":
        if n == 0:
            return "0$0x"
        return " ".join(str(rng.choice([0, 1, 2, 3, 10**12])) for _ in range(n)) + "x"
    if kind == "rat":
        return " ".join(rng.choice(["1r2", "1", "3r4", "0", "_1r3"]) for _ in range(n))
    if kind == "float":
        return " ".join(rng.choice(["1.5", "0", "_", "__", "_.", "2", "0.1"]) for _ in range(n))
    if kind == "char":
        return "'" + "".join(rng.choice("abc ") for _ in range(n)) + "'"
    if kind == "sym":
        return "s: ' " + " ".join(rng.choice(["a", "bc", "d"]) for _ in range(n)) + "'"
    return "(" + ";".join(rng.choice(["1", "'a'", "1 2", "2x", "<3", "(0$0)"]) for _ in range(n)) + ")"

def noun(kind, n, table):
    a = "(" + atoms(kind, n) + ")"
    if kind == "float":
        a = "(" + a + " , _0.5 * 0)"  # a negative zero
    if n == 1 and rng.random() < 0.5:
        a = "({. " + a + ")"
    if table:
        a = "(" + str(max(1, n // 2)) + " 2 $ " + a + ")"
    return a

bad = 0
cases = 0
kinds = ["bool", "int", "ext", "rat", "float", "char", "sym", "box"]
for _ in range(500):
    kx = rng.choice(kinds)
    ky = kx if rng.random() < 0.8 else rng.choice(kinds)
    table = rng.random() < 0.2
    xs = noun(kx, rng.randrange(0, 12), table)
    ys = noun(ky, rng.randrange(1, 24), table)
    fit = "!.0" if kx == "float" or ky == "float" else ""
    # The base repeated past the short route's reach holds the same items.
    wide = "(" + ys + " , 300 # " + (",:" if table else "") + " {. " + ys + ")"
    for verb in ["-." + fit, "([-.-.)" + fit, "e." + fit]:
        pairs = [(xs + " " + verb + " " + ys, xs + " " + verb + " " + wide)]
        if verb.startswith("-.") and kx == ky:
            pairs.append((xs + " " + verb + " " + ys, xs + " #~ -. " + xs + " e." + fit + " " + ys))
        for a, b in pairs:
            cases += 1
            if outcome("j", a, []) != outcome("j", b, []):
                bad += 1
                print("differ:", a, "|", b, outcome("j", a, []), outcome("j", b, []))
for n in [0, 1, 2, 7, -1, -8, 4096, -4096, 4097, -4097]:
    j = str(n).replace("-", "_")
    cases += 1
    if outcome("j", "i. " + j, []) != outcome("j", "i. , " + j, []):
        bad += 1
        print("differ: i.", j)
print(json.dumps([cases > 1000, bad]))
'''


def test_short_routes_match_the_general_routes():
    outs = outputs_at_thread_counts(CHILD, ("1", "4"))
    assert outs[0] == outs[1]
    assert json.loads(outs[0].splitlines()[-1]) == [True, 0], outs[0][-3000:]
