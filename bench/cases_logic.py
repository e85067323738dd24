"""Boolean logic on Boolean lists (J *: +: *. +., APL ∧ ∨) and complex arithmetic (+ *), at 10^6
elements, beside NumPy's logical functions on bool arrays and its complex add and multiply."""
from __future__ import annotations

import numpy as np

from cases_structure import SizedCase

MILLION = (10**6,)


def booleans(n, rng):
    """The lists 1000000 $ 1 0 0 1 1 0 1 and 1000000 $ 0 1 1 0 1, as bools."""
    b1 = np.resize(np.array([1, 0, 0, 1, 1, 0, 1], dtype=bool), n)
    b2 = np.resize(np.array([0, 1, 1, 0, 1], dtype=bool), n)
    return [b1, b2]


def complexes(n, rng):
    """j./ 2 n $ 0.001 * i. 2n, and its reverse."""
    v = 0.001 * np.arange(2 * n, dtype=np.float64)
    z = v[:n] + 1j * v[n:]
    return [z, z[::-1].copy()]


CASES = [
    SizedCase("bool +: (nor)", "j", "{x} +: {y}", booleans, lambda x, y: np.logical_not(np.logical_or(x, y)),
              sizes=MILLION),
    SizedCase("bool *: (nand)", "j", "{x} *: {y}", booleans, lambda x, y: np.logical_not(np.logical_and(x, y)),
              sizes=MILLION),
    SizedCase("bool *. (and)", "j", "{x} *. {y}", booleans, np.logical_and, sizes=MILLION),
    SizedCase("bool +. (or)", "j", "{x} +. {y}", booleans, np.logical_or, sizes=MILLION),
    SizedCase("bool ∧", "apl", "{x} ∧ {y}", booleans, np.logical_and, sizes=MILLION),
    SizedCase("bool ⍱", "apl", "{x} ⍱ {y}", booleans, lambda x, y: np.logical_not(np.logical_or(x, y)),
              sizes=MILLION),
    SizedCase("complex +", "j", "{x} + {y}", complexes, np.add, sizes=MILLION),
    SizedCase("complex *", "j", "{x} * {y}", complexes, np.multiply, sizes=MILLION),
]
