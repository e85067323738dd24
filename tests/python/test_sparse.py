"""Sparse arrays: made by $. and 1 $. y, displayed, read by the forms of
x $. y, stored anew, used by verbs (which see them densified) and refused
where they would be made dense past the ceiling."""
import pytest

import rarare._yol as y


def run(src):
    return y.compile("j", src).run([], print, True)


def display(src):
    return run(src)[1]


def error_of(src):
    with pytest.raises(y.YolError) as e:
        run(src)
    return str(e.value).split("\n")[0]


CASES = [
    # making
    ("$. 0 1 0 1", "1 | 1\n3 | 1"),
    ("3!:0 $. 0 1 0 1", "1024"),
    ("3!:0 $. 0 1 0 2", "4096"),
    ("3!:0 $. 0.5 0", "8192"),
    ("3!:0 $. 0j1 0", "16384"),
    ("$. 5", "5"),
    ("3!:0 $. 5", "4"),
    ("x -: $. x =. $. 0 1", "1"),
    ("$. 2 3 $ 0 1 0 0 0 2.5", "0 1 |   1\n1 2 | 2.5"),
    ("5 $. $. 0 _. 0 _0.0", "_."),
    ("4 $. $. 0j1 0", "0"),
    ("7 $. $. 3 3 $ 0", "0"),
    ("$ 1 $. 3 4", "3 4"),
    ("3!:0 (1 $. 3 4)", "8192"),
    ("3!:0 (1 $. 3 4;0 1;5)", "4096"),
    ("3!:0 (1 $. 3 4;0 1;1)", "1024"),
    ("3 $. 1 $. 3 4;0 1;5", "5"),
    ("2 $. 1 $. 3 4;_1", "1"),
    ("$ 1 $. 65536 65536", "65536 65536"),
    ("7 $. 1 $. 65536 65536", "0"),
    ("$ 1 $. 3 0 4;1", "3 0 4"),
    # reading
    ("2 $. 2 3 $ 0", "0 1"),
    ("$ 2 $. 7", "0"),
    ("2 $. $. 0 1 0 1", "0"),
    ("4 $. $. 0 1 0 1", "1\n3"),
    ("5 $. $. 0 1 0 1", "1 1"),
    ("3 $. $. 0 1 0 1", "0"),
    ("$ 4 $. 1 $. 3 4", "0 2"),
    ("$ 5 $. 1 $. 3 4;0", "0 4"),
    ("_1 $. 1 $. 3 4;1;5", "+---+-+-+\n|3 4|1|5|\n+---+-+-+"),
    ("(1 $. _1 $. x) -: x =. 1 $. 3 4;1;5", "1"),
    # dense again
    ("0 $. $. 2 3 $ 0 1 0 0 0 2.5", "0 1   0\n0 0 2.5"),
    ("(0 $. 0 $. x) -: x =. 2 3 $ 0 1 _2 0 0 2", "1"),
    ("0 $. 0 $. 0 _0.0 1.5", "0 0 1.5"),
    ("0 $. 1 $. 2 2;0 1;7", "7 7\n7 7"),
    # storing anew
    ("(2;1) $. 2 3 $ 0 1 0 0 0 2", "1 | 1 0\n2 | 0 2"),
    ("((2 2);1) $. 2 3 $ 0 1 0 0 0 2", "2"),
    ("((2 2);0) $. 3 3 $ 0", "0"),
    ("(((2 2);0) $. x) = 7 $. (2;0) $. x =. 3 3 $ 0 0 0 1", "1"),
    ("3 $. (2;0) $. (3;5) $. $. 0 1 5", "5"),
    ("7 $. (2;'') $. 2 2 $ 0 1 0 0", "1"),
    ("7 $. (2;'') $. 2 2 $ 0", "0"),
    ("0 $. (3;5) $. $. 0 1 0", "5 1 5"),
    ("3!:0 (3;0.5) $. $. 0 1 0", "8192"),
    ("7 $. 8 $. (3;1) $. $. 0 1 0 1", "0"),
    ("7 $. 8 $. (3;_.) $. $. 0 _. 0", "1"),
    # verbs see the dense form
    ("+/ $. 1 2 0 3", "6"),
    ("+/ $. 2 3 $ 1 0 2", "2 0 4"),
    ("(1 $. 2 3) + 1", "1 1 1\n1 1 1"),
    ("|. $. 0 0 3", "3 0 0"),
    ("# $. 0 0 3", "3"),
    ("$ $. 2 3 $ 1", "2 3"),
    ("(3 4 $ 1) -: 0 $. 1 $. 3 4;0;1", "1"),
    # default format reads the sparse display
    ("$ \": $. 0 1 0 2", "2 5"),
]


@pytest.mark.parametrize("src,text", CASES)
def test_sparse(src, text):
    assert display(src) == text


ERRORS = [
    ("$. 'ab'", "not supported yet: a sparse array of character is not supported yet"),
    ("$. 1;2", "not supported yet: a sparse array of boxed is not supported yet"),
    ("$. s: ' a'", "not supported yet: a sparse array of symbol is not supported yet"),
    ("$. 1 2x", "domain error: extended has no sparse form"),
    ("$. 1r2 1", "domain error: rational has no sparse form"),
    ("1 $. 3 4;0 0", "domain error: 0 is not an axis of a rank-2 array, or names one twice"),
    ("1 $. 3 4;_3", "domain error: -3 is not an axis of a rank-2 array, or names one twice"),
    ("1 $. 3 4;2 2 $ 0", "rank error: the sparse axes are a list, not a table"),
    ("1 $. 3 4;0.5", "domain error: the sparse axes are integers"),
    ("1 $. 2 2 $ 1", "rank error: a shape is a list, not a table"),
    ("1 $. ''", "length error: a sparse array needs at least one axis"),
    ("1 $. 3 _4", "domain error: an axis length cannot be negative"),
    ("1 $. 3 4;0;1 2", "rank error: the element that fills a sparse array is one atom"),
    ("1 $. 3 4;0;'a'", "not supported yet: a sparse array of character is not supported yet"),
    ("1 $. 1;2;3;4", "length error: a sparse array is made from a shape, or a shape and its sparse axes, or those and the element that fills it"),
    ("1 $. 65536 65536 65537", "limit error: a result of 281479271677952 elements is past the 4294967296-element ceiling"),
    ("(3;'a') $. $. 0 1 2", "type error: a sparse array of integer has no sparse element of type character"),
    ("(3;1 2) $. $. 0 1 0", "rank error: the element that fills a sparse array is one atom"),
    ("(3;0) $. 0 1 0", "domain error: the sparse element belongs to a sparse array"),
    ("(2;0 0) $. 2 2 $ 1", "domain error: 0 is not an axis of a rank-2 array, or names one twice"),
    ("(2;0 0) $. 'ab'", "not supported yet: a sparse array of character is not supported yet"),
    ("3 $. 0 1", "domain error: 3 $. reads a sparse array, and this one is dense"),
    ("_1 $. 0 1", "domain error: -1 $. reads a sparse array, and this one is dense"),
    ("8 $. 0 1", "domain error: 8 $. reads a sparse array, and this one is dense"),
    ("6 $. $. 0 1", "domain error: 6 is not a sparse form"),
    ("9 $. $. 0 1", "domain error: 9 is not a sparse form"),
    ("1.5 $. 0", "domain error: a sparse form is an integer"),
    ("1 2 $. 0", "rank error: a sparse form is one atom"),
    ("(<2) $. $. 0 1", "length error: a boxed sparse form is two boxes: the form and what it names"),
    ("(2 2 $ 2;1) $. $. 0 1", "length error: a boxed sparse form is two boxes: the form and what it names"),
    ("(2 2 2;1) $. $. 0 1", "domain error: a sparse form is one or two integers"),
    ("(2 1;1) $. $. 0 1", "domain error: (2 1;a) $. y reports one interpreter's own storage size in bytes, which is not a fact about the language"),
    ("(4;1) $. $. 0 1", "not supported yet: the boxed sparse form ((4 ;a) $. y) is not supported yet"),
    ("(2 3;1) $. $. 0 1", "not supported yet: the boxed sparse form ((2 3 ;a) $. y) is not supported yet"),
    # a verb that would make it dense past the ceiling is refused before anything is reserved
    ("+/ , 1 $. 65536 65536", "limit error: a result of 34359738368 bytes is past the 4294967296-byte ceiling"),
    ("1 + 1 $. 65536 65536", "limit error: a result of 34359738368 bytes is past the 4294967296-byte ceiling"),
    ("0 $. 1 $. 65536 65536", "limit error: a result of 34359738368 bytes is past the 4294967296-byte ceiling"),
    ("(2;0) $. 1 $. 65536 65536", "limit error: a result of 34359738368 bytes is past the 4294967296-byte ceiling"),
    ("1 $. 65536 65536", "limit error: a result of 34359738368 bytes is past the 4294967296-byte ceiling"),
]


@pytest.mark.parametrize("src,msg", ERRORS)
def test_sparse_errors(src, msg):
    assert error_of(src) == msg
