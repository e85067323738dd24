"""Fused element-wise chains beside NumPy with temporaries and beside numexpr
(set to the same thread count), and one read pass over the inputs."""
from __future__ import annotations

import os

import numpy as np

from cases_structure import SizedCase

try:
    import numexpr as ne
except ImportError:  # the bench runs without it; those rows are left out
    ne = None

TEN_MILLION = (10**7,)


def two(n, rng):
    return [rng.uniform(-10, 10, n), rng.uniform(-10, 10, n)]


def _ne(expr):
    def run(x, y):
        threads = os.environ.get("RARARE_THREADS")
        ne.set_num_threads(int(threads) if threads else os.cpu_count())
        return ne.evaluate(expr, local_dict={"x": x, "y": y})
    return run


CHAINS = [
    ("(2*x)+(y*y)-1", "({x} * 2) + ({y} * {y}) - 1", lambda x, y: (x * 2) + (y * y) - 1, "2*x + (y*y - 1)"),
    ("+/x*y", "+/ {x} * {y}", lambda x, y: np.sum(x * y), "sum(x*y)"),
    ("+/(x-y)^2", "+/ *: {x} - {y}", lambda x, y: np.sum((x - y) ** 2), "sum((x-y)**2)"),
    ("+/(x-y)^2 by ^", "+/ ({x} - {y}) ^ 2", lambda x, y: np.sum((x - y) ** 2), "sum((x-y)**2)"),
    ("+/(x-y)^3", "+/ ({x} - {y}) ^ 3", lambda x, y: np.sum((x - y) ** 3), "sum((x-y)**3)"),
    ("x<y chain", "({x} < {y}) * {x} > 0", lambda x, y: (x < y) & (x > 0), "(x<y) & (x>0)"),
]

CASES = []
for name, src, ref, nexpr in CHAINS:
    CASES.append(SizedCase(name="fused " + name, lang="j", source=src, make=two, numpy=ref, sizes=TEN_MILLION))
    if ne is not None:
        CASES.append(SizedCase(name="fused " + name + " vs numexpr", lang="j", source=src, make=two,
                               numpy=_ne(nexpr), sizes=TEN_MILLION, expect=ref))


def _window3(x, y):
    p = x * y
    return p[:-2] + p[1:-1] + p[2:]


# exp inside a chain: the vector exp loop, with the C library's bits
def one(n, rng):
    return [rng.uniform(-10, 10, n)]


CASES.append(SizedCase(name="fused +/1+^-x", lang="j", source="+/ 1 + ^ - {x}", make=one,
                       numpy=lambda x: np.sum(1 + np.exp(-x)), sizes=(10**5, 10**7)))
if ne is not None:
    CASES.append(SizedCase(name="fused +/1+^-x vs numexpr", lang="j", source="+/ 1 + ^ - {x}", make=one,
                           numpy=lambda x: _ne("sum(1 + exp(-x))")(x, x), sizes=(10**5, 10**7),
                           expect=lambda x: np.sum(1 + np.exp(-x))))


# a moving window inside the chain
CASES.append(SizedCase(name="fused 3 +/\\ x*y", lang="j", source="3 +/\\ {x} * {y}", make=two, numpy=_window3,
                       sizes=TEN_MILLION))
# one read pass over both inputs: the floor a fused chain can reach
CASES.append(SizedCase(name="read pass (x, y)", lang="j", source="+/ ({x} * 0) + {y}", make=two,
                       numpy=lambda x, y: (np.add.reduce(x), np.add.reduce(y))[1], sizes=TEN_MILLION,
                       expect=lambda x, y: np.sum(y)))
