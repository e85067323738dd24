"""Gerunds: the tie, agenda @. (constant and computed indices), evoke `:, the gerund forms of / \\ \\. and of
the rank conjunction, 5!:0, and reading representations back: sentence → display, and the errors."""
import pytest

from helpers import error_line, shown


def show(src):
    return shown("j", src)


def first_line(src):
    return error_line("j", src)


NOT_YET = "not supported yet: "

RESULTS = [
    # the tie: one box per verb, a gerund grows by a verb or by another gerund
    ("+`-", "+-+-+\n|+|-|\n+-+-+"),
    ("+`(-`*)", "+-+-+-+\n|+|-|*|\n+-+-+-+"),
    ("g=: +`-\ng`*", "+-+-+-+\n|+|-|*|\n+-+-+-+"),
    ("#&> +/`(3&+)", "2 2"),
    # agenda by a constant index picks while compiling; a list of indices makes a train
    ("(+`-`*)@.1", "-"),
    ("(+`-`*)@._1", "*"),
    ("(+`-`*)@.(<2)", "*"),
    ("(+`-`*)@.(,1)", "-"),
    ("(+`-`*`%)@.(2.9999999999999996) 4", "0.25"),
    ("(+`-`*)@.(0 1 2)", "+ - *"),
    ("(+/`%`#)@.(0 1 2) 1 2 3", "2"),
    ("g=: +`-\ng@.1 ] 3", "_3"),
    # agenda by a verb picks at each application
    ("(+`-)@.(>&3) 5", "_5"),
    ("(+`-)@.(>&3) 1", "1"),
    ("(+`-)@.(>&3)\"0 ] 1 5", "1 _5"),
    ("3 (+`-)@.< 4", "_1"),
    ("3 (+`-)@.> 4", "7"),
    ("(+`-`*)@.(_1\"_) 3", "1"),
    ("(+`-)@.(1 0\"_) 5", "_5"),
    ("(+`-)@.(1.0000000000000002\"_) 5", "_5"),
    # evoke: 0 applies every verb, 3 inserts cyclically, 6 makes the train
    ("(+`*)`:0 ] 1 2 3", "1 2 3\n1 1 1"),
    ("(+/`#)`:0 ] 1 2 3", "6 3"),
    ("(i.`(3\"_))`:0 ] 2", "0 1\n3 0"),
    ("(+`*)`:3 ] 1 2 3 4", "15"),
    ("(+`*)`:3 ] 5", "5"),
    ("(+`*)`:3 i.0", "0"),
    ("(+`-`*)`:6", "+ - *"),
    ("((+`-`*)`:6) 4", "3"),
    # gerund adverbs and ranks
    ("(+`*)/ 1 2 3 4", "15"),
    ("(+`-)/ 1 2 3", "0"),
    ("(+`-)\"0 ] 1 2 3", "1 _2 3"),
    ("(+`-)\"0", "(;:'+-')\"0"),
    # 5!:0 rebuilds what a representation describes
    ("f=: +/\n((5!:1 <'f') 5!:0) 1 2 3", "6"),
    ("(<(,'0');5) 5!:0", "5"),
    ("((<'/';<,<'+') 5!:0) 1 2 3", "6"),
    ("(<'/';<,<'+')@.0 ] 1 2 3", "6"),
    ("(<(,'2');<(<'+'),<'-')@.0 ] 5", "0"),
    ("(<(,'3');<(<'+'),(<'-'),<'*')@.0 ] 5", "4"),
]


@pytest.mark.parametrize("src, display", RESULTS)
def test_gerunds(src, display):
    assert show(src) == display


ERRORS = [
    ("(+`-`*)@._4", "domain error: agenda -4 is out of range: the gerund has 3 verbs"),
    ("(+`-)@.5", "domain error: agenda 5 is out of range: the gerund has 2 verbs"),
    ("(+`-)@.(2 2$0)", "rank error: an agenda index is an atom or a list, not a table"),
    ("(+`-)@.(0$0)", "length error: an agenda index has no elements"),
    ("(+`-`*`%)@.0 1 2 3", "domain error: an agenda train is 1, 2 or 3 verbs, not 4"),
    ("(+`-`*)@.1.5", "domain error: an agenda index must be a whole number"),
    ("(+`-)@.'a'", "domain error: an agenda index must be numeric"),
    ("(+`-)@.(2 0 1\"_) 5", "domain error: agenda 2 is out of range: the gerund has 2 verbs"),
    ("(+`-)@.(1.5\"_) 5", "domain error: an agenda index must be an integer"),
    ("(+`-)@.((0$0)\"_) 5", "domain error: an agenda index must be an integer"),
    ("(+`-)@.('a'\"_) 5", "domain error: an agenda index must be an integer"),
    ("(1 2)@.0", "domain error: a gerund is boxed data"),
    ("(<1;2)@.0", "domain error: this is not an atomic representation"),
    ("1 (+`*)`:3 ] 2", "domain error: m`:3 has no dyadic meaning"),
    ("(+`*)`:2", "domain error: `:2 is not one of the evoke forms 0, 3 and 6"),
    ("+`:0", "domain error: `: reads a gerund, which is boxed data, not a verb"),
    ("(0$a:)`:0", "domain error: an evoked gerund is empty"),
    ("(1:`('a'\"_))`:0 ] 5", "type error: cannot frame character and numeric results into one array"),
    ("'abc'`+", "type error: cannot catenate boxed and unboxed data; box the other side first"),
    ("(0$a:)/ 1 2", "domain error: an adverb's gerund is empty"),
    ("1 2/ 3", "domain error: this modifier takes a verb here, and a noun is not one"),
    ("(<'@';<,<'+')@.0", "domain error: @ takes two operands"),
    ("(<'/';<(<'+'),<'-')@.0", "domain error: / takes one operand"),
    ("(<'+';<,<'+')@.0", "domain error: `+` is not a modifier an atomic representation may name"),
    ("(<,'/')@.0", "domain error: `/` is not a verb an atomic representation may name"),
    ("(<(,'3');<(<'+'),(<'-'),(<'*'),<'%')@.0", "domain error: a train is two or three parts"),
    ("(<(,'0');5)@.0", "domain error: a gerund holds verbs, and this box holds a noun"),
    ("(((<(<'0'),<5),(<,'+'),(<,'-')) `: 6) 2", "domain error: a gerund holds verbs, and this box holds a noun"),
    ("((<'[:'),(<,'+'),(<,'-')) `: 6", "domain error: a gerund holds verbs, and this box holds the cap [:"),
    ("(5!:1 <'f') 5!:0", "value error: undefined name: f"),
    ("n=: 1 + 2\n(5!:1 <'f') 5!:0", "value error: undefined name: f"),
    ("(<1) 5!:0", "domain error: 5!:0 takes an atomic representation"),
]


@pytest.mark.parametrize("src, message", ERRORS)
def test_gerund_errors(src, message):
    assert first_line(src).startswith(message)
