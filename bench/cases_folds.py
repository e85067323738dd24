"""Folds that build a list item by item (the link and append folds), key with boxing,
and a fold and a scan of a column held in two chunks: each sentence beside the NumPy (or
Polars) expression that does the same work."""
from __future__ import annotations

import numpy as np

from cases_structure import SizedCase

LINK_SIZES = (16000, 10**5)


def floats(n, rng):
    return [rng.uniform(-1e3, 1e3, n)]


def small_ints(n, rng):
    return [rng.integers(0, 100, n, dtype=np.int64)]


def keys_and_values(n, rng):
    i = np.arange(n, dtype=np.int64)
    return [(7 * i) % 1000, 0.5 + (7919 * i) % 1000]


def grouped_sums(k, v):
    first, inverse = np.unique(k, return_index=True, return_inverse=True)[1:]
    sums = np.bincount(inverse, weights=v)
    order = np.argsort(first, kind="stable")
    return [np.array(s) for s in sums[order]]


def two_chunks(n, rng):
    x = rng.uniform(-1e3, 1e3, n)
    try:
        import polars as pl
    except ImportError:
        return [x]
    return [pl.concat([pl.Series(x[: n // 2]), pl.Series(x[n // 2:])], rechunk=False)]


def complex_two_chunks(n, rng):
    """A complex column of two chunks (re/im structs), its joined NumPy copy kept for the reference."""
    import pyarrow as pa
    z = rng.uniform(-1e3, 1e3, n) + 1j * rng.uniform(-1e3, 1e3, n)
    halves = [z[: n // 2], z[n // 2:]]
    column = pa.chunked_array([pa.StructArray.from_arrays([pa.array(h.real), pa.array(h.imag)], names=["re", "im"])
                               for h in halves])
    _JOINED[id(column)] = (column, z)
    return [column]


_JOINED = {}


def joined_complex(x):
    return _JOINED[id(x)][1]


def column_sum(x):
    return np.asarray(x).sum() if not hasattr(x, "sum") else x.sum()


def column_cum_sum(x):
    return x.cum_sum() if hasattr(x, "cum_sum") else np.cumsum(x)


def joined_cumsum(x):
    return np.cumsum(np.asarray(x))


CASES = [
    SizedCase(";/ float list", "j", "# ;/ {x}", floats, lambda x: [np.array(v) for v in x],
              sizes=LINK_SIZES, expect=lambda x: len(x)),
    SizedCase(",&.>/ boxed atoms", "j", "# > ,&.>/ <\"0 {x}", small_ints, lambda x: np.concatenate([x]),
              sizes=LINK_SIZES, expect=lambda x: len(x)),
    SizedCase(",/ boxed atoms", "j", "# ,/ <\"0 {x}", small_ints, lambda x: [np.array(v) for v in x],
              sizes=LINK_SIZES, expect=lambda x: len(x)),
    SizedCase("<@(+/)/. 1000 keys", "j", "# {x} <@(+/)/. {y}", keys_and_values, grouped_sums,
              sizes=(10**5,), expect=lambda k, v: 1000),
    SizedCase("+/ float, 2 chunks", "j", "+/ {x}", two_chunks, column_sum, sizes=(10**6,),
              expect=lambda x: np.asarray(x).sum()),
    SizedCase("+/\\ float, 2 chunks", "j", "+/\\ {x}", two_chunks, column_cum_sum, sizes=(10**6,),
              expect=joined_cumsum),
    SizedCase("+/ complex, 2 chunks", "j", "+/ {x}", complex_two_chunks, lambda x: np.sum(joined_complex(x)),
              sizes=(10**6,), read_pass=False, write_pass=False),
    SizedCase("+/\\ complex, 2 chunks", "j", "+/\\ {x}", complex_two_chunks,
              lambda x: np.cumsum(joined_complex(x)), sizes=(10**6,), read_pass=False, write_pass=False),
    SizedCase("+/\\ float, 2 chunks, joined cumsum", "j", "+/\\ {x}", two_chunks, joined_cumsum,
              sizes=(10**6,)),
]
