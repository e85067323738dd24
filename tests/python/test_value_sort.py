"""Value sorts (J /:~ and \\:~, APL {⍵[⍋⍵]}) against the grade followed by the
selection, on lengths around the vector widths and the sorts' piece sizes:
the same values and the same bits (signs of zeros, NaN places)."""
import numpy as np
import pytest

import rarare._yol as y


def run(lang, src, args, **kw):
    v = y.compile(lang, src, **kw).run(args, None, False)[0]
    return np.array(v.tolist() if hasattr(v, "tolist") else list(v))


LENGTHS = [2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 256, 257, 1000, 2049, 70001]


def floats(n, seed):
    """Ties, near-ties, both zeros, both infinities, now and then a NaN."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(-100, 100, n)
    k = max(1, n // 5)
    x[rng.integers(0, n, k)] = rng.choice(x, k)  # exact ties
    pick = rng.integers(0, n, k)
    x[pick] = x[rng.integers(0, n, k)] * (1 + 1e-15)  # near ties
    x[rng.integers(0, n, k)] = rng.choice([0.0, -0.0, np.inf, -np.inf, 1.0, -1.0], k)
    if seed % 2:
        x[rng.integers(0, n, max(1, n // 50))] = np.nan
    return x


def ints(n, seed):
    rng = np.random.default_rng(seed)
    lo, hi = [(-3, 3), (-10**6, 10**6), (-2**63, 2**63 - 1)][seed % 3]
    x = rng.integers(lo, hi, n, dtype=np.int64, endpoint=True)
    x[rng.integers(0, n, max(1, n // 7))] = np.iinfo(np.int64).max
    return x


def ordered(n, seed):
    x = np.arange(n, dtype=float) - n / 2
    return x if seed % 2 else x[::-1].copy()


def same(got, want):
    assert got.dtype == want.dtype and got.shape == want.shape
    if want.dtype.kind == "f":
        assert np.array_equal(got, want, equal_nan=True)
        assert np.array_equal(np.signbit(got), np.signbit(want))
    else:
        assert np.array_equal(got, want)


@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("make", [floats, ints, ordered])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_j_sort_is_grade_then_select(n, make, seed):
    x = make(n, seed)
    for sort, grade in (("/:~", "/:"), ("\\:~", "\\:")):
        same(run("j", sort + " {x}", [x]), run("j", "{x} {~ " + grade + " {x}", [x]))


@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("make", [floats, ints])
@pytest.mark.parametrize("kw", [{}, {"comparison_tolerance": 0.0}])
def test_apl_sort_is_grade_then_index(n, make, kw):
    x = make(n, n)
    for g in ("⍋", "⍒"):
        grade = run("apl", g + "{x}", [x], **kw)
        same(run("apl", "{⍵[" + g + "⍵]} {x}", [x], **kw), run("apl", "{x}[{y}]", [x, grade], **kw))
