"""Mathematical primitives from sentences of both languages: tables, inner and
matrix products, determinants, matrix inverse and divide, and the errors
they answer."""
import math

import numpy as np
import pytest

import rarare._yol as yol


def run(lang, src, *values):
    value, _ = yol.compile(lang, src).run(list(values), None, False)
    if hasattr(value, "tolist"):
        try:
            value = value.tolist()
        except ZeroDivisionError:  # a rational infinity has no Fraction: compare what it shows
            value = (value.dtype, repr(value))
    return value


def error_line(lang, src, *values):
    with pytest.raises(yol.YolError) as e:
        yol.compile(lang, src).run(list(values), None, False)
    return str(e.value).split("\n")[0]


def same(a, b):
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(p, q) for p, q in zip(a, b))
    if isinstance(a, complex) and isinstance(b, complex):
        return same(a.real, b.real) and same(a.imag, b.imag)
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b and type(a) is type(b)


# ---- tables: the one-fill path against the pair-by-pair path

ARGS = {
    "bool": "1 0 1",
    "int": "3 _2 0 7",
    "big": "9223372036854775807 1 _9223372036854775807",
    "float": "1.5 _2.25 0 3",
    "ext": "3x 10x _4x",
    "rat": "1r3 _2r5 7",
    "complex": "1j2 _3 0j_1",
    "char": "'abca'",
}
OPS = ["+", "-", "*", "%", "<.", ">.", "=", "~:", "<", ">:", "|", "+.", "*.", "^", "!", "^.", "%:", "o.", "j.", "r."]


def assert_same_outcome(lang, fast, slow):
    """The fast form gives what the cell-by-cell form gives: the same value or the same error."""
    def outcome(src):
        try:
            return ("ok", run(lang, src))
        except yol.YolError as e:
            return ("error", str(e).split("\n")[0])
    got, want = outcome(fast), outcome(slow)
    assert got[0] == want[0], fast
    if got[0] == "ok":
        assert same(got[1], want[1]), fast
    else:
        assert got == want, fast


@pytest.mark.parametrize("op", OPS)
def test_j_table_matches_pairs(op):
    for xs in ARGS.values():
        for ys in ARGS.values():
            fast = f"({xs}) {op}/ {ys}"
            slow = f"({xs}) ([ {op} ])\"0/ {ys}"
            assert_same_outcome("j", fast, slow)


@pytest.mark.parametrize("op", ["+", "-", "×", "÷", "⌊", "⌈", "=", "≠", "<", "≥", "|", "∨", "∧", "*", "!"])
def test_apl_outer_product_matches_pairs(op):
    args = ["1 0 1", "3 ¯2 0 7", "1.5 ¯2.25 0 3", "1J2 ¯3 0J¯1", "2 2⍴1 2 3 4"]
    for xs in args:
        for ys in args:
            fast = f"({xs})∘.{op}{ys}"
            slow = f"f←{op}⍤0 ⋄ ({xs})∘.f {ys}"
            assert_same_outcome("apl", fast, slow)


TABLES = [
    ("j", "$ (2 3 $ 1) +/ 1 2 3 4", [2, 3, 4]),
    ("j", "(i. 3) =/ 0 2", [[True, False], [False, False], [False, True]]),
    ("j", "1 2 +/ 10", [11, 12]),
    ("j", "$ (0 3 $ 0) +/ 1 2 3 4", [0, 3, 4]),
    ("j", "1 2 3 >./ 2", [2, 2, 3]),
    ("j", "9223372036854775807 1 +/ 1 2", [[9.223372036854776e18, 9.223372036854776e18], [2.0, 3.0]]),
    ("j", "1 _. +/ 1 2", [[2.0, 3.0], [float("nan"), float("nan")]]),
    ("apl", "1 2∘.×3 4", [[3, 4], [6, 8]]),
    ("apl", "⍴(2 3⍴1)∘.+⍳4", [2, 3, 4]),
]


@pytest.mark.parametrize("lang,src,want", TABLES)
def test_tables(lang, src, want):
    assert same(run(lang, src), want)


def test_table_of_a_large_frame_is_one_fill():
    x = np.arange(100_000) % 1000
    got = yol.compile("j", "+/ +/ (i.100) =/ {x}").run([x], None, False)[0]
    assert got == 10_000
    got = yol.compile("j", "+/ , {x} </ i.100").run([x[:1000]], None, False)[0]
    assert got == sum(int(v < j) for v in x[:1000] for j in range(100))


def test_table_checks_the_ceiling_first():
    assert "element ceiling" in error_line("j", "$ (i. 100000) =/ i. 100000")
    assert "element ceiling" in error_line("apl", "⍴(⍳100000)∘.=⍳100000")


def test_table_errors_name_the_lowest_pair():
    # the failing pairs lie in different columns; the first one in row order wins
    assert error_line("j", "1 2 +/ 3 'a'") == error_line("j", "1 2 ([ + ])\"0/ 3 'a'")
    assert error_line("j", "(i. 100) +/ 'a' 1") == error_line("j", "(i. 100) ([ + ])\"0/ 'a' 1")


# ---- inner and matrix products

PRODUCTS = [
    ("j", "(2 3 $ i.6) +/ . * 3 2 $ i.6", [[10, 13], [28, 40]]),
    ("j", "1 2 3 +/ . * 4 5 6", 32),
    ("j", "(2 2 $ 1 0 1 1) +/ . * 2 2 $ 1 1 0 1", [[1, 1], [1, 2]]),
    ("j", "(2 0 $ 0) +/ . * 0 3 $ 0", [[0, 0, 0], [0, 0, 0]]),
    ("j", "(1 1 $ 4294967296) +/ . * 1 1 $ 4294967296", [[1.8446744073709552e19]]),
    ("j", "(1 2 $ 9223372036854775807 1) +/ . * 2 1 $ 1 _1", [[9223372036854775806]]),
    ("j", "(2 3 $ 1r2 1 2 3 4 5) +/ . * 3 2 $ 1", None),
    ("j", "(1 2 $ 1j1 2) +/ . * 2 1 $ 1j_1 1", [[4 + 0j]]),
    ("j", "(2 2 $ 1 0 0 1) +./ . *. 2 2 $ 1 1 0 0", [[True, True], [False, False]]),
    ("j", "$ (2 3 4 $ 1.5) +/ . * 4 5 $ 2", [2, 3, 5]),
    ("j", "(2 3 4 $ i. 24) +/ . * i. 4", [[14, 38, 62], [86, 110, 134]]),
    ("j", "(2 2 $ 1.5 2 3 4) +/ . * 2 2 $ 1 2 3 4", [[7.5, 11.0], [15.0, 22.0]]),
    ("apl", "(2 3⍴⍳6)+.×3 2⍴⍳6", [[22, 28], [49, 64]]),
    ("apl", "(2 2⍴1 0 0 1)∨.∧2 2⍴1 1 0 0", [[1, 1], [0, 0]]),
]


@pytest.mark.parametrize("lang,src,want", PRODUCTS)
def test_products(lang, src, want):
    got = run(lang, src)
    if want is None:
        _, text = yol.compile(lang, src).run([], None, True)
        assert text == "7r2 7r2\n 12  12"
    else:
        assert same(got, want)


def test_product_matches_numpy():
    rng = np.random.default_rng(3)
    for m, n, p in [(1, 1, 1), (7, 130, 5), (33, 17, 65), (200, 300, 150)]:
        a, b = rng.uniform(-1, 1, (m, n)), rng.uniform(-1, 1, (n, p))
        got = np.array(yol.compile("j", "{a} +/ . * {b}").run([a, b], None, False)[0].tolist())
        assert np.allclose(got, a @ b, rtol=1e-12, atol=1e-12)
        ai, bi = rng.integers(-10**6, 10**6, (m, n)), rng.integers(-10**6, 10**6, (n, p))
        got = yol.compile("j", "{a} +/ . * {b}").run([ai, bi], None, False)[0].tolist()
        assert np.array_equal(np.array(got), ai @ bi)


def test_product_at_one_and_many_threads():
    from helpers import outputs_at_thread_counts
    script = ("import numpy as np, rarare._yol as y\n"
              "r = np.random.default_rng(5); a = r.uniform(-1, 1, (300, 200)); b = r.uniform(-1, 1, (200, 250))\n"
              "v = y.compile('j', '{a} +/ . * {b}').run([a, b], None, False)[0].tolist()\n"
              "print(np.array(v).tobytes().hex()[:20000])\n"
              "s = r.uniform(-1, 1, (300, 300)); t = r.uniform(-1, 1, (300, 2))\n"
              "w = y.compile('j', '({t} %. {s}) ; -/ . * {s}').run([t, s], None, False)[0].tolist()\n"
              "print(np.array(w[0]).tobytes().hex(), float(w[1]).hex())\n")
    one, many = outputs_at_thread_counts(script, ("1", "4"))
    assert one == many


DETERMINANTS = [
    ("-/ . * 2 2 $ 1 2 3 4", -2),
    ("-/ . * 3 3 $ 2 0 1 1 3 2 1 1 1", 0.0),
    ("-/ . * 3 3 $ 2 0 1 1 3 2 1 1 5", 24.0),
    ("-/ . * 1 2 3", 2),
    ("-/ . * 7", 7),
    ("+/ . * 2 2 $ 1 2 3 4", 10),
    ("+/ . * 3 3 $ 1", 6),
    ("-/ . * 0 0 $ 0", True),
    ("-/ . * 4 4 $ 1 2 3 4 2 4 6 8 1 0 0 1 5 5 5 6.5", 0.0),
    ("-/ . * 3 3 $ 1r2 1 2 3 4 5 6 7 8", None),
    ("$ -/ . * 5 3 3 $ 1", [5]),
    ("$ -/ . * 0 3 3 $ 1", [0]),
    ("-/ . * 3 3 $ 2 1 1 2 5 1 1 1 9", 68.0),
]


@pytest.mark.parametrize("src,want", DETERMINANTS)
def test_determinants(src, want):
    if want is None:
        assert yol.compile("j", src).run([], None, True)[1] == "_3r2"
    else:
        assert same(run("j", src), want)


def test_determinant_limits_and_errors():
    assert same(run("j", "-/ . * 17 17 $ 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"), 1.0)
    assert "a determinant of more than 16 rows by minors" in error_line("j", "+/ . * 17 17 $ 1")
    assert "a determinant of more than 16 rows" in error_line("j", "-/ . * 17 17 $ 1r2")
    assert "an inner product has no monadic meaning in APL" in error_line("apl", "+.× 2 2⍴1")
    assert "the identity element of" in error_line("j", "-/ . ; 2 0 $ 0")


def test_determinant_matches_numpy():
    rng = np.random.default_rng(9)
    a = rng.uniform(-1, 1, (60, 60))
    got = yol.compile("j", "-/ . * {a}").run([a], None, False)[0]
    assert math.isclose(got, np.linalg.det(a), rel_tol=1e-9)


# ---- matrix inverse and divide

def shown(lang, src):
    try:
        return yol.compile(lang, src).run([], None, True)[1]
    except yol.YolError as e:
        return "!! " + str(e).split("\n")[0]


DIVISION = [
    ("j", "%. 4", "0.25"),
    ("j", "%. 1 2 3", "0.0714286 0.142857 0.214286"),
    ("j", "%. 0 0", "!! domain error: the matrix is singular"),
    ("j", "%. 2 2 $ 1 0 0 1", "1 0\n0 1"),
    ("j", "%. 2 2 $ 1 2 2 4", "!! domain error: the matrix is singular"),
    ("j", "%. 2 3 $ 1", "!! length error: cannot invert a 2 by 3 matrix: it has more columns than rows"),
    ("j", "%. 0 3 $ 0", "!! length error: cannot invert a 0 by 3 matrix: it has more columns than rows"),
    ("j", "$ %. 3 0 $ 0", "0 3"),
    ("j", "%. 1 2 _.", "_.j_. _.j_. _.j_."),
    ("j", "%. 2 2 $ 1 2 _. 4", "_. _.\n_. _."),
    ("j", "%. 2 2 $ 1 _ 0 1", "!! domain error: the matrix is singular"),
    ("j", "6 %. 2", "3"),
    ("j", "1 2 3 %. 2", "3"),
    ("j", "'' %. 2", "0"),
    ("j", "1r2 %. 4", "0.125"),
    ("j", "1 2 3 %. 3 2 $ 1 0 0 1 1 1", "1 2"),
    ("j", "$ (3 4 $ i.12) %. 3 2 $ 1 0 0 1 1 1", "2 4"),
    ("j", "1 2 3 %. 1 2 3", "1"),
    ("j", "$ (3 4 $ i.12) %. 1 2 3", "1 4"),
    ("j", "1 2 %. 3 2 $ 1 2 3 4 5 6", "!! length error: the system has 3 rows but the right-hand side has 2"),
    ("j", "1 2 %. 2 3 $ 1", "!! length error: the 2 by 3 system is underdetermined"),
    ("j", "(3 3 $ 'abc') %. 3 3 $ 'a'", "!! domain error: matrix division needs numeric data"),
    # exact
    ("j", "%. 2 2 $ 2 1 1 1r1", " 1 _1\n_1  2"),
    ("j", "%. 1 2x", "1r5 2r5"),
    ("j", "%. 2 2 $ 1 2 2 4x", "!! domain error: the matrix is singular"),
    ("j", "1 2 %. 2 2 $ 2 1 1 1r1", "_1 3"),
    ("j", "1 0 %. 2 2 $ 3 0 0 1x", "1r3 0"),
    ("j", "1 0 %. 2 2 $ 3 0 0 1", "0.333333 0"),
    # complex
    ("j", "%. ,3j4", "0.12j_0.16"),
    ("j", "%. 2 3 $ 1j1", "!! length error: cannot invert a 2 by 3 matrix: it has more columns than rows"),
    ("j", "%. 2 2 $ 1j0 0 0 1", "1 0\n0 1"),
    ("j", "1j1 2 %. 2 2 $ 1 0 0 1", "1j1 2"),
    ("j", "(2 2 $ 1j1 0 0 2) +/ . * (1j1 2 %. 2 2 $ 1j1 0 0 2)", "1j1 2"),
    ("apl", "6⌹2", "3"),
    ("apl", "1 2 3⌹2", "!! length error: the system has 1 rows but the right-hand side has 3"),
    ("apl", "⌹2 2 2⍴1", "!! rank error: matrix division needs an argument of rank 2 or less"),
    ("apl", "(2 2⍴1)⌹2 2 2⍴1", "!! rank error: matrix division needs an argument of rank 2 or less"),
    ("apl", "⌹2 2⍴2 0 0 4", "0.5    0\n  0 0.25"),
]


@pytest.mark.parametrize("lang,src,want", DIVISION)
def test_division(lang, src, want):
    assert shown(lang, src) == want


def test_apl_domino_checks_rank_before_nan():
    y = np.full((2, 2, 2), np.nan)
    with pytest.raises(yol.YolError, match="matrix division needs an argument of rank 2 or less"):
        yol.compile("apl", "⌹{x}").run([y], None, False)


def test_division_least_squares_against_numpy():
    rng = np.random.default_rng(2)
    a = rng.uniform(-1, 1, (40, 7))
    b = rng.uniform(-1, 1, (40, 3))
    got = np.array(yol.compile("j", "{b} %. {a}").run([b, a], None, False)[0].tolist())
    want = np.linalg.lstsq(a, b, rcond=None)[0]
    assert np.allclose(got, want, rtol=1e-10, atol=1e-12)
    inv = np.array(yol.compile("j", "%. {a}").run([a], None, False)[0].tolist())
    assert np.allclose(inv @ a, np.eye(7), atol=1e-12)
    # an exactly consistent over-determined system
    got = yol.compile("j", "5 6 11 %. 3 2 $ 1 2 3 4 4 6").run([], None, False)[0].tolist()
    assert np.allclose(got, [-4.0, 4.5], rtol=1e-13)


# ---- hypergeometric series

SERIES = [
    ("(1 1 H. 1) 0.5", "2"),
    ("(1 1 H. 1) 2", "_"),
    ("(1 1 H. 2) 0.999999", "!! domain error: the hypergeometric series did not converge within 65536 terms"),
    ("3 ('' H. '') 1", "2.5"),
    ("1 ('' H. '') 1", "1"),
    ("0 ('' H. '') 1 2", "0 0"),
    ("_1 ('' H. '') 1", "!! domain error: m H. n sums a nonnegative number of terms"),
    ("2.5 ('' H. '') 1", "!! domain error: a term count for m H. n needs an integer"),
    ("(1j1 H. '') 0.5", "1.53848j1.27792"),
    ("(1 H. 1j1) 0", "1"),
    ("$ ('' H. '') i. 0", "0"),
    ("3!:0 ('' H. '') 0$0j0", "16"),
    ("3!:0 ('' H. '') ''", "1"),
    ("('' H. '') __", "!! NaN error: the hypergeometric series has no value at an infinite argument"),
    ("('' H. '') _", "_"),
    ("(1 H. 1 1) 0.5", "1.56608"),
    ("2 (1 H. 2) 0.5", "1.25"),
]


@pytest.mark.parametrize("src,want", SERIES)
def test_hypergeometric(src, want):
    assert shown("j", src) == want


def test_exponential_series_is_e():
    assert yol.compile("j", "('' H. '') 1").run([], None, False)[0] == pytest.approx(math.e, rel=1e-15)


# ---- APL encode with a digit count

ENCODE_WIDTH = [
    ("2⊤[4]5", "0 1 0 1"),
    ("2⊤[0]8", "1 0 0 0"),
    ("10⊤[0]¯5", "9 5"),
    ("⍴2⊤[0]0", "0"),
    ("1⊤[3]5", "0 0 0"),
    ("1⊤[0]5", "!! domain error: ⊤[0] works its width out, and needs a radix above 1"),
    ("(1 1⍴2)⊤[0]5", "!! rank error: ⊤[N] encodes to one repeated radix, and this one is not a single value"),
    ("2 3⊤[0]5", "!! length error: ⊤[N] repeats ONE radix, and this one has 2 values"),
    ("⍬⊤[0]5", "!! length error: ⊤[N] repeats ONE radix, and this one has 0 values"),
    ("2.5⊤[2]5", "!! domain error: ⊤[N] repeats one whole number as its radix"),
]


@pytest.mark.parametrize("src,want", ENCODE_WIDTH)
def test_encode_with_a_digit_count(src, want):
    assert shown("apl", src) == want
