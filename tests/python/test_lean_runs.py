"""A program of one pure application to its arguments and constants takes a
short path; every such program answers as the general path does: result,
display, shyness and error text alike."""
from fractions import Fraction

import numpy as np
import pytest

import rarare._yol as y


def outcome(lang, src, values):
    try:
        k = y.compile(lang, src)
    except y.YolError as e:
        return ("compile", str(e))
    printed = []
    try:
        v, shown = k.run(values, printed.append, True)
    except y.YolError as e:
        return ("error", str(e), printed)
    if isinstance(v, y.Value):
        v = (v.dtype, v.shape, v.tolist())
    return ("ok", repr(v), shown, printed)


ARRAYS = {
    "f64": np.array([1.5, -2.0, 0.0, np.inf, np.nan]),
    "i64": np.arange(5, dtype=np.int64),
    "i32": np.arange(5, dtype=np.int32),
    "bool": np.array([True, False, True, True, False]),
    "fortran": np.asfortranarray(np.arange(6.0).reshape(2, 3)),
    "matrix": np.arange(6, dtype=np.int64).reshape(2, 3),
    "empty": np.zeros(0),
    "big": np.array([2**62, 2**62, -2**63], dtype=np.int64),
}

CASES = [
    ("j", "{x} + {y}", ["f64", "f64"]),
    ("j", "{x} + {y}", ["i64", "i32"]),
    ("j", "{x} + {y}", ["big", [2**62, 2**62, 1]]),
    ("j", "{x} + {y}", ["i64", [1, 2]]),
    ("j", "{x} + {y}", ["fortran", "matrix"]),
    ("j", "{x} + {y}", ["matrix", [10, 20]]),
    ("j", "{x} + {y}", ["f64", "abc"]),
    ("j", "{x} % {y}", ["i64", 0]),
    ("j", "{x} * {y}", [Fraction(1, 3), "i64"]),
    ("j", "{x} = {y}", [1.0, 1.0 + 1e-15]),
    ("j", "{x} <. {y}", ["bool", "f64"]),
    ("j", "{x} , {y}", ["i64", "f64"]),
    ("j", "{x} $ {y}", [[2, 2], "f64"]),
    ("j", "{x} +/ {y}", ["i64", "i64"]),
    ("j", "{x} + {x}", ["f64"]),
    ("j", "2 * {x}", [list(range(10))]),
    ("j", "2 * {x}", ["empty"]),
    ("j", "+/ {x}", ["f64"]),
    ("j", "+/ {x}", ["matrix"]),
    ("j", "+/ {x}", ["fortran"]),
    ("j", "+/ {x}", ["empty"]),
    ("j", "+/ {x}", ["big"]),
    ("j", ">./ {x}", ["i64"]),
    ("j", "- {x}", ["big"]),
    ("j", "i. {x}", [[2, 3]]),
    ("j", "i. {x}", [-3]),
    ("j", "i. {x}", [1e20]),
    ("j", "< {x}", ["i64"]),
    ("j", "{x} + {y}", [np.arange(3.0)]),
    ("j", "+/ {x}", [[1, "a"]]),
    ("j", "{x} {y}", ["i64", "i64"]),
    ("apl", "{x} + {y}", ["f64", "f64"]),
    ("apl", "{x} + {y}", [[[1, 2], [3, 4, 5]], 1]),
    ("apl", "{x} + {y}", ["i64", [1, 2]]),
    ("apl", "{x} ÷ {y}", ["i64", 0]),
    ("apl", "+/ {x}", ["matrix"]),
    ("apl", "+/ {x}", ["empty"]),
    ("apl", "2 × {x}", [list(range(10))]),
    ("apl", "⍳ {x}", [4]),
    ("apl", "⍴ {x}", ["fortran"]),
    ("apl", "{x} = {y}", [1.0, 1.0 + 1e-15]),
    ("apl", "- {x}", ["abc"]),
]


@pytest.mark.parametrize("lang,src,values", CASES)
def test_short_path_answers_as_the_general_path(lang, src, values):
    values = [ARRAYS[v] if isinstance(v, str) and v in ARRAYS else v for v in values]
    was = y._lean_runs(True)
    try:
        lean = outcome(lang, src, values)
        y._lean_runs(False)
        general = outcome(lang, src, values)
    finally:
        y._lean_runs(was)
    assert lean == general
