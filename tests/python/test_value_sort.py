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


PARTED_SCRIPT = r'''
import numpy as np
import rarare._yol as y

def run(lang, src, args, **kw):
    v = y.compile(lang, src, **kw).run(args, None, False)[0]
    return np.asarray(v.tolist() if hasattr(v, "tolist") else list(v))

def bits(v):
    return v.view(np.uint64) if v.dtype.kind == "f" else v

rng = np.random.default_rng(11)
n = 300001
u = rng.uniform(-1e3, 1e3, n)
outliers = u.copy()
outliers[rng.integers(0, n, 5)] = [-1e300, 1e300, 5e-324, -3e200, 7e250]
zeros = rng.choice([0.0, -0.0, 1.0, -1.0, 2.5], n)
inf = u.copy()
inf[rng.integers(0, n, 3)] = [np.inf, -np.inf, np.inf]
nan = u.copy()
nan[rng.integers(0, n, 4)] = np.nan
nan[0] = np.nan  # the sample's first value
one_off = np.full(n, 3.0)
one_off[n // 2] = -3.0
ends = rng.integers(-1000, 1000, n, dtype=np.int64)
ends[rng.integers(0, n, 4)] = [np.iinfo(np.int64).min, np.iinfo(np.int64).max] * 2
data = {
    "uniform": u, "outliers": outliers, "zeros": zeros, "inf": inf, "nan": nan, "one off": one_off,
    "full ints": rng.integers(-2**63, 2**63 - 1, n, dtype=np.int64, endpoint=True),
    "int ends": ends, "narrow ints": rng.integers(0, 7, n, dtype=np.int64),
}
for name, x in data.items():
    for sort, grade in (("/:~", "/:"), ("\\:~", "\\:")):
        got, want = run("j", sort + " {x}", [x]), run("j", "{x} {~ " + grade + " {x}", [x])
        print(name, sort, "ok" if got.dtype == want.dtype and np.array_equal(bits(got), bits(want)) else "WRONG")
    for g in ("⍋", "⍒"):
        kw = {"comparison_tolerance": 0.0}
        got = run("apl", "{⍵[" + g + "⍵]} {x}", [x], **kw)
        want = run("apl", "{x}[{y}]", [x, run("apl", g + "{x}", [x], **kw)], **kw)
        print(name, g, "ok" if got.dtype == want.dtype and np.array_equal(bits(got), bits(want)) else "WRONG")
s = "".join(map(chr, rng.integers(0x20, 0x2000, n)))
for sort, grade in (("/:~", "/:"), ("\\:~", "\\:")):
    got, want = run("j", sort + " {x}", [s]), run("j", "{x} {~ " + grade + " {x}", [s])
    print("chars", sort, "ok" if list(got) == list(want) else "WRONG")
'''


def test_long_sorts_cut_among_workers_are_grade_then_select_at_one_and_four_workers():
    from helpers import outputs_at_thread_counts

    one, four = outputs_at_thread_counts(PARTED_SCRIPT, ("1", "4"))
    assert one == four
    lines = one.splitlines()
    assert lines and all(line.endswith(" ok") for line in lines), [l for l in lines if not l.endswith(" ok")]


# One worker cuts sorts of 2^22 values or more into ranges sorted one after another, as more
# workers do (where the level has no sort of its own), and a range that long is cut again by
# its keys' bits: the same answers at every level.
LONG_SCRIPT = r'''
import numpy as np
import rarare._yol as y

def run(src, x):
    v = y.compile("j", src).run([x], None, False)[0]
    return np.asarray(v.tolist())

rng = np.random.default_rng(3)
n = (1 << 22) + 3
mixed = rng.uniform(-1e3, 1e3, n)
mixed[rng.integers(0, n, n // 5)] = rng.choice([0.0, -0.0, 1.0, -1.0], n // 5)
special = mixed.copy()
special[rng.integers(0, n, 6)] = [np.inf, -np.inf, np.nan, np.nan, -0.0, 5e-324]
# Nearly all values in one bin of the sampled range: the last value is far off.
crowded = rng.uniform(0, 1, n)
crowded[rng.integers(0, n, n // 9)] = rng.choice([0.0, -0.0, 0.5], n // 9)
crowded[-1] = 1e6
close = 1.5 + rng.integers(0, 1 << 20, n) * 2.0**-40  # a second level shares its top bits too
close[[7, -1]] = [-1e300, 1e300]
exponents = 2.0 ** -rng.integers(0, 1000, n).astype(float)
exponents[-1] = 1e300
crowded_ints = rng.integers(-10**12, 10**12, n, dtype=np.int64)
crowded_ints[-1] = 2**62
for name, x in {"mixed": mixed, "special": special,
                "ints": rng.integers(-2**63, 2**63 - 1, n, dtype=np.int64, endpoint=True),
                "crowded": crowded, "close": close, "exponents": exponents, "crowded ints": crowded_ints}.items():
    for sort, grade in (("/:~", "/:"), ("\\:~", "\\:")):
        got, want = run(sort + " {x}", x), run("{x} {~ " + grade + " {x}", x)
        same = got.dtype == want.dtype and np.array_equal(got.view(np.uint64) if got.dtype.kind == "f" else got,
                                                          want.view(np.uint64) if want.dtype.kind == "f" else want)
        print(name, sort, "ok" if same else "WRONG")
'''


def test_long_sorts_at_one_worker_are_grade_then_select_at_every_level():
    from helpers import output_at

    outs = [output_at(LONG_SCRIPT, threads, level)
            for threads, level in (("1", None), ("1", "v2"), ("4", None))]
    assert all(o == outs[0] for o in outs)
    lines = outs[0].splitlines()
    assert len(lines) == 14 and all(line.endswith(" ok") for line in lines), lines
