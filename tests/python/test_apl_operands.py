"""APL operators whose function operand is written in parentheses, and the count of ⍣ as a value
operand (a literal, a closed expression, a name read at each application): source → display, and
the refusals that stay."""
import pytest

from helpers import error_line, shown

import rarare._yol as y

RESULTS = [
    ("1 2 3 +.(×) 4 5 6", "32"),
    ("1 2 3 (+).(×) 4 5 6", "32"),
    ("1 2 ∘.(×) 3 4", "3 4\n6 8"),
    ("1 2 ∘.(+∘÷) 3 4", "1.33333 1.25\n2.33333 2.25"),
    ("(2∘×)⍣(≥∘100⊣) 1", "128"),
    ("(2∘×)⍣({⍺>100}) 1", "128"),
    ("(+/)¨(1 2)(3 4)", "3 7"),
    ("(+/)¨⍥(⌽) (1 2)(3 4 5)", "12 3"),
    ("¯1 +⍥(|) ¯2", "3"),
    ("(1∘+)⍢(2∘×) 3", "3.5"),
    ("+∘(×) ¯3", "¯1"),
    ("(-)⍨ 4", "0"),
    ("+/⍤(,) 2 2⍴⍳4", "10"),
    ("- {⍺⍺ ⍵⍵ ⍵} (+ -) 1", "1"),
    ("- {⍺⍺ ⍵⍵ ⍵} (|) ¯1", "¯1"),
    ("⌽@(2∘|) ⍳6", "5 2 3 4 1 6"),
    # the count of ⍣
    ("(2∘×)⍣(3) 1", "8"),
    ("(2∘×)⍣(1+1) 1", "4"),
    ("n←3 ⋄ (2∘×)⍣n 1", "8"),
    ("n←3 ⋄ f←(2∘×)⍣n ⋄ a←f 1 ⋄ n←4 ⋄ a,f 1", "8 16"),
    ("(-⍣¯1) 5", "¯5"),
]


@pytest.mark.parametrize("src, display", RESULTS)
def test_parenthesised_operands(src, display):
    assert shown("apl", src) == display


ERRORS = [
    ("+∘(a b) 1", "not supported yet: ∘ with a value operand is not supported yet"),
    ("+⌺(3 3) ⍳5", "parse error: ⌺ needs a window specification on its right"),
    ("(-⍣1 2) 1", "not supported yet: power over a list of counts (f⍣n) is not supported yet"),
    ("(-⍣⍬) 1", "not supported yet: power over a list of counts (f⍣n) is not supported yet"),
    ("(-⍣1.5) 1", "parse error: ⍣ needs a whole number on its right"),
    ("n←2000000 ⋄ (1∘+)⍣n 1", "not supported yet: a power count outside _1e6 … 1e6 is not supported yet"),
    ("(+⍣) 1", "parse error: ⍣ needs a count on its right"),
    ("+.(1 +", "parse error: unmatched ("),
    ("1 +.(2) 3", "not supported yet: . with a value operand is not supported yet"),
]


@pytest.mark.parametrize("src, message", ERRORS)
def test_parenthesised_operand_errors(src, message):
    assert error_line("apl", src).startswith(message)


def test_functions_that_stay_apart_without_trains():
    with pytest.raises(y.YolError) as e:
        y.compile("apl", "- {⍺⍺ ⍵⍵ ⍵} (+ -) 1", trains=False).run([], None, True)
    assert str(e.value).split("\n")[0] == ("not supported yet: a function operand in parentheses, whose ) has not "
                                           "closed yet is not supported yet")
