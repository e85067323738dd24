"""Folds of Boolean tables and lists by or, and, the greatest, the least, the product and the sum:
every row, column and list against NumPy's any, all and sum, with the result types of each
language, on random shapes (tables in row and in column order) and on rows all 0, all 1 or holding
one byte of the other kind, at one and at four threads."""
import json

import numpy as np
import pytest
import rarare._yol as y

from helpers import outputs_at_thread_counts

SCRIPT = r'''
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(23)
rows = [("j", '>./"1 {x}', "any", 1, "bool"), ("j", '+./"1 {x}', "any", 1, "bool"),
        ("j", '<./"1 {x}', "all", 1, "bool"), ("j", '*./"1 {x}', "all", 1, "bool"),
        ("j", '*/"1 {x}', "all", 1, "bool"), ("j", '+/"1 {x}', "sum", 1, "int64"),
        ("apl", "∨/{x}", "any", 1, "bool"), ("apl", "⌈/{x}", "any", 1, "bool"),
        ("apl", "∧/{x}", "all", 1, "bool"), ("apl", "⌊/{x}", "all", 1, "bool"),
        ("apl", "×/{x}", "all", 1, "bool"), ("apl", "+/{x}", "sum", 1, "int64"),
        ("j", ">./ {x}", "any", 0, "bool"), ("j", "+./ {x}", "any", 0, "bool"),
        ("j", "*./ {x}", "all", 0, "bool"), ("j", "+/ {x}", "sum", 0, "int64"),
        ("apl", "∨⌿{x}", "any", 0, "bool"), ("apl", "∧⌿{x}", "all", 0, "bool")]
kernels = {(lang, src): y.compile(lang, src) for lang, src, *_ in rows}
def table(case):
    shape = [int(rng.integers(1, 5)), int(rng.integers(1, 300))]
    if case % 7 == 0:
        shape = [int(rng.integers(1, 4)), int(rng.integers(1, 40)), int(rng.integers(1, 600))]
    if case % 11 == 0:
        shape = [int(rng.integers(2, 40)), int(rng.choice([15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257, 4097]))]
    if case % 13 == 0:
        shape = [int(rng.integers(1, 3)), int(rng.integers(70000, 300000))]
    if case % 17 == 0:  # enough rows and bytes for a row count shared out among four workers
        shape = [int(rng.integers(4, 64)), int(rng.integers(4000, 70000))]
    a = rng.random(shape) < rng.choice([0.0, 0.01, 0.5, 0.99, 1.0])
    flat = a.reshape(-1, shape[-1])
    for r in range(flat.shape[0]):  # rows all 0, all 1, and one of the other at the end or start
        kind = rng.integers(0, 6)
        if kind == 0: flat[r] = False
        if kind == 1: flat[r] = True
        if kind == 2: flat[r] = False; flat[r, -1] = True
        if kind == 3: flat[r] = True; flat[r, -1] = False
        if kind == 4: flat[r] = True; flat[r, 0] = False
    return a
bad = []
for case in range(120):
    a = table(case)
    for lang, src, fn, first, kind in rows:
        axis = 0 if first == 0 else a.ndim - 1
        want = getattr(a, fn)(axis=axis)
        if axis == 0 and a.shape[0] == 1 and a.ndim > 1:  # one item folds to itself
            want, kind = a[0], "bool"
        for arg in ([a, np.asfortranarray(a)] if a.ndim == 2 else [a]):  # tables in row and in column order
            r = kernels[(lang, src)].run([arg], None, False)[0]
            got = np.asarray(r.tolist() if hasattr(r, "tolist") else r)
            if got.dtype.name != kind or got.shape != want.shape or not np.array_equal(got, want):
                bad.append([lang, src, list(a.shape), got.dtype.name, str(got)[:60], str(want)[:60]])
print(json.dumps(bad))
'''


def test_boolean_folds_match_numpy():
    for out in outputs_at_thread_counts(SCRIPT, ("1", "4")):
        assert json.loads(out) == []


@pytest.mark.parametrize("lang,src,want", [
    ("j", "+./ 0 0 0", "0"), ("j", "+./ 0 1 0", "1"), ("j", "*./ 1 1 1", "1"), ("j", "*./ 1 0 1", "0"),
    ("j", '+./"1 (2 3 $ 0 0 0 0 1 0)', "0 1"), ("j", '*./"1 (2 3 $ 1 1 1 1 0 1)', "1 0"),
    ("j", '+./"1 (2 0 $ 0)', "0 0"), ("j", '*./"1 (2 0 $ 0)', "1 1"),
    ("apl", "∨/2 3⍴0 0 0 0 1 0", "0 1"), ("apl", "∧/2 3⍴1 1 1 1 0 1", "1 0"), ("apl", "∨/2 0⍴0", "0 0"),
    # Or and and of other numbers stay divisor and multiple.
    ("j", "+./ 4 6", "2"), ("j", '*./"1 (1 2 $ 4 6)', "12"), ("apl", "∨/4 6", "2"), ("apl", "∧/2 2⍴4 6 3 5", "12 15"),
])
def test_or_and_folds(lang, src, want):
    assert y.compile(lang, src).run([], None, True)[1] == want


def test_borrowed_lists_other_bytes_fold_as_1():
    # Bytes 0, 1, 7 and 255 viewed as bool: or and and count any non-zero byte as 1.
    n = 300000
    rng = np.random.default_rng(9)
    for at in (0, 12345, n - 1):
        for fill in (0, 7):
            raw = np.full(n, fill, np.uint8)
            raw[rng.integers(0, n, 50)] = rng.choice(np.array([1, 7, 255], np.uint8), 50) if fill == 0 else 0
            raw[at] = 255 if fill == 0 else 0
            a = raw.view(np.bool_)
            for src, want in (("+./ {x}", a.any()), ("*./ {x}", a.all()), (">./ {x}", a.any()),
                              ("<./ {x}", a.all()), ("+/ {x}", a.sum())):
                got, _ = y.compile("j", src).run([a], None, False)
                assert got == want, (src, at, fill)


@pytest.mark.parametrize("lean", [True, False])
def test_borrowed_tables_other_bytes_fold_as_1(lean):
    # Tables of bytes 0, 1, 7 and 255 viewed as bool, in row and in column order, read only by a
    # fold of their rows or items: each non-zero byte counts as 1 whether they are folded where
    # they lie or read in first.
    rng = np.random.default_rng(4)
    srcs = [("j", '>./"1 {x}', "any"), ("j", '+./"1 {x}', "any"), ("j", '<./"1 {x}', "all"),
            ("j", '*./"1 {x}', "all"), ("j", '*/"1 {x}', "all"), ("j", '+/"1 {x}', "sum"),
            ("apl", "∨/{x}", "any"), ("apl", "∧/{x}", "all"), ("apl", "+/{x}", "sum"), ("apl", "⌈/{x}", "any"),
            ("j", ">./ {x}", "any0"), ("j", "+./ {x}", "any0"), ("j", "*./ {x}", "all0"), ("j", "*/ {x}", "all0"),
            ("j", "<./ {x}", "all0"), ("j", "+/ {x}", "sum0"), ("apl", "∨⌿{x}", "any0"), ("apl", "∧⌿{x}", "all0"),
            ("apl", "+⌿{x}", "sum0"), ("apl", "⌊⌿{x}", "all0")]
    was = y._lean_runs(lean)
    try:
        for shape in [(5000, 1), (1, 5000), (3, 7000), (2, 3, 2000), (100, 64), (700, 65), (7, 4097), (12000,)]:
            raw = rng.choice(np.array([0, 1, 7, 255], np.uint8), shape, p=[0.7, 0.1, 0.1, 0.1])
            flat = raw.reshape(-1, shape[-1])
            flat[0], flat[-1] = 0, 7  # a row all 0 and a row of other bytes alone
            bits = raw != 0
            for a in (raw.view(np.bool_), np.asfortranarray(raw).view(np.bool_)):
                for lang, src, fn in srcs:
                    axis = 0 if fn.endswith("0") else -1
                    want = getattr(bits, fn.rstrip("0"))(axis=axis)
                    if bits.shape[axis] == 1:  # a row or item of one folds to itself
                        want = bits[0] if axis == 0 else bits[..., 0]
                    got, _ = y.compile(lang, src).run([a], None, False)
                    got = np.asarray(got.tolist() if hasattr(got, "tolist") else got)
                    assert got.dtype == want.dtype and np.array_equal(got, want), (lang, src, shape, a.flags.f_contiguous)
    finally:
        y._lean_runs(was)
