"""The selection, amendment and key cases: a sentence, its arguments, and the
NumPy, pandas or Polars expression that computes the same thing."""
from __future__ import annotations

import os

os.environ.setdefault("POLARS_MAX_THREADS", "1")  # before Polars starts its pool

import numpy as np
import pandas as pd

from cases_structure import SizedCase

try:
    import polars as pl
except ImportError:  # the Polars rows are left out without it
    pl = None

MILLION = (10**6,)
TEN_MILLION = (10**7,)


def keys_and_values(n, rng):
    """n items under 1,000 distinct integer keys, and integer values."""
    keys = rng.integers(0, 1000, n, dtype=np.int64) * 7919 - 3_000_000
    return [keys, rng.integers(-1000, 1000, n, dtype=np.int64)]


def small_keys_floats(n, rng):
    """n items under 1,000 keys 0 ... 999, and float values."""
    return [rng.integers(0, 1000, n, dtype=np.int64), rng.uniform(-1, 1, n)]


def small_keys(n, rng):
    return [rng.integers(0, 1000, n, dtype=np.int64)]


def float_keys_values(n, rng):
    """n items under 1,000 distinct float keys, and float values."""
    return [rng.integers(0, 1000, n).astype(np.float64) * 0.37 + 1e-3, rng.uniform(-1, 1, n)]


def complex_keys_values(n, rng):
    """n items under 1,000 distinct complex keys, and float values."""
    k = rng.integers(0, 1000, n)
    return [(k * 0.37) + 1j * (k % 7), rng.uniform(-1, 1, n)]


def float_row_keys_values(n, rng):
    """n rows of two floats under 1,000 distinct rows, and float values."""
    k = rng.integers(0, 1000, n)
    return [np.stack([k * 0.37, (k % 7) * 1.5], axis=1), rng.uniform(-1, 1, n)]


def constant_column_keys_values(n, rng):
    """n rows of two floats, the first the same in all, under 1,000 distinct rows, and float values."""
    k = rng.integers(0, 1000, n)
    return [np.stack([np.full(n, 2.5), k * 0.37 + 1e-3], axis=1), rng.uniform(-1, 1, n)]


def bincount_plain(x, y):
    """np.bincount alone, the peer's time (its order is by key, not first occurrence)."""
    return np.bincount(x, y)


def bincount_count(x):
    return np.bincount(x)


def group_sum_first_order(x, y):
    u, first, inv = np.unique(x, return_index=True, return_inverse=True, axis=0 if np.ndim(x) > 1 else None)
    s = np.bincount(inv.ravel(), y)
    return s[np.argsort(first, kind="stable")]


def _sum_in_first_order(x, y):
    s = np.bincount(x, y)
    _, first = np.unique(x, return_index=True)
    keys = np.unique(x)
    return s[keys[np.argsort(first, kind="stable")]]


def _count_in_first_order(x):
    c = np.bincount(x)
    keys, first = np.unique(x, return_index=True)
    return c[keys[np.argsort(first, kind="stable")]]


def float_keys(n, rng):
    """n items under 1,000 distinct float keys."""
    return float_keys_values(n, rng)[:1]


def count_first_order(x):
    _, first, counts = np.unique(x, return_index=True, return_counts=True)
    return counts[np.argsort(first, kind="stable")]


def positions_values_list(n, rng):
    """10^6 positions into a list of n, their values, and the list."""
    k = 10**6
    return [rng.uniform(-1, 1, k), rng.integers(0, n, k, dtype=np.int64), rng.uniform(-1, 1, n)]


def pandas_sum(x, y):
    return pd.Series(y).groupby(x, sort=False).sum().to_numpy()


def pandas_count(x, y):
    return pd.Series(y).groupby(x, sort=False).size().to_numpy()


def polars_sum(x, y):
    df = pl.DataFrame({"k": x, "v": y})
    return df.group_by("k", maintain_order=True).agg(pl.col("v").sum())["v"].to_numpy()


def polars_count(x, y):
    df = pl.DataFrame({"k": x, "v": y})
    return df.group_by("k", maintain_order=True).agg(pl.len())["len"].to_numpy()


def pandas_max(x, y):
    return pd.Series(y).groupby(x, sort=False).max().to_numpy()


def pandas_min(x, y):
    return pd.Series(y).groupby(x, sort=False).min().to_numpy()


def fancy_assign(v, i, a):
    out = a.copy()
    out[i] = v
    return out


exact = {"comparison_tolerance": 0.0}
MILLIONS = (10**6, 10**7)

CASES = [
    # small-range integer keys beside np.bincount (whose answers come in key order)
    SizedCase("+//. float, 1000 keys (bincount)", "j", "{x} +//. {y}", small_keys_floats, bincount_plain,
              sizes=MILLIONS, expect=_sum_in_first_order),
    SizedCase(">.//. float, 1000 keys (pandas)", "j", "{x} >.//. {y}", small_keys_floats, pandas_max,
              sizes=TEN_MILLION),
    SizedCase("<.//. float, 1000 keys (pandas)", "j", "{x} <.//. {y}", small_keys_floats, pandas_min,
              sizes=TEN_MILLION),
    SizedCase("#/.~ 1000 keys (bincount)", "j", "#/.~ {x}", small_keys, bincount_count, sizes=MILLIONS,
              expect=_count_in_first_order),
    # tolerant keys beside the same keys under tolerance 0
    SizedCase("+//. float keys (ct 0)", "j", "{x} +//. {y}", float_keys_values, group_sum_first_order, exact,
              sizes=MILLIONS),
    SizedCase("+//. float keys (tolerant)", "j", "{x} +//. {y}", float_keys_values, group_sum_first_order,
              sizes=MILLIONS),
    SizedCase("+//. complex keys (tolerant)", "j", "{x} +//. {y}", complex_keys_values, group_sum_first_order,
              sizes=MILLION),
    SizedCase("+//. float rows (tolerant)", "j", "{x} +//. {y}", float_row_keys_values, group_sum_first_order,
              sizes=MILLION),
    # the peers of the two rows above, the rows alike in their first column, and a wide tolerance
    SizedCase("+//. complex keys (ct 0)", "j", "{x} +//. {y}", complex_keys_values, group_sum_first_order, exact,
              sizes=MILLION),
    SizedCase("+//. float rows (ct 0)", "j", "{x} +//. {y}", float_row_keys_values, group_sum_first_order, exact,
              sizes=MILLION),
    SizedCase("+//. float rows, first column constant (tolerant)", "j", "{x} +//. {y}",
              constant_column_keys_values, group_sum_first_order, sizes=MILLION),
    SizedCase("+//. float rows, first column constant (ct 0)", "j", "{x} +//. {y}",
              constant_column_keys_values, group_sum_first_order, exact, sizes=MILLION),
    SizedCase("+//. float keys (ct 1e-5)", "j", "{x} +//. {y}", float_keys_values, group_sum_first_order,
              {"comparison_tolerance": 1e-5}, sizes=MILLIONS),
    SizedCase("#/.~ float keys (tolerant)", "j", "#/.~ {x}", float_keys, count_first_order, sizes=MILLIONS),
    SizedCase("#/.~ float keys (ct 0)", "j", "#/.~ {x}", float_keys, count_first_order, exact, sizes=MILLIONS),
    SizedCase("+//. int (pandas)", "j", "{x} +//. {y}", keys_and_values, pandas_sum, sizes=MILLION),
    SizedCase("#/. int (pandas)", "j", "{x} #/. {y}", keys_and_values, pandas_count, sizes=MILLION),
    SizedCase("m} float 1e6 of 1e7", "j", "{x} ({y})} {z}", positions_values_list, fancy_assign,
              sizes=TEN_MILLION),
]
if pl is not None:
    CASES[2:2] = [
        SizedCase("+//. int (polars)", "j", "{x} +//. {y}", keys_and_values, polars_sum, sizes=MILLION),
        SizedCase("#/. int (polars)", "j", "{x} #/. {y}", keys_and_values, polars_count, sizes=MILLION),
    ]

# Key sums of integers wide enough that a pieced sum could overflow: folded
# serially, in order, as float sums are.


def small_keys_wide_ints(n, rng):
    """n items under 1,000 keys 0 ... 999, and integers up to 2^52 in size."""
    return [rng.integers(0, 1000, n, dtype=np.int64), rng.integers(-(2**52), 2**52, n, dtype=np.int64)]


def _int_sum_in_first_order(x, y):
    keys, first, inv = np.unique(x, return_index=True, return_inverse=True)
    s = np.zeros(len(keys), dtype=np.int64)
    np.add.at(s, inv, y)
    return s[np.argsort(first, kind="stable")]


CASES += [
    SizedCase("+//. wide int, 1000 keys (bincount)", "j", "{x} +//. {y}", small_keys_wide_ints, bincount_plain,
              sizes=TEN_MILLION, expect=_int_sum_in_first_order),
]


# Boolean masks read as bytes, characters looked up by table, short finds.
MASK_SIZES = (10**5, 10**7)


def half_mask(n, rng):
    return [rng.random(n) < 0.5]


def mask_and_floats(n, rng):
    return [rng.random(n) < 0.5, rng.uniform(0, 1, n)]


LOWER = "".join(chr(c) for c in range(256)).lower()
CODES = np.arange(256, dtype=np.int64)


def upper_text(n, rng):
    """The 256-character lower-casing table and n capital letters."""
    return [LOWER, rng.integers(65, 91, n, dtype=np.uint8).tobytes().decode()]


def abcd_text(n, rng):
    return ["ab", rng.integers(97, 101, n, dtype=np.uint8).tobytes().decode()]


def latin1_codes(s):
    return np.frombuffer(s.encode("latin-1"), np.uint8)


def found(p, s):
    """Where p begins in s, by byte compares of each of its characters."""
    b, q = latin1_codes(s), latin1_codes(p)
    m = len(q)
    r = np.ones(len(b) - m + 1, bool)
    for i in range(m):
        r &= b[i:len(b) - m + 1 + i] == q[i]
    return np.concatenate([r, np.zeros(m - 1, bool)])


CASES += [
    SizedCase("I. bool", "j", "I. {m}", half_mask, np.flatnonzero, sizes=MASK_SIZES),
    SizedCase("⍸ bool", "apl", "⍸{m}", half_mask, lambda m: np.flatnonzero(m) + 1, sizes=MASK_SIZES),
    SizedCase("# bool mask", "j", "{m} # {x}", mask_and_floats, lambda m, x: x[m], sizes=MASK_SIZES),
    SizedCase("/ bool mask", "apl", "{m}/{x}", mask_and_floats, lambda m, x: x[m], sizes=MASK_SIZES),
    SizedCase("a. i. chars (table)", "j", "a. i. {s}", lambda n, rng: upper_text(n, rng)[1:],
              lambda s: CODES[latin1_codes(s)], sizes=MASK_SIZES, read_pass=False, write_pass=False),
    # the peer lower-cases and reads the codes; ours reads the codes with 3 u:
    SizedCase("lower by table", "j", "3 u: ({t} {~ a. i. {s})", upper_text,
              lambda t, s: latin1_codes(s.lower()), sizes=MASK_SIZES, read_pass=False, write_pass=False),
    SizedCase("E. 2 chars", "j", "{p} E. {s}", abcd_text, found, sizes=MASK_SIZES, read_pass=False,
              write_pass=False),
    SizedCase("+/ E. 2 chars (str.count)", "j", "+/ {p} E. {s}", abcd_text, lambda p, s: s.count(p),
              sizes=MASK_SIZES, read_pass=False, write_pass=False),
]
