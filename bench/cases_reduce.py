"""The reduction, scan and moving-window cases at 10^7 elements (the whole-list folds and scans and
the table sums also at 10^3 and 10^5): each sentence beside the NumPy
expression; the folds of a whole list also carry the time of one read pass over their argument."""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from cases_structure import SizedCase

TEN_MILLION = (10**7,)
# The folds and scans also at the sizes where the pool's start and the per-call cost show.
FOLD_SIZES = (10**3, 10**5, 10**7)


@dataclass
class ReadCase(SizedCase):
    read_pass: bool = True  # print beside it the time of one read pass over the argument


def floats(n, rng):
    return [rng.uniform(-1e3, 1e3, n)]


def near_one(n, rng):
    return [rng.uniform(0.9999, 1.0001, n)]


def ints(n, rng):
    return [rng.integers(-10**9, 10**9, n, dtype=np.int64)]


def table(n, rng):
    return [rng.uniform(-1e3, 1e3, (1000, n // 1000))]


def one_two(n, rng):
    return [rng.uniform(1, 2, n)]


def small_ints(n, rng):
    return [rng.integers(1, 10, n, dtype=np.int64)]


def bools(n, rng):
    return [rng.random(n) < 0.5]


def all_ones(n, rng):
    return [np.ones(n, dtype=bool)]


def signs(n, rng):
    return [rng.choice(np.array([-1, 1], dtype=np.int64), n)]


def multiples_of_six(n, rng):
    return [rng.integers(-10**6, 10**6, n, dtype=np.int64) * 6]


def one_two_three(n, rng):
    return [rng.integers(1, 4, n, dtype=np.int64)]


def rare_ones(n, rng):
    return [rng.random(n) < 1e-7]


def rare_zeros(n, rng):
    return [rng.random(n) >= 1e-7]


def complexes(n, rng):
    return [rng.uniform(-1e3, 1e3, n) + 1j * rng.uniform(-1e3, 1e3, n)]


def shaped(make):
    """The values of make as a table of 1000 rows."""
    return lambda n, rng: [make(n, rng)[0].reshape(1000, n // 1000)]


def both_axes(source, kind, make, numpy):
    """One row along the first axis (column folds), one along the rows (run folds)."""
    return [
        ReadCase(f"{source} {kind} 1000x10000", "j", f"{source} {{x}}", shaped(make), lambda a: numpy(a, axis=0),
                 sizes=TEN_MILLION),
        ReadCase(f"{source}\"1 {kind} 1000x10000", "j", f"{source}\"1 {{x}}", shaped(make),
                 lambda a: numpy(a, axis=1), sizes=TEN_MILLION),
    ]


def window_sum(k):
    return lambda x: sliding_window_view(x, k).sum(1)


def window_max(k):
    return lambda x: sliding_window_view(x, k).max(1)


def cumsum_difference(k):
    def f(x):
        c = np.cumsum(x)
        return c[k - 1:] - np.concatenate(([0.0], c[:-k]))
    return f


CASES = [
    ReadCase("+/ float", "j", "+/ {x}", floats, np.sum, sizes=FOLD_SIZES),
    ReadCase(">./ float", "j", ">./ {x}", floats, np.max, sizes=FOLD_SIZES),
    ReadCase("<./ float", "j", "<./ {x}", floats, np.min, sizes=FOLD_SIZES),
    ReadCase("+/ int", "j", "+/ {x}", ints, np.sum, sizes=FOLD_SIZES),
    ReadCase(">./ int", "j", ">./ {x}", ints, np.max, sizes=FOLD_SIZES),
    ReadCase("<./ int", "j", "<./ {x}", ints, np.min, sizes=FOLD_SIZES),
    ReadCase("+/ 1000x10000", "j", "+/ {x}", table, lambda a: a.sum(0), sizes=FOLD_SIZES),
    ReadCase("+/\"1 1000x10000", "j", "+/\"1 {x}", table, lambda a: a.sum(1), sizes=FOLD_SIZES),
    # Rows of 100 at 10^5: the vector steps of a short row.
    ReadCase("+/\"1 int 1000xN", "j", "+/\"1 {x}", shaped(ints), lambda a: a.sum(1), sizes=FOLD_SIZES),
    ReadCase(">./\"1 float 1000xN", "j", ">./\"1 {x}", shaped(floats), lambda a: a.max(1), sizes=FOLD_SIZES),
    ReadCase("*/ float", "j", "*/ {x}", near_one, np.prod, sizes=FOLD_SIZES),
    ReadCase("*/ int", "j", "*/ {x}", signs, np.prod, sizes=FOLD_SIZES),
    ReadCase("+/ bool", "j", "+/ {x}", bools, np.sum, sizes=FOLD_SIZES),
    ReadCase(">./ bool", "j", ">./ {x}", bools, np.max, sizes=FOLD_SIZES),
    ReadCase("<./ bool", "j", "<./ {x}", all_ones, np.min, sizes=FOLD_SIZES),
    ReadCase("*/ bool", "j", "*/ {x}", all_ones, np.all, sizes=FOLD_SIZES),
    ReadCase("+/ complex", "j", "+/ {x}", complexes, np.sum, sizes=FOLD_SIZES),
    *both_axes(">./", "float", floats, np.max),
    *both_axes("<./", "float", floats, np.min),
    *both_axes("+/", "int", ints, np.sum),
    *both_axes(">./", "int", ints, np.max),
    *both_axes("+/", "bool", bools, np.sum),
    *both_axes(">./", "bool", bools, np.max),
    *both_axes("+/", "complex", complexes, np.sum),
    SizedCase("+/\\ float", "j", "+/\\ {x}", floats, np.cumsum, sizes=FOLD_SIZES),
    SizedCase("*/\\ float", "j", "*/\\ {x}", near_one, np.cumprod, sizes=FOLD_SIZES),
    SizedCase("+/\\ int", "j", "+/\\ {x}", ints, np.cumsum, sizes=FOLD_SIZES),
    SizedCase("3 +/\\ (sliding sum)", "j", "3 +/\\ {x}", floats, window_sum(3), sizes=TEN_MILLION),
    SizedCase("3 +/\\ (cumsum diff)", "j", "3 +/\\ {x}", floats, cumsum_difference(3), sizes=TEN_MILLION),
    SizedCase("100 +/\\ (cumsum diff)", "j", "100 +/\\ {x}", floats, cumsum_difference(100), sizes=TEN_MILLION),
    SizedCase("100 +/\\ (sliding sum)", "j", "100 +/\\ {x}", floats, window_sum(100), sizes=TEN_MILLION),
    SizedCase("100 >./\\ (sliding max)", "j", "100 >./\\ {x}", floats, window_max(100), sizes=TEN_MILLION),
    SizedCase("10 (+/ % #)\\ (convolve)", "j", "10 (+/ % #)\\ {x}", floats,
              lambda x: np.convolve(x, np.ones(10) / 10, "valid"), sizes=TEN_MILLION),
    SizedCase("1000 >./\\ (sliding max)", "j", "1000 >./\\ {x}", floats, window_max(1000), sizes=TEN_MILLION),
]


# ---- folds and scans of the other scalar functions: serial chains of steps, beside the ufunc's
# own reduce or accumulate (which folds from the left: the order differs, the work is the same)

CASES += [
    ReadCase("%/ float", "j", "%/ {x}", near_one, np.divide.reduce, sizes=FOLD_SIZES),
    ReadCase("÷/ float", "apl", "÷/{x}", near_one, np.divide.reduce, sizes=FOLD_SIZES),
    ReadCase("^/ float", "j", "^/ {x}", near_one, np.power.reduce, sizes=FOLD_SIZES),
    ReadCase("|/ float", "j", "|/ {x}", one_two, np.mod.reduce, sizes=FOLD_SIZES),
    ReadCase("|/ int", "j", "|/ {x}", small_ints, np.mod.reduce, sizes=FOLD_SIZES),
    ReadCase("*/ int (overflows)", "j", "*/ {x}", small_ints, lambda x: np.multiply.reduce(x.astype(float)),
             sizes=FOLD_SIZES),
    ReadCase("=/ bool", "j", "=/ {x}", bools, np.equal.reduce, sizes=FOLD_SIZES),
    ReadCase("</ bool", "j", "</ {x}", bools, np.less.reduce, sizes=FOLD_SIZES),
    ReadCase("≠/ bool", "apl", "≠/{x}", bools, np.not_equal.reduce, sizes=FOLD_SIZES),
    ReadCase("=/ float (one pairwise pass)", "j", "=/ {x}", one_two, lambda x: np.equal(x[:-1], x[1:]),
             sizes=FOLD_SIZES),
    SizedCase("%/\\. float", "j", "%/\\. {x}", near_one, lambda x: np.divide.accumulate(x[::-1]),
              sizes=FOLD_SIZES),
    SizedCase("=/\\. bool", "j", "=/\\. {x}", bools, lambda x: np.equal.accumulate(x[::-1]), sizes=FOLD_SIZES),
    # A comparison's prefixes in one pass.
    SizedCase("=/\\ bool", "j", "=/\\ {x}", bools, np.equal.accumulate, sizes=FOLD_SIZES),
    SizedCase("</\\ bool", "j", "</\\ {x}", bools, np.less.accumulate, sizes=FOLD_SIZES),
    SizedCase("≠\\ bool", "apl", "≠\\{x}", bools, np.not_equal.accumulate, sizes=FOLD_SIZES),
    # Greatest common divisors and least common multiples of integers, not-or and not-and of Booleans (a
    # rare settling item: the parity of a long run decides).
    ReadCase("+./ int", "j", "+./ {x}", multiples_of_six, np.gcd.reduce, sizes=FOLD_SIZES),
    ReadCase("∨/ int", "apl", "∨/{x}", multiples_of_six, np.gcd.reduce, sizes=FOLD_SIZES),
    ReadCase("*./ int (1 2 3)", "j", "*./ {x}", one_two_three, np.lcm.reduce, sizes=FOLD_SIZES),
    ReadCase("+:/ bool (rare 1)", "j", "+:/ {x}", rare_ones, np.logical_or.reduce, sizes=FOLD_SIZES),
    ReadCase("⍲/ bool (rare 0)", "apl", "⍲/{x}", rare_zeros, np.logical_and.reduce, sizes=FOLD_SIZES),
    SizedCase("+:/\\ bool (rare 1)", "j", "+:/\\ {x}", rare_ones, np.logical_or.accumulate, sizes=FOLD_SIZES),
    SizedCase("+:/\\. bool (rare 1)", "j", "+:/\\. {x}", rare_ones, lambda x: np.logical_or.accumulate(x[::-1]),
              sizes=FOLD_SIZES),
    # Every prefix folded on its own (quadratic by definition) beside one accumulation.
    SizedCase("%/\\ float", "j", "%/\\ {x}", near_one, np.divide.accumulate, sizes=(10**3,)),
    SizedCase("÷\\ float", "apl", "÷\\{x}", near_one, np.divide.accumulate, sizes=(10**3,)),
]

# ---- Boolean rows, columns and lists by or, and, the greatest and the least, beside any and all

def zeros(n, rng):
    return [np.zeros(n, dtype=bool)]


def any_rows(a):
    return a.any(axis=1)


def all_rows(a):
    return a.all(axis=1)


CASES += [
    ReadCase("<./\"1 bool 1000x10000", "j", "<./\"1 {x}", shaped(bools), all_rows, sizes=TEN_MILLION),
    ReadCase("+./\"1 bool 1000x10000", "j", "+./\"1 {x}", shaped(bools), any_rows, sizes=TEN_MILLION),
    ReadCase("*./\"1 bool 1000x10000", "j", "*./\"1 {x}", shaped(bools), all_rows, sizes=TEN_MILLION),
    ReadCase("∨/ bool 1000x10000", "apl", "∨/{x}", shaped(bools), any_rows, sizes=TEN_MILLION),
    ReadCase("∧/ bool 1000x10000", "apl", "∧/{x}", shaped(bools), all_rows, sizes=TEN_MILLION),
    ReadCase("⌈/ bool 1000x10000", "apl", "⌈/{x}", shaped(bools), any_rows, sizes=TEN_MILLION),
    ReadCase("⌊/ bool 1000x10000", "apl", "⌊/{x}", shaped(bools), all_rows, sizes=TEN_MILLION),
    ReadCase(">./\"1 bool 0s 1000x10000", "j", ">./\"1 {x}", shaped(zeros), any_rows, sizes=TEN_MILLION),
    ReadCase("<./\"1 bool 1s 1000x10000", "j", "<./\"1 {x}", shaped(all_ones), all_rows, sizes=TEN_MILLION),
    ReadCase(">./ bool 1000x10000 (any 0)", "j", ">./ {x}", shaped(bools), lambda a: a.any(axis=0),
             sizes=TEN_MILLION),
    ReadCase("∨⌿ bool 1000x10000 (any 0)", "apl", "∨⌿{x}", shaped(bools), lambda a: a.any(axis=0),
             sizes=TEN_MILLION),
    ReadCase("∧⌿ bool 1s 1000x10000 (all 0)", "apl", "∧⌿{x}", shaped(all_ones), lambda a: a.all(axis=0),
             sizes=TEN_MILLION),
    ReadCase("∨/ bool 1000x10000 F-order", "apl", "∨/{x}", lambda n, rng: [np.asfortranarray(shaped(bools)(n, rng)[0])],
             any_rows, sizes=TEN_MILLION),
    ReadCase(">./ bool 0s", "j", ">./ {x}", zeros, np.any, sizes=TEN_MILLION),
    ReadCase("+./ bool 0s", "j", "+./ {x}", zeros, np.any, sizes=TEN_MILLION),
    ReadCase("*./ bool 1s", "j", "*./ {x}", all_ones, np.all, sizes=TEN_MILLION),
]
