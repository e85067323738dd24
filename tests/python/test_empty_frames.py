"""Verbs over an empty frame: one trial on a fill cell gives the result its cell shape and type.
A trial past the element ceiling is refused in both valences and both languages; which other
failures are reported and which give the default boolean frame."""
import pytest

import rarare._yol as y

I, B = "integer", "boolean"
BIG = "0 1000 1000$1"      # an empty frame over cells of a million atoms
ABIG = "0 1000 1000⍴1"
LIMIT = "limit error: a result of "

# Source, and (type, shape) of the empty result or the start of the error's first line.
CASES = [
    # a trial past the ceiling: monadic, dyadic, and the windows of a cut
    ("j", ",@(*/~)@,\"2 ] " + BIG, LIMIT),
    ("j", "(2 2$1 1 300 300) ]\\;._3\"_ 2 ] " + BIG, LIMIT),
    ("j", "1 ,@(*/~)@,@]\"0 2 ] " + BIG, LIMIT),
    ("j", "(1 1,:2000 2000) ,@(*/~)@,;._3 ] 1000 1000$1", LIMIT),
    ("apl", "(∘.×⍨,)⍤2⊢" + ABIG, LIMIT),
    ("apl", "1 (⊢∘.×⊢)⍤0 2⊢" + ABIG, LIMIT),
    # trials that succeed give the cell's shape and type
    ("j", "(2 2$1 1 3 3) ]\\;._3\"_ 2 ] 0 10 10$1", (B, (0, 8, 8, 3, 3, 3))),
    ("j", "1 (] ,. ])\"0 1 ] 0 3$1", (B, (0, 3, 2))),
    ("apl", "1 (⊢∘.×⊢)⍤0 1⊢0 3⍴1", (I, (0, 3, 3))),
    # J reports an index out of range when x has atoms, in either valence
    ("j", "(5 { ])\"1 ] 0 3$1", "domain error: index 5 is out of range"),
    ("j", "5 {\"0 1 ] 0 3$1", "domain error: index 5 is out of range"),
    # ... and without atoms in x retries on zeros, which fail again: the default
    ("j", "(0 0$0) (5 { ])\"1 ] 0 3$1", (B, (0,))),
    # a length error is not retried; a type error is retried on zeros, which succeed
    ("j", "1 (1 2 + ])\"0 1 ] 0 3$1", (B, (0,))),
    ("j", "'a' (+ ])\"0 1 ] 0 3$1", (I, (0, 3))),
    ("j", "('a' + ])\"1 ] 0 3$1", (B, (0,))),
    # APL neither reports nor retries
    ("apl", "'a' (⊣+⊢)⍤0 1⊢0 3⍴1", (B, (0,))),
    ("apl", "5 (⊣⊃⊢)⍤0 1⊢0 3⍴1", (B, (0,))),
]


@pytest.mark.parametrize("lang,src,want", CASES)
def test_trial_on_fill(lang, src, want):
    if isinstance(want, str):
        with pytest.raises(y.YolError) as e:
            y.compile(lang, src).run([], None, False)
        assert str(e.value).split("\n")[0].startswith(want)
    else:
        r = y.compile(lang, src).run([], None, False)[0]
        assert (str(r.dtype), tuple(r.shape)) == want


# Dfns and explicit verbs over an empty frame are tried on the fill cell as primitives are.
@pytest.mark.parametrize("lang,defined,primitive", [
    ("apl", "({⍵}⍤1)0 3⍴0", "(⊢⍤1)0 3⍴0"),
    ("apl", "({⊖⍵}⍤1)0 2⍴0", "(⊖⍤1)0 2⍴0"),
    ("apl", "({-⍵}⍤1)0 3⍴0.5", "(-⍤1)0 3⍴0.5"),
    ("apl", "1 ({⍺⌽⍵}⍤1)0 3⍴0", "1 (⌽⍤1)0 3⍴0"),
    ("apl", "f←{⍵,⍵}\n(f⍤1)0 3⍴'a'", "(,⍨⍤1)0 3⍴'a'"),
    ("j", "(3 : 'y')\"1 ] 0 3$0", "]\"1 ] 0 3$0"),
    ("j", "(3 : '2 * y')\"1 ] 0 3$0", "(2 * ])\"1 ] 0 3$0"),
    ("j", "1 (4 : 'x |. y')\"0 1 ] 0 3$0", "1 |.\"0 1 ] 0 3$0"),
    ("j", "f =: 3 : 'y , y'\nf\"1 ] 0 3$'a'", ",~\"1 ] 0 3$'a'"),
])
def test_definitions_tried_on_fill(lang, defined, primitive):
    def form(src):
        r = y.compile(lang, src).run([], None, False)[0]
        return str(r.dtype), tuple(r.shape)
    assert form(defined) == form(primitive) and len(form(defined)[1]) > 1


# A scalar primitive over an empty frame takes the type the trial on fill cells gives a fork
# (residue, binomial, power and root keep their own rules for empty results).
@pytest.mark.parametrize("x", ["(0$0.5)", "(0$2)", "(0$1x)", "(0$1r3)", "(0$0j1)", "(0 2$0)"])
@pytest.mark.parametrize("f", ["<.", ">.", "+", "-", "*", "%", "=", "<", "+.", "*.", "j."])
@pytest.mark.parametrize("yv", ["2j3", "2.5", "3", "_1", "1r2", "0"])
def test_empty_scalar_types_agree_with_the_trial(x, f, yv):
    def kind(src):
        try:
            return y.compile("j", src).run([], None, False)[0]
        except y.YolError as e:
            return str(e).split("\n")[0]
    for a, b in ((x, yv), (yv, x)):
        assert kind(f"3!:0 {a} {f}\"0 ] {b}") == kind(f"3!:0 {a} ([ {f} ])\"0 ] {b}"), (a, b)
