"""Polynomials from sentences of both languages: every form of p. and its
evaluation, roots (exact where they reproduce the polynomial, otherwise
within a tolerance), derivative and integral, APL's ⌹[8] and ⌹[9], the
errors, and an interruptible root finder."""
import os
import signal
import time
from fractions import Fraction

import numpy as np
import pytest

import rarare._yol as yol


def shown(lang, src):
    try:
        v, t = yol.compile(lang, src).run([], None, True)
        return t, getattr(v, "dtype", type(v).__name__)
    except yol.YolError as e:
        return "!! " + str(e).split("\n")[0], None


EVAL = [
    ("1 2 3 p. 2", "17", "float"),
    ("1 2 3 p. 2j1", "14j14", "complex"),
    ("1j0 2 p. 1", "3", "complex"),
    ("'' p. 3", "0", "float"),
    ("(i.0) p. 3x", "0", "int"),
    ("(2;1 3) p. 4", "6", "float"),
    ("(<1 3) p. 4", "3", "float"),
    ("(,<1 3) p. 4", "3", "float"),
    ("(1;2;3) p. 4", "!! length error: the root form of a polynomial is `multiplier ; roots`, and this one has 3 boxes", None),
    ("(0$a:) p. 4", "!! length error: the root form of a polynomial is `multiplier ; roots`, and this one has 0 boxes", None),
    ("(<2 2 $ 1 2 3 0) p. 4", "19", "float"),
    ("(<2 2 $ 1 2 1 2) p. 4", "32", "float"),
    ("(<2 2 $ 1 _1 1 0.5) p. 4", "2.25", "float"),
    ("(<2 3 $ 1 2 3 0 4 5) p. 4", "!! length error: a sparse polynomial's rows are `coefficient, exponent`, and these have 3 columns", None),
    ("(2;2 2$1) p. 2", "!! rank error: a polynomial's roots are a list, and these have rank 2", None),
    ("((,2);1 3) p. 2", "!! rank error: a polynomial's multiplier is one number, and this one has rank 1", None),
    ("1r2 3 p. 1r3", "3r2", "Fraction"),
    ("1 2 3x p. 2", "17", "int"),
    ("1 2 p. 2x", "5", "int"),
    ("(2;1 3x) p. 4", "6", "int"),
    ("(<2 2 $ 1 2 3 0x) p. 2", "7", "int"),
    ("(<2 2 $ 1 _1 3 0x) p. 2", "7r2", "Fraction"),
    ("1x 2 p. 1.5", "4", "float"),
    ("_ __ p. 1", "!! NaN error: this polynomial has no value here", None),
    ("1 _. p. 1", "_.", "float"),
    ("'ab' p. 1", "!! domain error: a polynomial's coefficients are numbers", None),
    ("1 2 p. 'a'", "!! domain error: a polynomial's coefficients are numbers", None),
]


@pytest.mark.parametrize("src,text,kind", EVAL)
def test_evaluation(src, text, kind):
    got = shown("j", src)
    assert got[0] == text
    if kind:
        assert got[1] == kind


ROOTS = [
    ("p. 6 _5 1", "+-+---+\n|1|3 2|\n+-+---+"),
    ("p. 6 _5 1.0", "+-+---+\n|1|3 2|\n+-+---+"),
    ("p. 2 1", "+-+--+\n|1|_2|\n+-+--+"),
    ("p. 2r3 1", "+-+----+\n|1|_2r3|\n+-+----+"),
    ("p. 1 0 1", "+-+--------+\n|1|0j1 0j_1|\n+-+--------+"),
    ("p. _1 3 _3 1", "+-+-----+\n|1|1 1 1|\n+-+-----+"),
    ("p. 24 _50 35 _10 1", "+-+-------+\n|1|4 3 2 1|\n+-+-------+"),
    ("p. 0 0 0", "+-++\n|0||\n+-++"),
    ("p. ''", "+-++\n|0||\n+-++"),
    ("p. 0 5 0 0", "+-+-+\n|5|0|\n+-+-+"),
    ("p. 6 _5 1 0 0", "+-+---+\n|1|3 2|\n+-+---+"),
    ("p. 1 _.", "+--+--+\n|_.|_.|\n+--+--+"),
    ("p. _. 0", "+-++\n|0||\n+-++"),
    ("p. 5", "!! domain error: a polynomial's roots need a coefficient of x"),
    ("p. 1 _. 1", "!! NaN error: this polynomial's roots have no value"),
    ("p. ,<1 2", "!! length error: the root form of a polynomial is `multiplier ; roots`, and this one has 1 boxes"),
    ("p. 2;1 3", "6 _8 2"),
    ("p. 2;1.5 3", "9 _9 2"),
    ("p. <2 2 $ 1 2 3 0", "3 0 1"),
    ("p. <3 2 $ 1 2 3 0 5 2", "3 0 5"),
    ("p. <1 2 $ 1 1.5", "!! domain error: a sparse polynomial's exponent is a whole number at or above zero"),
    ("p. <1 2 $ 1 1099511627776",
     "!! limit error: a result of 1099511627777 elements is past the 4294967296-element ceiling"),
    ("p. 1;0j1 0j_1", "1 0 1"),
    ("p. <2 2 $ 1 2 3 0x", "3 0 1"),
]


@pytest.mark.parametrize("src,text", ROOTS)
def test_roots_and_forms(src, text):
    assert shown("j", src)[0] == text


def test_root_types():
    kinds = {"p. 2;1 3": "extended", "p. 2;1.5 3": "float", "p. <2 2 $ 1 2 3 0x": "extended"}
    for src, kind in kinds.items():
        assert shown("j", src)[1] == kind
    roots = yol.compile("j", ">{: p. 6 _5 1").run([], None, False)[0].tolist()
    assert roots == [Fraction(3), Fraction(2)]


def test_roots_of_a_large_polynomial_against_numpy():
    rng = np.random.default_rng(4)
    c = rng.uniform(-1, 1, 51)
    got = np.array(yol.compile("j", ">{: p. {c}").run([c], None, False)[0].tolist())
    want = np.roots(c[::-1])
    assert len(got) == 50
    for r in want:
        assert np.min(np.abs(got - r)) < 1e-8 * max(1, abs(r))
    # the roots reproduce the polynomial
    back = np.array(yol.compile("j", "p. ({: c) ; >{: p. c =. {c}").run([c], None, False)[0].tolist())
    assert np.allclose(back, c, atol=1e-9)


CALCULUS = [
    ("p.. 1 2 3", "2 6", "integer"),
    ("p.. 1.5 2 3", "2 6", "float"),
    ("p.. 1 2 3x", "2 6", "extended"),
    ("p.. 1 1r2", "1r2", "rational"),
    ("p.. 5", "0", "integer"),
    ("p.. ''", "0", "integer"),
    ("p.. 0 10000000000000000", "1e16", "float"),
    ("p.. 1j1 2 3", "2 6", "integer"),
    ("p.. 2;1 3", "_8 4", "extended"),
    ("p.. 2;1.5 3", "_9 4", "integer"),
    ("5 p.. 1 2 3", "5 1 1 1", "float"),
    ("5 p.. 1 2 3x", "5 1 1 1", "extended"),
    ("5 p.. 1 2r3", "5 1 1r3", "rational"),
    ("5 p.. ''", "5", "integer"),
    ("1.5 p.. ''", "1.5", "float"),
    ("'a' p.. 1 2", "!! domain error: a polynomial's coefficients are numbers", None),
]


@pytest.mark.parametrize("src,text,kind", CALCULUS)
def test_derivative_and_integral(src, text, kind):
    got = shown("j", src)
    assert got[0] == text
    if kind:
        assert got[1] == kind


APL = [
    ("1 1⌹[8]1 1", "1 2 1"),
    ("1 1⌹[8]1 ¯1", "1 0 ¯1"),
    ("2⌹[8]3 4", "6 8"),
    ("0.5⌹[8]2", "1"),
    ("0.5⌹[8]3", "1.5"),
    ("1E10⌹[8]1E10", "1e20"),
    ("2 3 1⌹[9]1 1", " 2 1  0 "),
    ("2 0 0 1⌹[9]1 0 1", " 0 1  2 ¯1 "),
    ("5⌹[9]2", " 2.5   "),
    ("1 2⌹[9]1 2 3",
     "!! not supported yet: ⌹[9] where the dividend has fewer coefficients than the divisor is not supported yet"),
    ("1 2⌹[8]⍬", "!! length error: the right polynomial is a polynomial, and has no coefficients"),
    ("'ab'⌹[9]1", "!! domain error: the dividend takes numbers"),
    ("(2 2⍴1)⌹[8]1", "!! not supported yet: ⌹[8] and ⌹[9] over an array of rank 2 or more is not supported yet"),
]


@pytest.mark.parametrize("src,text", APL)
def test_apl_polynomial_product_and_division(src, text):
    assert shown("apl", src)[0] == text


@pytest.mark.skipif(os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") >= 64_000_000_000,
                    reason="the machine holds the 64 GB this asks for")
def test_huge_sparse_exponents_are_refused_before_filling():
    for src in ["p. <1 2 $ 1 4e9", "p. <1 2 $ 1 4000000000x", "p.. <1 2 $ 1 4000000000x"]:
        with pytest.raises(yol.YolError, match="limit error"):
            yol.compile("j", src).run([], None, False)


@pytest.fixture
def alarm_interrupt():
    def handler(signum, frame):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, handler)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, old)


def test_root_finder_sees_a_pending_interrupt(alarm_interrupt):
    k = yol.compile("j", "p. {x}")
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        k.run([np.ones(100_000)], None, False)
    assert time.monotonic() - start < 3
