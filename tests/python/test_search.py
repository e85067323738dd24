"""Ordering and search primitives from sentences of both languages: grade and
sort, nub, nub sieve, self-classify, match, membership, index of, the set
functions, pattern find and interval index; value and display, the dialect
settings that change them, their error texts, and a property test of the
fast paths against a plain model of the pairwise rules."""
import math
import random
from fractions import Fraction

import pytest

import rarare._yol as yol


def run(lang, src, **kw):
    value, text = yol.compile(lang, src, **kw).run([], None, True)
    if hasattr(value, "tolist"):
        value = value.tolist()
    return value, text


def error_line(lang, src, **kw):
    with pytest.raises(yol.YolError) as e:
        yol.compile(lang, src, **kw).run([], None, True)
    return str(e.value).split("\n")[0]


def nan_safe(v):
    """NaN made comparable, at any depth."""
    if isinstance(v, list):
        return [nan_safe(e) for e in v]
    if isinstance(v, float) and math.isnan(v):
        return "NaN"
    return v


# Sentence, value, display (None: nothing to show).
J = [
    # grade and sort: stable both ways, scalars, rows, every element type
    ("/: 3 1 2", [1, 2, 0], "1 2 0"),
    ("\\: 3 1 2", [0, 2, 1], "0 2 1"),
    ("/: 2 1 2 1", [1, 3, 0, 2], "1 3 0 2"),
    ("\\: 2 1 2 1", [0, 2, 1, 3], "0 2 1 3"),
    ("/: 5", [0], "0"),
    ("/: 2 3 $ 3 1 2 3 1 1", [1, 0], "1 0"),
    ("\\: 3 1 2 1x", [0, 2, 1, 3], "0 2 1 3"),
    ("/:~ 1r3 1r4 1r2", [Fraction(1, 4), Fraction(1, 3), Fraction(1, 2)], "1r4 1r3 1r2"),
    ("\\:~ 3x 10x 2x", [10, 3, 2], "10 3 2"),
    ("/: 1 _. 0 __ _", [3, 2, 0, 4, 1], "3 2 0 4 1"),
    ("/:~ 1 1.000000000000001 0.5", [0.5, 1.0, 1.000000000000001], "0.5 1 1"),
    ("/: 1j1 1j_1 0j5", [2, 1, 0], "2 1 0"),
    ("\\:~ 'hello'", "ollhe", "ollhe"),
    ("/: 'ab';'a';<<1", [1, 0, 2], "1 0 2"),
    ("/: (<'b'),(<1 2),(<'a')", [1, 2, 0], "1 2 0"),
    ("'abcd' /: 3 1 2", "bca", "bca"),
    ("'abc' /: 'cab'", "bca", "bca"),
    ("(2 2 $ 'abcd') /: 2 1", [["c", "d"], ["a", "b"]], "cd\nab"),
    # nub
    ("~. 3 1 3 2 1", [3, 1, 2], "3 1 2"),
    ("~. 'mississippi'", "misp", "misp"),
    ("~. 2 2 $ 1 2 1 2", [[1, 2]], "1 2"),
    ("~. 1x 2x 1x", [1, 2], "1 2"),
    ("~. 1 1.000000000000001", [1.0], "1"),
    ("~. 0 _0.0", [0.0], "0"),
    ("~. 1j1 1j1 2", [1 + 1j, 2 + 0j], "1j1 2"),
    ("~. 5", [5], "5"),
    ("$ ~. 3 0 $ 0", [1, 0], "1 0"),
    ("~. <\"0 (1 2 1)", [1, 2], "+-+-+\n|1|2|\n+-+-+"),
    # equal element keys, different values: both kept
    ("~. 0j0 5.299808824e_315j1", [0j, 5.299808824e-315 + 1j], "0 5.29981e_315j1"),
    # nub sieve
    ("~: 1 2 1 3 2", [1, 1, 0, 1, 0], "1 1 0 1 0"),
    ("~: 2 2 $ 1 2 1 2", [1, 0], "1 0"),
    ("~: 5", [1], "1"),
    ("~: 'abcab'", [1, 1, 1, 0, 0], "1 1 1 0 0"),
    ("~: ''", [], None),
    # self-classify
    ("= 'abac'", [[1, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]], "1 0 1 0\n0 1 0 0\n0 0 0 1"),
    ("= 5", [[1]], "1"),
    ("$ = ''", [0, 0], "0 0"),
    ("= 2 2 $ 1 2 1 2", [[1, 1]], "1 1"),
    ("= 1.0 1.000000000000001 2.0", [[1, 1, 0], [0, 0, 1]], "1 1 0\n0 0 1"),
    ("= <\"0 'aba'", [[1, 0, 1], [0, 1, 0]], "1 0 1\n0 1 0"),
    # NaN: classes by first match, where a NaN matches anything under tolerance
    ("= 1 _. 1", [[1, 1, 1]], "1 1 1"),
    ("= 1 _. _. 2", [[1, 1, 1, 0]], "1 1 1 0"),
    # match
    ("1 2 -: 1 2", True, "1"),
    ("1 2 3 -: 1 2", False, "0"),
    ("(,1) -: 1", False, "0"),
    ("'' -: i. 0", True, "1"),
    ("(i. 0 3) -: ''", False, "0"),
    ("1 -: 1.0", True, "1"),
    ("1 -: 1j0", True, "1"),
    ("2x -: 2", True, "1"),
    ("1r3 -: 1%3", True, "1"),
    ("'a' -: <'a'", False, "0"),
    ("(1 2;'a') -: 1 2;'a'", True, "1"),
    ("(0.1+0.2) -: 0.3", True, "1"),
    ("_. -: _.", True, "1"),
    ("_. -: 5", True, "1"),
    # J membership
    ("1 5 2 e. 2 1", [1, 0, 1], "1 0 1"),
    ("3 4 e. 2 2 $ 1 2 3 4", True, "1"),
    ("(2 2 $ 1 2 3 4) e. 3 4", [[0, 0], [1, 1]], "0 0\n1 1"),
    ("'a' e. 'abc'", True, "1"),
    ("'ab' e. 1 2", [0, 0], "0 0"),
    ("1x 2x e. 2", [0, 1], "0 1"),
    ("1r2 e. 0.5 1", True, "1"),
    ("1 1.5 e. 1.000000000000001 2", [1, 0], "1 0"),
    ("1j2 e. 1 1j2", True, "1"),
    ("(<1 2) e. 1 2;3", True, "1"),
    # index of, index of last
    ("1 2 3 i. 2 5", [1, 3], "1 3"),
    ("5 i. 5 6", [0, 1], "0 1"),
    ("(i. 0) i. 1 2", [0, 0], "0 0"),
    ("'abc' i. 'cz'", [2, 3], "2 3"),
    ("(2 2 $ 1 2 3 4) i. 3 4", 1, "1"),
    ("(2 2 $ 1 2 3 4) i. 1 2 3", 2, "2"),
    ("1.0 2.0 i. 1.000000000000001", 0, "0"),
    ("1 2 i. 'a'", 2, "2"),
    ("1r2 1r3 i. 1r3", 1, "1"),
    ("0j0 5.299808824e_315j1 i. 5.299808824e_315j1", 1, "1"),
    ("1 2 1 2 3 i: 1 2 3 4", [2, 3, 4, 5], "2 3 4 5"),
    ("'abca' i: 'a'", 3, "3"),
    ("5 i: 5 5", [0, 0], "0 0"),
    ("(i. 0) i: 1 2", [0, 0], "0 0"),
    # no items: the count 0, also for an empty cell of the item shape
    ("(0 0 $ 0) i: i. 0", 0, "0"),
    ("(i. 0 0) i. ''", 0, "0"),
    # without
    ("1 2 2 3 -. 2", [1, 3], "1 3"),
    ("(3 2 $ 1 2 3 4 1 2) -. 1 2", [[3, 4]], "3 4"),
    ("(2 2 $ 1 2 3 4) -. 2 2 $ 3 4 5 6", [[1, 2]], "1 2"),
    ("1 2 3 -. i. 0", [1, 2, 3], "1 2 3"),
    ("'ab' -. 'b'", "a", "a"),
    ("5 -. 6", [5], "5"),
    ("$ 5 -. 5", [0], "0"),
    ("1r2 1r3 -. 0.5", [Fraction(1, 3)], "1r3"),
    ("1.0 1.000000000000001 3.0 -. 1.0", [3.0], "3"),
    # one float y and two or more float items: NaN-tolerant; integers: plain
    ("$ 1 _. -. _.", [0], "0"),
    ("1 2 -. _.", [1, 2], "1 2"),
    ("$ (<'a') -. <'a'", [0], "0"),
    # pattern find
    ("'ab' E. 'cabab'", [0, 1, 0, 1, 0], "0 1 0 1 0"),
    ("'aa' E. 'aaaa'", [1, 1, 1, 0], "1 1 1 0"),
    ("2 E. 1 2 3 2", [0, 1, 0, 1], "0 1 0 1"),
    ("2 E. 2", True, "1"),
    ("'abc' E. 'ab'", [0, 0], "0 0"),
    ("'' E. 'ab'", [1, 1], "1 1"),
    ("1.0 E. 1.000000000000001 2.0", [1, 0], "1 0"),
    ("(2 2 $ 'abba') E. 3 3 $ 'abxbabxba'", [[1, 0, 0], [0, 1, 0], [0, 0, 0]], "1 0 0\n0 1 0\n0 0 0"),
    # interval index
    ("10 20 30 I. 5 10 15 35", [0, 0, 1, 3], "0 0 1 3"),
    ("30 20 10 I. 25 30", [1, 0], "1 0"),
    ("1 2 3 I. 2.5 _.", [2, 3], "2 3"),
    ("1x 2x 3x I. 2x", 1, "1"),
    ("1r2 3r2 I. 1", 1, "1"),
    ("'aeiou' I. 'd'", 1, "1"),
    ("1j5 2j0 3j0 I. 2j1", 2, "2"),
    ("(i. 0) I. 'a'", 0, "0"),
    ("(2;4) I. 1;3;5", [0, 1, 2], "0 1 2"),
    ("(3 2 $ i. 6) I. 4 2 $ 0 1 2 3 4 5 1 1", [0, 1, 2, 1], "0 1 2 1"),
]

# Sentences under comparison_tolerance=0: exact comparisons.
J_EXACT = [
    ("~. 1 1.000000000000001", [1.0, 1.000000000000001], "1 1"),
    ("(0.1+0.2) -: 0.3", False, "0"),
    ("_. -: _.", False, "0"),
    ("1.0 2.0 i. 1.000000000000001", 2, "2"),
    ("1 _. i. _.", 2, "2"),
    ("= 1 _. 1", [[1, 0, 1]], "1 0 1"),
    ("= 1 _. _. 2", [[1, 0, 0, 0], [0, 0, 0, 1]], "1 0 0 0\n0 0 0 1"),
    ("1 _. -. _.", [1.0, math.nan], "1 _."),
    ("~. 0j0 5.299808824e_315j1", [0j, 5.299808824e-315 + 1j], "0 5.29981e_315j1"),
]

# Sentence, value, display, in origin 1.
APL = [
    # grade, collating grade
    ("⍋3 1 2", [2, 3, 1], "2 3 1"),
    ("⍒3 1 2", [1, 3, 2], "1 3 2"),
    ("⍒2 1 2 1", [1, 3, 2, 4], "1 3 2 4"),
    ("⍋'cab'", [2, 3, 1], "2 3 1"),
    ("⍋2 2⍴1 2 1 1", [2, 1], "2 1"),
    ("⍋1J1 1J¯1 0J5", [3, 2, 1], "3 2 1"),
    ("⍋(1 2)(1)(0 0 0)", [2, 1, 3], "2 1 3"),
    ("⍋(1 2 3)(1 3)", [2, 1], "2 1"),
    ("⍋1.00000000000001 1", [1, 2], "1 2"),
    ("'abc'⍋'cab'", [2, 3, 1], "2 3 1"),
    ("'abc'⍒'cab'", [1, 3, 2], "1 3 2"),
    ("'abc'⍋'cxab'", [3, 4, 1, 2], "3 4 1 2"),
    ("'abc'⍋'xay'", [2, 1, 3], "2 1 3"),
    ("'abc'⍋2 2⍴'cabc'", [2, 1], "2 1"),
    ("(2 3⍴'ABCabc')⍋'bAaB'", [2, 3, 4, 1], "2 3 4 1"),
    ("''⍋''", [], None),
    # unique, union, intersection, without
    ("∪3 1 3 2 1", [3, 1, 2], "3 1 2"),
    ("∪'mississippi'", "misp", "misp"),
    ("∪5", [5], "5"),
    ("∪⍳0", [], None),
    ("∪1 1.00000000000001 2", [1.0, 2.0], "1 2"),
    ("∪(1 2)(1 2)(3)", [[1, 2], 3], " 1 2  3 "),
    ("1 1 2∪2 3 3", [1, 1, 2, 3], "1 1 2 3"),
    ("1 2∪3", [1, 2, 3], "1 2 3"),
    ("1∪1", [1], "1"),
    ("'ab'∪1 2", ["a", "b", 1, 2], "ab 1 2"),
    ("1 2 2 3∩2 3", [2, 2, 3], "2 2 3"),
    ("1 2 3∩⍳0", [], None),
    ("1 2 2 3~2", [1, 3], "1 3"),
    ("1 2 3~⍳0", [1, 2, 3], "1 2 3"),
    ("'abc'~'b'", "ac", "ac"),
    # membership: kinds that cannot meet, tolerance, complex, boxes
    ("2 5∊1 2 3", [1, 0], "1 0"),
    ("'ab'∊97 98", [0, 0], "0 0"),
    ("(2 2⍴1 2 3 4)∊2", [[0, 1], [0, 0]], "0 1\n0 0"),
    ("1∊1.0", True, "1"),
    ("0∊¯0", True, "1"),
    ("1.00000000000001∊1", True, "1"),
    ("2J1∊2J1 1.5", True, "1"),
    ("2J1 7∊1.5 7.00000000000001", [0, 1], "0 1"),
    ("1.5 3∊2J1 1.5", [1, 0], "1 0"),
    ("(1 2 3)(4 5)∊⊂4 5", [0, 1], "0 1"),
    # index of, coordinates
    ("10 20 30⍳20 40", [2, 4], "2 4"),
    ("'abc'⍳'cz'", [3, 4], "3 4"),
    ("(⍳0)⍳1 2", [1, 1], "1 1"),
    ("10 20 30⍳⍳0", [], None),
    ("1 1.00000000000001⍳1.00000000000001", 1, "1"),
    ("(2 3⍴⍳6)⍳5 9", [[2, 2], []], " 2 2   "),
    # pattern find
    ("'ab'⍷'cabab'", [0, 1, 0, 1, 0], "0 1 0 1 0"),
    ("'ab'⍷2 3⍴'abcxab'", [[1, 0, 0], [0, 1, 0]], "1 0 0\n0 1 0"),
    ("(2 2⍴'abab')⍷'ab'", [0, 0], "0 0"),
    ("1 2⍷'ab'", [0, 0], "0 0"),
    # match and not-match, depth and tally
    ("1 2≡1 2", True, "1"),
    ("1 2≡1 2 3", False, "0"),
    ("5≡,5", False, "0"),
    ("1≡1.0", True, "1"),
    ("1 2 3≡1 2 3.00000000000001", True, "1"),
    ("(1 2)'a'≡(1 2)'a'", True, "1"),
    ("⍬≡⍳0", True, "1"),
    ("''≡⍳0", False, "0"),
    ("''≢⍳0", True, "1"),
    ("''≢''", False, "0"),
    ("1 2≢1 3", True, "1"),
    ("≡1 2", 1, "1"),
    ("≡(1 2)(3 4)", 2, "2"),
    ("≢1 2 3", 3, "3"),
    ("≢5", 1, "1"),
    ("≢⍳0", 0, "0"),
    # interval index: counts, in any order of the bounds
    ("10 20 30⍸5 10 15 35", [0, 1, 1, 3], "0 1 1 3"),
    ("30 10 20⍸25", 2, "2"),
    ("'aeiou'⍸'e'", 2, "2"),
    # unique mask, by elements
    ("≠1 2 1", [1, 1, 0], "1 1 0"),
    ("≠2 2⍴1 2 1 2", [[1, 1], [0, 0]], "1 1\n0 0"),
    ("≠5", True, "1"),
]

# Language, settings, sentence, value, display.
SETTINGS = [
    ("apl", {"nested_grade": "total-order"}, "⍋1.00000000000001 1", [2, 1], "2 1"),
    ("apl", {"nested_grade": "total-order"}, "⍋(1 2 3)(1 3)", [1, 2], "1 2"),
    ("apl", {"nested_grade": "total-order"}, "⍋'ab' 'abc' 'a'", [3, 1, 2], "3 1 2"),
    ("apl", {"unique_mask": "major-cells"}, "≠2 2⍴1 2 1 2", [1, 0], "1 0"),
    ("apl", {"unique_mask": "major-cells"}, "≠5", [1], "1"),
    ("apl", {"lookup_left": "major-cells"}, "(2 3⍴⍳6)⍳4 5 6", 2, "2"),
    ("apl", {"lookup_left": "major-cells"}, "(2 3⍴⍳6)⍳2 3⍴4 5 6 0 0 0", [2, 3], "2 3"),
    ("apl", {"lookup_left": "major-cells"}, "10 20⍳20", 2, "2"),
    ("apl", {"lookup_left": "major-cells"}, "(2 2⍴1 2 3 4)⍸2 2⍴0 0 3 5", [0, 2], "0 2"),
    ("apl", {"comparison_tolerance": 0}, "∪1 1.00000000000001 2", [1.0, 1.00000000000001, 2.0], "1 1 2"),
    ("apl", {"comparison_tolerance": 0}, "1.00000000000001∊1", False, "0"),
    ("apl", {"comparison_tolerance": 0}, "2J1∊2J1 1.5", True, "1"),
    ("apl", {"comparison_tolerance": 0}, "3∊3J0", True, "1"),
    ("apl", {"comparison_tolerance": 0}, "1 2≡1 2.00000000000001", False, "0"),
    ("apl", {"comparison_tolerance": 0}, "1 1.00000000000001⍳1.00000000000001", 2, "2"),
    ("apl", {"comparison_tolerance": 0}, "1 1.00000000000001~1", [1.00000000000001], "1"),
    ("apl", {"comparison_tolerance": 0}, "⍋1.00000000000001 1", [2, 1], "2 1"),
]

# APL sentences whose results move with the index origin: the value in origin 0.
BY_ORIGIN = [
    ("⍋3 1 2", [1, 2, 0]),
    ("⍒3 1 2", [0, 2, 1]),
    ("'abc'⍋'cab'", [1, 2, 0]),
    ("'abc'⍒'cab'", [0, 2, 1]),
    ("10 20 30⍳20 40", [1, 3]),
    ("(2 3⍴4 5 6 7 8 9)⍳8 1", [[1, 1], []]),
    ("10 20 30⍸5 10 15 35", [-1, 0, 0, 2]),
]

# Language, settings, sentence, the first line of the error.
ERRORS = [
    ("j", {}, "'ab' /: 3 1 2", "domain error: index 2 is out of range: the argument has 2 items"),
    ("j", {}, "'a' /: 1 0", "domain error: index 1 is out of range: the argument has 1 item"),
    ("j", {}, "'ab' E. 2 2 $ 'abcd'", "rank error: a rank-1 pattern in a rank-2 argument"),
    ("j", {}, "(2 2 $ 'ab') E. 'abab'", "rank error: a rank-2 pattern in a rank-1 argument"),
    ("j", {}, "1 2 3 I. 'a'", "domain error: interval index compares integer bounds with character values"),
    ("j", {}, "(3 2 $ i. 6) I. 1 2 3", "length error: I. searches cells of shape [2] among cells of shape [3]"),
    ("j", {}, "(2 2 2 $ 0) I. 1 2", "rank error: I. searches cells of rank 2, and the right argument has rank 1"),
    ("j", {}, "= i. 100000", "limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"),
    ("apl", {}, "⍋5", "domain error: a grade needs an array, not a scalar"),
    ("apl", {}, "1 2⍋3 1", "domain error: a collating grade takes characters"),
    ("apl", {}, "(⍳0)⍋'ab'", "domain error: a collating grade takes characters"),
    ("apl", {}, "'ab'⍋⍳0", "domain error: a collating grade takes characters"),
    ("apl", {}, "(2 2⍴1)~1 2", "rank error: without takes vectors, not rank 2 and rank 1"),
    ("apl", {}, "1 2∪2 2⍴1", "rank error: union takes vectors, not rank 1 and rank 2"),
    ("apl", {}, "(2 2⍴1)∩2 2 2⍴1", "rank error: intersection takes vectors, not rank 2 and rank 3"),
    ("apl", {}, "('ab' 'cd')⍸⊂'bc'", "domain error: interval index compares boxed bounds with boxed values"),
    ("apl", {}, "1 2 3⍸'a'", "domain error: interval index compares integer bounds with character values"),
    ("apl", {"lookup_left": "major-cells"}, "(2 3⍴⍳6)⍳1 2",
     "length error: ⍳ searches cells of shape [3] among cells of shape [2]"),
    ("apl", {"lookup_left": "major-cells"}, "5⍳1 2",
     "rank error: ⍳ searches the major cells of its left argument, and a scalar has none"),
    ("apl", {"lookup_left": "major-cells"}, "5⍸1 2",
     "rank error: ⍸ searches the major cells of its left argument, and a scalar has none"),
    ("apl", {"lookup_left": "major-cells"}, "(2 2⍴1 2 3 4)⍸1 2 3",
     "length error: ⍸ searches cells of shape [2] among cells of shape [3]"),
    ("apl", {"complex_order": "magnitude-then-angle"}, "⍋1 2",
     "not supported yet: grading complex values by magnitude and angle (the reading of another APL dialect) "
     "is not supported yet"),
]


@pytest.mark.parametrize("src,value,display", J)
def test_j(src, value, display):
    got, text = run("j", src)
    assert (nan_safe(got), text) == (nan_safe(value), display)


@pytest.mark.parametrize("src,value,display", J_EXACT)
def test_j_exact(src, value, display):
    got, text = run("j", src, comparison_tolerance=0)
    assert (nan_safe(got), text) == (nan_safe(value), display)


@pytest.mark.parametrize("src,value,display", APL)
def test_apl(src, value, display):
    assert run("apl", src, index_origin=1) == (value, display)


@pytest.mark.parametrize("lang,kw,src,value,display", SETTINGS)
def test_settings(lang, kw, src, value, display):
    assert run(lang, src, **kw) == (value, display)


def plus(v, k):
    return [plus(e, k) for e in v] if isinstance(v, list) else v + k


@pytest.mark.parametrize("origin", [0, 1])
@pytest.mark.parametrize("src,value", BY_ORIGIN)
def test_apl_origin(src, value, origin):
    assert run("apl", src, index_origin=origin)[0] == plus(value, origin)


@pytest.mark.parametrize("lang,kw,src,message", ERRORS)
def test_errors(lang, kw, src, message):
    assert error_line(lang, src, **kw) == message


# ---- property test: the primitives against a plain model of the pairwise rules
#
# Lists of integers, characters or floats (few distinct values, so repeats
# are common; floats bring both zeros, infinities, values within the
# tolerance of one another, and in J NaN), under the default tolerance and
# under 0. The model compares element pairs by the match rule directly and
# scans in the order the rules give; the system answers through its hashed,
# sorted and scanning paths.

J_CT, APL_CT = 2.0 ** -44, 1e-13
INTS = [-2, -1, 0, 1, 2, 3, 7]
CHARS = "abcd"
J_FLOATS = [0.0, -0.0, 1.0, 1.000000000000001, 1.0000000000001, 2.5, -3.0, math.inf, -math.inf, math.nan]
APL_FLOATS = [0.0, -0.0, 1.0, 1.000000000000001, 1.0000000000001, 2.5, -3.0]
# Grading under tolerance is only defined up to the order a stable sort
# gives to intransitive ties; these values make tolerance an equivalence.
APL_GRADE_FLOATS = [0.0, -0.0, 1.0, 1.000000000000001, 2.5, -3.0]


def j_num(v):
    if isinstance(v, int):
        return str(v).replace("-", "_")
    if math.isnan(v):
        return "_."
    if math.isinf(v):
        return "_" if v > 0 else "__"
    return repr(v).replace("-", "_")


def apl_num(v):
    return repr(v).replace("-", "¯")


def literal(lang, kind, xs):
    if kind == "c":
        text = "'" + "".join(xs) + "'"
        return text if len(xs) != 1 else "(," + text + ")"
    if not xs:
        if lang == "j":
            return "(0$0.5)" if kind == "f" else "(i.0)"
        return "(0⍴0.5)" if kind == "f" else "⍬"
    num = j_num if lang == "j" else apl_num
    text = " ".join(num(v) for v in xs)
    return "(" + ("," if len(xs) == 1 else "") + text + ")"


class Model:
    """The match rule on single elements and the scans built on it."""

    def __init__(self, lang, ct):
        self.j = lang == "j"
        self.ct = ct

    def feq(self, a, b, nan_tolerant):
        if nan_tolerant and (math.isnan(a) or math.isnan(b)):
            return True
        if a == b:
            return True
        aa, ab = abs(a), abs(b)
        if math.isnan(aa):
            m = ab
        elif self.j:
            m = aa if aa < ab else ab
        else:
            m = aa if aa > ab else ab
        return abs(a - b) < self.ct * m

    def eq(self, a, b, rule):
        """Rule 0, or rule 3 with a one-atom left side (NaN-tolerant in J under a tolerance)."""
        if isinstance(a, str) or isinstance(b, str):
            return a == b if isinstance(a, str) and isinstance(b, str) else False
        if isinstance(a, int) and isinstance(b, int):
            return a == b
        return self.feq(float(a), float(b), rule == 3 and self.j and self.ct != 0)

    def index_of(self, xs, ys, last=False):
        out = []
        for b in ys:
            order = range(len(xs) - 1, -1, -1) if last else range(len(xs))
            out.append(next((i for i in order if self.eq(b, xs[i], 3)), len(xs)))
        return out

    def member_j(self, xs, ys):
        return [int(any(self.eq(a, b, 3) for b in ys)) for a in xs]

    def member_apl(self, xs, ys):
        return [int(any(self.eq(a, b, 0) for b in ys)) for a in xs]

    def kept(self, xs):
        kept = []
        for i, a in enumerate(xs):
            if not any(self.eq(xs[k], a, 0) for k in kept):
                kept.append(i)
        return kept

    def nub(self, xs):
        return [xs[i] for i in self.kept(xs)]

    def sieve(self, xs):
        k = set(self.kept(xs))
        return [int(i in k) for i in range(len(xs))]

    def classify(self, xs):
        n = len(xs)
        if self.j and any(isinstance(v, float) and math.isnan(v) for v in xs):
            cls = [next((i for i in range(n) if self.eq(xs[j], xs[i], 3)), n) for j in range(n)]
            return [[int(cls[k] == r) for k in range(n)] for r in range(n) if cls[r] == r]
        return [[int(self.eq(u, v, 0)) for v in xs] for u in self.nub(xs)]

    def marks(self, xs, ys):
        floats = all(isinstance(v, float) for v in xs + ys)
        rule = 3 if self.j and self.ct != 0 and len(ys) == 1 and len(xs) >= 2 and floats else 0
        return [any(self.eq(a, b, rule) for b in ys) for a in xs]

    def less(self, xs, ys):
        return [a for a, m in zip(xs, self.marks(xs, ys)) if not m]

    def intersect(self, xs, ys):
        return [a for a, m in zip(xs, self.marks(xs, ys)) if m]

    def union(self, xs, ys):
        fresh = []
        for b, m in zip(ys, self.marks(ys, xs)):
            if not m and not any(self.eq(k, b, 0) for k in fresh):
                fresh.append(b)
        return xs + fresh

    def grade(self, xs, down=False, classes=None):
        def key(i):
            v = xs[i]
            if isinstance(v, str):
                return (0, ord(v))
            if math.isnan(v):
                return (1, 0)
            return (0, classes(v) if classes else v)
        return sorted(range(len(xs)), key=key, reverse=down)


def draw(rng, lang, kind, n):
    pool = INTS if kind == "i" else CHARS if kind == "c" else J_FLOATS if lang == "j" else APL_FLOATS
    return [rng.choice(pool) for _ in range(n)]


def shown(kind, v):
    """The model's list as the system hands it back: text for characters."""
    return "".join(v) if kind == "c" else v


def j_cases(rng, ct):
    m = Model("j", ct)
    kx = rng.choice("iicff")
    ky = kx if rng.random() < 0.8 else rng.choice("icf")
    xs, ys = draw(rng, "j", kx, rng.randrange(9)), draw(rng, "j", ky, rng.randrange(9))
    x, y = literal("j", kx, xs), literal("j", ky, ys)
    yield f"{x} i. {y}", m.index_of(xs, ys)
    yield f"{x} i: {y}", m.index_of(xs, ys, last=True)
    yield f"{x} e. {y}", m.member_j(xs, ys)
    yield f"~. {x}", shown(kx, m.nub(xs))
    yield f"~: {x}", m.sieve(xs)
    yield f"= {x}", m.classify(xs)
    yield f"{x} -. {y}", shown(kx, m.less(xs, ys))
    # J grades exactly whatever the tolerance.
    yield f"/: {x}", Model("j", 0).grade(xs)
    yield f"\\: {x}", Model("j", 0).grade(xs, down=True)


def apl_cases(rng, ct):
    m = Model("apl", ct)
    kx = rng.choice("iicff")
    ky = kx if rng.random() < 0.8 else rng.choice("icf")
    xs, ys = draw(rng, "apl", kx, rng.randrange(9)), draw(rng, "apl", ky, rng.randrange(9))
    x, y = literal("apl", kx, xs), literal("apl", ky, ys)
    yield f"{x}⍳{y}", [i + 1 for i in m.index_of(xs, ys)]
    yield f"{x}∊{y}", m.member_apl(xs, ys)
    yield f"∪{x}", shown(kx, m.nub(xs))
    yield f"≠{x}", m.sieve(xs)
    yield f"{x}~{y}", shown(kx, m.less(xs, ys))
    yield f"{x}∩{y}", shown(kx, m.intersect(xs, ys))
    if kx == ky:
        yield f"{x}∪{y}", shown(kx, m.union(xs, ys))
    gs = [rng.choice(APL_GRADE_FLOATS) for _ in range(rng.randrange(9))] if kx == "f" else xs
    g = literal("apl", kx, gs)
    same = (lambda v: 1.0 if v == 1.000000000000001 else v) if ct else None
    yield f"⍋{g}", [i + 1 for i in m.grade(gs, classes=same)]
    yield f"⍒{g}", [i + 1 for i in m.grade(gs, down=True, classes=same)]


@pytest.mark.parametrize("lang,cases", [("j", j_cases), ("apl", apl_cases)])
def test_fast_paths_agree_with_the_pairwise_rules(lang, cases):
    rng = random.Random(20240611)
    base = J_CT if lang == "j" else APL_CT
    failures = []
    for _ in range(300):
        ct = rng.choice([base, 0])
        for src, want in cases(rng, ct):
            got = run(lang, src, comparison_tolerance=ct)[0]
            if isinstance(want, str) and got == []:
                got = ""
            if nan_safe(got) != nan_safe(want):
                failures.append((ct, src, got, want))
    assert not failures, failures[:5]
