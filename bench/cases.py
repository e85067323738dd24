"""The benchmark cases: a sentence, its arguments, and the NumPy expression."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Callable

import numpy as np


@dataclass
class Case:
    name: str
    lang: str
    source: str
    make: Callable  # (n, rng) -> list of numpy arrays
    numpy: Callable  # (*args) -> result
    settings: dict = field(default_factory=dict)
    read_pass: bool = True  # print beside it the time of one pass reading the arguments
    write_pass: bool = True  # ... and writing a result of NumPy's size


def prepare(a):
    """An argument as the kernel takes it, converted outside the timed region."""
    return a


def _quiet(f, *args):
    with np.errstate(all="ignore"):
        return f(*args)


def floats(k=2, lo=-1e3, hi=1e3):
    return lambda n, rng: [rng.uniform(lo, hi, n) for _ in range(k)]


def positive(k=1):
    return lambda n, rng: [rng.uniform(0.5, 10.0, n) for _ in range(k)]


def table_and_list(ints=False):
    """A table of about n elements and a list with one atom per row."""
    def make(n, rng):
        rows = max(1, int(n ** 0.5))
        if ints:
            return [rng.integers(-10**4, 10**4, (rows, n // rows), dtype=np.int64),
                    rng.integers(-10**4, 10**4, rows, dtype=np.int64)]
        return [rng.uniform(-1e3, 1e3, (rows, n // rows)), rng.uniform(0.5, 10.0, rows)]
    return make


def ints(k=2, lo=-10**6, hi=10**6):
    return lambda n, rng: [rng.integers(lo, hi, n, dtype=np.int64) for _ in range(k)]


def nonzero_ints(k=2):
    def make(n, rng):
        out = [rng.integers(1, 10**6, n, dtype=np.int64) for _ in range(k)]
        return out
    return make


def scalar_and_floats(n, rng):
    return [np.float64(3.5), rng.uniform(-1e3, 1e3, n)]


exact = {"comparison_tolerance": 0.0}

CASES = [
    Case("float +", "j", "{x} + {y}", floats(), np.add),
    Case("float -", "j", "{x} - {y}", floats(), np.subtract),
    Case("float *", "j", "{x} * {y}", floats(), np.multiply),
    Case("float %", "j", "{x} % {y}", positive(2), np.divide),
    Case("float >.", "j", "{x} >. {y}", floats(), np.maximum),
    Case("float <.", "j", "{x} <. {y}", floats(), np.minimum),
    Case("float <", "j", "{x} < {y}", floats(), np.less),
    Case("float = (tolerant)", "j", "{x} = {y}", floats(), np.equal),
    Case("float = (exact)", "j", "{x} = {y}", floats(), np.equal, exact),
    Case("float | residue", "j", "{x} | {y}", positive(2), lambda x, y: np.mod(y, x)),
    Case("float ^ power", "j", "{x} ^ {y}", lambda n, rng: [rng.uniform(0.5, 2, n), rng.uniform(-2, 2, n)], np.power),
    Case("int +", "j", "{x} + {y}", ints(), np.add),
    Case("int -", "j", "{x} - {y}", ints(), np.subtract),
    Case("int *", "j", "{x} * {y}", ints(lo=-10**4, hi=10**4), np.multiply),
    Case("int <", "j", "{x} < {y}", ints(), np.less),
    Case("int =", "j", "{x} = {y}", ints(lo=0, hi=4), np.equal),
    Case("int | residue", "j", "{x} | {y}", nonzero_ints(), lambda x, y: np.mod(y, x)),
    Case("monad - float", "j", "- {x}", floats(1), np.negative),
    Case("monad | float", "j", "| {x}", floats(1), np.abs),
    Case("monad <. floor", "j", "<. {x}", floats(1), np.floor),
    Case("monad %: sqrt", "j", "%: {x}", positive(1), np.sqrt),
    Case("monad ^ exp", "j", "^ {x}", lambda n, rng: [rng.uniform(-5, 5, n)], np.exp),
    Case("scalar + float array", "j", "{x} + {y}", scalar_and_floats, np.add),
    # powers and the exponential family
    Case("float ^ 2", "j", "{x} ^ 2", floats(1), lambda x: x ** 2),
    Case("float ^ 3", "j", "{x} ^ 3", floats(1), lambda x: x ** 3),
    Case("float ^ 0.5", "j", "{x} ^ 0.5", positive(1), lambda x: x ** 0.5),
    # the vector power of positive bases: a list of exponents, one held, one base held
    Case("float ^ 0.3", "j", "{x} ^ 0.3", positive(1), lambda x: x ** 0.3),
    Case("float ^ float positive", "j", "{x} ^ {y}", lambda n, rng: [rng.uniform(0.5, 10, n), rng.uniform(-20, 20, n)],
         np.power),
    Case("10 ^ float", "j", "10 ^ {x}", lambda n, rng: [rng.uniform(-30, 30, n)], lambda x: 10.0 ** x),
    # the same on positive data, on a computed base, and by a negative exponent
    Case("float ^ 2 positive", "j", "{x} ^ 2", positive(1), lambda x: x ** 2),
    Case("float ^ 3 positive", "j", "{x} ^ 3", positive(1), lambda x: x ** 3),
    Case("float ^ _3", "j", "{x} ^ _3", floats(1), lambda x: x ** -3.0),
    Case("(0+float) ^ 2", "j", "(0 + {x}) ^ 2", floats(1), lambda x: (0 + x) ** 2),
    Case("(0+float) ^ 2 positive", "j", "(0 + {x}) ^ 2", positive(1), lambda x: (0 + x) ** 2),
    Case("^ float", "j", "^ {x}", floats(1, -50, 50), np.exp),
    # the whole finite domain: subnormal and overflowing results take the C library's exp
    Case("^ float wide", "j", "^ {x}", floats(1, -746, 710), lambda x: _quiet(np.exp, x)),
    Case("^. float", "j", "^. {x}", positive(1), np.log),
    # every binade of the positive normal doubles; the ambiguous lanes take the C library's log
    Case("^. float wide", "j", "^. {x}", lambda n, rng: [np.ldexp(rng.uniform(1, 2, n), rng.integers(-1022, 1024, n))],
         np.log),
    Case("^. float near 1", "j", "^. {x}", lambda n, rng: [rng.uniform(0.9, 1.1, n)], np.log),
    Case("%: float", "j", "%: {x}", positive(1), np.sqrt),
    Case("+/ (x-y)^2", "j", "+/ ({x} - {y}) ^ 2", floats(), lambda x, y: np.sum((x - y) ** 2)),
    Case("+/ (x-y)^2 positive", "j", "+/ ({x} - {y}) ^ 2", positive(2), lambda x, y: np.sum((x - y) ** 2)),
    Case("2 %: float", "j", "2 %: {x}", positive(1), np.sqrt),
    Case("apl float * 0.5", "apl", "{x} * 0.5", positive(1), np.sqrt),
    Case("apl * float", "apl", "* {x}", floats(1, -50, 50), np.exp),
    Case("apl ⍟ float", "apl", "⍟ {x}", positive(1), np.log),
    # a table against a list by leading-axis agreement (one atom per row)
    Case("table * list", "j", "{x} * {y}", table_and_list(), lambda t, s: t * s[:, None]),
    Case("table + list", "j", "{x} + {y}", table_and_list(), lambda t, s: t + s[:, None]),
    Case("table % list", "j", "{x} % {y}", table_and_list(), lambda t, s: t / s[:, None]),
    Case("table < list", "j", "{x} < {y}", table_and_list(), lambda t, s: t < s[:, None]),
    Case("int table * list", "j", "{x} * {y}", table_and_list(ints=True), lambda t, s: t * s[:, None]),
]
