"""APL programs: literals, strands, assignments, indexing, system names, primitives, operators, trains, errors."""
import re

import pytest

import rarare._yol as y

M = [[1, 2, 3], [4, 5, 6]]
ORIGINS = [0, 1]


def run(src, origin=None, **kw):
    if origin is not None:
        kw["index_origin"] = origin
    out = []
    kernel = y.compile("apl", src, **kw)
    values = [M] * len(kernel.params)
    value, text = kernel.run(values, out.append, True)
    if hasattr(value, "tolist"):
        value = value.tolist()
    return value, text, "".join(out)


def error_line(src, origin=None, **kw):
    with pytest.raises(y.YolError) as e:
        run(src, origin, **kw)
    return str(e.value).split("\n")[0]


def not_yet(e):
    return str(e).startswith("not supported yet: ")


# Source, value, display. Every row runs in both index origins: indices are
# written from ⎕IO, so only the origin differs.
RESULTS = [
    # numbers
    ("1 2 3", [1, 2, 3], "1 2 3"),
    ("¯1.5", -1.5, "¯1.5"),
    ("2E3", 2000, "2000"),
    ("1e¯3", 0.001, "0.001"),
    ("1J2", 1 + 2j, "1J2"),
    ("1j¯2.5", 1 - 2.5j, "1J¯2.5"),
    ("¯1.5 2E3 1J2", [-1.5, 2000, 1 + 2j], "¯1.5 2000 1J2"),
    ("$FF", 255, "255"),
    ("$7FFFFFFFFFFFFFFF", 2**63 - 1, "9223372036854775807"),
    ("9223372036854775808", 2.0**63, "9.22337e18"),
    ("¯.5", -0.5, "¯0.5"),
    (".5", 0.5, "0.5"),
    ("1E3", 1000, "1000"),
    ("1e30", 1e30, "1e30"),
    ("1 2.5", [1.0, 2.5], "1 2.5"),
    ("1 2J3", [1, 2 + 3j], "1 2J3"),
    ("1¯2", [1, -2], "1 ¯2"),
    ("1.2.3", [1.2, 0.3], "1.2 0.3"),
    ("÷1E6", 1e-6, "1e¯6"),
    ("0.00001", 1e-5, "0.00001"),
    ("1234567.89", 1234567.89, "1234570"),
    ("2*20", 1048576.0, "1048580"),
    # strings
    ("'abc'", "abc", "abc"),
    ("'it''s'", "it's", "it's"),
    ('"a\\tb"', "a\tb", "a\tb"),
    ("'a'", "a", "a"),
    ("''", "", None),
    ("⍬", [], None),
    # strands and the nested display
    ("(1 2)(3 4)", [[1, 2], [3, 4]], " 1 2  3 4 "),
    ("1 (2 3) 4", [1, [2, 3], 4], " 1  2 3  4 "),
    ("1 'a' 'b' 2", [1, "a", "b", 2], "1 ab 2"),
    ("(1 2)(3 (4 5))", [[1, 2], [3, [4, 5]]], " 1 2   3  4 5  "),
    ("⊂1 2", [1, 2], " 1 2 "),
    ("x←3 ⋄ 1 2 x", [1, 2, 3], "1 2 3"),
    ("1 (2 (3 4))", [1, [2, [3, 4]]], " 1   2  3 4  "),
    ("'a' 'bc'", ["a", "bc"], " a bc "),
    ("'a' (1 2)", ["a", [1, 2]], " a  1 2 "),
    ("((1 2)) 3", [[1, 2], 3], " 1 2  3 "),
    ("(⊂⊂1 2) 3", [[1, 2], 3], "  1 2  3 "),
    ("≡(⊂1 2) 3", 3, "3"),
    ("(2 2⍴1 2 3 4) 5", [[[1, 2], [3, 4]], 5], " 1 2   5 \n 3 4     "),
    ("⊂⊂1 2", [1, 2], "  1 2  "),
    ("2 2⍴(1 2)(3 4)(5 6)(7 8)", [[[1, 2], [3, 4]], [[5, 6], [7, 8]]], " 1 2 3 4 \n 5 6 7 8 "),
    ("2 2⍴1 (2 3) 4 5", [[1, [2, 3]], [4, 5]], " 1 2 3 \n 4 5   "),
    ("2 2⍴1 'a' 2 'b'", [[1, "a"], [2, "b"]], "1 a\n2 b"),
    ("⍴¨(1 2)(3 4 5)", [[2], [3]], " 2  3 "),
    # assignments
    ("x←3", None, None),
    ("1 2 x←3", [1, 2, 3], "1 2 3"),
    ("x←3 ⋄ x+1", 4, "4"),
    ("x←y←2 ⋄ x+y", 4, "4"),
    ("(a b)←1 2 ⋄ a-b", -1, "¯1"),
    ("(a b)←5 ⋄ a+b", 10, "10"),
    ("(a b c)←1 2 3 ⋄ b", 2, "2"),
    # indexed assignment: the value, then the index, then the name
    ("I←⎕IO+1 ⋄ A[I]←0×⍴A←1 2 3 ⋄ A", [1, 0, 3], "1 0 3"),
    ("G←3 1 2 ⋄ A[⍋G]←A←'abc' ⋄ A", "cab", "cab"),
    ("A←1 2 3 ⋄ A[⎕IO+1]←,0 ⋄ A", [1, 0, 3], "1 0 3"),
    ("A←2 2⍴0 ⋄ A[;⎕IO]←1 1⍴5 ⋄ A", [[5, 0], [5, 0]], "5 0\n5 0"),
    # execute: a fragment ending in an assignment yields the assigned value
    ("Z←⍎'Q←3×4' ⋄ Z,Q", [12, 12], "12 12"),
    ("Z←⍎'A←1 ⋄ B←2' ⋄ Z,A", [2, 1], "2 1"),
    ("1+⍎'Q←3'", 4, "4"),
    # bracket indexing and squad
    ("x←10 20 30 ⋄ x[⎕IO+1]", 20, "20"),
    ("x←10 20 30 ⋄ x[⎕IO+0 2]", [10, 30], "10 30"),
    ("{m}[⎕IO+1;]", [4, 5, 6], "4 5 6"),
    ("{m}[;⎕IO+1]", [2, 5], "2 5"),
    ("{m}[⎕IO+1;⎕IO+2]", 6, "6"),
    ("{m}[⎕IO+0 1;⎕IO+2 0]", [[3, 1], [6, 4]], "3 1\n6 4"),
    ("{m}[;]", M, "1 2 3\n4 5 6"),
    ("x←2 2 2⍴1 2 3 4 5 6 7 8 ⋄ x[⎕IO+1;;⎕IO]", [5, 7], "5 7"),
    ("x←2 2 2⍴1 2 3 4 5 6 7 8 ⋄ x[;⎕IO;]", [[1, 2], [5, 6]], "1 2\n5 6"),
    ("x←10 20 30 ⋄ x[2 2⍴⎕IO+0 1 2 0]", [[10, 20], [30, 10]], "10 20\n30 10"),
    ("x←10 20 30 ⋄ x[1 1⍴⎕IO]", [[10]], "10"),
    ("x←10 20 30 ⋄ x[⍬]", [], None),
    ("x←10 20 30 ⋄ x[⎕IO+1 2][⎕IO]", 20, "20"),
    ("(10 20 30)[⎕IO+2]", 30, "30"),
    # the index is read before the value it indexes
    ("B[B←⎕IO+1 0]-⎕IO", [0, 1], "0 1"),
    ("X←3 1 2 ⋄ Y←30 10 20 ⋄ A[⍋(+\\X)[A←⍋Y]]-⎕IO", [0, 1, 2], "0 1 2"),
    ("T[⎕IO+1;⎕IO+0×⍴T←2 2⍴'abcd']", "cc", "cc"),
    ("T[⎕IO+0×1↑⍴T←2 2⍴'abcd';⎕IO+1]", "b", "b"),
    ("'abc'[⎕IO+2 0]", "ca", "ca"),
    ("⎕A[⎕IO]", "A", "A"),
    ("(⎕IO+1)⌷10 20 30", 20, "20"),
    ("(⎕IO+1 2)⌷{m}", 6, "6"),
    ("(⎕IO+1)(⎕IO+0 2)⌷{m}", [4, 6], "4 6"),
    ("(⊂⎕IO+0 2)⌷10 20 30", [10, 30], "10 30"),
    ("⍬⌷5", 5, "5"),
    ("⌷5", 5, "5"),
    # system variables
    ("⎕CT", 1e-13, "1e¯13"),
    ("⎕PP", 6, "6"),
    ("⎕RL", 16807, "16807"),
    ("⎕PP←3 ⋄ ÷3", 1 / 3, "0.333"),
    ("⎕PP←20 ⋄ ÷3", 1 / 3, "0.33333333333333331"),
    ("⎕PP←20 ⋄ ⎕PP", 20, "20"),
    ("⎕PP←1 ⋄ 2.5 ¯2.5", [2.5, -2.5], "2 ¯2"),
    ("⎕pp", 6, "6"),
    ("⎕RL←7 ⋄ ⎕RL", 7, "7"),
    ("⎕RL←0 ⋄ ⎕RL", 0, "0"),
    ("⍴⎕A", [26], "26"),
    ("⍴⎕AV", [256], "256"),
    ("⎕D", "0123456789", "0123456789"),
    ("⍴⎕EM", [3, 0], "3 0"),
    ("⎕ET", [0, 0], "0 0"),
    ("⍴⎕LX", [0], "0"),
    # primitive functions, both valences where the family has landed
    ("∪1 1", [1], "1"),
    ("1≡1", True, "1"),
    ("1≢1", False, "0"),
    ("('ab'⍋'ba')-⎕IO", [1, 0], "1 0"),
    ("('ab'⍒'ba')-⎕IO", [0, 1], "0 1"),
    ("+1J2", 1 - 2j, "1J¯2"),
    ("2+3", 5, "5"),
    ("-1 2", [-1, -2], "¯1 ¯2"),
    ("2-1 2", [1, 0], "1 0"),
    ("×¯2 0 3", [-1, 0, 1], "¯1 0 1"),
    ("2×3", 6, "6"),
    ("÷4", 0.25, "0.25"),
    ("3÷4", 0.75, "0.75"),
    ("*0", 1.0, "1"),
    ("2*10", 1024.0, "1024"),
    ("⍟1", 0.0, "0"),
    ("2⍟8", 3.0, "3"),
    ("○1", 3.141592653589793, "3.14159"),
    ("1○0", 0.0, "0"),
    ("!4", 24.0, "24"),
    ("2!5", 10, "10"),
    ("|¯3", 3, "3"),
    ("3|7", 1, "1"),
    ("⌈2.5", 3, "3"),
    ("2⌈5", 5, "5"),
    ("⌊2.5", 2, "2"),
    ("2⌊5", 2, "2"),
    ("2<3", True, "1"),
    ("2≤2", True, "1"),
    ("2=3", False, "0"),
    ("2≥3", False, "0"),
    ("2>3", False, "0"),
    ("4∧6", 12, "12"),
    ("4^6", 12, "12"),
    ("4∨6", 2, "2"),
    ("1 2≠1 3", [False, True], "0 1"),
    ("~1 0", [False, True], "0 1"),
    ("⍴1 2 3", [3], "3"),
    (",5", [5], "5"),
    ("↑(1 2)(3 4)", [1, 2], "1 2"),
    ("⊃(1 2)(3 4)", [[1, 2], [3, 4]], "1 2\n3 4"),
    ("∊(1 2)(3 4)", [1, 2, 3, 4], "1 2 3 4"),
    ("≡(1 2)(3 4)", 2, "2"),
    ("≢1 2 3", 3, "3"),
    ("⊢5", 5, "5"),
    ("2⊢5", 5, "5"),
    ("⊣5", 5, "5"),
    ("2⊣5", 2, "2"),
    ("≠1 2 1", [True, True, False], "1 1 0"),
    ("1 0~1", [0], "0"),
    ("⍴{m}", [2, 3], "2 3"),
    (",{m}", [1, 2, 3, 4, 5, 6], "1 2 3 4 5 6"),
    ("↑{m}", 1, "1"),
    ("⊃{m}", M, "1 2 3\n4 5 6"),
    ("↑⍬", 0, "0"),
    ("≢{m}", 2, "2"),
    ("≡5", 0, "0"),
    ("≡⍬", 1, "1"),
    ("1 2 3∊2", [False, True, False], "0 1 0"),
    ("1⍷1 2", [True, False], "1 0"),
    ("(⍳3)-⎕IO", [0, 1, 2], "0 1 2"),
    ("('abc'⍳'cz')-⎕IO", [2, 3], "2 3"),
    ("(⍸1 0 1)-⎕IO", [0, 2], "0 2"),
    ("(⍸2 2⍴1 0 0 1)-⎕IO", [[0, 0], [1, 1]], " 0 0  1 1 "),
    ("(1 3⍸0 1 2 3 4)-⎕IO", [-1, 0, 0, 1, 1], "¯1 0 0 1 1"),
    ("(⍋3 1 2)-⎕IO", [1, 2, 0], "1 2 0"),
    ("(⍒3 1 2)-⎕IO", [0, 2, 1], "0 2 1"),
    ("1∪2", [1, 2], "1 2"),
    ("1 2 3∩3 1", [1, 3], "1 3"),
    ("1∩2", [], None),
    ("⎕IO⍉1 2", [1, 2], "1 2"),
    ("1⊂1 2", [[1, 2]], " 1 2 "),
    ("2 0 1⊂'abc'", ["a", "c"], " a c "),
    ("1⊆1 2", [[1, 2]], " 1 2 "),
    # alternative spellings of glyphs
    ("3∣7", 1, "1"),
    ("2−1", 1, "1"),
    ("∼1 0", [False, True], "0 1"),
    ("2⋆3", 8.0, "8"),
    ("1∈1 2", True, "1"),
    # operators
    ("+/1 2 3", 6, "6"),
    ("×/2 3 4", 24, "24"),
    ("-/1 2 3", 2, "2"),
    ("+⌿1 2 3", 6, "6"),
    ("-⍨3", 0, "0"),
    ("2-⍨5", 3, "3"),
    ("+¨1 2", [1, 2], "1 2"),
    ("2+¨1 2", [3, 4], "3 4"),
    ("+⍤0⊢1 2", [1, 2], "1 2"),
    ("-⍤×¯2", 1, "1"),
    ("2-⍤×3", -6, "¯6"),
    ("2∘+3", 5, "5"),
    ("+∘2⊢3", 5, "5"),
    ("+∘-3", -3, "¯3"),
    ("2+∘-3", -1, "¯1"),
    ("×∘2¨1 2", [2, 4], "2 4"),
    ("-∘×¨¯2 3", [1, -1], "1 ¯1"),
    ("+/{m}", [6, 15], "6 15"),
    ("+⌿{m}", [5, 7, 9], "5 7 9"),
    ("2+/1 2 3 4", [3, 5, 7], "3 5 7"),
    ("+/¨(1 2)(3 4)", [3, 7], "3 7"),
    ("+/⍬", 0, "0"),
    ("×/⍬", 1, "1"),
    ("1 0 1/1 2 3", [1, 3], "1 3"),
    ("1 0⌿{m}", [[1, 2, 3]], "1 2 3"),
    ("+/⍤1⊢{m}", [6, 15], "6 15"),
    ("{m}+⍤1⊢10 20 30", [[11, 22, 33], [14, 25, 36]], "11 22 33\n14 25 36"),
    ("2÷⍨8", 4.0, "4"),
    ("1 2+¨3 4", [4, 6], "4 6"),
    ("(1 2)(3 4)+¨10", [[11, 12], [13, 14]], " 11 12  13 14 "),
    # trains and atops
    ("(-×)¯3", 1, "1"),
    ("(+-×)3", 2, "2"),
    ("2(+-×)3", -1, "¯1"),
    ("(+-×÷)2", -1.0, "¯1"),
    ("(-,+)1", [-1, 1], "¯1 1"),
    ("(+/÷≢)1 2 3 6", 3.0, "3"),
    # an array as the left tine of a parenthesised fork
    ("(1+⊢)4", 5, "5"),
    ("(1+×)3", 2, "2"),
    ("(1 2+⊢)4", [5, 6], "5 6"),
    ("2(10×-)7", -50, "¯50"),
    ("('ab',⊢)'c'", "abc", "abc"),
    ("(1+2)×(1+⍳3)-⎕IO", [3, 6, 9], "3 6 9"),
    ("F←-× ⋄ F ¯3", 1, "1"),
    ("F←1+× ⋄ F 5", 2, "2"),
    ("F←+/÷≢ ⋄ F 1 2 3 6", 3.0, "3"),
    ("F←+ ⋄ G←F ⋄ 2 G 3", 5, "5"),
    ("F←+/ ⋄ F 1 2 3", 6, "6"),
    ("F←+ ⋄ F/1 2 3", 6, "6"),
    ("F←-× ⋄ 2 F 3", -6, "¯6"),
    # conditionals
    ("1 →→ 2 ←→ 3 ←←", 2, "2"),
    ("0 →→ 2 ←→ 3 ←←", 3, "3"),
    ("x←0 ⋄ 1 →→ x←5 ←← ⋄ x", 5, "5"),
    # structural primitives
    ("2⍴5", [5, 5], "5 5"),
    ("1,2", [1, 2], "1 2"),
    ("1⍪2", [1, 2], "1 2"),
    ("⌽1 2", [2, 1], "2 1"),
    ("1⌽1 2", [2, 1], "2 1"),
    ("⊖1 2", [2, 1], "2 1"),
    ("1⊖1 2", [2, 1], "2 1"),
    ("⍉1 2", [1, 2], "1 2"),
    ("1↑1 2", [1], "1"),
    ("1↓1 2", [2], "2"),
    ("⍉{m}", [[1, 4], [2, 5], [3, 6]], "1 4\n2 5\n3 6"),
    ("⌽{m}", [[3, 2, 1], [6, 5, 4]], "3 2 1\n6 5 4"),
    ("⊖{m}", [[4, 5, 6], [1, 2, 3]], "4 5 6\n1 2 3"),
    ("1⌽{m}", [[2, 3, 1], [5, 6, 4]], "2 3 1\n5 6 4"),
    ("¯1⌽1 2 3", [3, 1, 2], "3 1 2"),
    ("{m},7 8", [[1, 2, 3, 7], [4, 5, 6, 8]], "1 2 3 7\n4 5 6 8"),
    ("{m}⍪7 8 9", [[1, 2, 3], [4, 5, 6], [7, 8, 9]], "1 2 3\n4 5 6\n7 8 9"),
    ("2 ¯2↑{m}", [[2, 3], [5, 6]], "2 3\n5 6"),
    ("¯5↑1 2", [0, 0, 0, 1, 2], "0 0 0 1 2"),
    ("1 1↓{m}", [[5, 6]], "5 6"),
    ("3 2⍴'abc'", [["a", "b"], ["c", "a"], ["b", "c"]], "ab\nca\nbc"),
    ("2 3⍴⍬", [[0, 0, 0], [0, 0, 0]], "0 0 0\n0 0 0"),
]


@pytest.mark.parametrize("origin", ORIGINS)
@pytest.mark.parametrize("src,value,display", RESULTS)
def test_results(src, value, display, origin):
    got, text, out = run(src, origin)
    assert got == value
    assert text == display
    assert out == ""


@pytest.mark.parametrize("origin", ORIGINS)
def test_index_origin_reads_back(origin):
    assert run("⎕IO", origin)[:2] == (origin, str(origin))


def test_comparison_tolerance_reads_back():
    assert run("⎕ct", comparison_tolerance=1e-10)[:2] == (1e-10, "1e¯10")


@pytest.mark.parametrize(
    "src,printed",
    [
        ("⎕←1 2", "1 2\n"),
        ("⍞←'ab'", "ab"),
        ("⎕←'x' ⋄ 5", "x\n"),
        ("x←⎕←3", "3\n"),
        ("⎕←(1 2) 3", " 1 2  3 \n"),
    ],
)
def test_output(src, printed):
    assert run(src)[2] == printed


# The dialect settings the glyph table reads: source, setting, value, display.
DIALECTS = [
    ("↑(1 2)(3 4)", {"first_disclose": "up-is-mix"}, [[1, 2], [3, 4]], "1 2\n3 4"),
    ("⊃(1 2)(3 4)", {"first_disclose": "up-is-mix"}, [1, 2], "1 2"),
    ("(⎕IO+1)⌷{m}", {"index_form": "axis-vectors"}, [4, 5, 6], "4 5 6"),
    ("⍬⌷{m}", {"index_form": "axis-vectors"}, M, "1 2 3\n4 5 6"),
    ("2 0 1⊂'abc'", {"partition": "counts"}, ["", "ab", "c"], "  ab c "),
    ("≡1 (2 3)", {"depth_sign": "signed"}, -2, "¯2"),
    ("≡(1 2)(3 4)", {"depth_sign": "signed"}, 2, "2"),
    ("({m}⍳4 5 6)-⎕IO", {"lookup_left": "major-cells"}, 1, "1"),
]


@pytest.mark.parametrize("origin", ORIGINS)
@pytest.mark.parametrize("src,setting,value,display", DIALECTS)
def test_dialects(src, setting, value, display, origin):
    assert run(src, origin, **setting)[:2] == (value, display)


def test_trains_off():
    assert error_line("F←-× ⋄ F 3", trains=False) == "parse error: missing right argument"
    assert run("(+)3", trains=False)[0] == 3


# Rows that once answered "not supported yet", at index origin 1: source -> display.
LANDED = [
    ("⍪1 2", "1\n2"), ("↓1 2", " 1 2 "), ("⊆1 2", " 1 2 "),
    ("1⊃1 2", "1"), ("⌹2", "0.5"), ("2⌹2", "1"), ("1⍲0", "1"), ("1⍱0", "0"),
    ("⊤∧5", "5"), ("5⊤∧3", "1"), ("5⊤∨3", "7"), ("5⊤⍲3", "¯2"), ("⊤⍱5", "¯6"), ("5⊤⍱3", "¯8"),
    ("5⊤=3", "¯7"), ("5⊤≠3", "6"), ("1 0 1\\1 2", "1 0 2"), ("1 0 1⍀1 2", "1 0 2"),
    # neither side of the jot a function: the jot is the matrix product
    ("(1 2)∘(3 4)", "11"), ("x←1 2 ⋄ x[⎕IO]←5", None),
]


@pytest.mark.parametrize("src,display", LANDED)
def test_landed(src, display):
    assert run(src)[1] == display


def test_roll_and_deal_land_in_range():
    for _ in range(20):
        assert run("?5")[0] in range(1, 6)
        a, b = run("2?5")[0]
        assert a != b and {a, b} <= set(range(1, 6))


# What is still not built fails as not supported.
NOT_YET = ["⎕CR 'x'"]


@pytest.mark.parametrize("src", NOT_YET)
def test_not_yet(src):
    try:
        run(src)
    except y.YolError as e:
        assert not_yet(e), str(e)
        return
    pytest.fail("this row runs now: move it to LANDED")


# Scans, outer and inner products.
OPERATORS = [
    ("+\\1 2 3", [1, 3, 6], "1 3 6"),
    ("+⍀1 2 3", [1, 3, 6], "1 3 6"),
    ("-\\1 2 3", [1, -1, 2], "1 ¯1 2"),
    ("⌈\\3 1 4 1 5", [3, 3, 4, 4, 5], "3 3 4 4 5"),
    ("+\\{m}", [[1, 3, 6], [4, 9, 15]], "1 3  6\n4 9 15"),
    ("+⍀{m}", [[1, 2, 3], [5, 7, 9]], "1 2 3\n5 7 9"),
    (",\\'ab'", ["a", "ab"], " a ab "),
    ("×\\⍬", [], None),
    ("1 2∘.+1 2", [[2, 3], [3, 4]], "2 3\n3 4"),
    ("1 2∘.×1 2 3", [[1, 2, 3], [2, 4, 6]], "1 2 3\n2 4 6"),
    ("(⍳2)∘.=⍳2", [[True, False], [False, True]], "1 0\n0 1"),
    ("'ab'∘.,'cd'", [["ac", "ad"], ["bc", "bd"]], " ac ad \n bc bd "),
    ("1 2∘.+⍬", [[], []], None),
    ("1 2+.×3 4", 11, "11"),
    ("{m}+.×1 1 1", [6, 15], "6 15"),
    ("1 1+.×{m}", [5, 7, 9], "5 7 9"),
    ("{m}+.×⍉{m}", [[14, 32], [32, 77]], "14 32\n32 77"),
    ("1 2 3∧.=1 2 4", 0, "0"),
    ("1 2 3+.=1 5 3", 2, "2"),
    ("1 2⌈.+3 4", 6, "6"),
]


@pytest.mark.parametrize("origin", ORIGINS)
@pytest.mark.parametrize("src,value,display", OPERATORS)
def test_operators(src, value, display, origin):
    assert run(src, origin) == (value, display, "")


# Source and the first line of the error; On stands for the origin plus n.
ERRORS = [
    ("+", "parse error: missing right argument"),
    ("2+", "parse error: missing right argument"),
    ("2×", "parse error: missing right argument"),
    ("+/", "parse error: missing right argument"),
    ("2+/", "parse error: missing right argument"),
    ("(1 +-×)3", "parse error: a value may only be a fork's left tine, and this train has an even number of tines"),
    ("x←", "parse error: ← needs a value on its right"),
    ("1 (2", "parse error: syntax error"),
    ("⎕IO+(", "parse error: unmatched ("),
    ("]", "parse error: unmatched ]"),
    ("x[1]]", "parse error: unmatched ]"),
    ("(1+2", "parse error: syntax error"),
    ("1+2)", "parse error: unmatched )"),
    ("(", "parse error: unmatched ("),
    ("x[1", "parse error: syntax error"),
    ("1]", "parse error: unmatched ]"),
    ("[", "parse error: unmatched ["),
    ("x[]", "parse error: empty index brackets"),
    ("()", "parse error: empty parentheses"),
    ("{", "parse error: unmatched {"),
    ("'abc", "parse error: unterminated string"),
    ("£", "parse error: unknown symbol: £"),
    (":Foo", "parse error: unknown control word: Foo"),
    ("←3", "parse error: assignment target must be a name"),
    ("(a 1)←2", "parse error: assignment target must be a name"),
    ("(1+2)←3", "parse error: assignment target must be a name"),
    ("(f x)[1]←5", "not supported yet: indexed assignment through an expression is not supported yet"),
    ("()←2", "parse error: an assignment target names at least one name"),
    ("x←3 → 4", "parse error: → branches, and only a line of a ∇ definition may begin with it"),
    (":EndIf", "parse error: :EndIf has no matching opening word"),
    ("a →→ b", "parse error: this conditional has no closing ←←"),
    ("→→ 1 ←←", "parse error: →→ needs a test on its left"),
    ("←/1 2", "parse error: / needs a function to its left"),
    ("¨1", "parse error: ¨ needs a function to its left"),
    ("+⍤", "parse error: ⍤ needs a rank specification on its right"),
    ("+⍤0.5⊢1", "parse error: ⍤ rank specification must be integers"),
    ("∘.", "parse error: ∘. needs a function on its right"),
    ("+.", "not supported yet: . with a value operand is not supported yet"),
    ("⌶", "not supported yet: I-beam (⌶) is not supported yet"),
    ("$", "parse error: $ opens a hexadecimal number and needs a digit"),
    ("$8000000000000000", "parse error: this hexadecimal number is too large for 64 bits"),
    ("+⍤1 2 3 4⊢1", "parse error: ⍤ rank specification takes 1 to 3 integers"),
    ("F←1 +-×", "parse error: a value may only be a fork's left tine, and this train has an even number of tines"),
    ("⎕XYZ", "not supported yet: the system name ⎕XYZ is not supported yet"),
    ("⎕TS", "closed by the sandbox: ⎕TS reads outside the program"),
    ("⎕sh", "closed by the sandbox: ⎕SH reads outside the program"),
    ("⎕FIO", "closed by the sandbox: ⎕FIO reads outside the program"),
    ("⎕SYL", "not in the language: ⎕SYL reports one interpreter's build limits, "
             "which is not something another implementation can answer"),
    ("⎕IO←0", "parse error: ⎕IO is read-only: only ⎕PP and ⎕RL may be assigned"),
    ("⎕CT←0", "parse error: ⎕CT is read-only: only ⎕PP and ⎕RL may be assigned"),
    ("⎕A←1", "parse error: ⎕A is read-only: only ⎕PP and ⎕RL may be assigned"),
    ("⎕TS←1", "closed by the sandbox: ⎕TS reads outside the program"),
    ("⎕XYZ←1", "not supported yet: the system name ⎕XYZ is not supported yet"),
    ("⎕PP←0", "domain error: ⎕PP is a print precision: at least 1 significant digit, and 0 is fewer"),
    ("⎕PP←2.5", "domain error: ⎕PP takes a whole number"),
    ("⎕PP←1 2", "length error: ⎕PP takes one number, and was given 2"),
    ("<3", "domain error: < has no monadic meaning"),
    ("1 2 3[2]", "rank error: 1 index slot(s) for an argument of rank 0"),
    ("x←10 20 30 ⋄ x[⎕IO+3]", "domain error: index O3 is out of range: axis 0 has 3 items"),
    ("x←10 20 30 ⋄ x[⎕IO+0.5]", "domain error: index must be an integer"),
    ("{m}[⎕IO+2;]", "domain error: index O2 is out of range: axis 0 has 2 items"),
    ("(⎕IO+3)⌷10 20 30", "domain error: index O3 is out of range on axis 0"),
    ("(1 1⍴1)⌷5", "rank error: the index of ⌷ must be a scalar or a vector"),
    ("(⎕IO+1)(⊂⎕IO+0 2)⌷{m}", "domain error: index must be an integer"),
    ("{m}[⎕IO]", "rank error: 1 index slot(s) for an argument of rank 2"),
    ("{m}[⎕IO;⎕IO;⎕IO]", "rank error: 3 index slot(s) for an argument of rank 2"),
    ("(⎕IO+1)⌷{m}", "rank error: 1 index(es) for an argument of rank 2"),
    ("x+1", "value error: undefined name: x"),
    ("F←x+×", "not supported yet: a train whose left tine is a computed value is not supported yet"),
    ("A←1 ⋄ (A+⊢)4", "not supported yet: a train whose left tine is a computed value is not supported yet"),
    ("+⍣2000000", "not supported yet: a power count outside _1e6 … 1e6 is not supported yet"),
    ("+/[⎕IO+1 2]1 2", "domain error: +/ folds one whole axis, not 1 2"),
    ("⍳[⎕IO]1 2", "not supported yet: axis specification for ⍳ is not supported yet"),
    ("{⍵}", "parse error: missing right argument"),
    (":If 1", "parse error: this block needs a :EndIf"),
    ("∇F", "parse error: this definition has no closing ∇"),
    ("⎕FX T", "not supported yet: ⎕FX on a definition that is not literal text in the program is not supported yet"),
    ("(" * 500 + "1" + ")" * 500, "limit error: this statement nests parentheses and brackets more than 400 deep"),
    ("+" + "¨" * 500 + "1", "limit error: this function nests more than 400 levels deep"),
]


@pytest.mark.parametrize("origin", ORIGINS)
@pytest.mark.parametrize("src,line", ERRORS)
def test_errors(src, line, origin):
    assert error_line(src, origin) == re.sub(r"O(\d)", lambda m: str(origin + int(m.group(1))), line)


def test_error_points_at_the_token():
    with pytest.raises(y.YolError) as e:
        run("1+⎕TS")
    assert str(e.value) == "closed by the sandbox: ⎕TS reads outside the program\n  1+⎕TS\n    ^^^"


# A selection whose index lists multiply past the element ceiling fails as a
# limit before anything of its size is made, whatever the lists' own length.
@pytest.mark.parametrize(
    "lang,src",
    [
        ("apl", "(65536⍴⎕IO)(65536⍴⎕IO)(⍳10)⌷1 1 10⍴0"),
        ("apl", "(1 1 10⍴0)[65536⍴⎕IO;65536⍴⎕IO;]"),
        ("j", "(<(65536$0);65536$0) { 1 1 10 $ 0"),
    ],
)
def test_selection_past_the_ceiling(lang, src):
    with pytest.raises(y.YolError) as e:
        y.compile(lang, src).run([], print, True)
    assert str(e.value).split("\n")[0] == (
        "limit error: a result of 42949672960 elements is past the 4294967296-element ceiling"
    )


def test_empty_selection_of_a_huge_product():
    # No element is selected, so nothing of the product's size is made either.
    value, text = y.compile("j", "$ (<(65536$0);65536$0) { 1 1 0 $ 0").run([], print, True)
    assert value.tolist() == [65536, 65536, 0]
