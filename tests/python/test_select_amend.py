"""Amendment and selection through boxes, from sentences of both languages:
J amend and item select, APL indexed assignment and @, pick, fetch and the
map of paths, nest and split, mask choose, expand; values, displays, the
dialect settings they read, error texts, and arrays held elsewhere left as
they were."""
import numpy as np
import pytest

import rarare._yol as y
from helpers import error_of, run_source


run = run_source
error = error_of


# J sentence, display.
J = [
    # unboxed indices name items
    ("5 (1)} i.3", "0 5 2"),
    ("5 (0 0)} 3 3$0", "5 5 5\n0 0 0\n0 0 0"),
    ("10 20 (1 1)} i.4", "0 20 2 3"),
    ("9 (_1)} i.4", "0 1 2 9"),
    ("1.5 (_1)} i.4", "0 1 2 1.5"),
    ("7 8 9 (0 2)} 3 3$0", "7 8 9\n0 0 0\n7 8 9"),
    ("(2 3$1 2 3 4 5 6) (0 2)} 3 3$0", "1 2 3\n0 0 0\n4 5 6"),
    ("'XY' (0 2)} 'abcd'", "XbYd"),
    ("(<'z') (1)} 'a';'b';'c'", "+-+-+-+\n|a|z|c|\n+-+-+-+"),
    ("1j2 (0)} 1 2", "1j2 2"),
    ("1 (0)} 0 0 1", "1 0 1"),
    ("2 (0)} 0 0 1", "2 0 1"),
    ("(i.0) (i.0)} 1 2 3", "1 2 3"),
    ("3!:0 (0$0.5) (i.0)} 1 2 3", "8"),
    ("x: 2 (0)} 1 2", "2 2"),
    ("1r2 (0)} 1 2", "1r2 2"),
    ("2.5 (0)} 1x 2", "2.5 2"),
    ("5 (1)} 2 3 $ 1j1", "1j1 1j1 1j1\n  5   5   5"),
    # boxed indices name cells
    ("5 (<0 0)} 3 3$0", "5 0 0\n0 0 0\n0 0 0"),
    ("5 6 (0 0;1 1)} 3 3$0", "5 0 0\n0 6 0\n0 0 0"),
    ("5 (<0 1;2)} 3 3$0", "0 0 5\n0 0 5\n0 0 0"),
    ("5 (<<<1)} 3 3$0", "5 5 5\n0 0 0\n5 5 5"),
    ("5 (<_1 _1)} 3 3$0", "0 0 0\n0 0 0\n0 0 5"),
    ("(3 2$i.6) (<a:;1 2)} 3 3$0", "0 0 1\n0 2 3\n0 4 5"),
    # item select and amend by a verb
    ("(1 0 1) } 2 3 $ i.6", "3 1 5"),
    ("0 } 5 6 7", "5"),
    ("_9 (I.@:(0&>)@])} 1 _2 3 _4", "1 _9 3 _9"),
]


@pytest.mark.parametrize("src,display", J)
def test_j_amend(src, display):
    assert run("j", src)[1] == display


# APL statements, display; every row in both index origins (indices from ⎕IO).
APL = [
    ("A←1 2 3 ⋄ A[⎕IO+1]←9 ⋄ A", "1 9 3"),
    ("A←3 3⍴0 ⋄ A[;]←7 ⋄ A", "7 7 7\n7 7 7\n7 7 7"),
    ("A←3 3⍴0 ⋄ A[⎕IO;]←5 ⋄ A", "5 5 5\n0 0 0\n0 0 0"),
    ("A←3 3⍴0 ⋄ A[⎕IO+0 2;⎕IO+1]←4 5 ⋄ A", "0 4 0\n0 0 0\n0 5 0"),
    ("A←1 2 3 ⋄ A[⎕IO+1 1]←10 20 ⋄ A", "1 20 3"),
    ("A←1 2 3 ⋄ A[⎕IO+0]←0.5 ⋄ A", "0.5 2 3"),
    ("A←'abc' ⋄ A[⎕IO+1]←'X' ⋄ A", "aXc"),
    ("A←1J1 2 ⋄ A[⎕IO]←3J4 ⋄ A", "3J4 2"),
    ("A←5 3⍴0 ⋄ A[⎕IO+2 2⍴1 2 3 4;]←1 ⋄ +/,A", "12"),
    ("A←'ab' 'cd' ⋄ A[⎕IO]←⊂'xyz' ⋄ A", " xyz cd "),
    # the at operator
    ("(0@(>∘2)) 1 2 3 4 5", "1 2 0 0 0"),
    ("(⍬@⍬) 1 2", "1 2"),
    # pick
    ("(⎕IO+1) ⊃ 'abc' 'de'", "de"),
    ("(⎕IO+1 0) ⊃ 'abc' 'de'", "d"),
    ("⍬ ⊃ 'abc'", "abc"),
    # nest, split, mixed arrays
    ("⊆'abc'", " abc "),
    ("⊆5", "5"),
    ("≡⊆'ab' 'cd'", "2"),
    ("⍴↓2 0⍴0", "2"),
    ("↓5", "5"),
    ("⊃'a' 1", "a 1"),
    ("⊃(⊂1 2) 3", " 1 2  3 "),
    ("≡⊃(⊂1 2) 3", "2"),
    ("⊃1 2.5", "1 2.5"),
    # mask choose
    ("1 2 3 ⊢[0 1 0] 4 5 6", "1 5 3"),
    ("0 ⊢[1 0 1] 7 8 9", "7 0 9"),
    ("1 2 ⊢[0 1] 2.5 3.5", "1 3.5"),
    ("'ab' ⊢[1 0] 1 2", "1 b"),
    ("1 2 3 ⊢[1] 4", "4 4 4"),
    ("1 2 3 ⊢[1.0] 4 5 6", "4 5 6"),
    ("('ab' 'cd') ⊢[0 1] 'xy' 'zw'", " ab zw "),
    # expand
    ("1 0 1 \\ 'ab'", "a b"),
    ("1 0 1 \\ 5 6", "5 0 6"),
    ("1 1 0 \\ 7", "7 7 0"),
    ("⍴0 0 \\ 'a'", "2"),
    ("⍴0 0 \\ ''", "2"),
    ("1 0 1 \\ 'ab' 'cde'", " ab    cde "),
]


@pytest.mark.parametrize("origin", [0, 1])
@pytest.mark.parametrize("src,display", [r for r in APL if r[1] is not None])
def test_apl(src, display, origin):
    assert run("apl", src, index_origin=origin)[1] == display


# APL statements whose values are easier to read as lists, origin 1.
APL_VALUES = [
    ("A←4 5⍴0 ⋄ A[2 3;]←2 5⍴⍳10 ⋄ A", [[0] * 5, list(range(1, 6)), list(range(6, 11)), [0] * 5]),
    ("(⌽@1 2) 3 2⍴⍳6", [[2, 1], [4, 3], [5, 6]]),
    ("(0@2 4) 1 2 3 4 5", [1, 0, 3, 0, 5]),
    ("({⍵×10}@2 3) 1 2 3 4", [1, 20, 30, 4]),
    ("(0@{⍵>2}) 1 2 3 4", [1, 2, 0, 0]),
    ("(-@2 4) 1 2 3 4 5", [1, -2, 3, -4, 5]),
    ("10 20@2 4⊢1 2 3 4 5", [1, 10, 3, 20, 5]),
    ("(0.5@1) 1 2", [0.5, 2]),
    ("(-@2 2) 1 2 3", [1, -2, 3]),
    ("(0@(1 0 1∘⊣)) 3 2⍴⍳6", [[0, 0], [3, 4], [0, 0]]),
    ("(10∘×@(1 0 1∘⊣)) 3 2⍴⍳6", [[10, 20], [3, 4], [50, 60]]),
    ("(0@(1 2⍴1 0 2∘⊣)) 3 2⍴⍳6", None),
    ("(⊂2 1) ⊃ 2 2⍴⍳4", 3),
    ("↓2 3⍴⍳6", [[1, 2, 3], [4, 5, 6]]),
    ("1 0 1 ⍀ 2 3⍴⍳6", [[1, 2, 3], [0, 0, 0], [4, 5, 6]]),
    ("A←⍳5 ⋄ A[5]←2.5 ⋄ A", [1, 2, 3, 4, 2.5]),
]


@pytest.mark.parametrize("src,value", [r for r in APL_VALUES if r[1] is not None])
def test_apl_values(src, value):
    assert run("apl", src, index_origin=1)[0] == value


# Dialect settings: source, settings, display.
DIALECTS = [
    ("2 0 ¯2 1 \\ 5 6", {"expansion": "counts"}, "5 5 0 0 0 6"),
    ("1 2 \\ 5 6", {"expansion": "counts"}, "5 6 6"),
    ("(0@0) 1 2 3", {"index_origin": 0}, "0 2 3"),
    ("2 ⊃ 'abc' 'de'", {"index_origin": 1}, "de"),
]


@pytest.mark.parametrize("src,settings,display", DIALECTS)
def test_dialects(src, settings, display):
    assert run("apl", src, **settings)[1] == display


# J fetch and the map of paths.
FETCH = [
    ("_1 {:: 'abc';'de'", "de"),
    ("1 {:: 'a';'b';'c'", "b"),
    ("(1;0) {:: ('ab';<'cd';'ef')", "cd"),
    ("0 {:: i.2 3", "0 1 2"),
    ("(<'') {:: 'ab';'c'", "+--+-+\n|ab|c|\n+--+-+"),
    ("'' {:: <'ab'", "ab"),
    ("'' {:: 5 6", "5 6"),
    ("(<<1) {:: 'ab';'c'", "c"),
    ("{:: 'ab';'c'", "+---+---+\n|+-+|+-+|\n||0|||1||\n|+-+|+-+|\n+---+---+"),
    ("$ {:: 1 2", "0"),
    ("{:: <1", "+--+\n|++|\n||||\n|++|\n+--+"),
]


@pytest.mark.parametrize("src,display", FETCH)
def test_fetch(src, display):
    assert run("j", src)[1] == display


# Language, source, the first line of the error.
ERRORS = [
    ("j", "5 (3)} i.3", "domain error: index 3 is out of range: the argument has 3 items"),
    ("j", "5 (_4)} i.3", "domain error: index -4 is out of range: the argument has 3 items"),
    ("j", "5 (0)} 7", "rank error: cannot amend a scalar"),
    ("j", "1 2 (0 1 2)} i.4", "length error: cannot amend 3 item(s) of 1 element(s) each with 2 element(s)"),
    ("j", "1 2 (<0 1;0 1)} 3 3$0",
     "length error: cannot amend 4 cell(s) of 1 element(s) each with 2 element(s)"),
    ("j", "'x' (1)} 1 2 3", "type error: the replacement and the argument hold different kinds of value"),
    ("j", "1 (1)} 'abc'", "type error: the replacement and the argument hold different kinds of value"),
    ("j", "5 (0.5)} i.3", "domain error: amend indices must be integers"),
    ("j", "5 ((<0 0),<<<1)} 3 3$0",
     "domain error: an index specification in a list of them holds integers, not boxes"),
    ("j", "5 (0$<0)} 3 3$0", "domain error: an index specification is empty"),
    ("j", "5 (0 0;1)} 3 3$0", "rank error: the index specifications reach different numbers of axes"),
    ("apl", "A←3 3⍴0 ⋄ A[1]←5", "rank error: indexed assignment needs one index per axis: 1 slot(s) for a rank-2 value"),
    ("apl", "A←3 3⍴0 ⋄ A[1;2]←5 6",
     "shape error: indexed assignment needs a scalar or a (scalar) value, not a 2 one"),
    ("apl", "A←4 5⍴0 ⋄ A[2 3;]←5 2⍴0",
     "shape error: indexed assignment needs a scalar or a 2 5 value, not a 5 2 one"),
    ("apl", "A←1 2 3 ⋄ A[0]←5", "domain error: index 0 is outside axis 0, which has 3 element(s)"),
    ("apl", "A←1 2 3 ⋄ A[4]←5", "domain error: index 4 is outside axis 0, which has 3 element(s)"),
    ("apl", "A←'abc' ⋄ A[1]←5", "type error: cannot put an integer value into a character array"),
    ("apl", "A←1 2 3 ⋄ A[1]←⊂1 2", "type error: cannot put a boxed value into an integer array"),
    ("apl", "A←1 2 3 ⋄ A['a']←5", "type error: an index must be numeric"),
    ("apl", "B[1]←5", "value error: undefined name: B"),
    # positions of @ never count from the end, whatever the left operand
    ("apl", "(0@0) 1 2 3", "domain error: @ reaches position -1 of 3 item(s)"),
    ("apl", "(-@0) 1 2 3", "domain error: @ reaches position -1 of 3 item(s)"),
    ("apl", "(0@4) 1 2 3", "domain error: @ reaches position 3 of 3 item(s)"),
    ("apl", "(0@0.5) 1 2 3", "domain error: @'s positions are integers"),
    ("apl", "(0@(0.5∘×)) 1 2 3", "domain error: @'s selection is a boolean array"),
    ("apl", "(0@(2∘|)) 3 2⍴⍳6", "length error: @'s selection has 6 item(s) for 3 item(s)"),
    ("apl", "(0@(1 0∘⊣)) 1 2 3", "length error: @'s selection has 2 item(s) for 3 item(s)"),
    ("apl", "1 (0@1) 1 2 3", "not supported yet: the dyadic at (x f@g y) is not supported yet"),
    ("apl", "(1 2)@2⊢5 5 5", "length error: cannot amend 1 item(s) of 1 element(s) each with 2 element(s)"),
    ("apl", "2 ⊃ 2 2⍴⍳4", "rank error: a path step of 1 index(es) into a value of rank 2"),
    ("apl", "0 ⊃ 'abc' 'de'", "domain error: index 0 is below the index origin 1"),
    ("apl", "4 ⊃ 'abc'", "domain error: index 3 is out of range: axis 0 has 3 items"),
    ("apl", "0.5 ⊃ 'abc'", "domain error: a pick path holds integers"),
    ("j", "(0;0) {:: i.2 3", "rank error: a path step into a rank-1 value that no box holds"),
    ("j", "0 0 0 {:: i.2 3", "length error: a path step of 3 index(es) into a value of rank 2"),
    ("j", "(<<5) {:: 'ab';'c'", "domain error: index 5 is out of range: the value has 2 items"),
    ("j", "0.5 {:: 'ab';'c'", "domain error: a fetch path holds integers"),
    ("apl", "1 2 3 ⊢[0 2 1] 4 5 6", "domain error: ⊢[m] selects with a mask of 0s and 1s"),
    ("apl", "1 2 3 ⊢[0.5 1 0] 4 5 6", "domain error: ⊢[m] selects with a mask of 0s and 1s"),
    ("apl", "1 2 3 ⊢[0 1 0] 4 5 6 7",
     "length error: ⊢[m] selects between arguments that do not agree: 3 and 4"),
    ("apl", "(2 2⍴1) ⊢[2 2⍴0] 1 2 3 4",
     "shape error: ⊢[m] selects between arguments that do not agree: 2 2 and 4"),
    ("apl", "1 2 \\ 5 6", "domain error: an expansion mask holds 0s and 1s"),
    ("apl", "1 ¯1 \\ 5", "domain error: an expansion mask holds 0s and 1s"),
    ("apl", "1 1 ⍀ 3 2⍴0", "length error: an expansion mask taking 2 item(s) over 3"),
]


@pytest.mark.parametrize("lang,src,line", ERRORS)
def test_errors(lang, src, line):
    assert error(lang, src, index_origin=1) == line if lang == "apl" else error(lang, src) == line


def test_counted_expansion_past_the_ceiling():
    assert error("apl", "4294967296 1 \\ 5 6", expansion="counts") == (
        "limit error: a result of 4294967297 elements is past the 4294967296-element ceiling")


# Amendment never writes an array that another name or the caller holds.
def test_amend_leaves_a_numpy_argument():
    a = np.arange(10, dtype=np.int64)
    value, _ = run("j", "b =: {x}\nb =: 99 (3)} b\nb", [a])
    assert value[3] == 99 and a[3] == 3
    value, _ = run("apl", "B←{x} ⋄ B[4]←99 ⋄ B", [a], index_origin=1)
    assert value[3] == 99 and a[3] == 3


@pytest.mark.parametrize("lang,src,shown", [
    ("j", "a =: i. 5\nb =: a\na =: 9 (0)} a\nb", "0 1 2 3 4"),
    ("j", "a =: i. 5\nb =: a\na =: 9 (0)} a\na", "9 1 2 3 4"),
    ("j", "a =: i. 5\nb =: 9 (0)} a\na", "0 1 2 3 4"),
    ("apl", "A←⍳5 ⋄ B←A ⋄ A[1]←9 ⋄ B", "1 2 3 4 5"),
    ("apl", "A←⍳5 ⋄ B←A ⋄ A[1]←9 ⋄ A", "9 2 3 4 5"),
    ("apl", "A←⍳5 ⋄ B←(0@1)A ⋄ A", "1 2 3 4 5"),
    ("j", "a =: i. 5\na =: 9 (7)} a\n", None),
])
def test_amend_leaves_other_holders(lang, src, shown):
    if shown is None:
        assert error(lang, src) == "domain error: index 7 is out of range: the argument has 5 items"
        return
    assert run(lang, src, index_origin=1)[1] == shown


@pytest.mark.parametrize("src,shown", [
    # a failed amendment leaves the name's array as it was
    ("a =: i. 5\nf =: 3 : 0\na =: 9 (7)} a\n)\n(f :: 0:) 0\na", "0 1 2 3 4"),
    # a wider replacement widens the name's array
    ("a =: i. 5\na =: 1.5 (0)} a\na", "1.5 1 2 3 4"),
    # a global amended from inside a definition; a local amended copy leaves the global
    ("a =: i. 5\nf =: 3 : 0\na =: 9 (1)} a\n)\nf 0\na", "0 9 2 3 4"),
    ("a =: i. 5\nf =: 3 : 0\na =. 7 (1)} a\na\n)\n(f 0) , a", "0 7 2 3 4 0 1 2 3 4"),
])
def test_amend_of_a_name(src, shown):
    assert run("j", src)[1] == shown


def test_in_place_amend_in_a_loop():
    src = "a =: i. 10\nf =: 3 : 0\nfor_k. i. y do. a =: k (k)} a end.\na\n)\nf 5"
    assert run("j", src)[1] == "0 1 2 3 4 5 6 7 8 9"


# The near-integer rule of index conversions follows the near_count setting.
@pytest.mark.parametrize("src,tolerant_error", [
    ("A←1 2 3 ⋄ A[1.00000000001]←9 ⋄ A", "type error: an index must be numeric"),
    ("(0@1.00000000001) 1 2 3", "domain error: @'s positions are integers"),
    ("1.00000000001 ⊃ 5 6", "domain error: a pick path holds integers"),
])
def test_near_count_reads_indices(src, tolerant_error):
    assert run("apl", src, index_origin=1)[1] in ("9 2 3", "0 2 3", "5")
    assert error("apl", src, index_origin=1, near_count="tolerant") == tolerant_error
