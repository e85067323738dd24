"""Key, oblique and APL key, the cut conjunction (frets, blocks, per-axis
frets, tessellation), stencil and partitions, from sentences of both
languages: values, displays, empty results, error texts and the element
ceiling."""
import numpy as np
import pytest

from helpers import error_of, run_source


run = run_source
error = error_of


# J sentence, value.
J = [
    # key
    ("1 2 1 3 #/. 'abcd'", [2, 1, 1]),
    ("1 2 1 3 </. 'abcd'", ["ac", "b", "d"]),
    ("1 2 1 3 +//. 10 20 30 40", [40, 20, 40]),
    ("1 2 1 3 >.//. 10 20 30 5", [30, 20, 5]),
    ("1 2 1 3 <.//. 10 20 30 5", [10, 20, 5]),
    ("1 2 1 3 +//. 1.5 2 3 4", [4.5, 2.0, 4.0]),
    ("1 2 1 3 +//. 1 0 1 1", [2, 0, 1]),
    ("'abca' +//. 1 2 3 4", [5, 2, 3]),
    ("(2 2 $ 1 2 1 2) #/. 5 6", [2]),
    ("1 1 2 ({.,#)/. 5 6 7", [[5, 2], [7, 1]]),
    ("1 1 2 (+/ % #)/. 1 2 7", [1.5, 7.0]),
    ("0 _0.0 1 #/. 1 2 3", [2, 1]),
    ("1 1 2 +//. 9223372036854775807 1 0", [9.223372036854775808e18, 0]),
    ("1.5 1.5 2 +//. 1 2 3", [3, 3]),
    ("$ (i.0) </. i.0", [0]),
    ("$ (i.0) +//. i.0", [0]),
    # oblique
    ("</. i.3 3", [[0], [1, 3], [2, 4, 6], [5, 7], [8]]),
    ("</. i.2 3", [[0], [1, 3], [2, 4], [5]]),
    ("+//. i.3 1", [0, 1, 2]),
    ("</. 5 6 7", [[5], [6], [7]]),
    ("$ </. i.0 3", [0]),
    # fret cuts
    ("1 0 0 1 0 <;.1 i.5", [[0, 1, 2], [3, 4]]),
    ("1 0 0 1 0 <;._1 i.5", [[1, 2], [4]]),
    ("0 1 0 0 1 <;.2 i.5", [[0, 1], [2, 3, 4]]),
    ("0 1 0 0 1 <;._2 i.5", [[0], [2, 3]]),
    ("0 1 0 0 0 <;.2 i.5", [[0, 1]]),
    ("1 1 0 <;._1 i.3", [[], [2]]),
    ("1 #;.1 i.3", [1, 1, 1]),
    ("$ 0 <;.1 i.3", [0]),
    ("'' <;.1 i.3", [[0, 1, 2]]),
    ("1 0 0 1 0 #;.1 i.5", [3, 2]),
    ("1 0 0 1 0 +/;.1 i.5", [3, 7]),
    ("<;.1 ] 1 2 1 3", [[1, 2], [1, 3]]),
    ("<;.2 ] 1 2 1 3 1", [[1], [2, 1], [3, 1]]),
    ("<;.1 ] 5", [[5]]),
    ("$ > <;._1 ] 5", [1, 0]),
    ("1 0 1 <;.1 ] 3 2 $ i.6", [[[0, 1], [2, 3]], [[4, 5]]]),
    ("$ 0 +/;.1 i.0", [0]),
    ("3!:0 (i.0) +/;.1 i.0", 4),
    # blocks
    ("<;.0 i.2 3", [[5, 4, 3], [2, 1, 0]]),
    ("];.0 ] 5", 5),
    ("(2 1 $ 1 2) ];.0 i.5", [1, 2]),
    ("(2 1 $ 1 _2) ];.0 i.5", [2, 1]),
    ("(2 1 $ _1 2) ];.0 i.5", [3, 4]),
    ("(2 1 $ _1 10) ];.0 i.5", [0, 1, 2, 3, 4]),
    ("(2 1 $ 5 1) ];.0 i.5", []),
    ("2 3 ];.0 i.4 5", [[0, 1, 2], [5, 6, 7]]),
    ("9 ];.0 i.3", [0, 1, 2]),
    ("(1 1,:2 2) ];.0 i.4 5", [[6, 7], [11, 12]]),
    # per-axis frets
    ("(<1 0 1) <;.1 i.3 2", [[[0, 1], [2, 3]], [[4, 5]]]),
    ("(1 0;1 0 1) <;.1 i.2 3", [[[[0, 1], [3, 4]], [[2], [5]]]]),
    ("($ (1 0;1 0 1) <;.1 i.2 3)", [1, 2]),
    ("(<'') <;.1 i.2", [[0, 1]]),
    ("$ (<0) <;.1 i.2", [0]),
    # tessellation
    ("3 <;._3 i.5", [[0, 1, 2], [1, 2, 3], [2, 3, 4]]),
    ("3 <;.3 i.5", [[0, 1, 2], [1, 2, 3], [2, 3, 4], [3, 4], [4]]),
    ("(,. 2 3) <;.3 i.6", [[0, 1, 2], [2, 3, 4], [4, 5]]),
    ("(,. 2 3) <;._3 i.6", [[0, 1, 2], [2, 3, 4]]),
    ("$ 5 <;._3 i.3", [0]),
    ("0 #;._3 i.3", [0, 0, 0]),
    ("(,. 1 _2) <;._3 i.3", [[1, 0], [2, 1]]),
    ("_2 <;._3 i.3", [[2, 1, 0]]),
    ("$ <;._3 i.3 5", [1, 3]),
    ("$ <;.3 i.3 5", [3, 5]),
    ("<;.3 ] 5", 5),
    ("(,. 9223372036854775807 1) #;.3 i.3", [1]),
    ("(,. 9223372036854775807 3) #;.3 i.3", [3]),
]


@pytest.mark.parametrize("src,value", J)
def test_j(src, value):
    got = run("j", src)[0]
    if isinstance(value, list) and value and isinstance(value[0], float):
        assert got == pytest.approx(value)
    else:
        assert got == value


# J sentence, display.
J_DISPLAY = [
    ("1 2 1 3 </. 'abcd'", "+--+-+-+\n|ac|b|d|\n+--+-+-+"),
    ("</. i.2 3", "+-+---+---+-+\n|0|1 3|2 4|5|\n+-+---+---+-+"),
    ("1 1 0 <;._2 'abc'", "+++\n|||\n+++"),
    ("1 0 1 <;._1 'abc'", "+-++\n|b||\n+-++"),
    ("$ '' <;.1 ''", "0"),
    ("$ (i.0 3) </. i.0 3", "0"),
]


@pytest.mark.parametrize("src,display", J_DISPLAY)
def test_j_display(src, display):
    assert run("j", src)[1] == display


# APL source, display (origin 1).
APL = [
    ("⊢∘⊂⌸'abca'", " 1 4  2  3 "),
    ("1 1 2 1 +⍨⌸ 1 2 3 4", None),
    ("'abca' ⊢∘⊂⌸ 1 2 3 4", " 1 4  2  3 "),
    ("⊢∘≢⌸ 'abca'", "2 1 1"),
    ("⊣⌸ 'abca'", "abc"),
    ("⊣⌸ 2 2⍴1 2 1 2", "1 2"),
    ("⍴⊢∘≢⌸ ⍬", "0"),
    ("{≢⍵}⌸'abca'", "2 1 1"),
    ("{⍺,≢⍵}⌸3 1 3 3", "3 3\n1 1"),
    ("'abca'{⊂⍵}⌸1 2 3 4", " 1 4  2  3 "),
    ("{+/⍵}⌺3 ⊢1 2 3 4 5", "3 6 9 12 9"),
    ("⊂⌺3 ⊢1 2 3 4 5", " 0 1 2  1 2 3  2 3 4  3 4 5  4 5 0 "),
    ("⊂⌺2 ⊢1 2 3", " 1 2  2 3  3 0 "),
    ("+/⌺3 ⊢1 2 3", "3 6 5"),
    ("⍴⊂⌺3 3 ⊢4 4⍴⍳16", "4 4"),
    ("+/,⊃⌽⍬⍴⌽,⊂⌺3 3 ⊢4 4⍴⍳16", None),
    ("⊂⌺3 ⊢'abc'", "  ab abc bc  "),
    ("⍴⊂⌺3 ⊢⍬", "0"),
    ("⍴⊂⌺2 ⊢3 2⍴⍳6", "3"),
    ("1 1 0 1 1 ⊆ 'abcde'", " ab de "),
    ("1 2 2 1 ⊆ 'abcd'", " a bcd "),
    ("1 0 1 0 ⊆ 'abcd'", " a c "),
    ("3 2 1 ⊆ 'abc'", " abc "),
    ("⍴0 0 ⊆ 'ab'", "0"),
]


@pytest.mark.parametrize("src,display", [r for r in APL if r[1] is not None])
def test_apl(src, display):
    assert run("apl", src, index_origin=1)[1] == display


def test_apl_key_positions_follow_the_origin():
    assert run("apl", "⊢∘⊂⌸'abca'", index_origin=0)[1] == " 0 3  1  2 "


def test_stencil_corner_windows_hold_fills():
    value, _ = run("apl", "⊂⌺3 3 ⊢4 4⍴⍳16", index_origin=1)
    assert value[0][0] == [[0, 0, 0], [0, 1, 2], [0, 5, 6]]
    assert value[3][3] == [[11, 12, 0], [15, 16, 0], [0, 0, 0]]


def test_key_by_counts_and_flags_settings():
    assert run("apl", "2 0 1⊂'abc'", partition="counts")[1] == "  ab c "
    assert run("apl", "1⊂'abc'", partition="counts")[1] == " a b c "


# Keys that are close but not equal stay apart under a zero tolerance,
# whatever their element keys; equal ones of both zeros meet.
def test_key_confirms_equality_on_values():
    keys = "1J1 1.0000000000000002J1.0000009536743164"
    assert run("apl", f"⊢∘≢⌸ {keys}", comparison_tolerance=0.0)[1] == "1 1"
    assert run("j", "(1j1 1.0000000000000002j1.0000009536743164) #/. 1 2", comparison_tolerance=0.0)[0] == [1, 1]
    assert run("j", "(0 _0.0 1e_300) #/. 1 2 3", comparison_tolerance=0.0)[0] == [2, 1]
    assert run("j", "(1 1.00000000000001 2) #/. 1 2 3")[0] == [2, 1]


def test_key_fold_matches_the_general_fold():
    rng = np.random.default_rng(5)
    x = rng.integers(0, 50, 10000)
    v = rng.integers(-10**6, 10**6, 10000)
    fast = run("j", "{x} +//. {y}", [x, v])[0]
    general = run("j", "{x} ([: +/ ])/. {y}", [x, v])[0]
    assert fast == general
    assert fast == [int(v[x == k].sum()) for k in dict.fromkeys(x.tolist())]


# Language, source, the first line of the error.
ERRORS = [
    ("j", "1 2 3 #/. 1 2", "length error: 3 key(s) for 2 item(s)"),
    ("apl", "1 2 ⊢∘⊂⌸ 1 2 3", "length error: 2 key(s) for 3 item(s)"),
    ("apl", "1 ⊢∘⊂⌸ 1 2 3", "length error: 1 key(s) for 3 item(s)"),
    ("j", "1 0 1 <;.1 i.4", "length error: 3 fret(s) for 4 item(s)"),
    ("j", "1 2 3 <;.1 i.4", "domain error: 2 is not a fret: a fret is 0 or 1"),
    ("j", "1 2 0 <;.1 i.4", "domain error: 2 is not a fret: a fret is 0 or 1"),
    ("j", "0.5 <;.1 i.4", "domain error: cut frets must be integers"),
    ("j", "1 2 3 <;.4 i.3", "not supported yet: cut (u;.4) is not supported yet"),
    ("j", "1 2 3 <;._4 i.3", "not supported yet: cut (u;.-4) is not supported yet"),
    ("j", "1 2 3 <;.0.5 i.3", "not supported yet: cut (u;.0.5) is not supported yet"),
    ("j", "(2 3 4 $ 0) <;.0 i.3", "length error: a cut rectangle is a vector of sizes, or two rows of origins and sizes"),
    ("j", "0.5 <;.0 i.3", "domain error: a cut rectangle is whole numbers"),
    ("j", "2 2 <;.0 i.3", "rank error: a cut of 2 axis/axes into a rank-1 value"),
    ("j", "(2 1 $ 6 1) <;.0 i.5", "domain error: index 6 is out of range: axis 0 has 5 item(s)"),
    ("j", "(2 1 $ 0 _9223372036854775808) <;.0 i.5",
     "domain error: a cut size of -9223372036854775808 has no magnitude"),
    ("j", "(1;1;1) <;.1 i.2 3", "length error: 3 box(es) of frets for a rank-2 value"),
    ("j", "(<1 0 0) <;.1 i.2 3", "length error: 3 fret(s) for 2 item(s)"),
    ("j", "(<2 2 $ 1) <;.1 i.2 3", "rank error: a box of cut frets holds a list"),
    ("j", "(,. 0 3) <;.3 i.5", "domain error: a tessellation moves by a positive step"),
    ("j", "(2 2 $ 1) <;.3 i.5", "rank error: a tessellation of 2 axis/axes into a rank-1 value"),
    ("apl", "⊂⌺0 ⊢1 2 3", "domain error: a stencil window is a positive size"),
    ("apl", "⊂⌺3 3 ⊢1 2 3", "rank error: a stencil of 2 axis/axes into a rank-1 value"),
    ("apl", "⊂⌺0.5 ⊢1 2 3", "domain error: a stencil window is whole numbers"),
    ("apl", "⊂⌺(2 2⍴3) ⊢1 2 3", "parse error: ⌺ needs a window specification on its right"),
    ("apl", "1 ⊂⌺3 ⊢1 2 3", "domain error: f⌺w has no dyadic meaning"),
    ("apl", "1.5 ⊆ 'ab'", "domain error: partition flags must be integers"),
    ("apl", "1 ¯1 ⊆ 'ab'", "domain error: partition flags must not be negative"),
    ("apl", "1 1 1 ⊆ 'ab'", "length error: 3 flag(s) for 2 item(s)"),
    ("apl", "1 ⊆ 5", "rank error: partitioned enclose needs an array to partition"),
]


@pytest.mark.parametrize("lang,src,line", ERRORS)
def test_errors(lang, src, line):
    assert error(lang, src) == line


def test_partition_counts_past_the_ceiling():
    # A scalar count k asks for k pieces per position: counted before any is made.
    assert error("apl", "1e12⊂'abc'", partition="counts") == (
        "limit error: a result of 3000000000000 elements is past the 4294967296-element ceiling")
    assert error("apl", "1 ⊂ ''", partition="counts") == "length error: 1 count(s) for 0 item(s)"


def test_stencil_windows_past_the_ceiling():
    # Five windows of 10^9 fills each are refused before the first is built.
    assert error("apl", "⊂⌺1e9 ⊢1 2 3 4 5") == (
        "limit error: a result of 5000000000 elements is past the 4294967296-element ceiling")


@pytest.mark.parametrize("src", [
    '(i.65) ((67108864 $ 0)"_)/. i.65',
    '1 ((67108864 $ 0)"_);.1 i.65',
    '1 ((67108864 $ 0)"_);._3 i.65',
])
def test_piece_results_stop_at_the_ceiling(src):
    # Each result shares one array of 2^26 atoms; the gathering stops at the
    # 65th instead of holding them all for the framing.
    assert error("j", src) == "limit error: a result of 4362076160 elements is past the 4294967296-element ceiling"
