"""The mathematical cases: matrix products, determinants, matrix divide,
polynomial roots and primes, each beside the NumPy expression computing the
same thing, at its own sizes."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Callable, Optional

import decimal
import itertools
import math
import sys

import numpy as np

from cases import Case


@dataclass
class SizedCase(Case):
    sizes: tuple = ()
    expect: Optional[Callable] = None


def two_tables(n, rng):
    return [rng.uniform(-1, 1, (n, n)), rng.uniform(-1, 1, (n, n))]


def two_int_tables(n, rng):
    return [rng.integers(-1000, 1000, (n, n), dtype=np.int64), rng.integers(-1000, 1000, (n, n), dtype=np.int64)]


def system(n, rng):
    return [rng.uniform(-1, 1, n), rng.uniform(-1, 1, (n, n)) + n * np.eye(n)]


def square(n, rng):
    return [rng.uniform(-1, 1, (n, n)) + 2 * np.eye(n)]


def tall(n, rng):
    return [rng.uniform(-1, 1, n), rng.uniform(-1, 1, (n, n // 10))]


def bits(n, rng):
    return [rng.integers(0, 2, n).astype(bool)]


def decimal_digits(x):
    sys.set_int_max_str_digits(0)
    return len(str(int("".join("1" if b else "0" for b in x), 2)))


def pow2_digits(n):
    """The digits of 2^n by Python's decimal module, which multiplies and prints in near-linear time."""
    ctx = decimal.Context(prec=int(n * 0.30103) + 10, Emax=decimal.MAX_EMAX)
    return len(str(ctx.power(decimal.Decimal(2), int(n))))


def wide_ints(k):
    return lambda n, rng: [rng.integers(-2**62, 2**62, n, dtype=np.int64) for _ in range(k)]


def nothing(n, rng):
    return []


def degree(n, rng):
    return [rng.uniform(-1, 1, n + 1)]


def count(n, rng):
    return [np.int64(n)]


def factor_ints(n, rng):
    return [rng.integers(2, 10**9, n, dtype=np.int64)]


def first_primes(n):
    limit = max(16, int(n * (np.log(n) + np.log(np.log(n)) + 2)))
    sieve = np.ones(limit, dtype=bool)
    sieve[:2] = False
    for p in range(2, int(limit ** 0.5) + 1):
        if sieve[p]:
            sieve[p * p::p] = False
    return np.flatnonzero(sieve)[:n]


def factor_counts(x):
    """The number of prime factors (with repeats) of each value, by trial division."""
    x = x.copy()
    out = np.zeros(len(x), dtype=np.int64)
    for p in first_primes(3500):
        while True:
            d = x % p == 0
            if not d.any():
                break
            out += d
            x = np.where(d, x // p, x)
    return out + (x > 1)


def roots_sorted(c):
    r = np.roots(c[::-1])
    return r[np.lexsort((-r.imag, -r.real, -np.abs(r)))]


def digit_table(n, rng):
    return [rng.integers(0, 10, (n // 8, 8))]


def bit_table(n, rng):
    return [rng.random((n // 16, 16)) < 0.5]


def float_poly(n, rng):
    return [rng.uniform(-1, 1, 6), rng.uniform(-1, 1, n)]


def int_poly(n, rng):
    return [rng.integers(-5, 5, 6), rng.integers(-100, 100, n)]


def eight_digit_ints(n, rng):
    return [rng.integers(0, 10**8, n // 8)]


def digits_by_divmod(x):
    out = np.empty((len(x), 8), dtype=np.int64)
    for i in range(7, -1, -1):
        x, out[:, i] = np.divmod(x, 10)
    return out


NUMBER_SIZES = (10**5, 10**7)

CASES = [
    SizedCase("10 #. int table", "j", "10 #. {x}", digit_table, lambda t: t @ (10 ** np.arange(7, -1, -1)),
              sizes=NUMBER_SIZES),
    SizedCase("#. bool table", "j", "#. {x}", bit_table, lambda t: t.astype(np.int64) @ (2 ** np.arange(15, -1, -1)),
              sizes=NUMBER_SIZES),
    SizedCase("p. float", "j", "{c} p. {x}", float_poly, lambda c, x: np.polyval(c[::-1], x), sizes=NUMBER_SIZES),
    SizedCase("p. int", "j", "{c} p. {x}", int_poly, lambda c, x: np.polyval(c[::-1], x), sizes=NUMBER_SIZES),
    SizedCase("(8#10) #: int", "j", "(8#10) #: {x}", eight_digit_ints, digits_by_divmod, sizes=NUMBER_SIZES),
    SizedCase("+/ . * float", "j", "{a} +/ . * {b}", two_tables, lambda a, b: a @ b, sizes=(1000,)),
    SizedCase("+/ . * int", "j", "{a} +/ . * {b}", two_int_tables, lambda a, b: a @ b, sizes=(500,)),
    SizedCase("%. system", "j", "{b} %. {a}", system, lambda b, a: np.linalg.lstsq(a, b, rcond=None)[0],
              sizes=(500,)),
    SizedCase("%. square solve", "j", "{b} %. {a}", system, lambda b, a: np.linalg.solve(a, b),
              sizes=(200, 500, 1000)),
    SizedCase("%. inverse", "j", "%. {a}", square, np.linalg.inv, sizes=(500,)),
    SizedCase("%. least squares", "j", "{b} %. {a}", tall, lambda b, a: np.linalg.lstsq(a, b, rcond=None)[0],
              sizes=(1000,)),
    SizedCase("-/ . * det", "j", "-/ . * {a}", square, np.linalg.det, sizes=(100, 200, 300, 500, 1000),
              expect=lambda a: np.linalg.det(a)),
    SizedCase("#: 2x^n", "j", "#: 2x^{n}", count, lambda n: np.array([1] + [0] * int(n)), sizes=(10**6,)),
    SizedCase("\": #. x: of n bits", "j", "# \": #. x: {x}", bits, decimal_digits, sizes=(10**5,)),
    # Extended integers from 64-bit ones beside Python's integers made from the same list.
    SizedCase("+/ x: int", "j", "+/ x: {x}", wide_ints(1), lambda x: sum(x.tolist()), sizes=(10**5, 10**6)),
    SizedCase("+/\\ x: int", "j", "+/\\ x: {x}", wide_ints(1), lambda x: list(itertools.accumulate(x.tolist())),
              sizes=(10**5, 10**6)),
    SizedCase("x: int + x: int", "j", "(x: {x}) + x: {y}", wide_ints(2),
              lambda x, y: [a + b for a, b in zip(x.tolist(), y.tolist())], sizes=(10**5, 10**6)),
    SizedCase("*/ x: small", "j", "1000003 | */ x: {x}", lambda n, rng: [rng.integers(1, 1000, n)],
              lambda x: math.prod(x.tolist()) % 1000003, sizes=(10**4,)),
    SizedCase("q: rho", "j", "q: 1000000016000000063x * 1000000000000000003x", nothing,
              lambda: np.array([1000000007, 1000000009, 1000000000000000003], dtype=object), sizes=(1,)),
    SizedCase("q: curves", "j", "q: 2305843009213693951x * 618970019642690137449562111x", nothing,
              lambda: np.array([2305843009213693951, 618970019642690137449562111], dtype=object), sizes=(1,)),
    SizedCase("\": 2x^n", "j", "# \": 2x^{n}", count, pow2_digits, sizes=(10**7,)),
    SizedCase("p. roots deg 50", "j", ">{: p. {c}", degree, roots_sorted, sizes=(50,),
              expect=None),
    SizedCase("p: i. n", "j", "p: i. {n}", count, lambda n: first_primes(int(n)), sizes=(10**6,)),
    SizedCase("q: count", "j", "#@q:\"0 {x}", factor_ints, factor_counts, sizes=(10**5,)),
]
