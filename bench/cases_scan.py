"""The scans at 10^7 elements (the lists also at 10^3 and 10^5): lists of every type, and a 1000 x 10000
table along both axes (the first axis: J u/\\ and APL f⍀; the last: J u/\\"1 and APL f\\), each beside its
NumPy expression."""
from __future__ import annotations

import numpy as np

from cases_reduce import FOLD_SIZES, floats, ints, near_one, table
from cases_structure import SizedCase

TEN_MILLION = (10**7,)


def bools(n, rng):
    return [rng.integers(0, 2, n).astype(bool)]


def int_table(n, rng):
    return [rng.integers(-10**9, 10**9, (1000, n // 1000), dtype=np.int64)]


def along(f, axis):
    return lambda a: f(a, axis=axis)


CASES = [
    SizedCase("scan +/\\ float", "j", "+/\\ {x}", floats, np.cumsum, sizes=FOLD_SIZES),
    SizedCase("scan +/\\ int", "j", "+/\\ {x}", ints, np.cumsum, sizes=FOLD_SIZES),
    SizedCase("scan +/\\ bool", "j", "+/\\ {x}", bools, np.cumsum, sizes=FOLD_SIZES),
    SizedCase("scan >./\\ float", "j", ">./\\ {x}", floats, np.maximum.accumulate, sizes=FOLD_SIZES),
    SizedCase("scan >./\\ int", "j", ">./\\ {x}", ints, np.maximum.accumulate, sizes=FOLD_SIZES),
    SizedCase("scan <./\\ float", "j", "<./\\ {x}", floats, np.minimum.accumulate, sizes=FOLD_SIZES),
    SizedCase("scan */\\ float", "j", "*/\\ {x}", near_one, np.cumprod, sizes=FOLD_SIZES),
    SizedCase("scan +/\\ 1000x10000", "j", "+/\\ {x}", table, along(np.cumsum, 0), sizes=TEN_MILLION),
    SizedCase("scan +/\\\"1 1000x10000", "j", "+/\\\"1 {x}", table, along(np.cumsum, 1), sizes=TEN_MILLION),
    SizedCase("scan >./\\ 1000x10000", "j", ">./\\ {x}", table, along(np.maximum.accumulate, 0),
              sizes=TEN_MILLION),
    SizedCase("scan >./\\\"1 1000x10000", "j", ">./\\\"1 {x}", table, along(np.maximum.accumulate, 1),
              sizes=TEN_MILLION),
    SizedCase("scan +/\\ int 1000x10000", "j", "+/\\ {x}", int_table, along(np.cumsum, 0), sizes=TEN_MILLION),
    SizedCase("scan +/\\\"1 int 1000x10000", "j", "+/\\\"1 {x}", int_table, along(np.cumsum, 1),
              sizes=TEN_MILLION),
    SizedCase("scan apl +⍀ 1000x10000", "apl", "+⍀ {x}", table, along(np.cumsum, 0), sizes=TEN_MILLION),
    SizedCase("scan apl +\\ 1000x10000", "apl", "+\\ {x}", table, along(np.cumsum, 1), sizes=TEN_MILLION),
]
