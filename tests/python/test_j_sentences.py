"""J sentences end to end: the Python result, its type and the display text;
and the full rendered text of the errors, caret line included."""
import math
from fractions import Fraction

import numpy as np
import pytest

import rarare._yol as y


class V:
    """An expected array result: element type, shape and nested items."""

    def __init__(self, dtype, shape, items):
        self.dtype, self.shape, self.items = dtype, tuple(shape), items

    def __repr__(self):
        return f"V({self.dtype!r}, {self.shape!r}, {self.items!r})"


def run(src, *values, **kw):
    out = []
    ext = kw.pop("extensions", None)
    k = y.compile("j", src) if ext is None else y.compile("j", src, extensions=ext)
    result, display = k.run(list(values), out.append, True, **kw)
    return result, display, out


def same(actual, expected):
    if isinstance(expected, V):
        return (not isinstance(actual, (bool, int, float, complex, str, Fraction))
                and actual.dtype == expected.dtype
                and tuple(actual.shape) == expected.shape
                and actual.tolist() == expected.items)
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, (float, complex)):
        return repr(actual) == repr(expected)
    return actual == expected


NAN = float("nan")
INF = float("inf")

RESULTS = [
    # numbers: one word gives a scalar of the type its spelling makes
    ("1", True, "1"),
    ("0", False, "0"),
    ("7", 7, "7"),
    ("_5", -5, "_5"),
    ("_", INF, "_"),
    ("__", -INF, "__"),
    ("_.", NAN, "_."),
    ("1e3", 1000, "1000"),
    ("_2e2", -200, "_200"),
    ("1e19", 1e19, "1e19"),
    ("1.5e3", 1500.0, "1500"),
    ("1e_2", 0.01, "0.01"),
    ("1E3", 1000.0, "1000"),
    ("99999999999999999999", 1e20, "1e20"),
    ("16bff", 255, "255"),
    ("2b0.1", 0.5, "0.5"),
    ("2b_11", -3, "_3"),
    ("_2b11", -1, "_1"),
    ("2b3", 3, "3"),
    ("1j1b10", 1 + 1j, "1j1"),
    ("2r4", Fraction(1, 2), "1r2"),
    ("_3r6", Fraction(-1, 2), "_1r2"),
    ("4r2", Fraction(2, 1), "2"),
    ("1r0", INF, "_"),
    ("_1r0", -INF, "__"),
    ("0r0", False, "0"),
    ("1p1", math.pi, "3.14159"),
    ("1x1", math.e, "2.71828"),
    ("2x_1", 2 / math.e, "0.735759"),
    ("123x", 123, "123"),
    ("_5x", -5, "_5"),
    ("1j2", 1 + 2j, "1j2"),
    ("3j_4", 3 - 4j, "3j_4"),
    ("1r2j3", 0.5 + 3j, "0.5j3"),
    ("2ad90", 2j, "0j2"),
    ("1ar0", 1 + 0j, "1"),
    # numeric constants of several words: the widest type wins
    ("1 0 1", V("boolean", [3], [True, False, True]), "1 0 1"),
    ("1 2", V("integer", [2], [1, 2]), "1 2"),
    ("1 2x", V("extended", [2], [1, 2]), "1 2"),
    ("1 1r2", V("rational", [2], [Fraction(1), Fraction(1, 2)]), "1 1r2"),
    ("1 1r2 0.5", V("float", [3], [1.0, 0.5, 0.5]), "1 0.5 0.5"),
    ("1 1j1", V("complex", [2], [1 + 0j, 1 + 1j]), "1 1j1"),
    ("_3 _ __", V("float", [3], [-3.0, INF, -INF]), "_3 _ __"),
    ("_1 _2.5", V("float", [2], [-1.0, -2.5]), "_1 _2.5"),
    # constant verbs hold integers (never booleans) or infinities
    ("1: 3", 1, "1"),
    ("_0: 1", 0, "0"),
    ("0: 1 2", 0, "0"),
    ("3 (1:) 4", 1, "1"),
    ("_1: 4", -1, "_1"),
    ("_: 1", INF, "_"),
    ("__: 1", -INF, "__"),
    ("1 2: 3", 2, "2"),
    # lexing
    ("1 + 2 NB. note", 3, "3"),
    ("NB.x\n3", 3, "3"),
    ("_.5", -0.5, "_0.5"),
    ("1.", 1.0, "1"),
    ("1 _.5", V("float", [2], [1.0, -0.5]), "1 _0.5"),
    ("a_b =: 3\na_b", 3, "3"),
    # numbers in display
    ("0.00001", 1e-05, "1e_5"),
    ("0.0001", 0.0001, "0.0001"),
    ("1234567.89", 1234567.89, "1.23457e6"),
    ("123456.7", 123456.7, "123457"),
    ("1.5e_7", 1.5e-07, "1.5e_7"),
    ("_2.5", -2.5, "_2.5"),
    ("%4", 0.25, "0.25"),
    ("%0", INF, "_"),
    ("- 1r2", Fraction(-1, 2), "_1r2"),
    ("1j1 * 1j1", 2j, "0j2"),
    ("99999999999999999999x + 1", 10 ** 20, str(10 ** 20)),
    ("12345678901234567890123x", 12345678901234567890123, "12345678901234567890123"),
    ("1e6 * 1.0", 1e6, "1e6"),
    ("123456789012 * 1.0", 123456789012.0, "1.23457e11"),
    ("_0.00001", -1e-05, "_1e_5"),
    ("- 0.0", -0.0, "0"),
    ("5e_324", 5e-324, "4.94066e_324"),
    ("1j_.", complex(1, NAN), "1j_."),
    ("1 % 3", 1 / 3, "0.333333"),
    ("1 2 3 * 1.5", V("float", [3], [1.5, 3.0, 4.5]), "1.5 3 4.5"),
    ("1r3 + 1r6", Fraction(1, 2), "1r2"),
    ("1r2 * 2", Fraction(1), "1"),
    ("_9223372036854775808", -2 ** 63, "_9223372036854775808"),
    ("_9223372036854775807 - 1", -2 ** 63, "_9223372036854775808"),
    ("9223372036854775807 + 1", 2.0 ** 63, "9.22337e18"),
    ("9!:11 ] 10\n1234567.89", 1234567.89, "1234567.89"),
    ("9!:11 ] 10\n1e6 * 1.0", 1e6, "1000000"),
    ("9!:11 ] 1\n2.5 _2.5 0.125", V("float", [3], [2.5, -2.5, 0.125]), "2 _2 0.1"),
    ("9!:10 ''", 6, "6"),
    # quoted literals
    ("'it''s'", "it's", "it's"),
    ("'a'", "a", "a"),
    ("''", "", None),
    ("'abc' = 'abd'", V("boolean", [3], [True, True, False]), "1 1 0"),
    # strands and scalar verbs
    ("1 2 3 + 4 5 6", V("integer", [3], [5, 7, 9]), "5 7 9"),
    ("2 3 4 + 1", V("integer", [3], [3, 4, 5]), "3 4 5"),
    ("1 2 3 4 % 0 1 2 4", V("float", [4], [INF, 2.0, 1.5, 1.0]), "_ 2 1.5 1"),
    ("1 2 3 < 2", V("boolean", [3], [True, False, False]), "1 0 0"),
    ("(((1)))", True, "1"),
    ("1 2 3 + 4\n5", 5, "5"),
    # names, assignment, locatives
    ("a =: 5\na + 1", 6, "6"),
    ("a =. 1\na =. a + 1\na", 2, "2"),
    ("'a b' =: 1 2\na - b", -1, "_1"),
    ("'a b' =. 3\na + b", 6, "6"),
    ("'a' =: 4\na", 4, "4"),
    ("'a b' =: 1 ; 'xy'\nb", "xy", "xy"),
    ("'a b' =: 1 2 3 ; 4\na", V("integer", [3], [1, 2, 3]), "1 2 3"),
    ("a_z_ =: 7\na_z_ + 1", 8, "8"),
    ("n =: <'q'\nv_q_ =: 10\nv__n", 10, "10"),
    ("f =: +/\nf 1 2 3", 6, "6"),
    ("f =: -\n3 f 4", -1, "_1"),
    ("'a_z_ b' =: 1 2\na_z_ + b", 3, "3"),
    ("' a  b ' =: 1 2\nb", 2, "2"),
    ("'a b' =: 1 2 ; 3 4\nb", V("integer", [2], [3, 4]), "3 4"),
    # a table gives each name its row, opened whole
    ("'a b' =: 2 2 $ 1;2;3;4\nb", V("integer", [2], [3, 4]), "3 4"),
    ("'a b' =: 2 2 $ 'xy';'z';'u';'vw'\na", V("character", [2, 2], [["x", "y"], ["z", " "]]), "xy\nz "),
    ("'a b' =: 2 3 $ i. 6\nb", V("integer", [3], [3, 4, 5]), "3 4 5"),
    ("'a' =: 1 2\na", V("integer", [2], [1, 2]), "1 2"),
    ("a =. 1 2\nb =: a\na =: 3\nb", V("integer", [2], [1, 2]), "1 2"),
    ("9!:11 ] 2\n< 3.14159", 3.14159, "+---+\n|3.1|\n+---+"),
    ("9!:11 ] 2\n1j1 * 1.23456", complex(1.23456, 1.23456), "1.2j1.2"),
    ("9!:11 ] 17\n0.1", 0.1, "0.10000000000000001"),
    # nouns written over several lines
    ("x =. 0 : 0\nhello\nworld\n)\nx", "hello\nworld\n", "hello\nworld\n"),
    ("m =: 0 : 0\nabc\n)\n$ m", V("integer", [1], [4]), "4"),
    # boxes
    ("< 1 2 3", V("integer", [3], [1, 2, 3]), "+-----+\n|1 2 3|\n+-----+"),
    ("< < 1", True, "+---+\n|+-+|\n||1||\n|+-+|\n+---+"),
    ("< < < 1", True,
     "+-----+\n|+---+|\n||+-+||\n|||1|||\n||+-+||\n|+---+|\n+-----+"),
    ("1 2 ; 3", V("boxed", [2], [[1, 2], 3]), "+---+-+\n|1 2|3|\n+---+-+"),
    ("'abc' ; 'de'", V("boxed", [2], ["abc", "de"]), "+---+--+\n|abc|de|\n+---+--+"),
    ("(<1 2) ; <<3", None,
     "+-----+---+\n|+---+|+-+|\n||1 2|||3||\n|+---+|+-+|\n+-----+---+"),
    ("< 'a' ; < 'b' ; 1", None,
     "+---------+\n|+-+-----+|\n||a|+-+-+||\n|| ||b|1|||\n|| |+-+-+||\n|+-+-----+|\n+---------+"),
    ("1 ; 'a' ; 2.5 ; 1j1 ; 1r2 ; 2x", None,
     "+-+-+---+---+---+-+\n|1|a|2.5|1j1|1r2|2|\n+-+-+---+---+---+-+"),
    ("(1 2 +\"0 1 ] 3 4) ; 5", None, "+---+-+\n|4 5|5|\n|5 6| |\n+---+-+"),
    ("'' ; 1", None, "++-+\n||1|\n++-+"),
    ("<\"0 ] 1 2 +\"0 1 ] 3 4", None, "+-+-+\n|4|5|\n+-+-+\n|5|6|\n+-+-+"),
    ("<\"2 ] 1 2 +\"0 2 (1 2 +\"0 1 ] 3 4)", None,
     "+---+---+\n|5 6|6 7|\n|6 7|7 8|\n+---+---+"),
    ("1 2 ; 'abc' ; < 1 ; 2", None,
     "+---+---+-----+\n|1 2|abc|+-+-+|\n|   |   ||1|2||\n|   |   |+-+-+|\n+---+---+-----+"),
    ("(<\"0 ] 1 2) ; 3", None, "+-----+-+\n|+-+-+|3|\n||1|2|| |\n|+-+-+| |\n+-----+-+"),
    ("x =: 0 : 0\na\tb\n)\n< x", "a\tb\n", "+----+\n|a b |\n+----+"),
    ("a:", None, "++\n||\n++"),
    ("<''", "", "++\n||\n++"),
    ("$ 1 2 3 ; 4", V("integer", [1], [2]), "2"),
    # empty arrays
    ("> a:", V("boolean", [0], []), None),
    ("$ ''", V("integer", [1], [0]), "0"),
    (",. 'ab'", None, "a\nb"),
    ("< ,. 'ab'", None, "+-+\n|a|\n|b|\n+-+"),
    ("'ab' ; ,. 'cd'", None, "+--+-+\n|ab|c|\n|  |d|\n+--+-+"),
    (",. ''", None, None),
    ("$ ,. ''", V("integer", [2], [0, 1]), "0 1"),
    ("< ,. ''", None, "+-+\n+-+"),
    ("(< ,. '') ; 1", None, "+---+-+\n|+-+|1|\n|+-+| |\n+---+-+"),
    # rank
    ("1 2 +\"0 1 ] 3 4", V("integer", [2, 2], [[4, 5], [5, 6]]), "4 5\n5 6"),
    ("1 2 3 +\"1 0 ] 1 2", V("integer", [2, 3], [[2, 3, 4], [3, 4, 5]]),
     "2 3 4\n3 4 5"),
    ("<\"0 ] 1 2 3", V("boxed", [3], [1, 2, 3]), "+-+-+-+\n|1|2|3|\n+-+-+-+"),
    ("<\"1 ] 1 2 +\"0 1 ] 3 4", None, "+---+---+\n|4 5|5 6|\n+---+---+"),
    ("#\"1 ] 1 2 +\"0 1 ] 3 4", V("integer", [2], [2, 2]), "2 2"),
    ("*:\"0 ] 1 2", V("integer", [2], [1, 4]), "1 4"),
    (",. 1 2", V("integer", [2, 1], [[1], [2]]), "1\n2"),
    ("1 22 333 +\"0 1 ] 0 _2", V("integer", [3, 2], [[1, -1], [22, 20], [333, 331]]),
     "  1  _1\n 22  20\n333 331"),
    ("<\"_1 ] 1 2 +\"0 1 ] 3 4", None, "+---+---+\n|4 5|5 6|\n+---+---+"),
    ("<\"_10 ] 1 2", V("boxed", [2], [1, 2]), "+-+-+\n|1|2|\n+-+-+"),
    ("<\"10 ] 1 2", V("integer", [2], [1, 2]), "+---+\n|1 2|\n+---+"),
    ("<\"+ 1 2", V("boxed", [2], [1, 2]), "+-+-+\n|1|2|\n+-+-+"),
    ("1 2 +\"_ 0 _ ] 3 4", V("integer", [2, 2], [[4, 5], [5, 6]]), "4 5\n5 6"),
    ("1 2 +\"1 _1 ] 3 4", V("integer", [2, 2], [[4, 5], [5, 6]]), "4 5\n5 6"),
    ("3 <\"0 1 ] 1 2", V("boolean", [2], [False, False]), "0 0"),
    ("1 2 <@+\"0 ] 3", V("boxed", [2], [4, 5]), "+-+-+\n|4|5|\n+-+-+"),
    # rank-3 arrays: one blank line between planes, column widths shared
    ("1 2 +\"0 2 (1 2 +\"0 1 ] 3 4)",
     V("integer", [2, 2, 2], [[[5, 6], [6, 7]], [[6, 7], [7, 8]]]),
     "5 6\n6 7\n\n6 7\n7 8"),
    ("0 9 +\"0 2 (0 1 +\"0 1 ] 0 1)",
     V("integer", [2, 2, 2], [[[0, 1], [1, 2]], [[9, 10], [10, 11]]]),
     " 0  1\n 1  2\n\n 9 10\n10 11"),
    ("<\"0 ] 1 2 +\"0 2 (1 2 +\"0 1 ] 3 4)", None,
     "+-+-+\n|5|6|\n+-+-+\n|6|7|\n+-+-+\n\n+-+-+\n|6|7|\n+-+-+\n|7|8|\n+-+-+"),
    ("1j1 2 +\"0 1 ] 0 10", V("complex", [2, 2], [[1 + 1j, 11 + 1j], [2 + 0j, 12 + 0j]]),
     "1j1 11j1\n  2   12"),
    ("1r2 2 +\"0 1 ] 0 10", None, "1r2 21r2\n  2   12"),
    ("_1 2x +\"0 1 ] 0 100", V("extended", [2, 2], [[-1, 99], [2, 102]]), "_1  99\n 2 102"),
    ("1.5 _2 +\"0 1 ] 0 10.25", V("float", [2, 2], [[1.5, 11.75], [-2.0, 8.25]]),
     "1.5 11.75\n _2  8.25"),
    # compositions
    ("- @ + 3", -3, "_3"),
    ("- @: + 3", -3, "_3"),
    ("- @ (+/) 1 2 3", -6, "_6"),
    ("- &: + 3", -3, "_3"),
    ("3 +&- 4", -7, "_7"),
    ("3 +&:- 4", -7, "_7"),
    ("2&- 3", -1, "_1"),
    ("-&2 ] 3", 1, "1"),
    ("2&+ 3", 5, "5"),
    ("-&.> < 3", -3, "+--+\n|_3|\n+--+"),
    ("-&.> 1 ; 2", V("boxed", [2], [-1, -2]), "+--+--+\n|_1|_2|\n+--+--+"),
    ("(+ :. -) 4", 4, "4"),
    ("(% :: 0) 'a'", False, "0"),
    ("(% :: 0) 4", 0.25, "0.25"),
    ("3 - @ + 4", -7, "_7"),
    ("3 - @: + 4", -7, "_7"),
    ("-@+\"0 ] 1 2", V("integer", [2], [-1, -2]), "_1 _2"),
    ("1 2 +&.> 3 4", V("boxed", [2], [4, 6]), "+-+-+\n|4|6|\n+-+-+"),
    ("(+ : -) 4", 4, "4"),
    ("3 (+ : -) 4", -1, "_1"),
    ("3 (- :. +) 4", -1, "_1"),
    ("1 (+ :: 0) 'a'", False, "0"),
    # adverbs
    ("+/ 1 2 3 4", 10, "10"),
    ("-/ 1 2 3", 2, "2"),
    ("+/ 1 2.5", 3.5, "3.5"),
    ("+/ 1 2 +\"0 1 ] 3 4", V("integer", [2], [9, 11]), "9 11"),
    ("-~ 10", 0, "0"),
    ("2 -~ 10", 8, "8"),
    ("2 %~ 1", 0.5, "0.5"),
    ("+~ 3", 6, "6"),
    # hooks, forks, capped forks, longer trains
    ("(+ %) 4", 4.25, "4.25"),
    ("3 (+ *) 4", 4, "4"),
    ("(+/ % #) 1 2 3 4", 2.5, "2.5"),
    ("2 (- * +) 3", -5, "_5"),
    ("([: - +) 4", -4, "_4"),
    ("2 ([: - +) 4", -6, "_6"),
    ("(1 + *) 4", 2, "2"),
    ("3 (1 + *) 4", 13, "13"),
    ("(+ - * %) 4", 3.0, "3"),
    ("(- + * % <:) 4", -4 + 1 / 3, "_3.66667"),
    ("(+ - * % <: >:) 4", 0, "0"),
    ("1 (+ - * % <: >:) 4", -3, "_3"),
]


@pytest.mark.parametrize("src, result, display", RESULTS)
def test_sentence(src, result, display):
    got, shown, _ = run(src)
    assert shown == display
    if result is not None:
        assert same(got, result), (got, result)


def test_parameters_and_numpy():
    k = y.compile("j", "{x} + {y} * 2")
    assert k.params == ["x", "y"]
    assert k.run([1, 2], print, True) == (5, "5")
    got, shown = k.run([np.array([1, 2]), 3], print, True)
    assert (got.tolist(), shown) == ([7, 8], "7 8")


@pytest.mark.parametrize("src, unicode, result, display", [
    ("'é'", False, "\u00c3\u00a9", "é"),
    ("'é'", True, "é", "é"),
    ("'éa'", False, "\u00c3\u00a9a", "éa"),
    ("$ 'é'", False, V("integer", [1], [2]), "2"),
    ("$ 'é'", True, V("integer", [0], []), None),
    ("<'é'", False, "\u00c3\u00a9", "+-+\n|é|\n+-+"),
    ("<'é'", True, "é", "+-+\n|é|\n+-+"),
    ("'é' ; 1", False, None, "+-+-+\n|é|1|\n+-+-+"),
])
def test_quoted_literals_and_the_unicode_extension(src, unicode, result, display):
    got, shown, _ = run(src, extensions=["j_unicode_strings"] if unicode else [])
    assert shown == display
    if result is not None:
        assert same(got, result), got


def test_echo_writes_a_line():
    _, _, out = run("echo 'hi'")
    assert out == ["hi\n"]


ERRORS = [
    ("(1 + 2", "parse error: this `(` has no closing `)`\n  (1 + 2\n  ^"),
    ("1 + 2)", "parse error: this `)` has no opening `(`\n  1 + 2)\n       ^"),
    ("'abc", "parse error: unterminated string literal\n  'abc\n  ^^^^"),
    ("1 + 'abc", "parse error: unterminated string literal\n  1 + 'abc\n      ^^^^"),
    ("_abc", "parse error: unknown word: _\n  _abc\n  ^"),
    ("for_.", "parse error: ill-formed name: for_ \u2014 a name ends in an underscore "
              "only as the locative `name_locale_`\n  for_.\n  ^^^^"),
    ("5_", "parse error: invalid number: 5_\n  5_\n  ^^"),
    ("__5", "parse error: invalid number: __5\n  __5\n  ^^^"),
    ("1e", "parse error: invalid number: 1e\n  1e\n  ^^"),
    ("8b", "parse error: invalid number: 8b\n  8b\n  ^^"),
    ("10b1A", "parse error: invalid number: 10b1A\n  10b1A\n  ^^^^^"),
    ("1 1p", "parse error: invalid number: 1p\n  1 1p\n    ^^"),
    ("1r2.5", "parse error: invalid number: 1r2.5\n  1r2.5\n  ^^^^^"),
    ("1jz", "parse error: invalid number: z\n  1jz\n  ^^^"),
    ("2.5x", "parse error: invalid number: 2.5x\n  2.5x\n  ^^^^"),
    ("1x 0.5", "parse error: ill-formed number: an `x` suffix and a float spelling "
               "in one numeric word\n  1x 0.5\n  ^^^^^^"),
    ("2x 1.5 + 1", "parse error: ill-formed number: an `x` suffix and a float "
                   "spelling in one numeric word\n  2x 1.5 + 1\n  ^^^^^^"),
    ("3 +", "parse error: syntax error\n  3 +\n  ^^^"),
    ("([: -) 3", "parse error: `[:` caps a fork; it has no verb of its own\n"
                 "  ([: -) 3\n   ^^^^"),
    ("+\"1.5 ] 1", "parse error: rank must be an integer\n  +\"1.5 ] 1\n  ^^^^^"),
    ("+\"1 2 3 4 ] 1", "parse error: rank takes 1 to 3 atoms\n"
                      "  +\"1 2 3 4 ] 1\n  ^^^^^^^^^"),
    ("+\"'a' ] 1", "parse error: rank must be numeric\n  +\"'a' ] 1\n  ^^^^^"),
    ("'a b' =: 1 2 3", "length error: distributed assignment to 2 names from 3 "
                       "value(s)\n  'a b' =: 1 2 3\n  ^^^^^^^^^^^^^^"),
    ("'a b c' =: 1 2", "length error: distributed assignment to 3 names from 2 "
                       "value(s)\n  'a b c' =: 1 2\n  ^^^^^^^^^^^^^^"),
    ("'a b' =: 2 2 $ 'x';1 2;'y';3 4\na", "type error: cannot frame character and numeric results into one "
                                    "array\n  'a b' =: 2 2 $ 'x';1 2;'y';3 4\n  ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^"),
    ("n =: 'q'\nv__n + 1", "rank error: n names a locale for an indirect locative, "
                           "so it holds one box\n  v__n + 1\n  ^^^^"),
    ("1 + 'a'", "type error: cannot mix character and numeric data\n"
                "  1 + 'a'\n  ^^^^^^^"),
    ("1 2 + 1 2 3", "length error: arguments do not agree: left shape 2, right "
                    "shape 3\n  1 2 + 1 2 3\n  ^^^^^^^^^^^\n"
                    "note: frames first differ at axis 0: 2 vs 3"),
    ("1 2 3 +\"1 1 ] 1 2", "length error: arguments do not agree: left shape 3, "
                          "right shape 2\n  1 2 3 +\"1 1 ] 1 2\n  ^^^^^^^^^^^^^^^^^\n"
                          "note: frames first differ at axis 0: 3 vs 2"),
    ("9!:11 ] 0", "domain error: 9!:11 sets a print precision of 1 to 17 digits, "
                  "not 0\n  9!:11 ] 0\n  ^^^^^^^^^"),
    ("_ - _", "NaN error: `_ - _` has no value\n  _ - _\n  ^^^^^"),
    ("2 (2&-) 3", "domain error: (n&-) has no dyadic meaning\n  2 (2&-) 3\n  ^^^^^^^^^"),
    ("2 ^&3 ] 4", "domain error: (^&n) has no dyadic meaning\n  2 ^&3 ] 4\n  ^^^^^^^^^"),
    ("a =: 1\nundefname + a", "value error: undefined name: undefname\n"
                             "  undefname + a\n  ^^^^^^^^^"),
    ("a =: 1\n\n  b + 1", "value error: undefined name: b\n    b + 1\n    ^"),
    ("'ab' ; 'é", "parse error: unterminated string literal\n  'ab' ; 'é\n         ^^"),
    ("1 +\t2 3 + 4 5 6", "length error: arguments do not agree: left shape 2, right "
                        "shape 3\n  1 +\t2 3 + 4 5 6\n      ^^^^^^^^^^^\n"
                        "note: frames first differ at axis 0: 2 vs 3"),
    ("abc_ =: 1", "parse error: ill-formed name: abc_ \u2014 a name ends in an "
                  "underscore only as the locative `name_locale_`\n  abc_ =: 1\n  ^^^^"),
    ("{{)n text", "parse error: `)`n names the part of speech of a direct definition, "
                  "and has to be the last thing on its line\n  {{)n text\n  ^^^^"),
    (".5", "parse error: syntax error\n  .5\n  ^^"),
    ("'a +' =: 1", "parse error: ill-formed name: +\n  'a +' =: 1\n  ^^^^^"),
    ("'a b_' =: 1 2", "parse error: ill-formed name: b_\n  'a b_' =: 1 2\n  ^^^^^^"),
    ("'' =: 1 2", "parse error: this assignment names nothing\n  '' =: 1 2\n  ^^"),
    ("'   ' =: 1", "parse error: this assignment names nothing\n  '   ' =: 1\n  ^^^^^"),
    ("'a b' =: +", "domain error: a list of names is given a noun, not a verb or a "
                   "modifier\n  'a b' =: +\n  ^^^^^^^^^^"),
    ("('a';'b') =: 1 2", "not supported yet: assignment to a value that is not a literal "
                         "list of names is not supported yet\n  ('a';'b') =: 1 2\n"
                         "  ^^^^^^^^^^^^^^^^"),
    ("(1 2 +\"0 1 ] 3 4) + 1 2 3",
     "shape error: arguments do not agree: left shape 2 2, right shape 3\n"
     "  (1 2 +\"0 1 ] 3 4) + 1 2 3\n  " + "^" * 25 + "\n"
     "note: frames first differ at axis 0: 2 vs 3"),
    ("(1 2 +\"0 1 ] 3 4) +\"1 (1 2 3 +\"0 1 ] 3 4 5)",
     "length error: arguments do not agree: left shape 2 2, right shape 3 3\n"
     "  (1 2 +\"0 1 ] 3 4) +\"1 (1 2 3 +\"0 1 ] 3 4 5)\n  " + "^" * 43 + "\n"
     "note: frames first differ at axis 0: 2 vs 3"),
    ("(" * 500 + "1" + ")" * 500,
     "limit error: this sentence nests parentheses more than 400 deep"),
    ("-" * 500 + "1", "limit error: this program nests more than 400 applications deep"),
    ("undefname + 1", "value error: undefined name: undefname\n"
                      "  undefname + 1\n  ^^^^^^^^^"),
    ("x.", "value error: undefined name: x\n  x.\n  ^"),
    ("1!:1 ] 1", "value error: this expression reads input, and this run has no "
                 "input source attached\n  1!:1 ] 1\n  ^^^^^^^^\nnote: give the run an "
                 "input source: Kernel.run takes a callable that answers each line "
                 "as its inp argument"),
]


@pytest.mark.parametrize("src, text", ERRORS)
def test_error_text(src, text):
    with pytest.raises(y.YolError) as e:
        run(src)
    msg = str(e.value)
    if "\n" in text:
        assert msg == text
    else:
        assert msg.split("\n")[0] == text


@pytest.mark.parametrize("values", [[], [1], [1, 2, 3]])
def test_wrong_argument_count(values):
    k = y.compile("j", "{x} + {y}")
    with pytest.raises(y.YolError) as e:
        k.run(values, print, True)
    assert str(e.value) == ("value error: this program takes one value for each "
                            f"of x, y, and was given {len(values)}")


@pytest.mark.parametrize("names", [["J_Unicode_Strings"], ["RARARE_J_UNICODE_STRINGS"],
                                   [" j_unicode_strings , "], ["", "j_unicode_strings"]])
def test_extension_names(names):
    assert run("'é'", extensions=names)[:2] == ("é", "é")


def test_unknown_extension():
    with pytest.raises(y.YolError) as e:
        y.compile("j", "1", extensions=["unicode"])
    assert str(e.value) == 'unknown extension: "unicode" (this build has: j_unicode_strings)'


def test_input_lines():
    k = y.compile("j", "a =: 1!:1 ] 1\n$ a")
    got, shown = k.run([], print, True, inp=lambda: "xy")
    assert (got.tolist(), shown) == ([2], "2")
    with pytest.raises(y.YolError) as e:
        y.compile("j", "1!:1 ] 1").run([], print, True, inp=lambda: None)
    assert str(e.value) == ("value error: the input has ended: there is no line to read\n"
                            "  1!:1 ] 1\n  ^^^^^^^^")


def test_no_display_when_not_asked():
    assert run("1 2")[:2] != (None, None)
    assert y.compile("j", "1 2").run([], print, False)[1] is None


@pytest.mark.parametrize("src", ["a =: 5", "'a b' =: 1 2", "a =. 1\nb =: a + 1"])
def test_assignment_last_gives_nothing(src):
    assert run(src)[:2] == (None, None)


def test_value_text_keeps_the_run_precision():
    got, shown, _ = run("9!:11 ] 2\n3.14159 2.71828")
    assert str(got) == shown == "3.1 2.7"
