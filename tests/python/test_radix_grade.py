"""Grades of short and long lists (the packed and radix routes) against a stable sort of the same
order keys, at one and at four workers: floats with NaN, infinities, both
zeros, wide and narrow magnitudes and many repeats; integers over every
width; characters. Up and down, J and APL; downgrade keeps equal items in
argument order."""
from helpers import ORDER_KEYS, outputs_at_thread_counts

SCRIPT = r'''
import numpy as np
import rarare._yol as y

''' + ORDER_KEYS + r'''

def floats(rng, n, kind):
    if kind == "uniform":
        return rng.uniform(-1e3, 1e3, n)
    if kind == "magnitudes":  # every exponent: few keys share their top bits
        return rng.choice([-1.0, 1.0], n) * 10.0 ** rng.uniform(-300, 300, n)
    if kind == "special":
        x = rng.uniform(-1, 1, n)
        pick = rng.integers(0, n, n // 3)
        x[pick] = rng.choice([0.0, -0.0, np.inf, -np.inf, np.nan, -np.nan, 5e-324, -1e308], len(pick))
        return x
    if kind == "repeats":  # few wide values
        return rng.choice(rng.uniform(-1, 1, 37) * 1e200, n)
    # one value almost everywhere, a few far away
    x = np.full(n, 1.5)
    x[rng.integers(0, n, 50)] = rng.uniform(-1e300, 1e300, 50)
    x[rng.integers(0, n, n // 4)] = 1.5 + rng.integers(0, 1 << 20, n // 4) * 2.0**-40
    return x


def ints(rng, n, kind):
    if kind == "full":
        return rng.integers(-2**63, 2**63 - 1, n, dtype=np.int64, endpoint=True)
    if kind == "narrow":  # 32-bit words
        return rng.integers(-10**9, 10**9, n, dtype=np.int64)
    if kind == "wide repeats":
        return rng.choice(rng.integers(-2**62, 2**62, 300), n)
    x = rng.integers(0, 1 << 40, n, dtype=np.int64)
    x[rng.integers(0, n, 9)] = [np.iinfo(np.int64).min] * 4 + [np.iinfo(np.int64).max] * 5
    return x


def grade(lang, src, x, **kw):
    v = y.compile(lang, src, **kw).run([x], None, False)[0]
    return np.asarray(v.tolist(), dtype=np.int64)


GRADES = [("j", "/: {x}", False, {}), ("j", "\\: {x}", True, {}),
          ("apl", "⍋{x}", False, {"index_origin": 0, "comparison_tolerance": 0.0}),
          ("apl", "⍒{x}", True, {"index_origin": 0, "comparison_tolerance": 0.0})]

rng = np.random.default_rng(7)
for n in (1000, 2048, 65535, 65536, 70001, 400003):
    data = [floats(rng, n, k) for k in ("uniform", "magnitudes", "special", "repeats", "skewed")]
    data += [ints(rng, n, k) for k in ("full", "narrow", "wide repeats", "ends")]
    for x in data:
        k = keys(x)
        for lang, src, down, kw in GRADES:
            want = np.argsort(~k if down else k, kind="stable")
            got = grade(lang, src, x, **kw)
            print(n, x.dtype, src, "ok" if np.array_equal(got, want) else "WRONG")
    codes = rng.integers(0x10000, 0x110000, n)
    s = "".join(map(chr, codes))
    for src, down in (("/: {x}", False), ("\\: {x}", True)):
        want = np.argsort(~codes if down else codes, kind="stable")
        v = y.compile("j", src).run([s], None, False)[0]
        print(n, "chars", src, "ok" if np.array_equal(np.asarray(v.tolist()), want) else "WRONG")
'''


def test_long_grades_match_a_stable_sort_of_the_keys_at_one_and_four_workers():
    one, four = outputs_at_thread_counts(SCRIPT, ("1", "4"))
    assert one == four
    lines = one.splitlines()
    assert lines and all(line.endswith(" ok") for line in lines), [l for l in lines if not l.endswith(" ok")]


# A tolerant class of 3,500,000 values (two values within the tolerance, interleaved) keeps
# argument order inside it; its members are put back in order by the long sort.
TOLERANT_CLASS = r'''
import numpy as np
import rarare._yol as y
rng = np.random.default_rng(5)
x = rng.choice([0.5, 0.5 + 1e-15, 2.0, -7.0], 7000001)
want = np.argsort(np.where(np.abs(x - 0.5) < 1e-14, 0.5, x), kind="stable")
for g, w in (("⍋", want), ("⍒", np.argsort(-np.where(np.abs(x - 0.5) < 1e-14, 0.5, x), kind="stable"))):
    got = np.asarray(y.compile("apl", g + "{x}", index_origin=0).run([x], None, False)[0].tolist())
    print(g, "ok" if np.array_equal(got, w) else "WRONG")
'''


def test_long_tolerant_class_keeps_argument_order_at_every_level():
    from helpers import output_at

    outs = [output_at(TOLERANT_CLASS, threads, level)
            for threads, level in (("1", None), ("4", None), ("1", "v2"), ("1", "baseline"))]
    assert outs[0].splitlines() == ["⍋ ok", "⍒ ok"]
    assert all(o == outs[0] for o in outs)
