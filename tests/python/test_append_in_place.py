"""Appending to a name in its own storage (r =. r , x in J, Z←Z,x in APL): the same
values, types, displays and errors as the join made anew (the same append spelled
so that it is not recognised: x ,~ r, x,⍨Z), and every other holder of the old
value left as it was: another name, an argument from Python, an earlier result."""
import random

import numpy as np
import pytest

import rarare._yol as y
from helpers import error_of, outputs_at_thread_counts, run_source

# Each right argument is appended twice in one loop: to r by the recognised form
# and to s by the commuted one; the answer shows both, their match, and their types.
J_LOOP = """g =: 4 : 0
r =. y
s =. y
for_v. x do.
  r =. r , > v
  s =. (> v) ,~ s
end.
(r -: s) ; (3!:0 r) ; (3!:0 s) ; r ; s
)
"""

J_CASES = [
    # start, the list of right arguments (boxed)
    ("1 2 3", "4 ; 5 6 ; (i. 0) ; 7"),
    ("1 2 3", "1.5 ; 2 ; 0 1"),          # a float converts the integers once
    ("1 0 1", "1 ; 0 ; 2"),              # Booleans, then an integer
    ("1.5 2", "1 ; 1 0 ; _ ; __"),       # integers and Booleans into floats
    ("'ab'", "'c' ; 'de' ; ''"),
    ("2 3 $ i. 6", "6 7 8 ; (2 3 $ 9) ; 5 ; 1 2"),   # rows, tables, an atom, a short row (padded)
    ("2 3 $ 'abcdef'", "'xyz' ; 'q' ; 'toolong'"),
    ("1 2 ; 'ab'", "(< 3) ; (4 ; 5) ; < < 6"),       # boxes
    ("i. 0", "1 2 ; 3"),                 # an empty start
    ("''", "1 2 ; 3"),
    ("5", "6 ; 7"),                      # an atom start
    ("1x 2x", "3 ; 4x"),
]


@pytest.mark.parametrize("start,xs", J_CASES)
def test_j_append_matches_the_join(start, xs):
    value, text = run_source("j", J_LOOP + f"({xs}) g {start}")
    assert value[0] == 1, text


def test_j_append_random_cases():
    rng = random.Random(7)
    atoms = {"int": lambda: str(rng.randint(-9, 9)), "float": lambda: rng.choice(["1.5", "_2.25", "0", "_", "-0"]),
             "bool": lambda: rng.choice(["0", "1"]), "char": lambda: "'" + rng.choice("abc") + "'"}
    srcs = []
    for _ in range(40):
        kinds = list(atoms)
        k = rng.choice(kinds)
        width = rng.randint(1, 3)
        rank = rng.randint(1, 2)
        n = rng.randint(1, 4)
        cells = " , ".join(atoms[k]() for _ in range(n * width))
        start = f"({n},{width}) $ {cells}" if rank == 2 else f"{n} $ {cells}"
        xs = []
        for _ in range(rng.randint(1, 6)):
            kk = k if rng.random() < 0.8 else rng.choice(kinds)
            m = rng.choice([0, 1, width, width + 1])
            xs.append(f"{m} $ {atoms[kk]()}")
        srcs.append((start, " ; ".join(xs)))
    for start, xs in srcs:
        src = J_LOOP + f"({xs}) g {start}"
        try:
            value, text = run_source("j", src)
        except y.YolError:
            # the failing append fails the same way through the join
            plain = src.replace("r =. r , > v", "r =. (> v) ,~ r")
            assert error_of("j", src) == error_of("j", plain), src
            continue
        assert value[0] == 1, (src, text)


@pytest.mark.parametrize("src,shown", [
    ("r =. 1 2\nr =. r , 'a'", "domain error"),
    ("r =. 1 2 ; 3\nr =. r , 4", "domain error"),
])
def test_j_append_errors_as_the_join(src, shown):
    assert error_of("j", src) == error_of("j", src.replace("r , ", "(0 $ 0) , r , "))


def test_other_holders_keep_their_values():
    src = """f =: 3 : 0
r =. 1 2 3
k =. r
r =. r , 4
r =. r , 5
k ; r
)
f 0"""
    assert run_source("j", src)[1] == run_source("j", src.replace("r , ", "(i. 0) , r , "))[1]
    assert "1 2 3" in run_source("j", src)[1].split("\n")[1]


def test_an_argument_from_python_is_not_written():
    a = np.arange(5, dtype=np.int64)
    b = np.array([1.5, 2.5])
    src = "f =: 3 : 0\nr =. y\nfor_i. i. 3 do. r =. r , i end.\nr\n)\nf {x}"
    for arg in (a, b):
        before = arg.copy()
        out = y.compile("j", src).run([arg], None, False)[0]
        assert np.array_equal(arg, before)
        assert out.tolist() == list(before) + [0, 1, 2]


def test_an_earlier_result_is_not_written():
    k = y.compile("j", "r =: {x}\nr =: r , 7\nr =: r , 8\nr")
    first = k.run([np.arange(3)], None, False)[0]
    second = k.run([first], None, False)[0]
    assert first.tolist() == [0, 1, 2, 7, 8]
    assert second.tolist() == [0, 1, 2, 7, 8, 7, 8]


@pytest.mark.parametrize("scope", ["=.", "=:"])
def test_j_append_in_a_loop_at_every_scope(scope):
    src = f"r {scope} ''\nf =: 3 : 0\nr {scope} ''\nfor_w. i. y do. r {scope} r , (\": w) , ' ' end.\nr\n)\nf 12"
    assert run_source("j", src)[1] == "0 1 2 3 4 5 6 7 8 9 10 11 "


APL_LOOP = """∇Z←X G Y;I
Z←Y
I←0
L:→(I≥≢X)/0
Z←Z,⊃X[I]
I←I+1
→L
∇
"""


@pytest.mark.parametrize("start,xs", [
    ("1 2 3", "4 (5 6) (⍳0) 7"),
    ("1 2", "1.5 2 (0 1)"),
    ("'ab'", "'c' 'de'"),
    ("(1 2)(3 4)", "(⊂5 6) (⊂⊂7)"),
    ("1 2", "'a' 3"),                     # a character into numbers: nested
    ("2 2⍴⍳4", "5 (6 7)"),                # a table: the last axis
])
def test_apl_append_matches_the_join(start, xs):
    src = APL_LOOP + f"({xs}) G {start}"
    plain = src.replace("Z←Z,⊃X[I]", "Z←(⊃X[I]),⍨Z")
    try:
        got = run_source("apl", src, index_origin=0)
    except y.YolError:
        assert error_of("apl", src, index_origin=0) == error_of("apl", plain, index_origin=0)
        return
    assert got == run_source("apl", plain, index_origin=0)


def test_append_at_thread_counts():
    script = ("import rarare._yol as y\n"
              "src = 'f =: 3 : 0\\nr =. 0$0\\nfor_i. i. y do. r =. r , i , 0.5 * i end.\\n(# r) , +/ r\\n)\\nf 300000'\n"
              "print(y.compile('j', src).run([], None, True)[1])")
    a, b = outputs_at_thread_counts(script, counts=("1", "4"))
    assert a == b and a.split()[0] == "600000"


@pytest.mark.parametrize("body", ["r =. r , r", "r =. r , <r", "r =. r , 2 * r", "r =. r , |. r"])
def test_appending_a_name_to_itself(body):
    start = "1 2 ; 3" if "<" in body else "1 2"
    src = f"f =: 3 : 0\nr =. {start}\n{body}\n{body}\nr\n)\nf 0"
    lhs, rhs = body.split(" , ")
    plain = src.replace(body, f"{lhs.split('=.')[0]}=. ({rhs}) ,~ r")
    assert run_source("j", src) == run_source("j", plain)
