"""Gerund operands of amend }, cut ;. and key /. in J: sentence → display, and the errors of
gerunds of the wrong length or holding what is not a verb."""
import pytest

from helpers import error_line, shown

RESULTS = [
    # x u`v`w} y: (x u y) (x v y)} (x w y)
    ("5 ([`(1\"_)`]) } 10 20 30", "10 5 30"),
    ("1 2 ([`(0 2\"_)`]) } 10 20 30", "1 20 2"),
    ("10 ((+ {.)`(0\"_)`]) } 1 2 3", "11 2 3"),
    ("g=: [`(1\"_)`]\n5 g} 10 20 30", "10 5 30"),
    ("a=: 1 2 3\nb=: 5 ([`(1\"_)`]) } a\na , b", "1 2 3 1 5 3"),
    # u`v} y is (u y) { (v y); of three verbs the first is not applied
    ("((1\"_)`]) } 10 20 30", "20"),
    ("(%`(_1\"_)`]) } 10 20 0", "0"),
    ("((1 0 1\"_)`]) } i. 2 3", "3 1 5"),
    # g;.n hands piece j to verb j mod (number of verbs)
    ("1 0 1 0 1 (+/`(*/));.1 ] 1 2 3 4 5", "3 12 5"),
    ("(+/`#`(<./));._1 ] 0 1 2 0 3 4 0 5", "3 2 5"),
    ("0 1 0 1 (+/`(*/));.2 ] 1 2 3 4", "3 12"),
    ("(0 ,: 2) (+/`-);.0 ] 1 2 3 4", "3"),
    ("(1 0 1;1 1 0) (+/@,`(*/@,));.1 i. 3 3", "3 40\n6 56"),
    ("1 1 1 (<`(<@:-));.1 ] 1 2 3", "+-+--+-+\n|1|_2|3|\n+-+--+-+"),
    # g/. applies verb g mod (number of verbs) to group g
    ("1 2 1 2 3 (+/`(*/))/. 10 20 30 40 50", "40 800 50"),
    ("(+/`(<./))/. i. 3 3", "0 1 12 5 8"),
    ("(#`({.))/. 1 2 3", "1 2 1"),
]


@pytest.mark.parametrize("src, display", RESULTS)
def test_gerund_operands(src, display):
    assert shown("j", src) == display


NOT_YET = "not supported yet: "

ERRORS = [
    # gerund amends take two or three verbs, and three when used dyadically
    ("(+`-`*`%) } 1 2", NOT_YET + "a gerund amend of other than two or three verbs (u`v`w}) is not supported yet"),
    ("(,<,'+') } 1 2", NOT_YET + "a gerund amend of other than two or three verbs (u`v`w}) is not supported yet"),
    ("1 ((1\"_)`]) } 1 2", NOT_YET + "a gerund amend of other than three verbs is not supported yet"),
    # the tessellating cut takes no gerund
    ("(+/`#);.3 i. 4", "domain error: the tesselating cut takes no gerund"),
    ("2 2 (+/`#);._3 i. 4", "domain error: the tesselating cut takes no gerund"),
    ("(+/`#);.4 i. 4", NOT_YET + "cut (u;.4) is not supported yet"),
    # boxes that are not verbs
    ("((<,'/'),<,'+');.1 ] 1 2", "domain error: `/` is not a verb an atomic representation may name"),
    ("((<,'+'),<(,'0');5)/. 1 2", "domain error: a gerund holds verbs, and this box holds a noun"),
    ("((<,'/'),(<,'+'),<,'-') } 1 2", "domain error: `/` is not a verb an atomic representation may name"),
    ("(1;2);.1 ] 1 2", "domain error: this modifier takes a verb here, and a noun is not one"),
    # errors of the verbs pass through
    ("5 ([`('a'\"_)`]) } 1 2", "domain error: amend indices must be integers"),
    ("((5\"_)`]) } 1 2", "domain error: index 5 is out of range: the argument has 2 items"),
    ("10 (+`(0\"_)`]) } 1 2 3", "length error: cannot amend 1 item(s) of 1 element(s) each with 3 element(s)"),
]


@pytest.mark.parametrize("src, message", ERRORS)
def test_gerund_operand_errors(src, message):
    assert error_line("j", src).startswith(message)
