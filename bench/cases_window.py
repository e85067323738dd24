"""The moving-window folds k +/\\ y and k >./\\ y (APL k+/y and k⌈/y) at 10^7 floats and integers
for k = 3, 100 and 1000, each beside one pass of NumPy's cumsum over the same data: their time
should be flat in k and no more than that pass."""
from __future__ import annotations

import numpy as np

from cases_structure import SizedCase

TEN_MILLION = (10**7,)


def floats(n, rng):
    return [rng.uniform(-1e3, 1e3, n)]


def ints(n, rng):
    return [rng.integers(-10**9, 10**9, n, dtype=np.int64)]


def blocks(ufunc, k, pad):
    """The windows by the same block method in NumPy (prefixes and suffixes of blocks of k):
    the answer to check, computed in a few passes whatever k is."""
    def f(x):
        n = len(x)
        b = np.concatenate([x, np.full((-n) % k, pad, dtype=x.dtype)]).reshape(-1, k)
        prefix = ufunc.accumulate(b, axis=1).ravel()
        suffix = ufunc.accumulate(b[:, ::-1], axis=1)[:, ::-1].ravel()
        w = np.arange(n - k + 1)
        out = ufunc(suffix[w], prefix[w + k - 1])
        whole = w % k == 0
        out[whole] = prefix[w[whole] + k - 1]
        return out
    return f


CASES = []
for k in (3, 100, 1000):
    for kind, make in (("float", floats), ("int", ints)):
        for j, apl, ufunc, pad in (("+/\\", "+/", np.add, 0), (">./\\", "⌈/", np.maximum, -2**62)):
            want = blocks(ufunc, k, pad)
            CASES.append(SizedCase(f"{k} {j} {kind} v cumsum", "j", f"{k} {j} {{x}}", make, np.cumsum,
                                   expect=want, sizes=TEN_MILLION))
            CASES.append(SizedCase(f"{k}{apl} {kind} v cumsum", "apl", f"{k}{apl}{{x}}", make, np.cumsum,
                                   expect=want, sizes=TEN_MILLION))

# Windows of two and three items, and the table of windows, beside NumPy's shifted slices.
SHORT_SIZES = (10**5, 10**7)
CASES += [
    SizedCase("3 ]\\ float (table of windows)", "j", "3 ]\\ {x}", floats,
              lambda x: np.lib.stride_tricks.sliding_window_view(x, 3).copy(), sizes=SHORT_SIZES),
    SizedCase("2 +/\\ float", "j", "2 +/\\ {x}", floats, lambda x: x[:-1] + x[1:], sizes=SHORT_SIZES),
    SizedCase("2 -/\\ float", "j", "2 -/\\ {x}", floats, lambda x: x[:-1] - x[1:], sizes=SHORT_SIZES),
    SizedCase("2>./\\ int", "j", "2 >./\\ {x}", ints, lambda x: np.maximum(x[:-1], x[1:]), sizes=SHORT_SIZES),
    SizedCase("2-/ float", "apl", "2-/{x}", floats, lambda x: x[:-1] - x[1:], sizes=SHORT_SIZES),
    SizedCase("3-/ float", "apl", "3-/{x}", floats, lambda x: x[:-2] - (x[1:-1] - x[2:]), sizes=SHORT_SIZES),
    SizedCase("3+/ float", "apl", "3+/{x}", floats, lambda x: x[:-2] + x[1:-1] + x[2:], sizes=SHORT_SIZES,
              expect=blocks(np.add, 3, 0)),
]
