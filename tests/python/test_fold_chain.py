"""The chain fold of one-atom items against the atom-by-atom fold: f/ over a list (and the prefix
and suffix scans that fold each prefix or suffix) for every scalar function of both languages
gives what the same function under a rank wrapper gives, which folds through the whole scalar
dyad: the same element type, shape and bits, or the same error, on Boolean, integer (near the
64-bit ends too) and float lists holding NaN, infinities, signed zeros, tiny and huge values, at
one and at four threads."""
import json

import numpy as np
import pytest
import rarare._yol as yol

from helpers import outputs_at_thread_counts

CHILD = r'''
import json, math, sys
import numpy as np
import rarare._yol as yol

J_FNS = "% ^ ^. | = ~: < > <: >: +. *. ! %: o.".split()
APL_FNS = "÷ * ⍟ | = ≠ < > ≤ ≥ ∨ ∧ ! ○".split()
# + - * take the typed reduction, which regroups floats and hands the chain an integer list
# whose fold overflows.
J_TYPED, APL_TYPED = "+ - *".split(), "+ - ×".split()
FLOATS = [math.nan, math.inf, -math.inf, 0.0, -0.0, 1.0, -1.0, 2.0, 0.5, 3.0, -2.5, 1e-300, 5e-324, 1e300,
          -1e300, 1.5, 7.0, 12.0, -12.0, 0.25, 1e-14, 1 + 2**-45]
INTS = [0, 1, -1, 2, 3, -3, 5, 12, 2**31, -2**31, 2**62, -2**62, 2**63 - 1, -2**63, 3037000499, -7]

def hexed(v):
    if isinstance(v, list):
        return [hexed(e) for e in v]
    if isinstance(v, float):
        return v.hex()
    if isinstance(v, complex):
        return [v.real.hex(), v.imag.hex()]
    return [type(v).__name__, v]

def described(r):
    if isinstance(r, yol.Value):
        return [str(r.dtype), list(r.shape), hexed(r.tolist())]
    if isinstance(r, np.ndarray):
        flat = r.ravel().tolist()
        if r.dtype.kind == "f":
            flat = [float(v).hex() for v in flat]
        elif r.dtype.kind == "c":
            flat = [[float(v.real).hex(), float(v.imag).hex()] for v in r.ravel()]
        return [str(r.dtype), list(r.shape), flat]
    if isinstance(r, float):
        return ["float", r.hex()]
    if isinstance(r, complex):
        return ["complex", r.real.hex(), r.imag.hex()]
    return [type(r).__name__, repr(r)]

def outcome(kernel, a):
    try:
        return described(kernel.run([a], None, False)[0])
    except Exception as e:
        return ["error", type(e).__name__, str(e).splitlines()[0]]

rng = np.random.default_rng(int(sys.argv[1]) if len(sys.argv) > 1 else 5)

def lists(kind, n):
    if kind == "bool":
        return rng.integers(0, 2, n).astype(bool)
    if kind == "int":
        small = rng.integers(-4, 9, n)
        pick = rng.random(n) < 0.3
        return np.where(pick, np.array(INTS, dtype=np.int64)[rng.integers(0, len(INTS), n)], small)
    if kind == "float":
        plain = rng.uniform(-3, 3, n)
        pick = rng.random(n) < 0.35
        return np.where(pick, np.array(FLOATS)[rng.integers(0, len(FLOATS), n)], plain)
    if kind == "divisors":  # small whole numbers of both signs: least common multiples that pass 64 bits
        return rng.integers(1, 60, n) * rng.choice([1, 1, 1, -1], n)
    if kind in ("zeros", "ones"):  # long runs: a rare 1 among 0s, or a rare 0 among 1s
        rare = rng.random(n) < 0.004
        return rare if kind == "zeros" else ~rare
    return rng.uniform(1, 2, n)  # positive floats: long chains that stay on the typed steps

forms = {
    "j": [("{f}/ {{x}}", "{f}\"0/ {{x}}"), ("{f}/\\ {{x}}", "{f}\"0/\\ {{x}}"),
          ("{f}/\\. {{x}}", "{f}\"0/\\. {{x}}")],
    "apl": [("{f}/ {{x}}", "({f}⍤0)/ {{x}}"), ("{f}\\ {{x}}", "({f}⍤0)\\ {{x}}")],
}
bad = []
runs = [(lang, f, forms[lang], ("bool", "int", "float")) for lang, fns in (("j", J_FNS), ("apl", APL_FNS))
        for f in fns]
runs += [(lang, f, forms[lang][:1], ("int",)) for lang, fns in (("j", J_TYPED), ("apl", APL_TYPED)) for f in fns]
runs += [(lang, f, forms[lang] if f not in "*×" else forms[lang][:1], ("divisors",))
         for lang, fns in (("j", "+. *. | % *"), ("apl", "∨ ∧ | ÷ ×")) for f in fns.split()]
# Not-or and not-and: Boolean lists with long runs (the answer hangs on the first settling item and the
# parity below it); other lists are refused both ways.
runs += [(lang, f, forms[lang], ("bool", "zeros", "ones", "int")) for lang, fns in (("j", "+: *:"), ("apl", "⍱ ⍲"))
         for f in fns.split()]
for lang, f, pairs, kinds in runs:
    for fast_form, slow_form in pairs:
        fast = yol.compile(lang, fast_form.format(f=f))
        slow = yol.compile(lang, slow_form.format(f=f))
        scan = "\\" in fast_form
        cases = [(k, n) for k in kinds for n in range(0, 41, 3 if scan else 1)]
        cases += [(k, (200 if scan else 2000)) for k in kinds]
        cases += [(k, 300 if scan else 3000) for k in kinds if k in ("zeros", "ones", "divisors")]
        cases += [("positive", 150 if scan else 5000)] if "float" in kinds else []
        for kind, n in cases:
            for rep in range(1 if n > 40 else 2):
                a = lists(kind, n)
                # Items of one atom in a table of one column fold the same way.
                for arg in (a, a.reshape(n, 1)) if rep == 0 and not scan else (a,):
                    got, want = outcome(fast, arg), outcome(slow, arg)
                    if got != want:
                        bad.append([lang, fast_form.format(f=f), kind, list(arg.shape), a.tolist()[:12],
                                    str(got)[:160], str(want)[:160]])
# Long prefix scans of the comparisons (one pass over many blocks): sampled prefixes against the
# fold of the same prefix.
for lang, fns, form in (("j", "= ~: < > <: >:", "{f}/\\ {{x}}"), ("apl", "= ≠ < > ≤ ≥", "{f}\\ {{x}}")):
    for f in fns.split():
        scan = yol.compile(lang, form.format(f=f))
        fold = yol.compile(lang, "{f}/ {{x}}".format(f=f))
        for kind in ("bool", "int", "float", "positive"):
            a = lists(kind, 5000)
            got = scan.run([a], None, False)[0].tolist()
            for k in sorted(set(rng.integers(0, 5000, 25).tolist()) | {0, 1, 2, 2047, 2048, 2049, 4999}):
                want = fold.run([a[:k + 1]], None, False)[0]
                if float(got[k]) != float(want) and not (math.isnan(float(got[k])) and math.isnan(float(want))):
                    bad.append([lang, form.format(f=f), kind, k, got[k], want])
print(json.dumps(bad[:20]))
'''


def test_chain_fold_matches_the_atom_by_atom_fold_at_one_and_four_threads():
    outs = outputs_at_thread_counts(CHILD, ("1", "4"))
    for out in outs:
        assert json.loads(out) == []


# J's matrix divide of two atoms divides, NaN giving 0: its fold of a list against the same verb
# hidden behind a composition, which folds whole items through the matrix divide.
DIVIDE_CHILD = CHILD.split("forms = {")[0] + r'''
fast, slow = yol.compile("j", "%./ {x}"), yol.compile("j", "(%.&(]^:1))/ {x}")
bad = []
for kind in ("bool", "int", "float", "divisors", "positive"):
    for n in list(range(1, 30)) + [3000]:
        a = lists(kind, n)
        got, want = outcome(fast, a), outcome(slow, a)
        if got != want:
            bad.append([kind, a.tolist()[:12], str(got)[:160], str(want)[:160]])
print(json.dumps(bad[:20]))
'''


def test_matrix_divide_fold_of_atoms_matches_the_fold_of_items():
    for out in outputs_at_thread_counts(DIVIDE_CHILD, ("1", "4")):
        assert json.loads(out) == []


# Type changes along the chain: the accumulator turns float on an integer overflow, Boolean after a
# comparison, float under a division of integers; J's NaN error and APL's domain error stop it.
@pytest.mark.parametrize("lang,src,arg,want", [
    ("j", "*/ {x}", np.array([3, 2**62, 1, 1]), ("float", float(3 * 2**62))),
    ("j", "-/ {x}", np.array([1, -2**63, 1]), ("float", 1.0 + 2.0**63 + 1.0)),
    ("j", "=/ {x}", np.array([1, 0, 2, 2]), ("bool", False)),
    ("j", "</ {x}", np.array([0.5, 2.0, 1.0, 3.0]), ("bool", False)),
    ("j", "%/ {x}", np.array([8, 4, 2]), ("float", 4.0)),
    ("j", "|/ {x}", np.array([True, False, True]), ("bool", False)),
    ("j", "!/ {x}", np.array([2, 2, 5]), ("int", 45)),
    ("apl", "÷/ {x}", np.array([8, 4, 2]), ("float", 4.0)),
    ("apl", "≠/ {x}", np.array([3.0, 3.0, 1.0]), ("bool", True)),
])
def test_chain_fold_types(lang, src, arg, want):
    r = yol.compile(lang, src).run([arg], None, False)[0]
    assert (type(r).__name__, r) == want


@pytest.mark.parametrize("lang,src,arg,kind,text", [
    ("j", "-/ {x}", np.array([1.0, np.inf, np.inf]), "NaN", "`_ - _` has no value"),
    ("j", "*/ {x}", np.array([2.0, np.inf, 0.0, 1.0]), None, None),
    ("apl", "÷/ {x}", np.array([1.0, 0.0, 1.0]), "domain", "division by zero"),
    ("apl", "⍟/ {x}", np.array([2.0, 1.0, 2.0]), "domain", "this logarithm has no value"),
])
def test_chain_fold_errors(lang, src, arg, kind, text):
    k = yol.compile(lang, src)
    if kind is None:
        assert k.run([arg], None, False)[0] == 0.0
        return
    with pytest.raises(yol.YolError) as e:
        k.run([arg], None, False)
    assert kind in str(e.value) and text in str(e.value)


def test_equal_and_unequal_folds_of_booleans_are_the_parity_of_their_ones():
    # Long lists (past the chain's blocks), and borrowed bytes other than 0 and 1, which read as 1.
    rng = np.random.default_rng(7)
    lists = [rng.integers(0, 2, n).astype(bool) for n in (2, 3, 64, 2049, 100001)]
    lists.append(np.array([2, 1, 0, 3, 1, 255], dtype=np.uint8).view(bool))
    for b in lists:
        ones, n = int(np.count_nonzero(b)), len(b)
        for lang, src, want in [("j", "~:/ {x}", ones % 2), ("j", "=/ {x}", (ones + n - 1) % 2),
                                ("apl", "≠/ {x}", ones % 2), ("apl", "=/ {x}", (ones + n - 1) % 2)]:
            got = yol.compile(lang, src).run([b], None, False)[0]
            assert (type(got), bool(got)) == (bool, bool(want)), (lang, src, n)


def test_nor_and_nand_folds_of_borrowed_bytes_read_each_byte_but_0_as_1():
    # Long arrays borrowed unread keep their bytes 2..255: the fold, prefix and suffix scans give what the
    # atom-by-atom fold of the same bytes gives, and what the bytes 0 and 1 they stand for give.
    rng = np.random.default_rng(11)
    for n in (2, 3, 70, 5000, 100001):
        for zeros in (True, False):
            bits = (rng.random(n) < 0.001) ^ (not zeros)
            raw = np.where(bits, rng.integers(1, 256, n), 0).astype(np.uint8)
            for lang, fast, slow in [("j", "+:/ {x}", "+:\"0/ {x}"), ("j", "*:/ {x}", "*:\"0/ {x}"),
                                     ("apl", "⍱/ {x}", "(⍱⍤0)/ {x}"), ("apl", "⍲/ {x}", "(⍲⍤0)/ {x}"),
                                     ("j", "+:/\"1 {x}", None), ("j", "*:/\"1 {x}", None),
                                     ("j", "+:/\\ {x}", None), ("j", "*:/\\. {x}", None), ("apl", "⍲\\ {x}", None)]:
                got = yol.compile(lang, fast).run([raw.view(bool)], None, False)[0]
                want = yol.compile(lang, fast).run([raw != 0], None, False)[0]
                assert np.array_equal(np.asarray(got), np.asarray(want)), (lang, fast, n)
                if slow and n < 10000:
                    got2 = yol.compile(lang, slow).run([raw.view(bool)], None, False)[0]
                    assert (type(got), bool(got)) == (type(got2), bool(got2)), (lang, fast, n)
    # Tables of such bytes: their items and rows are not-or'd and not-and'ed as 0s and 1s.
    raw = np.where(rng.random((2000, 50)) < 0.02, rng.integers(1, 256, (2000, 50)), 0).astype(np.uint8)
    for lang, src in [("j", "+:/ {x}"), ("j", "*:/ {x}"), ("j", "+:/\"1 {x}"), ("apl", "⍱/ {x}"),
                      ("apl", "⍲⌿ {x}")]:
        for t in (raw, np.asfortranarray(raw)):
            got = yol.compile(lang, src).run([t.view(bool)], None, False)[0]
            want = yol.compile(lang, src).run([t != 0], None, False)[0]
            assert np.array_equal(np.asarray(got), np.asarray(want)), (lang, src)


def test_integer_gcd_and_lcm_near_the_64_bit_ends():
    # Element by element and folded: the greatest common divisor of the magnitudes (APL's tolerant form
    # takes a 0's divisor as the other argument itself), the least common multiple with its sign, a
    # value past 64 bits as a float.
    import math
    ends = [0, 1, -1, 6, -4, 2**32, 3 * 2**40, 2**62, -2**62, 2**63 - 1, -2**63, -2**63 + 1, 3037000499]
    pairs = [(a, b) for a in ends for b in ends]
    x = np.array([a for a, _ in pairs], dtype=np.int64)
    y = np.array([b for _, b in pairs], dtype=np.int64)

    def typed(v):
        return ("int", v) if -2**63 <= v < 2**63 else ("float", float(v))

    def gcd(a, b, tolerant):
        if tolerant and (a == 0 or b == 0):
            return b if a == 0 else a
        return math.gcd(a, b)

    def lcm(a, b, tolerant):
        g = gcd(a, b, tolerant)
        return 0 if g == 0 else (a // g) * b if a % g == 0 else None

    for lang, src, rule, tolerant in [("j", "{x} +. {y}", gcd, False), ("j", "{x} *. {y}", lcm, False),
                                      ("apl", "{x} ∨ {y}", gcd, True), ("apl", "{x} ∧ {y}", lcm, True)]:
        got = yol.compile(lang, src).run([x, y], None, False)[0].tolist()
        want = [typed(rule(a, b, tolerant)) for a, b in pairs]
        kinds = {k for k, _ in want}
        assert [float(v) if "float" in kinds else v for v in got] == \
            [float(v) if "float" in kinds else v for _, v in want], (lang, src)
    for lang, src, rule, tolerant in [("j", "+./ {x}", gcd, False), ("j", "*./ {x}", lcm, False),
                                      ("apl", "∨/ {x}", gcd, True), ("apl", "∧/ {x}", lcm, True)]:
        for row in ([6, -4, 0], [0, -2**63], [2**62, 3, 5], [-2**63, 1, 0], [7, 0, -2**63 + 1], [2**32, 2**32 + 1, 3]):
            acc = row[-1]
            for v in reversed(row[:-1]):
                if not -2**63 <= acc < 2**63:
                    acc = None
                    break
                acc = rule(v, acc, tolerant)
            if acc is None:
                continue  # past 64 bits the fold goes on in floats
            got = yol.compile(lang, src).run([np.array(row, dtype=np.int64)], None, False)[0]
            assert (type(got).__name__, got) == typed(acc), (lang, src, row)


def test_equal_and_unequal_scans_of_booleans_agree_with_the_integer_route():
    # Boolean lists take the running parity eight bytes a step; the same 0s and 1s as integers take the
    # chain of comparisons, prefix by prefix. Lengths about the word and past the polling stride.
    rng = np.random.default_rng(5)
    forms = [("j", "=/\\ {x}"), ("j", "~:/\\ {x}"), ("j", "=/\\. {x}"), ("j", "~:/\\. {x}"),
             ("apl", "≠\\{x}"), ("apl", "=\\{x}"), ("apl", "=⍀{x}"), ("apl", "≠⍀{x}")]
    for lang, src in forms:
        fast, slow = yol.compile(lang, src), yol.compile(lang, src.replace("{x}", "({x}+0)"))
        for n in list(range(1, 26)) + [63, 64, 65, 1000, 4097, (1 << 20) + 9]:
            for p in (0.0, 0.5, 1.0):
                x = rng.random(n) < p
                got, want = fast.run([x], None, False)[0], slow.run([x], None, False)[0]
                got = np.asarray(got.tolist() if hasattr(got, "tolist") else got)
                want = np.asarray(want.tolist() if hasattr(want, "tolist") else want)
                assert got.dtype == bool and np.array_equal(got, want.astype(bool)), (lang, src, n, p)
