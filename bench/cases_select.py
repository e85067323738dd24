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


def fancy_assign(v, i, a):
    out = a.copy()
    out[i] = v
    return out


CASES = [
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
