"""Products of big integers and fractions on both sides of the size from which one product
runs aside give the exact values: signs, squares, zero, lopsided operands."""
import random
import sys
from fractions import Fraction

import pytest

import rarare._yol as y

ASIDE = 1 << 22  # bits of both operands' limbs together from which a product runs aside
HALF = ASIDE // 2

sys.set_int_max_str_digits(0)


def run(src, *values):
    return y.compile("j", src).run(list(values), None, False)[0]


def big(rng, bits, sign):
    return sign * (rng.getrandbits(bits) | (1 << (bits - 1)))


# (bits of x, bits of y): just below and just above the size, lopsided, and well past it.
@pytest.mark.parametrize("xb,yb", [(HALF - 64, HALF - 64), (HALF - 64, HALF + 64), (ASIDE - 128, 64),
                                   (64, ASIDE + 64), (3 * ASIDE, ASIDE // 3)])
@pytest.mark.parametrize("sx,sy", [(1, 1), (-1, 1), (-1, -1)])
def test_product_of_two(xb, yb, sx, sy):
    rng = random.Random(xb * 7 + yb + sx * 3 + sy)
    a, b = big(rng, xb, sx), big(rng, yb, sy)
    assert run("{x} * {y}", a, b) == a * b


def test_products_folded_squared_and_with_zero():
    rng = random.Random(5)
    a, b, c = big(rng, HALF + 64, -1), big(rng, 64, 1), big(rng, HALF, 1)
    assert run("*/ {x}", [a, b, c]) == a * b * c
    assert run("*: {x}", a) == a * a
    assert run("{x} * {x}", c) == c * c
    assert run("0 * {x}", big(rng, ASIDE + 64, -1)) == 0


def test_product_of_fractions():
    rng = random.Random(9)
    a, b = big(rng, HALF + 64, 1), big(rng, HALF + 64, -1)
    assert run('*/ %/"1 ] 2 2 $ x: {x}', [a, 3, b, 7]) == Fraction(a, 3) * Fraction(b, 7)
