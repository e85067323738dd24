"""The grade of every row (J /:"1 and \\:"1, APL ⍋⍤1 and ⍒⍤1) against the same grade applied
row by row through a form that keeps the cell loop (/:@]"1, a dfn), and against a stable sort
of the order's keys: rows of 0, 1, 2, short, medium and long lengths, tables without rows,
cells of a frame of two axes; integers with their extremes, floats with NaN, infinities, both
zeros and ties, characters, Booleans; APL floats under the default tolerance with values
within it of each other. At one and at four workers."""
from helpers import ORDER_KEYS, outputs_at_thread_counts

SCRIPT = r'''
import functools
import numpy as np
import rarare._yol as y

''' + ORDER_KEYS + r'''

def stable(x, down):
    """The stable grade of every row along the last axis."""
    k = keys(x)
    return np.argsort(~k if down else k, axis=-1, kind="stable")


def run(lang, src, x, **kw):
    v = y.compile(lang, src, **kw).run([x], None, False)[0]
    return np.asarray(v.tolist(), dtype=np.int64).reshape(x.shape)


def floats(rng, shape):
    x = rng.choice([-2.5, -1.0, 0.0, 1.0, 3.0], shape) + rng.integers(0, 3, shape) * 0.5
    pick = rng.random(shape) < 0.2
    x[pick] = rng.choice([0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324, -1e308], pick.sum())
    return x


rng = np.random.default_rng(11)
SHAPES = [(0, 5), (6, 0), (7, 1), (7, 2), (300, 3), (300, 16), (300, 17), (40, 100), (3, 3000), (2, 3, 7)]
for shape in SHAPES:
    data = {
        "int": np.where(rng.random(shape) < 0.1, rng.choice([-2**63, 2**63 - 1], shape),
                        rng.integers(-3, 4, shape)).astype(np.int64),
        "float": floats(rng, shape),
        "bool": rng.random(shape) < 0.5,
    }
    for kind, x in data.items():
        for src, old, down in (('/:"1 {x}', '/:@]"1 {x}', False), ('\\:"1 {x}', '\\:@]"1 {x}', True)):
            got = run("j", src, x)
            ok = np.array_equal(got, run("j", old, x)) and np.array_equal(got, stable(x, down))
            print(shape, kind, src, "ok" if ok else "WRONG")
        for src, old, down in (("⍋⍤1⊢{x}", "{⍋⍵}⍤1⊢{x}", False), ("⍒⍤1⊢{x}", "{⍒⍵}⍤1⊢{x}", True)):
            got = run("apl", src, x)
            ok = np.array_equal(got, run("apl", old, x)) and np.array_equal(got, stable(x, down) + 1)
            print(shape, kind, src, "ok" if ok else "WRONG")
    codes = rng.integers(97, 102, shape)
    for src, old, down in (('/:"1 a. {~ {x}', '/:@]"1 a. {~ {x}', False), ('\\:"1 a. {~ {x}', '\\:@]"1 a. {~ {x}', True)):
        got = run("j", src, codes)
        ok = np.array_equal(got, run("j", old, codes)) and np.array_equal(got, stable(codes, down))
        print(shape, "char", src, "ok" if ok else "WRONG")
    got = run("apl", "⍒⍤1⊢⎕UCS {x}", codes)
    print(shape, "char ⍒", "ok" if np.array_equal(got, stable(codes, True) + 1) else "WRONG")


def tolerant(row, down):
    """The stable sort of a row with the APL comparison (tolerance 1e-14, larger magnitude)."""
    def cmp(i, j):
        p, q = row[i], row[j]
        if p == q or abs(p - q) < 1e-14 * max(abs(p), abs(q)):
            return 0
        return (1 if p > q else -1) * (-1 if down else 1)
    return sorted(range(len(row)), key=functools.cmp_to_key(cmp))


# Values within the tolerance of a few bases (each base's values equal to each other only).
for shape in [(200, 4), (200, 16), (100, 40), (3, 500)]:
    base = rng.choice([1.0, -3.0, 1e10, 7.25], shape)
    x = base * (1 + rng.integers(-3, 4, shape) * 1e-15)
    for src, old, down in (("⍋⍤1⊢{x}", "{⍋⍵}⍤1⊢{x}", False), ("⍒⍤1⊢{x}", "{⍒⍵}⍤1⊢{x}", True)):
        got = run("apl", src, x)
        want = np.array([tolerant(r, down) for r in x.reshape(-1, shape[-1])]).reshape(shape) + 1
        ok = np.array_equal(got, run("apl", old, x)) and np.array_equal(got, want)
        exact = np.array_equal(got, stable(x, down) + 1)
        print(shape, "tolerant", src, "ok" if ok and not exact else "WRONG")
        got0 = run("apl", src, x, comparison_tolerance=0.0)
        print(shape, "ct 0", src, "ok" if np.array_equal(got0, stable(x, down) + 1) else "WRONG")
'''


def test_row_grades_match_each_rows_grade_at_1_and_4_workers():
    one, four = outputs_at_thread_counts(SCRIPT, ("1", "4"))
    assert one == four
    lines = one.splitlines()
    assert len(lines) > 100
    assert [l for l in lines if not l.endswith(" ok")] == []
