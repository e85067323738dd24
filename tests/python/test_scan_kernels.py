"""Scans through the vector kernels (items of 16 elements and more) and along the rows of tables
(J u/\\"1, APL f\\): every type beside NumPy, integer overflow promoting the whole result to
floats, NaN, empty arguments, and both axes of the same table."""
import numpy as np
import pytest

from helpers import j_value, kind_and_display

import rarare._yol as y


def apl_value(src, *args):
    r = y.compile("apl", src).run(list(args), None, False)[0]
    return np.asarray(r.tolist() if hasattr(r, "tolist") else r)


def tables():
    rng = np.random.default_rng(5)
    return {
        "float": rng.uniform(-1e3, 1e3, (7, 37)),
        "int": rng.integers(-10**9, 10**9, (7, 37)),
        "bool": rng.integers(0, 2, (7, 37)).astype(bool),
    }


NUMPY = {
    "+/\\": np.cumsum,
    "*/\\": np.cumprod,
    ">./\\": np.maximum.accumulate,
    "<./\\": np.minimum.accumulate,
}


@pytest.mark.parametrize("kind", ["float", "int", "bool"])
@pytest.mark.parametrize("verb", list(NUMPY))
@pytest.mark.parametrize("axis", [0, 1])
def test_both_axes_match_numpy(kind, verb, axis):
    a = tables()[kind]
    if verb == "*/\\":
        a = (a % 3 + 1) if kind != "float" else a / 1e3 + 1.0
    src = f"{verb} {{x}}" if axis == 0 else f"{verb}\"1 {{x}}"
    want = NUMPY[verb](a.astype(np.int64) if kind == "bool" else a, axis=axis)
    got = j_value(src, a)
    assert got.dtype == want.dtype and np.array_equal(got, want)


@pytest.mark.parametrize("axis", [0, 1])
def test_apl_scans_along_both_axes(axis):
    a = tables()["float"]
    src = "+⍀ {x}" if axis == 0 else "+\\ {x}"
    assert np.array_equal(apl_value(src, a), np.cumsum(a, axis=axis))
    src = "⌈⍀ {x}" if axis == 0 else "⌈\\ {x}"
    assert np.array_equal(apl_value(src, a), np.maximum.accumulate(a, axis=axis))


def test_suffix_scans_of_wide_items():
    a = tables()["int"]
    assert np.array_equal(j_value("+/\\. {x}", a), np.cumsum(a[::-1], axis=0)[::-1])
    assert np.array_equal(j_value("-/\\. {x}", a[:3]), np.array([a[0] - (a[1] - a[2]), a[1] - a[2], a[2]]))
    assert np.array_equal(j_value("-/\\ {x}", a[:3]), np.array([a[0], a[0] - a[1], a[0] - (a[1] - a[2])]))
    b = tables()["float"]
    assert np.array_equal(j_value(">./\\.\"1 {x}", b), np.maximum.accumulate(b[:, ::-1], axis=1)[:, ::-1])


BIG = 4611686018427387904  # 2^62


@pytest.mark.parametrize("src", ["+/\\ {x}", "+/\\\"1 |: {x}"])
def test_overflow_in_one_column_or_row_makes_every_element_a_float(src):
    a = np.ones((3, 20), dtype=np.int64)
    a[:, 5] = BIG
    got = j_value(src, a)
    assert got.dtype == np.float64
    want = np.cumsum(a.astype(np.float64), axis=0)
    assert np.array_equal(got if src.startswith("+/\\ ") else got.T, want)


def test_rows_that_fit_keep_their_exact_values_when_another_row_overflows():
    # 2^53 + 1 is exact in the integer scan and rounds once when converted
    a = np.array([[2**53, 1, 0], [BIG, BIG, BIG]], dtype=np.int64)
    got = j_value("+/\\\"1 {x}", a)
    assert got.dtype == np.float64
    assert got[0].tolist() == [2.0**53, float(2**53 + 1), float(2**53 + 1)]
    assert got[1].tolist() == [float(BIG), 2.0 * BIG, 3.0 * BIG]


N = np.nan


@pytest.mark.parametrize("src, want", [
    ("<./\\ 2 20$_. , 19$3", [[N] + [3] * 19] * 2),
    (">./\\\"1 ] 2 3$_. 1 _. 2 _. 0", [[N, 1, 1], [2, 2, 2]]),
    ("+/\\\"1 ] 2 3$1 2 3 4 _. 5", [[1, 3, 6], [4, N, N]]),
    ("+/\\ 2 20$_. , 19$3", [[N] + [3] * 19, [N] + [6] * 19]),
])
def test_nan(src, want):
    got = j_value(src)
    assert got.dtype == np.float64 and np.array_equal(got, np.array(want, dtype=float), equal_nan=True)


@pytest.mark.parametrize("src, shape", [
    ("+/\\\"1 ] 3 0$0", (3, 0)),
    ("+/\\\"1 ] 0 3$0", (0, 3)),
    ("+/\\ 0 20$0.5", (0, 20)),
    (">./\\\"1 ] 0 0$0", (0, 0)),
])
def test_empty(src, shape):
    assert kind_and_display("j", src)[0][1] == shape


def test_complex_columns_and_rows():
    rng = np.random.default_rng(9)
    z = rng.uniform(-2, 2, (5, 18)) + 1j * rng.uniform(-2, 2, (5, 18))
    assert np.allclose(j_value("*/\\ {x}", z), np.cumprod(z, axis=0), rtol=1e-12)
    assert np.array_equal(j_value("+/\\\"1 {x}", z), np.cumsum(z, axis=1))


def test_a_prefix_scan_the_typed_loops_decline_is_still_one_pass_left_to_right():
    # a NaN sends the scan to the scalar function step by step: the values before it are those of
    # the serial left-to-right sum, bit for bit, as without the NaN
    rng = np.random.default_rng(3)
    x = rng.uniform(-1, 1, 20001)
    x[-1] = np.nan
    got = j_value("+/\\ {x}", x)
    assert np.array_equal(got[:-1], np.cumsum(x[:-1])) and np.isnan(got[-1])
    assert np.array_equal(j_value("-/\\ {x}", np.array([1, 2, np.nan, 4])), [1, -1, np.nan, np.nan], equal_nan=True)


@pytest.mark.parametrize("src, display", [
    ("+/\\ 1 2 _. 4", "1 3 _. _."),
    ("*/\\ 0 _ 1", "0 0 0"),
    ("+/\\ x: 2 ^ 60 + i. 4", "1152921504606846976 3458764513820540928 8070450532247928832 17293822569102704640"),
    ("-/\\ 1r2 1r3 1r4", "1r2 1r6 5r12"),
    ("<./\\ 3x 1 2", "3 1 1"),
])
def test_declined_prefix_scans(src, display):
    assert kind_and_display("j", src)[1] == display


def test_a_nan_error_made_on_the_way_is_the_error():
    with pytest.raises(y.YolError, match="NaN error"):
        y.compile("j", "+/\\ _ __ 1").run([], None, True)
