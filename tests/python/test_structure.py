"""The structural primitives reached from sentences of both languages: value and
display, error texts, element types, the dialect settings they read, the fit
conjunction, and arguments (views, NumPy and column-major data) left unchanged."""
import numpy as np
import pytest

import rarare._yol as y


def run(lang, src, **kw):
    value, text = y.compile(lang, src, **kw).run([], print, True)
    if hasattr(value, "tolist"):
        value = value.tolist()
    return value, text


# Sentence, value, display.
J = [
    # index generators
    ("i. 3", [0, 1, 2], "0 1 2"),
    ("i. 2 _3", [[2, 1, 0], [5, 4, 3]], "2 1 0\n5 4 3"),
    ("i. _2 3", [[3, 4, 5], [0, 1, 2]], "3 4 5\n0 1 2"),
    ("i: 3", [-3, -2, -1, 0, 1, 2, 3], "_3 _2 _1 0 1 2 3"),
    ("i: 0", [0], "0"),
    # ends
    ("{. 5 6 7", 5, "5"),
    ("{: 5 6 7", 7, "7"),
    ("}. 5 6 7", [6, 7], "6 7"),
    ("}: 5 6 7", [5, 6], "5 6"),
    ("{. 3 4 $ i. 12", [0, 1, 2, 3], "0 1 2 3"),
    ("{: 3 4 $ i. 12", [8, 9, 10, 11], "8 9 10 11"),
    # reverse and rotate
    ("|. 1 2 3", [3, 2, 1], "3 2 1"),
    ("|. 2 3 $ i. 6", [[3, 4, 5], [0, 1, 2]], "3 4 5\n0 1 2"),
    ("1 |. 1 2 3 4", [2, 3, 4, 1], "2 3 4 1"),
    ("_1 |. 1 2 3 4", [4, 1, 2, 3], "4 1 2 3"),
    ("5 |. 1 2 3", [3, 1, 2], "3 1 2"),
    ("$ 1 2 |. 7", [1, 1], "1 1"),
    # reshape
    ("2 3 $ i. 6", [[0, 1, 2], [3, 4, 5]], "0 1 2\n3 4 5"),
    ("2 3 $ 1 2 3 4", [[1, 2, 3], [4, 1, 2]], "1 2 3\n4 1 2"),
    ("$ 4 $ 2 3 $ i. 6", [4, 3], "4 3"),
    ("$ _ 2 $ i. 10", [5, 2], "5 2"),
    # take and drop
    ("2 {. 1 2 3", [1, 2], "1 2"),
    ("_2 {. 1 2 3", [2, 3], "2 3"),
    ("5 {. 1 2 3", [1, 2, 3, 0, 0], "1 2 3 0 0"),
    ("_5 {. 1 2 3", [0, 0, 1, 2, 3], "0 0 1 2 3"),
    ("2 {. 5", [5, 0], "5 0"),
    ("1 }. 1 2 3", [2, 3], "2 3"),
    ("_1 }. 1 2 3", [1, 2], "1 2"),
    ("$ 5 }. 1 2 3", [0], "0"),
    ("1 1 }. 3 3 $ i. 9", [[4, 5], [7, 8]], "4 5\n7 8"),
    # catenation and lamination
    ("1 2 3 , 4", [1, 2, 3, 4], "1 2 3 4"),
    ("1 2 , 3", [1, 2, 3], "1 2 3"),
    ("(2 3 $ i. 6) , 7", [[0, 1, 2], [3, 4, 5], [7, 7, 7]], "0 1 2\n3 4 5\n7 7 7"),
    ("'' , 1 2 3", [1, 2, 3], "1 2 3"),
    ("1 ,: 2", [[1], [2]], "1\n2"),
    ("1 2 ,: 3 4 5", [[1, 2, 0], [3, 4, 5]], "1 2 0\n3 4 5"),
    ("1 2 3 ,: 4", [[1, 2, 3], [4, 4, 4]], "1 2 3\n4 4 4"),
    # copy
    ("1 0 2 # 'abc'", "acc", "acc"),
    ("3 # 1 2", [1, 1, 1, 2, 2, 2], "1 1 1 2 2 2"),
    ("1 2 3 # 5", [5, 5, 5, 5, 5, 5], "5 5 5 5 5 5"),
    ("1j2 # 5", [5, 0, 0], "5 0 0"),
    # transposes
    ("|: 2 3 $ i. 6", [[0, 3], [1, 4], [2, 5]], "0 3\n1 4\n2 5"),
    ("$ 1 |: 2 3 4 $ 0", [2, 4, 3], "2 4 3"),
    ("$ 0 1 |: 2 3 4 $ 0", [4, 2, 3], "4 2 3"),
    ("(<0 1) |: 3 4 $ i. 12", [0, 5, 10], "0 5 10"),
    # catalogue, raze-in, indices
    ("$ { 1 2 ; 3 4 5", [2, 3], "2 3"),
    ("e. 1 2 ; 2 3", [[1, 1, 1, 0], [0, 1, 1, 1]], "1 1 1 0\n0 1 1 1"),
    ("I. 1 0 2", [0, 2, 2], "0 2 2"),
    ("I. 3", [0, 0, 0], "0 0 0"),
    # index generator: lengths of every sign, empty and near-integer lengths, extended
    ("i. _3", [2, 1, 0], "2 1 0"),
    ("i. _2 _3", [[5, 4, 3], [2, 1, 0]], "5 4 3\n2 1 0"),
    ("i. ''", 0, "0"),
    ("i. 3.0000000000001", [0, 1, 2], "0 1 2"),
    ("$ i. 0 5000000000", [0, 5000000000], "0 5000000000"),
    ("$ i. 0 5000000000 _5000000000", [0, 5000000000, 5000000000], "0 5000000000 5000000000"),
    ("i. 3x", [0, 1, 2], "0 1 2"),
    # steps
    ("i: _3", [3, 2, 1, 0, -1, -2, -3], "3 2 1 0 _1 _2 _3"),
    ("i: 2.5", [-2.5, -1.5, -0.5, 0.5, 1.5, 2.5], "_2.5 _1.5 _0.5 0.5 1.5 2.5"),
    ("i: 0.3", [-0.3], "_0.3"),
    # ends of scalars and empty arguments: fill items of the argument's type
    ("{. 9", 9, "9"),
    ("{: 9", 9, "9"),
    ("$ }. 9", [0], "0"),
    ("$ }: 9", [0], "0"),
    ("{. ''", " ", " "),
    ("{: 0$0", 0, "0"),
    ("{. i. 0 3", [0, 0, 0], "0 0 0"),
    ("{. 0$<1", [], "++\n||\n++"),
    ("$ }. ,5", [0], "0"),
    ("{: 'abc' ; 2", 2, "+-+\n|2|\n+-+"),
    # reverse and rotate of every kind of argument
    ("|. 5", 5, "5"),
    ("|. 'abc'", "cba", "cba"),
    ("|. 1 ; 2 3", [[2, 3], 1], "+---+-+\n|2 3|1|\n+---+-+"),
    ("|. 1.5 2 1r2", [0.5, 2.0, 1.5], "0.5 2 1.5"),
    ("1 2 |. i. 3 4", [[6, 7, 4, 5], [10, 11, 8, 9], [2, 3, 0, 1]], " 6  7 4 5\n10 11 8 9\n 2  3 0 1"),
    ("1 |. 7", 7, "7"),
    ("1.00000000000001 |. 1 2 3", [2, 3, 1], "2 3 1"),
    ("_7 |. 'abc'", "cab", "cab"),
    ("$ 1 |. i. 0 3", [0, 3], "0 3"),
    # reshape: empty lengths, empty arguments, fills through !.
    ("'' $ 1 2 3", 1, "1"),
    ("'' $ i. 2 3", [0, 1, 2], "0 1 2"),
    ("$ 0 3 $ ''", [0, 3], "0 3"),
    ("3.0000000000000004 $ 7", [7, 7, 7], "7 7 7"),
    ("_ $ i. 3 2", [[0, 1], [2, 3], [4, 5]], "0 1\n2 3\n4 5"),
    ("2 $ 'abc'", "ab", "ab"),
    ("4 $ 1 ; 'a'", [1, "a", 1, "a"], "+-+-+-+-+\n|1|a|1|a|\n+-+-+-+-+"),
    ("5 $!.0 ] 1 2", [1, 2, 0, 0, 0], "1 2 0 0 0"),
    ("3 $!.9 ] 0$0", [9, 9, 9], "9 9 9"),
    ("5 $!.'x' 'ab'", "abxxx", "abxxx"),
    ("5 $!.0.5 ] 1 2", [1.0, 2.0, 0.5, 0.5, 0.5], "1 2 0.5 0.5 0.5"),
    ("2 2 $!.7 ] 1 2 3 4 5", [[1, 2], [3, 4]], "1 2\n3 4"),
    # take and drop: infinite counts, scalars, every kind of fill
    ("_ {. 1 2 3", [1, 2, 3], "1 2 3"),
    ("__ {. 1 2 3", [1, 2, 3], "1 2 3"),
    ("$ 0 {. i. 3 4", [0, 4], "0 4"),
    ("3 2 {. i. 2 3", [[0, 1], [3, 4], [0, 0]], "0 1\n3 4\n0 0"),
    ("_3 {. i. 2 3", [[0, 0, 0], [0, 1, 2], [3, 4, 5]], "0 0 0\n0 1 2\n3 4 5"),
    ("'' {. 5", 5, "5"),
    ("5 {. 'ab'", "ab   ", "ab   "),
    ("3 {. <1", [1, [], []], "+-+++\n|1|||\n+-+++"),
    ("3 {. 1j1", [1 + 1j, 0j, 0j], "1j1 0 0"),
    ("3 {. 1r2", [0.5, 0, 0], "1r2 0 0"),
    ("10000000000000000000x {. 1 2", [1, 2], "1 2"),
    ("4 {.!.9 ] 1 2", [1, 2, 9, 9], "1 2 9 9"),
    ("_4 {.!.'*' 'ab'", "**ab", "**ab"),
    ("2 {.!.0.5 ] 1 2 3", [1.0, 2.0], "1 2"),
    ("{.!.9 ] 0$0", 9, "9"),
    ("{.!.'x' ] 0$0", "x", "x"),
    ("5 }. 1 2 3", [], None),
    ("_ }. 1 2 3", [], None),
    ("__ }. 1 2 3", [], None),
    ("0 }. 5", [5], "5"),
    ("_1 _1 }. 3 3 $ i. 9", [[0, 1], [3, 4]], "0 1\n3 4"),
    # catenation: padding, empty typing, mixed numbers, boxes; stitch
    ("(2 3 $ i. 6) , 1 2", [[0, 1, 2], [3, 4, 5], [1, 2, 0]], "0 1 2\n3 4 5\n1 2 0"),
    ("1 2 3 4 , 2 3 $ i. 6", [[1, 2, 3, 4], [0, 1, 2, 0], [3, 4, 5, 0]], "1 2 3 4\n0 1 2 0\n3 4 5 0"),
    ("$ 1 2 , i. 2 2 2", [3, 2, 2], "3 2 2"),
    ("(0$0) , 'abc'", "abc", "abc"),
    ("1 2 , 1r2", [1, 2, 0.5], "1 2 1r2"),
    ("1 0 , 2.5", [1.0, 0.0, 2.5], "1 0 2.5"),
    ("1 ; 2 3", [1, [2, 3]], "+-+---+\n|1|2 3|\n+-+---+"),
    ("(<1) , <'ab'", [1, "ab"], "+-+--+\n|1|ab|\n+-+--+"),
    ("1 2 ,!.9 i. 2 3", [[1, 2, 9], [0, 1, 2], [3, 4, 5]], "1 2 9\n0 1 2\n3 4 5"),
    ("1 2 ,. 3 4", [[1, 3], [2, 4]], "1 3\n2 4"),
    ("1 ,. i. 2 2", [[1, 0, 1], [1, 2, 3]], "1 0 1\n1 2 3"),
    ("'' ,: 1 2 3", [[0, 0, 0], [1, 2, 3]], "0 0 0\n1 2 3"),
    ("0 1 ,: 0.5 2", [[0.0, 1.0], [0.5, 2.0]], "  0 1\n0.5 2"),
    ("1 2 ,:!.9 ] 3 4 5", [[1, 2, 9], [3, 4, 5]], "1 2 9\n3 4 5"),
    ("'a' ,: 'bc'", [["a", "a"], ["b", "c"]], "aa\nbc"),
    # copy: complex counts add fill items
    ("2 # 5", [5, 5], "5 5"),
    ("$ 0 # i. 3 4", [0, 4], "0 4"),
    ("1 0 1 # 3 2 $ i. 6", [[0, 1], [4, 5]], "0 1\n4 5"),
    ("1j1 # 1 3 $ 1 2 3", [[1, 2, 3], [0, 0, 0]], "1 2 3\n0 0 0"),
    ("2j1 # 'a'", "aa ", "aa "),
    ("2j1 #!.'*' 'a'", "aa*", "aa*"),
    ("1j1 #!.9 ] 5", [5, 9], "5 9"),
    ("2.00000000000001 # 7", [7, 7], "7 7"),
    ("1 0 2 # 1 ; 'a' ; 2", [1, 2, 2], "+-+-+-+\n|1|2|2|\n+-+-+-+"),
    # transposes
    ("|: 5", 5, "5"),
    ("|: 1 2 3", [1, 2, 3], "1 2 3"),
    ("$ |: i. 2 3 4", [4, 3, 2], "4 3 2"),
    ("_1 |: i. 2 3", [[0, 1, 2], [3, 4, 5]], "0 1 2\n3 4 5"),
    ("'' |: i. 2 3", [[0, 1, 2], [3, 4, 5]], "0 1 2\n3 4 5"),
    ("(0;1) |: i. 3 4", [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]], "0 1  2  3\n4 5  6  7\n8 9 10 11"),
    ("(<0 1) |: i. 2 3 4", [[0, 16], [1, 17], [2, 18], [3, 19]], "0 16\n1 17\n2 18\n3 19"),
    ("$ |: i. 0 3", [3, 0], "3 0"),
    # catalogue and raze-in of boxed scalars, simple lists and empty items
    ("{ <1 2", [[1], [2]], "+-+-+\n|1|2|\n+-+-+"),
    ("{ 1 2 3", [1, 2, 3], "+-----+\n|1 2 3|\n+-----+"),
    ("{ 5", [5], "+-+\n|5|\n+-+"),
    ("{ 'ab'", "ab", "+--+\n|ab|\n+--+"),
    ("{ 2x 3", [2, 3], "+---+\n|2 3|\n+---+"),
    ("{ i. 0", [], "++\n||\n++"),
    ("{ 2 3 $ 1", [[1, 1, 1], [1, 1, 1]], "+-----+-----+\n|1 1 1|1 1 1|\n+-----+-----+"),
    ("$ { 1 2 ; i. 0", [2, 0], "2 0"),
    ("e. <1 2", [1, 1], "1 1"),
    # indices
    ("I. 0 0 0", [], None),
    ("I. 2.0000000000001", [0, 0], "0 0"),
    ("$ I. i. 0 3", [0, 0], "0 0"),
    # shift with fill
    ("1 |.!.0 ] 1 2 3", [2, 3, 0], "2 3 0"),
    ("_1 |.!.0 ] 1 2 3", [0, 1, 2], "0 1 2"),
    ("|.!.0 ] 1 2 3", [0, 1, 2], "0 1 2"),
    ("5 |.!.0 ] 1 2 3", [0, 0, 0], "0 0 0"),
    ("1 |.!.0.5 ] 1 2 3", [2.0, 3.0, 0.5], "2 3 0.5"),
    ("1 _1 |.!.0 ] 3 3 $ i. 9", [[0, 3, 4], [0, 6, 7], [0, 0, 0]], "0 3 4\n0 6 7\n0 0 0"),
    ("0 |.!.'x' ] 1 2 3", [1, 2, 3], "1 2 3"),
    ("1 |.!.'*' 'abc'", "bc*", "bc*"),
    ("1 |.!.9 ] 5", 9, "9"),
    ("0 |.!.9 ] 5", 5, "5"),
    ("1 0 |.!.9 ] 5", [[9]], "9"),
    ("$ 1 |.!.'x' ] 0$0", [0], "0"),
    # counts at the ends of the 64-bit range: floored remainders, saturated shifts
    ("_9223372036854775808 |. 1 2 3", [2, 3, 1], "2 3 1"),
    ("9223372036854775807 |. 1 2 3", [2, 3, 1], "2 3 1"),
    ("9223372036854775807 |.!.0 ] 1 2 3", [0, 0, 0], "0 0 0"),
    ("_9223372036854775807 |.!.0 ] 1 2 3", [0, 0, 0], "0 0 0"),
    ("_9223372036854775808 }. 1 2 3", [], None),
    ("9223372036854775807 }. 1 2 3", [], None),
    ("$ 0 9223372036854775807 9223372036854775807 $ 1", [0, 9223372036854775807, 9223372036854775807],
     "0 9223372036854775807 9223372036854775807"),
]

# Sentence, value, display, in origin 1.
APL = [
    ("⍳5", [1, 2, 3, 4, 5], "1 2 3 4 5"),
    ("⍴⍳2 3", [2, 3], "2 3"),
    ("2 3⍴⍳6", [[1, 2, 3], [4, 5, 6]], "1 2 3\n4 5 6"),
    ("2 3⍴2 2⍴1 2 3 4", [[1, 2, 3], [4, 1, 2]], "1 2 3\n4 1 2"),
    ("⌽1 2 3", [3, 2, 1], "3 2 1"),
    ("1⌽1 2 3 4", [2, 3, 4, 1], "2 3 4 1"),
    ("1 2⌽2 3⍴⍳6", [[2, 3, 1], [6, 4, 5]], "2 3 1\n6 4 5"),
    ("1⊖3 2⍴⍳6", [[3, 4], [5, 6], [1, 2]], "3 4\n5 6\n1 2"),
    ("2↑1 2 3", [1, 2], "1 2"),
    ("5↑1 2 3", [1, 2, 3, 0, 0], "1 2 3 0 0"),
    ("1↓1 2 3", [2, 3], "2 3"),
    ("¯1↓1 2 3", [1, 2], "1 2"),
    ("1 2,3", [1, 2, 3], "1 2 3"),
    ("(2 2⍴⍳4),5 6", [[1, 2, 5], [3, 4, 6]], "1 2 5\n3 4 6"),
    ("(2 2⍴⍳4)⍪5 6", [[1, 2], [3, 4], [5, 6]], "1 2\n3 4\n5 6"),
    ("¯2 1/1 2", [0, 0, 2], "0 0 2"),
    ("1 ¯1 1/'abc'", "a c", "a c"),
    ("⍉2 3⍴⍳6", [[1, 4], [2, 5], [3, 6]], "1 4\n2 5\n3 6"),
    ("2 1⍉2 3⍴⍳6", [[1, 4], [2, 5], [3, 6]], "1 4\n2 5\n3 6"),
    ("1 1⍉3 4⍴⍳12", [1, 6, 11], "1 6 11"),
    ("⍸0 1 1", [2, 3], "2 3"),
    # index generator
    ("⍳0", [], None),
    ("⍳⍬", [], None),
    ("⍳,3", [1, 2, 3], "1 2 3"),
    ("⍳3.0", [1, 2, 3], "1 2 3"),
    ("⍳2.99999999999", [1, 2, 3], "1 2 3"),
    ("⍳2 3", [[[1, 1], [1, 2], [1, 3]], [[2, 1], [2, 2], [2, 3]]], " 1 1 1 2 1 3 \n 2 1 2 2 2 3 "),
    ("⍴⍳2 0", [2, 0], "2 0"),
    # reverse and rotate along the last and the first axis
    ("⌽2 3⍴⍳6", [[3, 2, 1], [6, 5, 4]], "3 2 1\n6 5 4"),
    ("⊖2 3⍴⍳6", [[4, 5, 6], [1, 2, 3]], "4 5 6\n1 2 3"),
    ("⌽'abc'", "cba", "cba"),
    ("(,1)⌽5", 5, "5"),
    ("'a'⌽5", 5, "5"),
    ("(,1)⌽2 3⍴⍳6", [[2, 3, 1], [5, 6, 4]], "2 3 1\n5 6 4"),
    ("1.00000000000001⌽1 2 3", [2, 3, 1], "2 3 1"),
    ("1⌽⍳0", [], None),
    # reshape: atoms reused, fills of empty arguments by type and prototype
    ("⍬⍴2 2⍴1 2 3 4", 1, "1"),
    ("3⍴⍬", [0, 0, 0], "0 0 0"),
    ("3⍴''", "   ", "   "),
    ("3⍴0⍴⊂1 2", [[0, 0], [0, 0], [0, 0]], " 0 0  0 0  0 0 "),
    ("↑0⍴(⊂'ab'),⊂1", "  ", "  "),
    # take and drop: prototypes of boxed arguments
    ("3↑(⊂1 2),⊂3", [[1, 2], 3, [0, 0]], " 1 2  3  0 0 "),
    ("↑0↑(⊂1 2),⊂3", [0, 0], "0 0"),
    ("↑2↓(⊂1 2),⊂3", [0, 0], "0 0"),
    ("2 2↑2 3⍴⍳6", [[1, 2], [4, 5]], "1 2\n4 5"),
    ("¯4↑1 2", [0, 0, 1, 2], "0 0 1 2"),
    ("5↑'ab'", "ab   ", "ab   "),
    ("3↓⍳5", [4, 5], "4 5"),
    ("2 1↓2 3⍴⍳6", [], None),
    # first and mix
    ("↑(1 2)(3 4 5)", [1, 2], "1 2"),
    ("↑⍬", 0, "0"),
    ("⊃(1 2)(3 4)", [[1, 2], [3, 4]], "1 2\n3 4"),
    ("⊃(1 2)(3 4 5)", [[1, 2, 0], [3, 4, 5]], "1 2 0\n3 4 5"),
    # catenation: nesting of mixed kinds, shapes along the last axis
    ("'ab',1 2", ["a", "b", 1, 2], "ab 1 2"),
    ("(⊂1 2),3 4", [[1, 2], 3, 4], " 1 2  3 4 "),
    ("⍴(2 3⍴⍳6),2 4⍴⍳8", [2, 7], "2 7"),
    ("1 2,1.5", [1.0, 2.0, 1.5], "1 2 1.5"),
    # replicate with negative counts and a one-row argument
    ("1 0 1/1 3⍴⍳3", [[1, 3]], "1 3"),
    ("¯1 1/(⊂1 2),⊂3", [[0, 0], 3], " 0 0  3 "),
    ("2 ¯1/'ab'", "aa ", "aa "),
    # transposes
    ("⍬⍉5", 5, "5"),
    ("1 1 1⍉2 3 4⍴⍳24", [1, 18], "1 18"),
    ("⍉'ab'", "ab", "ab"),
    # where
    ("⍸2", [1, 1], "1 1"),
    ("⍴⍸0 2⍴0", [0], "0"),
]


@pytest.mark.parametrize("src,value,display", J)
def test_j(src, value, display):
    assert run("j", src) == (value, display)


# Catalogue: each combination's list takes the items' common type (atoms of
# several types, lists of several types, boxes); the items' kinds must agree.
@pytest.mark.parametrize("src,display", [
    ("{ 1;2.5;3", "+-------+\n|1 2.5 3|\n+-------+"),
    ("{ 1;1r2;2", "+-------+\n|1 1r2 2|\n+-------+"),
    ("{ 1;<2", "+---+\n|1 2|\n+---+"),
    ("{ (<1);<<2", "+-----+\n|+-+-+|\n||1|2||\n|+-+-+|\n+-----+"),
    ("{ (0 1);2 3.5", "+---+-----+\n|0 2|0 3.5|\n+---+-----+\n|1 2|1 3.5|\n+---+-----+"),
    ("{ 1 0;2x 3", "+---+---+\n|1 2|1 3|\n+---+---+\n|0 2|0 3|\n+---+---+"),
    ("{ 'ab';'cd';'e'", "+---+---+\n|ace|ade|\n+---+---+\n|bce|bde|\n+---+---+"),
    ("{ (i.2 2);3 4", "+---+---+\n|0 3|0 4|\n+---+---+\n|1 3|1 4|\n+---+---+\n\n"
                      "+---+---+\n|2 3|2 4|\n+---+---+\n|3 3|3 4|\n+---+---+"),
    ("{ (1;2.5) ,: 3;4", "+-----+---+\n|1 2.5|3 4|\n+-----+---+"),
    ("3!:0 &> ({ 1;2) , { 1;0", "4 1"),
    ("{ (0 1);'ab'", "type error: cannot frame character and numeric results into one array"),
    ("{ (1 2;3) ; 4 5", "type error: cannot frame boxed and unboxed results into one array"),
])
def test_catalogue_types(src, display):
    try:
        assert run("j", src)[1] == display
    except y.YolError as e:
        assert str(e).split("\n")[0] == display


@pytest.mark.parametrize("src,value,display", APL)
def test_apl(src, value, display):
    assert run("apl", src, index_origin=1) == (value, display)


def test_apl_where_of_a_matrix_gives_coordinates():
    assert run("apl", "⍸2 2⍴0 1 1 0", index_origin=1)[0] == [[1, 2], [2, 1]]


# The first line of the error each sentence gives.
ERRORS = [
    # index generators and steps
    ("j", "i. 3.5", "domain error: index generator needs integer lengths"),
    ("j", "i. 'ab'", "domain error: index generator needs integer lengths"),
    ("j", "i. 65536 65537", "limit error: a result of 4295032832 elements is past the 4294967296-element ceiling"),
    ("j", "i. 100000 100000 7",
     "limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"),
    ("j", "i: 5000000.5", "domain error: steps would produce too many items"),
    ("j", "i: _", "domain error: steps needs a finite number"),
    ("j", "i: 2j1", "domain error: steps needs a number"),
    ("apl", "⍳¯1", "domain error: index generator needs nonnegative lengths"),
    ("apl", "⍳2.5", "domain error: index generator needs an integer argument"),
    ("apl", "⍳1 1⍴3", "rank error: the index generator takes a shape, which is a scalar or a vector"),
    ("apl", "⍳4294967297", "limit error: a result of 4294967297 elements is past the 4294967296-element ceiling"),
    ("apl", "⍳65536 65537", "limit error: a result of 4295032832 elements is past the 4294967296-element ceiling"),
    # ends: the fill item of an empty argument is checked before it is built
    ("j", "{. i. 0 100000 100000",
     "limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"),
    ("j", "{: i. 0 100000 100000",
     "limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"),
    # rotate
    ("j", "1 2 3 |. 1 2", "length error: rotate has 3 amounts for an argument of rank 1"),
    ("j", "1.5 |. 1 2", "domain error: rotate needs integer lengths"),
    ("j", "'a' |. 1 2", "domain error: rotate needs integer lengths"),
    ("apl", "1 2 3⌽2 3⍴⍳6", "length error: rotate has a 3 left argument for axis 1 of 2 3, which needs 2"),
    ("apl", "(2 2⍴1)⌽2 3⍴⍳6",
     "rank error: rotate has a rank-2 left argument for axis 1 of 2 3, which needs rank 1"),
    ("apl", "1 2⌽5", "rank error: rotate has a rank-1 left argument for a scalar, which needs a scalar"),
    ("apl", "'a'⌽1 2", "domain error: rotate needs integer lengths"),
    ("apl", "1.001⌽1 2 3", "domain error: rotate needs integer lengths"),
    # reshape
    ("j", "3 $ ''", "length error: reshape of an empty array"),
    ("j", "3 $ i. 0 2", "length error: reshape of an empty array"),
    ("j", "'a' $ 1", "domain error: reshape needs integer lengths"),
    ("j", "_1 $ 1", "domain error: reshape lengths must be nonnegative"),
    ("j", "_ 3 $ i. 10", "domain error: an infinite reshape length needs the other 3 to divide 10"),
    ("j", "_ 0 $ i. 10", "domain error: an infinite reshape length needs the other 0 to divide 10"),
    ("j", "_ _ $ 1", "domain error: a reshape takes one infinite length, and only the positive one"),
    ("j", "__ $ 1", "domain error: a reshape takes one infinite length, and only the positive one"),
    ("j", "_ _1 $ i. 4", "domain error: reshape needs integer lengths"),
    ("j", "100000 100000 $ 1", "limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"),
    ("j", "5 $!.'x' ] 1 2", "type error: a fill of type character does not fit integer data"),
    ("apl", "'ab'⍴5", "domain error: reshape needs integer lengths"),
    # take and drop
    ("j", "1 2 3 {. i. 2 2", "length error: 3 take counts for a rank-2 argument"),
    ("j", "1 2 }. 5 6", "length error: 2 drop counts for a rank-1 argument"),
    ("j", "1.5 {. 1 2", "domain error: take needs integer lengths"),
    ("j", "1e19 {. 1", "domain error: take needs integer lengths"),
    ("j", "'a' }. 1 2", "domain error: drop needs integer lengths"),
    ("j", "70000 70000 {. 1", "limit error: a result of 4900000000 elements is past the 4294967296-element ceiling"),
    ("j", "2 {.!.'x' ] 1 2 3", "type error: a fill of type character does not fit integer data"),
    ("apl", "1↑2 3⍴⍳6", "length error: 1 take counts for a rank-2 argument"),
    ("apl", "¯1↓2 3⍴⍳6", "length error: 1 drop counts for a rank-2 argument"),
    # catenation and lamination
    ("j", "'abc' , 1", "type error: cannot catenate character and numeric data"),
    ("j", "(<1) , 2", "type error: cannot catenate boxed and unboxed data; box the other side first"),
    ("j", "(i. 2 3) ,. 'ab'", "type error: cannot catenate character and numeric data"),
    ("j", "(i. 0 100000 100000) , 1 2",
     "limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"),
    ("j", "1 2 ,!.'x' i. 2 3", "type error: a fill of type character does not fit integer data"),
    ("j", "'abc' ,: 1 2 3", "type error: cannot frame character and numeric results into one array"),
    ("j", "(<1) ,: 2", "type error: cannot frame boxed and unboxed results into one array"),
    ("apl", "(2 3⍴⍳6)⍪2 4⍴⍳8", "length error: cannot catenate: left shape 2 3, right shape 2 4"),
    ("apl", "(2 3⍴⍳6),⍳4", "length error: cannot catenate: left shape 2 3, right shape 4 1"),
    ("apl", "1 2,2 2 2⍴1", "rank error: cannot catenate rank 1 with rank 3"),
    # copy
    ("j", "_1 # 1", "domain error: replication counts must be nonnegative"),
    ("j", "1.5 # 1", "domain error: replication counts must be integers"),
    ("j", "'a' # 1", "domain error: replication counts must be integers"),
    ("j", "1j_1 # 5", "domain error: replication counts must be nonnegative whole numbers"),
    ("j", "1j0.5 # 5", "domain error: replication counts must be nonnegative whole numbers"),
    ("j", "1 2 # 1 2 3", "length error: 2 replication count(s) for 3 item(s)"),
    ("j", "1 0 1 # 1 3 $ 1 2 3", "length error: 3 replication count(s) for 1 item(s)"),
    ("j", "5000000000 # 1", "limit error: a result of 5000000000 elements is past the 4294967296-element ceiling"),
    ("j", "9223372036854775807 9223372036854775807 # 1 2",
     "limit error: a result of 18446744073709551614 elements is past the 4294967296-element ceiling"),
    ("j", "2j1 #!.'x' ] 1 2", "type error: a fill of type character does not fit integer data"),
    ("apl", "1.5/1", "domain error: replication counts must be integers"),
    ("apl", "1 2/1 2 3", "length error: 2 replication count(s) for 3 item(s)"),
    # transposes
    ("j", "0 0 |: i. 2 2", "domain error: axis 0 is named twice in a transpose"),
    ("j", "3 |: i. 2 2", "domain error: axis 3 is outside a rank-2 value"),
    ("j", "_3 |: i. 2 2", "domain error: axis -3 is outside a rank-2 value"),
    ("j", "1.5 |: i. 2 2", "domain error: a transpose is given whole numbers"),
    ("j", "((0$0);1) |: i. 2 3", "domain error: a transpose must name every axis of the result"),
    ("apl", "1.5 1⍉2 2⍴1", "domain error: a transpose is given whole numbers"),
    ("apl", "1⍉2 2⍴1", "length error: 1 axes for a rank-2 value"),
    ("apl", "3 1⍉2 2⍴1", "domain error: axis 3 is outside a rank-2 value"),
    ("apl", "2 2⍉2 2⍴1", "domain error: a transpose must name every axis of the result"),
    # catalogue and indices
    ("j", "{ 1 2 ; 'ab'", "type error: cannot frame character and numeric results into one array"),
    ("j", "{ (i. 100000) ; (i. 100000) ; i. 1000",
     "limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"),
    ("j", "I. _1", "domain error: indices needs non-negative integers"),
    ("j", "I. 1.5", "domain error: indices needs non-negative integers"),
    ("j", "I. 'a'", "domain error: indices needs non-negative integers"),
    ("j", "I. 5000000000", "limit error: a result of 5000000000 elements is past the 4294967296-element ceiling"),
    ("j", "I. 4294967296 1", "limit error: a result of 4294967297 elements is past the 4294967296-element ceiling"),
    ("j", "I. 9223372036854775807 9223372036854775807",
     "limit error: a result of 18446744073709551614 elements is past the 4294967296-element ceiling"),
    ("apl", "⍸¯1", "domain error: indices needs non-negative integers"),
    # shift with fill
    ("j", "1 |.!.'x' ] 1 2 3", "type error: the fill and the argument differ in kind"),
    ("j", "1 |.!.1 2 ] 1 2 3", "length error: a fill is one atom"),
    ("j", "1 |.!.'' ] 1 2 3", "length error: a fill is one atom"),
    ("j", "0 0 0 |.!.9 ] 1 2 3", "length error: shift has 3 amounts for an argument of rank 1"),
    ("j", "1.5 |.!.0 ] 1 2 3", "domain error: shift needs integer lengths"),
    ("j", "(2 2$1) |.!.0 ] 1 2", "length error: shift has 2 amounts for an argument of rank 1"),
]


@pytest.mark.parametrize("lang,src,msg", ERRORS)
def test_errors(lang, src, msg):
    with pytest.raises(y.YolError) as e:
        run(lang, src)
    assert str(e.value).split("\n")[0] == msg


# The element type of results whose values alone do not tell it.
DTYPES = [
    ("j", "i. 0", "integer"),
    ("j", "i. 3x", "extended"),
    ("j", "i: 2", "integer"),
    ("j", "i: 2.5", "float"),
    ("j", "{: 0$0", "boolean"),
    ("j", "{.!.0.5 ] i. 0", "float"),
    ("j", "2 {.!.0.5 ] 1 2 3", "float"),
    ("j", "2 {.!.1 ] 0 1 0", "boolean"),
    ("j", "2 {.!.7 ] 0 1 0", "integer"),
    ("j", "3 {. 1r2", "rational"),
    ("j", "'' , 1 2 3", "integer"),
    ("j", "'' , 0$0", "character"),
    ("j", "(0$0) , 0$<1", "boxed"),
    ("j", "1 2 , 1r2", "rational"),
    ("j", "'' ,: 0$0", "character"),
    ("j", "(i. 0) ,: ''", "integer"),
    ("j", "0 1 ,: 0.5 2", "float"),
    ("j", "1 |.!.0.5 ] 1 2 3", "float"),
    ("j", "$ 1 |.!.'x' ] 0$0", "integer"),
    ("j", "1 |.!.'x' ] 0$0", "boolean"),
    ("j", "5 $!.0.5 ] 1 2", "float"),
    ("j", "1j1 #!.2.5 ] 1 2", "float"),
    ("j", "I. 0 0", "integer"),
    ("apl", "⍳0", "integer"),
    ("apl", "0⍴⊂1 2", "boxed"),
    ("apl", "1 2,0.5", "float"),
]


@pytest.mark.parametrize("lang,src,dtype", DTYPES)
def test_element_types(lang, src, dtype):
    value, _ = y.compile(lang, src).run([], None, True)
    scalar_kinds = {bool: "boolean", int: "integer", float: "float", str: "character"}
    got = value.dtype if hasattr(value, "dtype") else scalar_kinds[type(value)]
    assert got == dtype


# Dialect settings the structural primitives read: sentence, settings, value.
SETTINGS = [
    # axis_counts: one count per axis (the default) or leading counts
    ("1↑2 3⍴⍳6", {"axis_counts": "leading"}, [[1, 2, 3]]),
    ("1↓2 3⍴⍳6", {"axis_counts": "leading"}, [[4, 5, 6]]),
    ("¯1↑3 2⍴⍳6", {"axis_counts": "leading"}, [[5, 6]]),
    # where_rank: a scalar count gives origins, or boxes of empty coordinates
    ("⍸2", {"where_rank": "flattened"}, [1, 1]),
    ("⍸2", {"where_rank": "by-rank"}, [[], []]),
    ("⍸2 2⍴0 1 1 0", {"where_rank": "by-rank"}, [[1, 2], [2, 1]]),
    # near_count: an absolute rule (the default) or the comparison tolerance
    ("1000000.00000001⌽1 2 3", {"near_count": "tolerant"}, [2, 3, 1]),
    ("⍴100000.000000001↑1 2", {"near_count": "tolerant"}, [100000]),
    ("2.00000000000001/7", {"near_count": "absolute"}, [7, 7]),
    # index origin
    ("⍳5", {"index_origin": 0}, [0, 1, 2, 3, 4]),
    ("⍳2 2", {"index_origin": 0}, [[[0, 0], [0, 1]], [[1, 0], [1, 1]]]),
    ("⍸0 1 1", {"index_origin": 0}, [1, 2]),
    ("1 0⍉2 3⍴⍳6", {"index_origin": 0}, [[0, 3], [1, 4], [2, 5]]),
    # first_disclose: ↑ as mix and ⊃ as first
    ("↑(1 2)(3 4 5)", {"first_disclose": "up-is-mix"}, [[1, 2, 0], [3, 4, 5]]),
    ("⊃(1 2)(3 4 5)", {"first_disclose": "up-is-mix"}, [1, 2]),
]


@pytest.mark.parametrize("src,settings,value", SETTINGS)
def test_settings(src, settings, value):
    assert run("apl", src, **settings)[0] == value


@pytest.mark.parametrize("src,settings,msg", [
    ("1000000.00000001⌽1 2 3", {"near_count": "absolute"}, "domain error: rotate needs integer lengths"),
    ("1↑2 3⍴⍳6", {"axis_counts": "per-axis"}, "length error: 1 take counts for a rank-2 argument"),
    ("100000.000000001↑1 2", {"near_count": "absolute"}, "domain error: take needs integer lengths"),
    ("1 1⍉3 4⍴⍳12", {"index_origin": 0}, "domain error: a transpose must name every axis of the result"),
    ("2 0⍉3 4⍴⍳12", {"index_origin": 0}, "domain error: axis 2 is outside a rank-2 value"),
])
def test_settings_refusals(src, settings, msg):
    with pytest.raises(y.YolError) as e:
        run("apl", src, **settings)
    assert str(e.value).split("\n")[0] == msg


# The fit conjunction: tolerances, fills, shift fills and the refusals.
FIT = [
    ("1 = 1 + 1e_14", 1),
    ("1 =!.0 ] 1 + 1e_14", 0),
    ("1 =!.1e_11 ] 1 + 1e_12", 1),
    ("1 2 3 i.!.0 ] 2 + 1e_14", 3),
    ("1 2 3 i.!.1 ] 2 + 1e_14", 1),
    ("(1 + 1e_14) e.!.0 ] 1 2", 0),
    ("1 -:!.0 ] 1 + 1e_14", 0),
    ("~.!.0 ] 1 , 1 + 1e_14", [1, 1 + 1e-14]),
    ("i.!.0 ] 3", [0, 1, 2]),
    ("2 ^!.1 ] 3", 24),
    ("2 ^!.0 ] 3", 8),
    ("3 {.!.9 ] 1", [1, 9, 9]),
    ("3 $!.'x' 'a'", "axx"),
    ("1 |.!.0 ] 1 2", [2, 0]),
    (">!.9 ] 1 ; 2 3", [[1, 9], [2, 3]]),
    ("3 4 5 ,!.9 i. 2 2", [[3, 4, 5], [0, 1, 9], [2, 3, 9]]),
    ("3 ,!.9 i. 2 2", [[3, 3], [0, 1], [2, 3]]),
]


@pytest.mark.parametrize("src,value", FIT)
def test_fit(src, value):
    assert run("j", src)[0] == value


@pytest.mark.parametrize("src,msg", [
    ("/:!.0 ] 3 1 2", "domain error: /: takes no fit (u!.n)"),
    ("\\:!.0 ] 3 1 2", "domain error: \\: takes no fit (u!.n)"),
    ("1 +!.0 ] 2", "domain error: + takes no fit (u!.n)"),
    ("{:!.0 ] 1 2", "domain error: {: takes no fit (u!.n)"),
    ("(+/)!.0 ] 1 2", "domain error: +/ takes no fit (u!.n)"),
    ("1 =!.1e_9 ] 1", "domain error: a comparison tolerance must be between 0 and 0.00000000005820766091346741"),
    ("1 =!._1e_12 ] 1", "domain error: a comparison tolerance must be between 0 and 0.00000000005820766091346741"),
    ("1 i.!.2 ] 1", "domain error: a comparison tolerance must be between 0 and 0.00000000005820766091346741"),
    ("1 =!.'a' ] 1", "parse error: fit takes a numeric operand"),
    ("1 =!.0 0 ] 1", "parse error: fit takes one atom"),
    ("3 {.!.(<0) ] 1", "not supported yet: a computed fit specification is not supported yet"),
    ("1 |.!.(<0) ] 1 2 3", "not supported yet: a computed fill (|.!.n) is not supported yet"),
    ("t =: 0\n1 =!.t ] 1", "not supported yet: a computed fit specification is not supported yet"),
    ("t =: 0\n1 |.!.t ] 1 2", "not supported yet: a computed fill (|.!.n) is not supported yet"),
    ("1 ]!.0 ] 2", "domain error: ] takes no fit (u!.n)"),
])
def test_fit_refusals(src, msg):
    with pytest.raises(y.YolError) as e:
        run("j", src)
    assert str(e.value).split("\n")[0] == msg


# Results that share their argument's buffer (views) or copy it: later
# statements and NumPy arguments see nothing change.
def test_views_leave_the_argument_unchanged():
    src = "a =: i. 6\nb =: 3 {. a\nc =: }. a\nd =: 2 3 $ a\ne =: |. a\nb =: b + 10\nc =: - c\nd =: 0 * d\na"
    assert run("j", src)[0] == [0, 1, 2, 3, 4, 5]
    src = "a←⍳6 ⋄ b←3↑a ⋄ c←1↓a ⋄ d←2 3⍴a ⋄ e←⍉d ⋄ b←b+10 ⋄ c←-c ⋄ e←e×0 ⋄ a,,d"
    assert run("apl", src, index_origin=1)[0] == [1, 2, 3, 4, 5, 6] * 2


@pytest.mark.parametrize("src", [
    "3 {. {x}", "}. {x}", "}: {x}", "{. {x}", "2 3 $ {x}", "|. {x}", "1 |. {x}", "|: 2 3 $ {x}",
    "{x} , 9", "1 |.!.0 {x}", "- {x}", ">: 3 {. {x}", "(3 {. {x}) + 1", "0 * 2 3 $ {x}",
])
def test_numpy_arguments_are_never_written(src):
    a = np.arange(6, dtype=np.int64)
    before = a.copy()
    for _ in range(2):
        y.compile("j", src).run([a], None, True)
    assert (a == before).all()


# Column-major (Fortran-ordered) NumPy arguments give the row-major results.
@pytest.mark.parametrize("src,value", [
    ("$ {x}", [2, 3]),
    ("|: {x}", [[0, 3], [1, 4], [2, 5]]),
    ("+/ {x}", [3, 5, 7]),
    ('+/"1 {x}', [3, 12]),
    (">./ {x}", [3, 4, 5]),
    ("%/ {x}", [0.0, 0.25, 0.4]),
    ("- {x}", [[0, -1, -2], [-3, -4, -5]]),
    (", {x}", [0, 1, 2, 3, 4, 5]),
    ("{. {x}", [0, 1, 2]),
    ("{: {x}", [3, 4, 5]),
    ("}: {x}", [[0, 1, 2]]),
    ("1 |. {x}", [[3, 4, 5], [0, 1, 2]]),
    ("|. {x}", [[3, 4, 5], [0, 1, 2]]),
    ("_2 {. |: {x}", [[1, 4], [2, 5]]),
    ("3 $ {x}", [[0, 1, 2], [3, 4, 5], [0, 1, 2]]),
    ("{x} , 9", [[0, 1, 2], [3, 4, 5], [9, 9, 9]]),
    ("1 0 # {x}", [[0, 1, 2]]),
    ("I. , {x}", [1, 2, 2, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5]),
])
def test_column_major_arguments(src, value):
    f = np.asfortranarray(np.arange(6, dtype=np.int64).reshape(2, 3))
    v, _ = y.compile("j", src).run([f], None, True)
    assert (v.tolist() if hasattr(v, "tolist") else v) == value


def test_column_major_boolean_folds():
    f = np.asfortranarray(np.array([[1, 0, 1], [1, 1, 0]], dtype=bool))
    v, _ = y.compile("j", "+/ {x}").run([f], None, True)
    assert v.tolist() == [2, 1, 1] and v.dtype == "integer"
    v, _ = y.compile("j", ">./ {x}").run([f], None, True)
    assert v.tolist() == [True, True, True] and v.dtype == "boolean"


def test_reversals_and_transposes_match_numpy_at_thread_counts():
    # Reversals (a step of -1 along the last axis), transposes and strided takes of every plain
    # element type, on shapes from a handful of elements to past the parallel threshold, at one and
    # at four workers.
    from helpers import outputs_at_thread_counts
    script = r"""
import numpy as np, rarare._yol as y
rng = np.random.default_rng(4)
def run(lang, src, a):
    r = y.compile(lang, src).run([a], None, False)[0]
    return np.asarray(r.tolist() if hasattr(r, "tolist") else r)
bad = []
for shape in [(1,), (7,), (33,), (70001,), (3, 5), (301, 257), (2, 3, 4), (5, 2, 13001)]:
    n = int(np.prod(shape))
    for a in (rng.integers(-9, 9, n), rng.uniform(-1, 1, n), rng.random(n) < 0.5,
              rng.uniform(-1, 1, n) + 1j * rng.uniform(-1, 1, n)):
        a = a.reshape(shape)
        cases = [("j", "|. {x}", a[::-1]), ("j", '|."1 {x}', a[..., ::-1]), ("j", "|: {x}", a.T),
                 ("apl", "⌽{x}", a[..., ::-1]), ("apl", "⊖{x}", a[::-1]), ("apl", "⍉{x}", a.T),
                 ("j", "_3 {. {x}", a[-3:] if shape[0] >= 3 else None)]
        for lang, src, want in cases:
            if want is None:
                continue
            got = run(lang, src, a)
            if got.shape != want.shape or not np.array_equal(got, want):
                bad.append((lang, src, shape, str(a.dtype)))
print(bad)
"""
    assert [out.strip() for out in outputs_at_thread_counts(script, ("1", "4"))] == ["[]", "[]"]


def test_cyclic_reshapes_match_numpy_at_thread_counts():
    # Short cycles (written once a chunk, then copied on) and long ones (copied run by run), of
    # every plain element type with special values, into lengths on both sides of the parallel
    # threshold and tables, at one and at four workers.
    from helpers import outputs_at_thread_counts
    script = r"""
import numpy as np, rarare._yol as y
rng = np.random.default_rng(5)
def run(src, *a):
    r = y.compile("j", src).run(list(a), None, False)[0]
    return np.asarray(r.tolist() if hasattr(r, "tolist") else r)
special = np.array([np.nan, -0.0, np.inf, -np.inf, 1.5])
bad = []
for m in (1, 2, 3, 7, 64, 4099, 30000):
    for a in (rng.integers(-9, 9, m), np.resize(special, m), rng.random(m) < 0.5,
              np.resize(special, m) + 1j * rng.uniform(-1, 1, m)):
        for shape in [(5,), (70001,), (301, 257)]:
            want = np.resize(a, shape)
            got = run("{x} $ {y}", np.array(shape), a)
            if got.shape != want.shape or not np.array_equal(got, want, equal_nan=True) or \
                    not np.array_equal(np.signbit(got.real), np.signbit(want.real)):
                bad.append((m, str(a.dtype), shape))
text = run("100003 $ 'abcdefg'")
if "".join(text.tolist()) != ("abcdefg" * 14287)[:100003]:
    bad.append("chars")
print(bad)
"""
    assert [out.strip() for out in outputs_at_thread_counts(script, ("1", "4"))] == ["[]", "[]"]
