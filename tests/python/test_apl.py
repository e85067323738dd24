"""APL programs: literals, strands, assignments, indexing, system names, primitives, operators, trains, errors."""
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
    # strings
    ("'abc'", "abc", "abc"),
    ("'it''s'", "it's", "it's"),
    ('"a\\tb"', "a\tb", "a\tb"),
    ("'a'", "a", "a"),
    # strands and the nested display
    ("(1 2)(3 4)", [[1, 2], [3, 4]], " 1 2  3 4 "),
    ("1 (2 3) 4", [1, [2, 3], 4], " 1  2 3  4 "),
    ("1 'a' 'b' 2", [1, "a", "b", 2], "1 ab 2"),
    ("(1 2)(3 (4 5))", [[1, 2], [3, [4, 5]]], " 1 2   3  4 5  "),
    ("⊂1 2", [1, 2], " 1 2 "),
    ("x←3 ⋄ 1 2 x", [1, 2, 3], "1 2 3"),
    # assignments
    ("x←3", None, None),
    ("1 2 x←3", [1, 2, 3], "1 2 3"),
    ("x←3 ⋄ x+1", 4, "4"),
    ("x←y←2 ⋄ x+y", 4, "4"),
    ("(a b)←1 2 ⋄ a-b", -1, "¯1"),
    ("(a b)←5 ⋄ a+b", 10, "10"),
    # bracket indexing and squad
    ("x←10 20 30 ⋄ x[⎕IO+1]", 20, "20"),
    ("x←10 20 30 ⋄ x[⎕IO+0 2]", [10, 30], "10 30"),
    ("{m}[⎕IO+1;]", [4, 5, 6], "4 5 6"),
    ("{m}[;⎕IO+1]", [2, 5], "2 5"),
    ("{m}[⎕IO+1;⎕IO+2]", 6, "6"),
    ("{m}[⎕IO+0 1;⎕IO+2 0]", [[3, 1], [6, 4]], "3 1\n6 4"),
    ("{m}[;]", M, "1 2 3\n4 5 6"),
    ("⎕A[⎕IO]", "A", "A"),
    ("(⎕IO+1)⌷10 20 30", 20, "20"),
    ("(⎕IO+1 2)⌷{m}", 6, "6"),
    ("⌷5", 5, "5"),
    # system variables
    ("⎕CT", 1e-13, "1e¯13"),
    ("⎕PP", 6, "6"),
    ("⎕RL", 16807, "16807"),
    ("⎕PP←3 ⋄ ÷3", 1 / 3, "0.333"),
    ("⍴⎕A", [26], "26"),
    ("⍴⎕AV", [256], "256"),
    ("⎕D", "0123456789", "0123456789"),
    ("⍴⎕EM", [3, 0], "3 0"),
    ("⎕ET", [0, 0], "0 0"),
    ("⍴⎕LX", [0], "0"),
    # primitive functions, both valences where the family has landed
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
    # trains and atops
    ("(-×)¯3", 1, "1"),
    ("(+-×)3", 2, "2"),
    ("2(+-×)3", -1, "¯1"),
    ("(+-×÷)2", -1.0, "¯1"),
    ("F←-× ⋄ F ¯3", 1, "1"),
    ("F←1+× ⋄ F 5", 2, "2"),
    ("F←+/÷≢ ⋄ F 1 2 3 6", 3.0, "3"),
    ("F←+ ⋄ G←F ⋄ 2 G 3", 5, "5"),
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


@pytest.mark.parametrize(
    "src,printed",
    [("⎕←1 2", "1 2\n"), ("⍞←'ab'", "ab"), ("⎕←'x' ⋄ 5", "x\n")],
)
def test_output(src, printed):
    assert run(src)[2] == printed


def test_dialect_up_is_mix():
    assert run("↑(1 2)(3 4)", first_disclose="up-is-mix")[0] == [[1, 2], [3, 4]]
    assert run("⊃(1 2)(3 4)", first_disclose="up-is-mix")[0] == [1, 2]


def test_trains_off():
    assert error_line("F←-× ⋄ F 3", trains=False) == "parse error: missing right argument"
    assert run("(+)3", trains=False)[0] == 3


# Primitives and operators whose families have not landed fail as not
# supported. A row that runs has landed: it belongs in RESULTS.
NOT_YET = [
    "≠1 2 1", "1 0~1", "?5", "2?5", "⍪1 2", "1⍉1 2", "↓1 2", "1⊂1 2", "⊆1 2", "1⊆1 2", "1⊃1 2", "1∊1 2",
    "1⍷1 2", "⍳3", "1 2⍳2", "⍸1 0", "1 3⍸2", "∪1 1", "1∪2", "1∩2", "1≡1", "1≢1", "⍋3 1", "⍒3 1",
    "10⊤5", "10⊥1 2", "⌹2", "2⌹2", "⍕1", "2⍕1", "⍎'1'", "1⍲0", "1⍱0", "⊤∧5", "5⊤∧3", "5⊤∨3",
    "5⊤⍲3", "⊤⍱5", "5⊤⍱3", "5⊤=3", "5⊤≠3", "⎕UCS 65", "⎕CC 'a'", "⎕NC 'x'", "⎕CR 'x'",
    "1 0 1/1 2 3", "1 0⌿1 2", "1 0 1\\1 2", "1 0 1⍀1 2", "+\\1 2 3", "+⍀1 2 3", "1 2∘.+1 2",
    "1 2+.×3 4", "(1 2)∘(3 4)",
]


@pytest.mark.parametrize("src", NOT_YET)
def test_not_yet(src):
    try:
        run(src)
    except y.YolError as e:
        assert str(e).startswith("not supported yet: "), str(e)
        return
    pytest.skip("landed: move this row to RESULTS")


# Source and the first line of the error; O3 stands for the origin plus 3.
ERRORS = [
    ("+", "parse error: missing right argument"),
    ("2+", "parse error: missing right argument"),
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
    ("()←2", "parse error: an assignment target names at least one name"),
    ("x←3 → 4", "parse error: → branches, and only a line of a ∇ definition may begin with it"),
    (":EndIf", "parse error: :EndIf has no matching opening word"),
    ("a →→ b", "parse error: this conditional has no closing ←←"),
    ("→→ 1 ←←", "parse error: →→ needs a test on its left"),
    ("←/1 2", "parse error: / needs a function to its left"),
    ("+⍤1 2 3 4⊢1", "parse error: ⍤ rank specification takes 1 to 3 integers"),
    ("F←1 +-×", "parse error: a value may only be a fork's left tine, and this train has an even number of tines"),
    ("⎕XYZ", "not supported yet: the system name ⎕XYZ is not supported yet"),
    ("⎕TS", "closed by the sandbox: ⎕TS reads outside the program"),
    ("⎕sh", "closed by the sandbox: ⎕SH reads outside the program"),
    ("⎕FIO", "closed by the sandbox: ⎕FIO reads outside the program"),
    ("⎕SYL", "not in the language: ⎕SYL reports one interpreter's build limits, "
             "which is not something another implementation can answer"),
    ("⎕IO←0", "parse error: ⎕IO is read-only: only ⎕PP and ⎕RL may be assigned"),
    ("⎕PP←0", "domain error: ⎕PP is a print precision: at least 1 significant digit, and 0 is fewer"),
    ("<3", "domain error: < has no monadic meaning"),
    ("1 2 3[2]", "rank error: 1 index slot(s) for an argument of rank 0"),
    ("x←10 20 30 ⋄ x[⎕IO+3]", "domain error: index O3 is out of range: axis 0 has 3 items"),
    ("x←10 20 30 ⋄ x[⎕IO+0.5]", "domain error: index must be an integer"),
    ("{m}[⎕IO]", "rank error: 1 index slot(s) for an argument of rank 2"),
    ("{m}[⎕IO;⎕IO;⎕IO]", "rank error: 3 index slot(s) for an argument of rank 2"),
    ("(⎕IO+1)⌷{m}", "rank error: 1 index(es) for an argument of rank 2"),
    ("x+1", "value error: undefined name: x"),
    ("F←x+×", "not supported yet: a train whose left tine is a computed value is not supported yet"),
    ("+⍣2", "not supported yet: the ⍣ operator is not supported yet"),
    ("+/[1]1 2", "not supported yet: an axis on a reduction or scan (f/[k]) is not supported yet"),
    ("⌽[1]1 2", "not supported yet: axis specification for ⌽ is not supported yet"),
    ("{⍵}", "not supported yet: a dfn is not supported yet"),
    (":If 1", "not supported yet: the control structure :If is not supported yet"),
    ("∇F", "not supported yet: a ∇ definition is not supported yet"),
    ("⎕FX 'F'", "not supported yet: ⎕FX is not supported yet"),
    ("(" * 500 + "1" + ")" * 500, "limit error: this statement nests parentheses and brackets more than 400 deep"),
    ("+" + "¨" * 500 + "1", "limit error: this function nests more than 400 levels deep"),
]


@pytest.mark.parametrize("origin", ORIGINS)
@pytest.mark.parametrize("src,line", ERRORS)
def test_errors(src, line, origin):
    assert error_line(src, origin) == line.replace("O3", str(origin + 3))


def test_error_points_at_the_token():
    with pytest.raises(y.YolError) as e:
        run("1+⎕TS")
    assert str(e.value) == "closed by the sandbox: ⎕TS reads outside the program\n  1+⎕TS\n    ^^^"
