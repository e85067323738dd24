"""Prefixes, suffixes and scans, tables and outer products, inner products, n-wise and item folds,
in J and APL: the value, its type and the display text; the empty results; the errors."""
import json

import pytest

from helpers import outputs_at_thread_counts

import rarare._yol as y

BOX3 = "+-+--+---+\n|a|ab|abc|\n+-+--+---+"


def run(lang, src, **kw):
    r, d = y.compile(lang, src, **kw).run([], None, True)
    if hasattr(r, "tolist"):
        return (str(r.dtype), tuple(r.shape), r.tolist()), d
    return r, d


def first_line(lang, src, **kw):
    with pytest.raises(y.YolError) as e:
        run(lang, src, **kw)
    return str(e.value).split("\n")[0]


I, F, B, C, X = "integer", "float", "boolean", "character", "boxed"

# Source, (type, shape, items) or a Python scalar, display.
J_RESULTS = [
    # prefixes: u on each prefix; an insert folds each prefix from the right
    ("+/\\ 1 2 3", (I, (3,), [1, 3, 6]), "1 3 6"),
    ("-/\\ 1 2 3", (I, (3,), [1, -1, 2]), "1 _1 2"),
    ("<./\\ 3 1 2 0 5", (I, (5,), [3, 1, 1, 0, 0]), "3 1 1 0 0"),
    ("+/\\ 2 3$i.6", (I, (2, 3), [[0, 1, 2], [3, 5, 7]]), "0 1 2\n3 5 7"),
    ("<\\ 'abc'", (X, (3,), ["a", "ab", "abc"]), BOX3),
    (",\\ 'abc'", (C, (3, 3), [list("a  "), list("ab "), list("abc")]), "a  \nab \nabc"),
    ("+/\\ 5", (I, (1,), [5]), "5"),
    ("*/\\ 1 2 3 4", (I, (4,), [1, 2, 6, 24]), "1 2 6 24"),
    ("*/\\ 4$4294967296", (F, (4,), [2.0 ** 32, 2.0 ** 64, 2.0 ** 96, 2.0 ** 128]),
     "4.29497e9 1.84467e19 7.92282e28 3.40282e38"),
    # suffixes: the insert accumulates from the last item
    ("+/\\. i.4", (I, (4,), [6, 6, 5, 3]), "6 6 5 3"),
    ("-/\\. 1 2 3", (I, (3,), [2, -1, 3]), "2 _1 3"),
    ("+/\\. 2 3$i.6", (I, (2, 3), [[3, 5, 7], [3, 4, 5]]), "3 5 7\n3 4 5"),
    (",/\\. 'abc'", (C, (3, 3), [list("abc"), list("bc "), list("c  ")]), "abc\nbc \nc  "),
    ("<\\. 1 2 3", (X, (3,), [[1, 2, 3], [2, 3], [3]]), "+-----+---+-+\n|1 2 3|2 3|3|\n+-----+---+-+"),
    # tables: left frame then right frame, cells cut by the operand's ranks
    ("1 2 +/ 3 4 5", (I, (2, 3), [[4, 5, 6], [5, 6, 7]]), "4 5 6\n5 6 7"),
    ("1 2 ,/ 3 4", (I, (4,), [1, 2, 3, 4]), "1 2 3 4"),
    ("'ab' ,\"0/ 'xyz'", (C, (2, 3, 2), [[list("ax"), list("ay"), list("az")], [list("bx"), list("by"), list("bz")]]),
     "ax\nay\naz\n\nbx\nby\nbz"),
    ("(2 3$i.6) +\"1 0/ i.2", (I, (2, 2, 3), [[[0, 1, 2], [1, 2, 3]], [[3, 4, 5], [4, 5, 6]]]),
     "0 1 2\n1 2 3\n\n3 4 5\n4 5 6"),
    ("1 2 <@+/ 3 4", (X, (2, 2), [[4, 5], [5, 6]]), "+-+-+\n|4|5|\n+-+-+\n|5|6|\n+-+-+"),
    ("(1 2;3 4) ,&.>/ 5;6", (X, (2, 2), [[[1, 2, 5], [1, 2, 6]], [[3, 4, 5], [3, 4, 6]]]),
     "+-----+-----+\n|1 2 5|1 2 6|\n+-----+-----+\n|3 4 5|3 4 6|\n+-----+-----+"),
    # inner products
    ("(2 3$i.6) +/ . * 3 2$i.6", (I, (2, 2), [[10, 13], [28, 40]]), "10 13\n28 40"),
    ("1 2 3 +/ . * 4 5 6", 32, "32"),
    ("(i.2 3 4) +/ . * i.4", (I, (2, 3), [[14, 38, 62], [86, 110, 134]]), "14  38  62\n86 110 134"),
    ("(2 2$1 0 0 1) +./ . *. 2 2$0 1 1 0", (B, (2, 2), [[False, True], [True, False]]), "0 1\n1 0"),
    ("(2 0$0) +/ . * 0 3$0", (I, (2, 3), [[0] * 3] * 2), "0 0 0\n0 0 0"),
    ("(1 2 3x) +/ . * 4 5 6x", 32, "32"),
    # identities of empty inserts
    ("+/ i.0", False, "0"),
    ("*/ i.0", True, "1"),
    ("<./ i.0", float("inf"), "_"),
    (">./ i.0", float("-inf"), "__"),
    ("-~/ i.0", False, "0"),
    ("^~/ i.0", float("inf"), "_"),
    # typed scans: one pass over the items; Boolean data scans to integers
    ("+/\\ 1 0 1 1", (I, (4,), [1, 1, 2, 3]), "1 1 2 3"),
    ("*/\\ 1 1 0 1", (I, (4,), [1, 1, 0, 0]), "1 1 0 0"),
    (">./\\ 0 1 0", (I, (3,), [0, 1, 1]), "0 1 1"),
    ("-/\\. 1 1 0 1", (I, (4,), [-1, 2, -1, 1]), "_1 2 _1 1"),
    (">./\\ 3 1 4 1 5", (I, (5,), [3, 3, 4, 4, 5]), "3 3 4 4 5"),
    ("<./\\. 3 1 4 1 5", (I, (5,), [1, 1, 1, 1, 5]), "1 1 1 1 5"),
    ("+/\\ i.3 4", (I, (3, 4), [[0, 1, 2, 3], [4, 6, 8, 10], [12, 15, 18, 21]]),
     " 0  1  2  3\n 4  6  8 10\n12 15 18 21"),
    ("+/\\ 2 9223372036854775806", (F, (2,), [2.0, 2.0 ** 63]), "2 9.22337e18"),
    ("+/\\ 1.5 _ 2", (F, (3,), [1.5, float("inf"), float("inf")]), "1.5 _ _"),
    ("<./\\ 3 _. 1", (F, (3,), [3.0, 3.0, 1.0]), "3 3 1"),
    ("-/\\. 3 2$1.5 2 3 4 5 6", (F, (3, 2), [[3.5, 4.0], [-2.0, -2.0], [5.0, 6.0]]), "3.5  4\n _2 _2\n  5  6"),
    ("+/\\ 1j1 2j2", ("complex", (2,), [1 + 1j, 3 + 3j]), "1j1 3j3"),
    ("+/\\ 1 2j_1", ("complex", (2,), [1 + 0j, 3 - 1j]), "1 3j_1"),
    ("*/\\ 1j1 1j1 1j1", ("complex", (3,), [1 + 1j, 2j, -2 + 2j]), "1j1 0j2 _2j2"),
    ("-/\\. 1j1 2j2 4j8", ("complex", (3,), [3 + 7j, -2 - 6j, 4 + 8j]), "3j7 _2j_6 4j8"),
    # folds: F.. single, F:. every result; a second colon folds from the end
    ("] F.. + 1 2 3", 6, "6"),
    ("0 ] F:. + 1 2 3", (I, (3,), [1, 3, 6]), "1 3 6"),
    ("] F:. + 1 2 3", (I, (2,), [3, 6]), "3 6"),
    ("] F.: - 1 2 3", 2, "2"),
    ("] F:. - 1 2 3", (I, (2,), [1, 2]), "1 2"),
    ("] F:. (-~) 10 1 2", (I, (2,), [9, 7]), "9 7"),
    ("5 ] F:: <. 7 3 9", (I, (3,), [5, 3, 3]), "5 3 3"),
    ("] F.. * 4$4294967296", 3.402823669209385e+38, "3.40282e38"),
    ("] F.. + 1 2 _ 3", float("inf"), "_"),
    (">: F:. + 1 2 3", (I, (2,), [4, 7]), "4 7"),
    ("< F:. + 1 2 3", (X, (2,), [3, 6]), "+-+-+\n|3|6|\n+-+-+"),
    ("2 ] F:: - 1 2 3", (I, (3,), [1, 1, 0]), "1 1 0"),
    ("] F.. + i.0", False, "0"),
    ("5 ] F.. + i.0", 5, "5"),
    ("] F.. + 5", 5, "5"),
    # the fold stop: 1 finishes, _1 skips, 0 keeps quiet, _2 abandons the step
    ("] F:. (+ [ 1 Z: (3 < ])) 1 1 1 1 1 1", (I, (4,), [2, 3, 4, 5]), "2 3 4 5"),
    ("] F:. (+ [ _1 Z: (2 = ])) 1 1 1 1 1", (I, (1,), [2]), "2"),
    ("] F:. (+ [ 0 Z: (2 = ])) 1 1 1 1 1", (I, (3,), [2, 4, 5]), "2 4 5"),
    ("] F:. (+ [ _2 Z: (3 = ])) 1 1 1 1 1", (I, (2,), [2, 3]), "2 3"),
    ("] F.. (+ [ 1 Z: (1.0\"_)) 1 2 3", 3, "3"),
    ("$ ] F.. (1 Z: 0:) 1 2 3", (I, (1,), [0]), "0"),
    # boxing level and the level conjunctions
    ("L. 1;<<2", 2, "2"),
    ("L. 1 2", 0, "0"),
    ("L. 0$<1", 0, "0"),
    ("L. <0$<1", 1, "1"),
    ("+: L: 0 ] 1;2 3", (X, (2,), [2, [4, 6]]), "+-+---+\n|2|4 6|\n+-+---+"),
    ("+: S: 0 ] 1;2 3", (I, (2, 2), [[2, 0], [4, 6]]), "2 0\n4 6"),
    ("+: L: 0 ] 5", 10, "10"),
    ("+: S: 0 ] 5", (I, (1,), [10]), "10"),
    ("# L: 1 ] (1;2);<<3 4", (X, (2,), [2, 1]), "+-+-+\n|2|1|\n+-+-+"),
    ("# L: _1 ] (1;2);<<3 4", (X, (2,), [2, 1]), "+-+-+\n|2|1|\n+-+-+"),
    ("# L: 10 ] (1;2);<<3 4", 2, "2"),
    ("(<1) + L: 0 (3;4;5)", (X, (3,), [4, 5, 6]), "+-+-+-+\n|4|5|6|\n+-+-+-+"),
    ("(2 3$<1) + L: 0 (10;20)", (X, (2, 3), [[11, 11, 11], [21, 21, 21]]),
     "+--+--+--+\n|11|11|11|\n+--+--+--+\n|21|21|21|\n+--+--+--+"),
    ("(1;2) ; L: 0 _ (3;4)", (X, (2,), [[True, 3, 4], [2, 3, 4]]),
     "+-------+-------+\n|+-+-+-+|+-+-+-+|\n||1|3|4|||2|3|4||\n|+-+-+-+|+-+-+-+|\n+-------+-------+"),
    # memo: the same answers with and without it
    ("f=: (+/ % #) M.\n(f 1 2 3) , f 1 2 3", (F, (2,), [2.0, 2.0]), "2 2"),
    ("fib=: 3 : 'if. y < 2 do. y else. (fib y - 1) + fib y - 2 end.'\nfibm=: fib M.\n(fib 15) , fibm 15",
     (I, (2,), [610, 610]), "610 610"),
    ("f=: (3 : 'if. y < 2 do. y else. (f y - 1) + f y - 2 end.') M.\nf 15", 610, "610"),
    ("f=: - M.\n(f 3) , (3 f 4) , f 3", (I, (3,), [-3, -1, -3]), "_3 _1 _3"),
    # a remembered argument does not apply the verb again, whatever the verb reads or sets
    ("c=: 0\nf=: (3 : 'y * 2 [ c =: c + 1') M.\nf 5\nf 5\nc", 1, "1"),
    # each distinct argument of a recursion is computed once
    ("c=: 0\nf=: (3 : 'if. y < 2 do. y [ c=: c + 1 else. ((f y - 1) + f y - 2) [ c=: c + 1 end.') M.\n"
     "r=: f 90\nr , c", (I, (2,), [2880067194370816120, 91]), "2880067194370816120 91"),
]


@pytest.mark.parametrize("src,value,display", J_RESULTS)
def test_j(src, value, display):
    assert run("j", src) == (value, display)


def test_runs_of_one_program_share_the_memo():
    k = y.compile("j", "c=: 0\nf=: (3 : 'y [ c=: c + 1') M.\nf 5\nc")
    assert [k.run([], None, False)[0] for _ in range(2)] == [1, 0]


APL_RESULTS = [
    # scans: f/ of every prefix
    ("+\\1 2 3", (I, (3,), [1, 3, 6]), "1 3 6"),
    ("-\\1 2 3", (I, (3,), [1, -1, 2]), "1 ¯1 2"),
    ("+\\2 3⍴1 2 3 4 5 6", (I, (2, 3), [[1, 3, 6], [4, 9, 15]]), "1 3  6\n4 9 15"),
    ("+⍀2 3⍴1 2 3 4 5 6", (I, (2, 3), [[1, 2, 3], [5, 7, 9]]), "1 2 3\n5 7 9"),
    (",\\'abc'", (X, (3,), ["a", "ab", "abc"]), " a ab abc "),
    # outer products: every element with every element
    ("1 2∘.+1 2 3", (I, (2, 3), [[2, 3, 4], [3, 4, 5]]), "2 3 4\n3 4 5"),
    ("'ab'∘.='abc'", (B, (2, 3), [[True, False, False], [False, True, False]]), "1 0 0\n0 1 0"),
    ("1 2∘.,1 2 3", (X, (2, 3), [[[1, 1], [1, 2], [1, 3]], [[2, 1], [2, 2], [2, 3]]]),
     " 1 1 1 2 1 3 \n 2 1 2 2 2 3 "),
    ("(1 2)(3 4)∘.+10 20", (X, (2, 2), [[[11, 12], [21, 22]], [[13, 14], [23, 24]]]),
     " 11 12 21 22 \n 13 14 23 24 "),
    # inner products
    ("1 2 3+.×4 5 6", 32, "32"),
    ("(2 3⍴1 2 3 4 5 6)+.×3 2⍴1 2 3 4 5 6", (I, (2, 2), [[22, 28], [49, 64]]), "22 28\n49 64"),
    ("1 2 3∧.=1 2 3", True, "1"),
    ("(2 3⍴1 2 3 1 2 4)∧.=1 2 3", (B, (2,), [True, False]), "1 0"),
    ("(1 2)(3 4)+.×1 2", (I, (2,), [7, 10]), "  7 10  "),
    ("1 2 3,.,4 5 6", (I, (6,), [1, 2, 3, 4, 5, 6]), "  1 2 3 4 5 6  "),
    # n-wise reductions
    ("2+/1 2 3 4", (I, (3,), [3, 5, 7]), "3 5 7"),
    ("2-/1 4 9 16", (I, (3,), [-3, -5, -7]), "¯3 ¯5 ¯7"),
    ("¯2-/1 4 9 16", (I, (3,), [3, 5, 7]), "3 5 7"),
    ("0+/1 2 3", (B, (4,), [False] * 4), "0 0 0 0"),
    ("1+/5", 5, "5"),
    # reductions over nested items fold each position, opened
    ("+/(1 2)(3 4)", (I, (2,), [4, 6]), " 4 6 "),
    (",/'ab' 'cd'", "abcd", " abcd "),
    ("+⌿2 4⍴(1 2)(3 4)", (X, (4,), [[2, 4], [6, 8], [2, 4], [6, 8]]), " 2 4  6 8  2 4  6 8 "),
    ("⌈/⍬", -1.7976e308, "¯1.7976e308"),
    ("⌊/⍬", 1.7976e308, "1.7976e308"),
    # typed scans
    ("×\\1 2 3 4", (I, (4,), [1, 2, 6, 24]), "1 2 6 24"),
    ("⌈\\3 1 4 1 5", (I, (5,), [3, 3, 4, 4, 5]), "3 3 4 4 5"),
    ("×\\2⍴4294967296", (F, (2,), [2.0 ** 32, 2.0 ** 64]), "4294970000 1.84467e19"),
    ("+⍀3 2⍴1 0 1", (I, (3, 2), [[1, 0], [2, 1], [2, 2]]), "1 0\n2 1\n2 2"),
    ("⌊⍀2 3⍴3 1 4 1 5 9", (I, (2, 3), [[3, 1, 4], [1, 1, 4]]), "3 1 4\n1 1 4"),
]


@pytest.mark.parametrize("src,value,display", APL_RESULTS)
def test_apl(src, value, display):
    assert run("apl", src) == (value, display)


@pytest.mark.parametrize("src,pair,fold", [
    ("1 2 3,.,4 5 6", [1, 4, 2, 5, 3, 6], [1, 2, 3, 4, 5, 6]),
    ("(2 2⍴1 2 3 4),.,2 2⍴5 6 7 8", [[[1, 5, 2, 7], [1, 6, 2, 8]], [[3, 5, 4, 7], [3, 6, 4, 8]]],
     [[[1, 2, 5, 7], [1, 2, 6, 8]], [[3, 4, 5, 7], [3, 4, 6, 8]]]),
])
def test_apl_inner_each_dialect(src, pair, fold):
    assert run("apl", src, inner_each="on-pair")[0][2] == pair
    assert run("apl", src)[0][2] == fold


# Results with no atoms: type and shape, without applying the verb to real cells
# (or, where the rules say so, after one trial on fill).
EMPTY = [
    ("j", "+/\\ i.0", I, (0,)),
    ("j", "%:/\\ i.0", B, (0,)),
    ("j", "<\\ i.0", X, (0,)),
    ("j", "]\\ i.0", I, (0, 0)),
    ("j", "]\\. i.0", I, (0, 0)),
    ("j", "(1 2 3+])\\ i.0", I, (0, 0)),
    ("j", "(1 2 3+])\\. i.0", B, (0,)),
    ("j", "+/\\ 3 0$2", I, (3, 0)),
    ("j", "(i.0) +/ 1 2 3", I, (0, 3)),
    ("j", "(i.0) ;\"0/ i.3", X, (0, 3, 2)),
    ("j", "(i.0) (1 2 3 + 4 5\"_)\"0/ 1 2", B, (0, 2)),
    ("j", "(0 3$0) +/ . * 3 2$1", I, (0, 2)),
    ("apl", "+\\⍬", I, (0,)),
    ("apl", "⍬∘.+1 2", I, (0, 2)),
    ("apl", "5+/1 2 3 4", I, (0,)),
    ("j", "5 ] F:. + i.0", I, (0,)),
    ("j", "] F:. + 5", I, (0,)),
    ("j", "< F:. + 5", X, (0,)),
]


@pytest.mark.parametrize("lang,src,dtype,shape", EMPTY)
def test_empty(lang, src, dtype, shape):
    (t, s, items), _ = run(lang, src)
    assert (t, s) == (dtype, shape)


ERRORS = [
    ("j", "+/\\ 'abc'", "type error: cannot do arithmetic on characters"),
    ("j", "+/\\. 'abc'", "type error: cannot do arithmetic on characters"),
    ("j", "^./ i.0", "domain error: empty reduction has no identity for ^."),
    ("j", "(2 3$1) +/ . * 4 2$1", "shape error: arguments do not agree: left shape 3, right shape 4 2"),
    ("apl", "+\\'ab'", "type error: cannot do arithmetic on characters"),
    ("apl", "6+/1 2 3 4", "domain error: a window of 6 does not fit an axis of 4"),
    ("apl", "1 2+/1 2 3", "length error: the window size must be a single number"),
    ("apl", "0.5+/1 2 3", "domain error: the window size must be an integer"),
    ("apl", "1 2 3,.,4 5", "length error: inner product over 3 and 2 elements"),
    ("apl", "1 2 3+\\1 2 3", "not supported yet: dyadic scan (x f\\ y) is not supported yet"),
    # a typed scan that gives up leaves the error to the fold of each prefix
    ("j", "+/\\ _ __ 1", "NaN error: `_ + __` has no value"),
    ("j", "<./\\ 1j1 2", "domain error: complex numbers have no order; only equality (=, ~:) applies to them"),
    ("j", "] F:. + i.0", "domain error: a fold of every result over no items has no item to start from"),
    ("j", "] F:. (+ [ _1 Z: 1:) 1 2 3", "domain error: every step of the fold was left out of its answer"),
    ("j", "] F:. (+ [ 0 Z: 1:) 1 2 3", "domain error: every step of the fold was left out of its answer"),
    ("j", "] F:. (+ [ _2 Z: 1:) 1 2 3", "domain error: every step of the fold was left out of its answer"),
    ("j", "] F.. (+ [ 3 Z: 1:) 1 2 3", "domain error: 3 is not one of the fold stop's controls _2 _1 0 1"),
    ("j", "] F.. (+ [ _5 Z: 1:) 1 2 3", "domain error: _5 is not one of the fold stop's controls _2 _1 0 1"),
    ("j", "] F.. (+ [ 1 Z: (1 1\"_)) 1 2 3", "domain error: a fold stop's test answers one atom"),
    ("j", "] F.. (+ [ 1 Z: (2\"_)) 1 2 3", "domain error: a fold stop's test answers 0 or 1"),
    ("j", "] F.. (+ [ 1 Z: ('a'\"_)) 1 2 3", "domain error: a fold stop's test answers 0 or 1"),
    ("j", "(1 Z: 1:) 5", "domain error: n Z: v stops a fold, and there is no fold here"),
    ("j", "1.5 Z: ]", "parse error: a fold stop's control is one whole number"),
    ("j", "0 1 Z: ]", "parse error: a fold stop's control is one whole number"),
    ("j", "n=: 1\nn Z: ]", "not supported yet: a computed fold stop control (n Z: v) is not supported yet"),
    ("j", "(1;2) + L: 0 (3;4;5)", "length error: arguments do not agree: left shape 2, right shape 3"),
    ("j", "+: L: 'a'", "domain error: a level must be numeric"),
    ("j", "+: L: 1 2 3 4", "length error: a level takes 1 to 3 atoms"),
    ("j", "+: L: 1.5", "domain error: a level must be an integer"),
    ("j", "+: L: (2 2$1)", "not supported yet: a computed level specification is not supported yet"),
    ("j", "+: L: 0 <^:500 ] 1", "limit error: this program nests more than 400 applications deep"),
]


@pytest.mark.parametrize("lang,src,line", ERRORS)
def test_errors(lang, src, line):
    assert first_line(lang, src) == line


# Arguments large enough to run cells, pairs and windows on the pool.
PAR_SCRIPT = r"""
import json, sys
import rarare._yol as yol
out = []
for lang, src in [("j", "-/\\ 300 250$0.5*i.7"), ("j", "<\\. 300 250$i.7"), ("j", "(i.300) -/ 0.25*i.250"),
                  ("j", "(300 250$i.7) +/ . * 250 3$0.1*i.5"), ("apl", "(300⍴1.5 2)∘.-250⍴4 5"),
                  ("apl", "2-/100000⍴1.5 2 3"), ("apl", "+⌿2 40000⍴(1 2)(3.5 4)"),
                  ("j", "f=: (*: M.)\"0\n(f 100000$i.50) , f 1000$i.60")]:
    v = yol.compile(lang, src).run([], None, False)[0]
    out.append(repr(v.tolist()))
json.dump(out, sys.stdout)
"""


def test_threads_do_not_change_results():
    outs = outputs_at_thread_counts(PAR_SCRIPT)
    assert outs[0] == outs[1]
    assert len(json.loads(outs[0])) == 8


# Typed scans that meet a NaN give up; the fold of each prefix or suffix then gives the result.
@pytest.mark.parametrize("src,display", [
    ("+/\\ 1 _. 2", "1 _. _."),
    (">./\\. 1 __ _.", "1 __ _."),
])
def test_scan_nan_falls_back(src, display):
    (t, _, _), d = run("j", src)
    assert (t, d) == (F, display)


def test_integer_scan_whose_float_redo_meets_nan():
    # the running product overflows to floats, then to infinity, and infinity * 0 has no value
    (t, s, items), _ = run("j", "*/\\ 0 ,~ 17$4611686018427387904")
    assert (t, s) == (F, (18,))
    assert items == [2.0 ** (62 * k) for k in range(1, 17)] + [float("inf"), 0.0]


# Folds of flat lists take a loop without an array per step; overflow, NaN and
# the element rules of infinities still answer as the fold of each pair does.
@pytest.mark.parametrize("src,display", [
    ("+/ 1.5 2.5 3", "7"),
    ("*/ 2 3 4", "24"),
    ("-/ 1 2 3", "2"),
    ("+/ 9223372036854775807 1", "9.22337e18"),
    ("*/ 4294967296 4294967296 0", "0"),
    (">./ 3 1 4", "4"),
    ("<./ 3 _1 4", "_1"),
    ("*/ 0 _", "0"),
    ("+/ _. 1", "_."),
    ("+/ 0.1 0.2 0.3", "0.6"),
])
def test_flat_folds(src, display):
    assert y.compile("j", src).run([], None, True)[1] == display


def test_flat_fold_regroups_within_tolerance():
    # Float sums of 64 or more elements are folded in eight lanes: the result
    # may differ from the strict right-to-left fold in the last bits only.
    import numpy as np
    x = np.random.default_rng(7).uniform(-1, 1, 5001)
    want = x[-1]
    for v in x[-2::-1]:
        want = v + want
    got = y.compile("j", "+/ {x}").run([x], None, False)[0]
    assert abs(got - want) <= 1e-13 * np.abs(x).sum()


def test_flat_fold_nan_error():
    with pytest.raises(y.YolError, match="NaN error"):
        y.compile("j", "+/ 1 _ __").run([], None, True)
