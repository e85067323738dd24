"""The structural, ordering and search cases: a sentence, its arguments, and the
NumPy or pandas expression that computes the same thing, each at its own sizes."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np
import pandas as pd

from cases import Case


@dataclass
class SizedCase(Case):
    sizes: tuple = ()  # the sizes this case runs at; empty means the command line's
    expect: Optional[Callable] = None  # (*args) -> the answer to check, when the reference answers differently


MILLION = (10**6,)
TEN_MILLION = (10**7,)
SORT_SIZES = (10**5, 10**7)
GRADE_SIZES = (10**6, 10**7)
exact = {"comparison_tolerance": 0.0}


def distinct_and_probes(n, rng):
    """n distinct integers, and n probes of which about half are among them."""
    pool = rng.permutation(2 * n).astype(np.int64) - n
    return [pool[:n].copy(), rng.choice(pool, n)]


def distinct_and_probes_f(n, rng):
    x, y = distinct_and_probes(n, rng)
    return [x * 0.5, y * 0.5]


def repeated_ints(n, rng):
    return [rng.integers(-(n // 4), n // 4, n, dtype=np.int64)]


def repeated_floats(n, rng):
    return [rng.integers(-(n // 4), n // 4, n).astype(np.float64) * 0.25]


def thousand_ints(n, rng):
    """n integers of 1,000 distinct values."""
    return [rng.integers(0, 1000, n, dtype=np.int64) * 7919 - 3_000_000]


def rationals_and_count(n, rng):
    """A count of n and three rationals to reshape to it."""
    from fractions import Fraction
    return [np.int64(n), [Fraction(2, 3), Fraction(-7, 5), Fraction(10**20 + 1, 3)]]


def polars_unique(x):
    import polars as pl
    return pl.Series(x).unique(maintain_order=True).to_numpy()


def sorted_index_of(x, y):
    """NumPy's argsort and searchsorted: the position of each probe in x, or len(x)."""
    order = np.argsort(x, kind="stable")
    at = np.searchsorted(x, y, sorter=order)
    at = np.minimum(at, len(x) - 1)
    found = order[at]
    return np.where(x[found] == y, found, len(x))


def ints(n, rng):
    return [rng.integers(-10**9, 10**9, n, dtype=np.int64)]


def floats(n, rng):
    return [rng.uniform(-1e3, 1e3, n)]


def table(n, rng):
    return [rng.uniform(-1e3, 1e3, (n, n))]


def two_lists(n, rng):
    return [rng.uniform(-1e3, 1e3, n), rng.uniform(-1e3, 1e3, n)]


def half_and_list(n, rng):
    return [np.int64(n // 2), rng.uniform(-1e3, 1e3, n)]


def spread_and_probes(n, rng):
    """As distinct_and_probes, the values spread apart by a relative 1e-4."""
    x, y = distinct_and_probes(n, rng)
    return [np.exp(x * 1e-4), np.exp(y * 1e-4)]


def constant_column_rows(n, rng):
    """n distinct rows of two floats, the first the same in all, and n probe rows."""
    x, y = distinct_and_probes_f(n, rng)
    return [np.stack([np.full(n, 2.5), x], axis=1), np.stack([np.full(n, 2.5), y], axis=1)]


def index_of(x, y):
    return pd.Index(x).get_indexer(y)


def index_of_j(x, y):
    """The J answer: the item count where pandas answers -1."""
    r = index_of(x, y)
    return np.where(r < 0, len(x), r)


def stable_grade(x):
    return np.argsort(x, kind="stable")


def stable_grade_down(x):
    """Descending with equal items in argument order: the stable grade of the
    reversed list, reversed and mapped back."""
    return (len(x) - 1) - np.argsort(x[::-1], kind="stable")[::-1]


CASES = [
    SizedCase("i. int", "j", "{x} i. {y}", distinct_and_probes, index_of, sizes=MILLION, expect=index_of_j),
    SizedCase("i. float (ct 0)", "j", "{x} i. {y}", distinct_and_probes_f, index_of, exact, sizes=MILLION,
              expect=index_of_j),
    SizedCase("i. float (tolerant)", "j", "{x} i. {y}", distinct_and_probes_f, index_of, sizes=MILLION,
              expect=index_of_j),
    SizedCase("i. float (ct 1e-5)", "j", "{x} i. {y}", spread_and_probes, index_of, {"comparison_tolerance": 1e-5},
              sizes=MILLION, expect=index_of_j),
    SizedCase("i. float rows, first column constant (tolerant)", "j", "{x} i. {y}", constant_column_rows,
              lambda x, y: index_of(x[:, 1], y[:, 1]), sizes=MILLION, expect=lambda x, y: index_of_j(x[:, 1], y[:, 1])),
    SizedCase("i. float rows, first column constant (ct 0)", "j", "{x} i. {y}", constant_column_rows,
              lambda x, y: index_of(x[:, 1], y[:, 1]), exact, sizes=MILLION,
              expect=lambda x, y: index_of_j(x[:, 1], y[:, 1])),
    SizedCase("e. int", "j", "{x} e. {y}", distinct_and_probes, np.isin, sizes=MILLION),
    SizedCase("e. float (tolerant)", "j", "{x} e. {y}", distinct_and_probes_f, np.isin, sizes=MILLION),
    SizedCase("~. int", "j", "~. {x}", repeated_ints, pd.unique, sizes=MILLION),
    SizedCase("~. int, 1000 values (pandas)", "j", "~. {x}", thousand_ints, pd.unique, sizes=MILLION),
    SizedCase("i. int (argsort+searchsorted)", "j", "{x} i. {y}", distinct_and_probes, sorted_index_of,
              sizes=MILLION),
    SizedCase("~. float (ct 0)", "j", "~. {x}", repeated_floats, pd.unique, exact, sizes=MILLION),
    SizedCase("~. float (tolerant)", "j", "~. {x}", repeated_floats, pd.unique, sizes=MILLION),
    SizedCase("~. float (ct 1e-5)", "j", "~. {x}", lambda n, rng: [np.exp(repeated_floats(n, rng)[0] * 1e-4)],
              pd.unique, {"comparison_tolerance": 1e-5}, sizes=MILLION),
    SizedCase("/: int", "j", "/: {x}", ints, stable_grade, sizes=GRADE_SIZES),
    SizedCase("\\: int", "j", "\\: {x}", ints, stable_grade_down, sizes=GRADE_SIZES),
    SizedCase("/: int (repeats)", "j", "/: {x}", repeated_ints, stable_grade, sizes=MILLION),
    SizedCase("/: float", "j", "/: {x}", floats, stable_grade, sizes=GRADE_SIZES),
    SizedCase("\\: float", "j", "\\: {x}", floats, stable_grade_down, sizes=GRADE_SIZES),
    SizedCase("/:~ int", "j", "/:~ {x}", ints, np.sort, sizes=MILLION),
    SizedCase("/:~ float", "j", "/:~ {x}", floats, np.sort, sizes=MILLION),
    SizedCase("/:~ float", "j", "/:~ {x}", floats, np.sort, sizes=SORT_SIZES),
    SizedCase("/:~ int", "j", "/:~ {x}", ints, np.sort, sizes=SORT_SIZES),
    SizedCase("\\:~ float", "j", "\\:~ {x}", floats, lambda x: np.sort(x)[::-1].copy(), sizes=SORT_SIZES),
    SizedCase("/:~ float (repeats)", "j", "/:~ {x}", repeated_floats, np.sort, sizes=SORT_SIZES),
    SizedCase("{⍵[⍋⍵]} float", "apl", "{⍵[⍋⍵]} {x}", floats, np.sort, sizes=SORT_SIZES),
    SizedCase("{⍵[⍋⍵]} int", "apl", "{⍵[⍋⍵]} {x}", ints, np.sort, sizes=SORT_SIZES),
    SizedCase("grade float (tolerant)", "apl", "⍋ {x}", floats, stable_grade, {"index_origin": 0}, sizes=MILLION),
    SizedCase("grade float (ct 0)", "apl", "⍋ {x}", floats, stable_grade,
              {"index_origin": 0, "comparison_tolerance": 0.0}, sizes=MILLION),
    SizedCase("|. float", "j", "|. {x}", floats, lambda x: x[::-1].copy(), sizes=TEN_MILLION),
    SizedCase("|: float table", "j", "|: {x}", table, lambda x: x.T.copy(), sizes=(1000,)),
    SizedCase("; <\"0 int (box and raze)", "j", "; <\"0 {x}", ints,
              lambda x: np.concatenate([x[i:i + 1] for i in range(len(x))]), sizes=MILLION),
    SizedCase("; <\"1 float table (box and raze)", "j", "; <\"1 {x}", table, lambda x: np.concatenate(list(x)),
              sizes=(1000,)),
    SizedCase(", float", "j", "{x} , {y}", two_lists, lambda x, y: np.concatenate([x, y]), sizes=TEN_MILLION),
    SizedCase("5 {. float", "j", "5 {. {x}", floats, lambda x: x[:5].copy(), sizes=TEN_MILLION),
    SizedCase("5 }. float", "j", "5 }. {x}", floats, lambda x: x[5:].copy(), sizes=TEN_MILLION),
    SizedCase("half {. float", "j", "{x} {. {y}", half_and_list, lambda h, y: y[:h].copy(), sizes=TEN_MILLION),
    SizedCase("half }. float", "j", "{x} }. {y}", half_and_list, lambda h, y: y[h:].copy(), sizes=TEN_MILLION),
    SizedCase("$ rational", "j", "{x} $ {y}", rationals_and_count, lambda n, y: np.resize(y, n), sizes=MILLION,
              read_pass=False, write_pass=False),
    SizedCase("$ float atom (fill)", "j", "{x} $ 1.5", lambda n, rng: [np.array([n // 10000, 10000])],
              lambda s: np.full(tuple(s), 1.5), sizes=(10**8,), read_pass=False),
]

try:  # the Polars row is left out without it
    import polars  # noqa: F401
    CASES.append(SizedCase("~. int, 1000 values (polars)", "j", "~. {x}", thousand_ints, polars_unique,
                           sizes=MILLION))
except ImportError:
    pass

# Nub of many integers of few values, pieced among the workers, beside pandas.
CASES += [
    SizedCase("~. int 1e7, 1000 values (pandas)", "j", "~. {x}", thousand_ints, pd.unique, sizes=TEN_MILLION),
]

# Boxes holding floats (each box made in the timed sentence): the items are
# indexed by their first atom, under the tolerance and without.
BOXED_SIZES = (10**4, 10**5)


def key_counts(x):
    return np.bincount(pd.factorize(x)[0])


CASES += [
    SizedCase("i. boxed float (tolerant)", "j", '(<"0 {x}) i. <"0 {y}', distinct_and_probes_f, index_of,
              sizes=BOXED_SIZES, expect=index_of_j),
    SizedCase("i. boxed float (ct 0)", "j", '(<"0 {x}) i. <"0 {y}', distinct_and_probes_f, index_of, exact,
              sizes=BOXED_SIZES, expect=index_of_j),
    SizedCase("~: boxed float (tolerant)", "j", '~: <"0 {x}', repeated_floats,
              lambda x: ~pd.Series(x).duplicated().to_numpy(), sizes=BOXED_SIZES),
    SizedCase("~: boxed float (ct 0)", "j", '~: <"0 {x}', repeated_floats,
              lambda x: ~pd.Series(x).duplicated().to_numpy(), exact, sizes=BOXED_SIZES),
    SizedCase("#/.~ boxed float (tolerant)", "j", '#/.~ <"0 {x}', repeated_floats, key_counts, sizes=BOXED_SIZES),
    SizedCase("#/.~ boxed float (ct 0)", "j", '#/.~ <"0 {x}', repeated_floats, key_counts, exact, sizes=BOXED_SIZES),
    SizedCase("i. boxed float (ct 1e-5)", "j", '(<"0 {x}) i. <"0 {y}', spread_and_probes, index_of,
              {"comparison_tolerance": 1e-5}, sizes=BOXED_SIZES, expect=index_of_j),
    SizedCase("i. boxed rows, first atom constant (tolerant)", "j", '(<"1 {x}) i. <"1 {y}', constant_column_rows,
              lambda x, y: index_of(x[:, 1], y[:, 1]), sizes=BOXED_SIZES,
              expect=lambda x, y: index_of_j(x[:, 1], y[:, 1])),
    SizedCase("i. boxed rows, first atom constant (ct 0)", "j", '(<"1 {x}) i. <"1 {y}', constant_column_rows,
              lambda x, y: index_of(x[:, 1], y[:, 1]), exact, sizes=BOXED_SIZES,
              expect=lambda x, y: index_of_j(x[:, 1], y[:, 1])),
    SizedCase("#/.~ boxed rows, first atom constant (tolerant)", "j", '#/.~ <"1 {x}',
              lambda n, rng: [constant_column_rows(n, rng)[1]], lambda x: key_counts(x[:, 1]), sizes=BOXED_SIZES),
]

# Grades of every row of a table (rows of 10 and of 100 atoms), and the tolerant grade of a
# list whose neighbours come within the tolerance (10^7 uniform floats in [0, 1)).


def rows_of(width, kind):
    def make(n, rng):
        shape = (n // width, width)
        if kind == "int":
            return [rng.integers(-1000, 1000, shape, dtype=np.int64)]
        return [rng.uniform(-1e3, 1e3, shape)]
    return make


def unit_floats(n, rng):
    return [rng.uniform(0, 1, n)]


def row_grades(t):
    return np.argsort(t, axis=1, kind="stable")


CASES += [
    SizedCase('/:"1 float rows of 10', "j", '/:"1 {x}', rows_of(10, "float"), row_grades, sizes=SORT_SIZES),
    SizedCase('/:"1 float rows of 100', "j", '/:"1 {x}', rows_of(100, "float"), row_grades, sizes=SORT_SIZES),
    SizedCase('/:"1 int rows of 10', "j", '/:"1 {x}', rows_of(10, "int"), row_grades, sizes=SORT_SIZES),
    SizedCase("⍋⍤1 float rows of 10 (tolerant)", "apl", "⍋⍤1⊢{x}", rows_of(10, "float"), row_grades,
              {"index_origin": 0}, sizes=SORT_SIZES),
    SizedCase("grade unit floats (tolerant)", "apl", "⍋ {x}", unit_floats, stable_grade, {"index_origin": 0},
              sizes=TEN_MILLION),
    SizedCase("grade unit floats (ct 0)", "apl", "⍋ {x}", unit_floats, stable_grade,
              {"index_origin": 0, "comparison_tolerance": 0.0}, sizes=TEN_MILLION),
]
