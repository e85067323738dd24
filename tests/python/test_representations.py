"""The representations of verbs and nouns: a sentence whose value is a verb shows its linear form, 5!:1
(atomic), 5!:2 (boxed), 5!:5 (linear) and 5!:6 (parenthesised) of names, the verb characteristics b., and
the round trip: a verb's linear form, compiled again, is the same verb."""
import pytest

from helpers import error_line, shown


def show(src):
    return shown("j", src)


def first_line(src):
    return error_line("j", src)


NOT_YET = "not supported yet: "

# A verb as a sentence shows its linear form: the fewest parentheses, nouns as constants.
LINEAR = [
    ("+/", "+/"),
    ("+/ % #", "+/ % #"),
    ("(+/ + -/) + *", "(+/ + -/) + *"),
    ("+/ + -/ + *", "+/ + -/ + *"),
    ("+ (- *)", "+ (- *)"),
    ("(+ %: - 3:)", "+ (%: - 3:)"),
    ("[: +/ *:", "[: +/ *:"),
    ("*@(+@-)", "*@(+@-)"),
    ("<.@-:", "<.@-:"),
    ("+/@:*:", "+/@:*:"),
    ("3&+", "3&+"),
    ("+&3", "+&3"),
    ("1 2 3&+", "1 2 3&+"),
    ("_3&+", "_3&+"),
    ("2.5&+", "2.5&+"),
    ("12x&+", "12x&+"),
    ("1j2&+", "1j2&+"),
    ("a:&,", "a:&,"),
    ("%&1 2", "%&1 2"),
    ("+\"1", "+\"1"),
    ("+\"1 2", "+\"1 2"),
    ("+\"_", "+\"_"),
    ("<\"0", "<\"0"),
    ("+:&.>", "+:&.>"),
    ("*:&.%:", "*:&.%:"),
    ("-&.:(3&+)", "-&.:(3&+)"),
    ("+.&.+.", "+.&.+."),
    ("(+/\\)^:_1", "+/\\^:_1"),
    ("2 + *", "2 + *"),
    ("2 3 + *", "2 3 + *"),
    ("3: + ]", "3: + ]"),
    ("1: + ]", "1: + ]"),
    ("12 [ ]", "12 [ ]"),
    ("+/ . *", "+/ .*"),
    ("+: L: 0", "+:L:0"),
    ("+ b.", "+b."),
    ("1}", "1} "),
    ("] F.. +", "]F..+"),
    ("+::-", "+: :-"),
    ("+:.-", "+: .-"),
    ("(+`-)@.]", "+`-@.]"),
    ("3 : 'y + 1'", "3 : 'y + 1'"),
    ("3 : 0\ny+1\n)", "3 : 'y+1'"),
    ("{{ x + y }}", "{{ x + y }}"),
    ("/", "/"),
    ("[:", "[:"),
]


@pytest.mark.parametrize("src, text", LINEAR)
def test_verbs_show_their_linear_form(src, text):
    assert show(src) == text


# The linear form, run again, is the same verb: the same text and the same results.
ROUND_TRIP = [
    ("+/ % #", "1 2 3 4"),
    ("(+/ + -/) + *", "1 2 3"),
    ("[: +/ *:", "1 2 3"),
    ("*@(+@-)", "_2 0 3"),
    ("1 2 3&+", "10"),
    ("_3&+", "4"),
    ("+\"1 2", "1 2"),
    ("<\"0", "1 2"),
    ("+:&.>", "1;2 3"),
    ("-&.:(3&+)", "5"),
    ("(+/\\)^:_1", "1 3 6"),
    ("3: + ]", "4"),
    ("12 [ ]", "4"),
    ("(+`-)@.(>&3)", "5"),
    ("] F:. +", "1 2 3"),
    ("+:^:(<3)", "1"),
    ("# L: 0", "1;2 3"),
    ("(+ %: - 3:)", "16"),
    ("'ab'&,", "'c'"),
]


@pytest.mark.parametrize("src, arg", ROUND_TRIP)
def test_linear_form_runs_again(src, arg):
    text = show(src)
    assert show(text) == text
    assert show(f"({text}) {arg}") == show(f"({src}) {arg}")


REPS = [
    # 5!:5 linear, 5!:6 parenthesised, 5!:2 boxed, 5!:1 atomic
    ("f=: +/ % #\n5!:5 <'f'", "+/ % #"),
    ("f=: +/ % #\n5!:6 <'f'", "(+/) % #"),
    ("f=: (+/)@:*:\n5!:6 <'f'", "(+/)@:*:"),
    ("f=: +/ % #\n5!:2 <'f'", "+-----+-+-+\n|+-+-+|%|#|\n||+|/|| | |\n|+-+-+| | |\n+-----+-+-+"),
    ("f=: +\"1\n5!:2 <'f'", "+-+-+-+\n|+|\"|1|\n+-+-+-+"),
    ("f=: 3 + ]\n5!:2 <'f'", "+-+-+-+\n|3|+|]|\n+-+-+-+"),
    ("f=: +/\\\n5!:2 <'f'", "+-----+-+\n|+-+-+|\\|\n||+|/|| |\n|+-+-+| |\n+-----+-+"),
    ("f=: (+ -)\n5!:1 <'f'", "+---------+\n|+-+-----+|\n||2|+-+-+||\n|| ||+|-|||\n|| |+-+-+||\n|+-+-----+|\n+---------+"),
    ("f=: +\"1\n5!:1 <'f'",
     "+-------------+\n|+-+---------+|\n||\"|+-+-----+||\n|| ||+|+-+-+|||\n|| || ||0|1||||\n|| || |+-+-+|||\n"
     "|| |+-+-----+||\n|+-+---------+|\n+-------------+"),
    ("f=: {{ y + 1 }}\n5!:5 <'f'", "3 : 'y + 1 '"),
    ("f=: 3 : 'y + 1'\n5!:5 <'f'", "3 : 'y + 1'"),
    # nouns and names
    ("n=: 1 2 3\n5!:5 <'n'", "1 2 3"),
    ("n=: 'abc';'de'\n5!:5 <'n'", "abc`de"),
    ("n=: 5\n5!:1 <'n'", "+-----+\n|+-+-+|\n||0|5||\n|+-+-+|\n+-----+"),
    ("5!:5 <'undefinedname'", "undefinedname"),
    ("5!:2 <'undefinedname'", "+-------------+\n|undefinedname|\n+-------------+"),
    ("5!:1 <'undefinedname'", "+-------------+\n|undefinedname|\n+-------------+"),
    ("f=: +\ng=: -\n5!:5 'f';'g'", "+\n-"),
    ("$ 5!:1 (0$a:)", "0"),
    # the front end's view of a gerund: the linear text of each verb, tied
    ("5!:5 <'g' [ g=: +/`(3&+)", "+/`(3&+)"),
    ("5!:5 <'g' [ g=: +`(-/)`(3&+)", "+`(-/)`(3&+)"),
]


@pytest.mark.parametrize("src, display", REPS)
def test_representation_foreigns(src, display):
    assert show(src) == display


REP_ERRORS = [
    ("5!:1 'f'", "domain error: 5!:1 takes a boxed name"),
    ("5!:5 'f'", "domain error: 5!:5 takes a boxed name"),
    ("5!:1 <'1abc'", "domain error: ill-formed name: 1abc"),
    ("n=: 2 3 $ 1\n5!:5 <'n'", NOT_YET + "the 5!:5 representation of a value of this shape is not supported yet"),
    ("f=: 1 Z: ]\n5!:5 <'f'", NOT_YET + "the representation of (1 Z: ]) is not supported yet"),
    ("1 Z: ]", NOT_YET + "writing (1 Z: ]) back out as J source is not supported yet"),
]


@pytest.mark.parametrize("src, message", REP_ERRORS)
def test_representation_errors(src, message):
    assert first_line(src) == message


CHARACTERISTICS = [
    ("+ b. 0", "0 0 0"),
    ("+/ b. 0", "_ _ _"),
    ("%. b. 0", "2 _ 2"),
    ("+ b. 0 5", "0 0 0"),
    ("+ b. 1", "0 $~ }.@$"),
    ("* b. 1", "1 $~ }.@$"),
    ("<. b. 1", "_ $~ }.@$"),
    (">. b. 1", "__ $~ }.@$"),
    ("$ - b. _1", "1"),
]


@pytest.mark.parametrize("src, display", CHARACTERISTICS)
def test_characteristics(src, display):
    assert show(src) == display


@pytest.mark.parametrize("src, message", [
    ("+ b. 2", NOT_YET + "a verb characteristic other than 0, 1 and _1 is not supported yet"),
    ("+ b. ''", NOT_YET + "a verb characteristic other than 0, 1 and _1 is not supported yet"),
    ("+ b. 0.5", NOT_YET + "a verb characteristic other than 0, 1 and _1 is not supported yet"),
    ("1 + b. 0", "domain error: u b. has no dyadic meaning"),
    ("{ b. 1", NOT_YET + "the identity function of { (u b. 1) is not supported yet"),
])
def test_characteristics_errors(src, message):
    assert first_line(src) == message


# J's execute of one undefined name answers an empty list; the error's name, not its words, says so.
@pytest.mark.parametrize("src, display", [
    ("$ \". 'nosuchname'", "0"),
    ("$ \". '  nosuchname  '", "0"),
    ("x=: 5\n\". 'x'", "5"),
])
def test_execute_of_an_undefined_name(src, display):
    assert show(src) == display


def test_execute_of_an_expression_with_an_undefined_name_fails():
    assert first_line("\". 'nosuchname + 1'") == "value error: in the executed string: undefined name: nosuchname"
