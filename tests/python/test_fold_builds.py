"""Folds that build their answer item by item, taken in one pass: J ;/ and ,&.>/, key
with boxing (<@v/.), and the list fold of a column held in chunks. Each against the
route it replaces: the same fold through an explicit verb, or the column joined first."""
import json

import numpy as np
import pytest

import rarare._yol as y
from helpers import outputs_at_thread_counts


def shown(src, *args):
    try:
        return str(y.compile("j", src).run(list(args), None, True)[1])
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]


LISTS = [
    "1 2 3", "5", "'abc'", "1.5 _ __ _.", "0 1 1", "1x 2x 3x", "1r2 3", "1j2 3", "s: ' a b'",
    "1 2 ; 3", "(1 2 ; 3) ; <'ab'", "2 3 $ i. 6", "2 2 $ 1 ; 2 ; 3 ; 4", "(<1 2) , < 2 2 $ <'a'",
    "(<1) , <''", "a: , <1", "1 ; a:", "3 1 $ <\"0 i. 3", "2 0 $ <1", "<\"0 i. 2 0", "(1;2),:(3;4)",
    "2 2 2 $ <\"0 i. 8", "1 2 ; 3 4 5", "'ab' ; 'c' ; 'de'", "(2 2 $ 1) ; (3 2 $ 2)", "(i. 2 2) ; 5",
    "1 ; 'a'", "1 2 ; 1.5", "(<<1) , <2", "3 $ <i. 0", "(<'a') , <2 2 $ 'b'",
]


@pytest.mark.parametrize("y_", LISTS)
@pytest.mark.parametrize("fold,general", [(";/", "{{x;y}}/"), (",&.>/", "{{x ,&.> y}}/")])
def test_fold_matches_the_explicit_fold(fold, general, y_):
    got, want = shown(f"{fold} {y_}"), shown(f"{general} {y_}")
    if want.startswith("error"):
        assert got.startswith("error") and got.split(":")[0] == want.split(":")[0]
    else:
        assert got == want
        assert shown(f"(3!:0 {fold} {y_}) , ({fold} {y_}) -: {general} {y_}") == shown(f"(3!:0 {general} {y_}) , 1")


@pytest.mark.parametrize("y_", LISTS + ["i. 2 3 4", "2 2 $ 1.5 _. -0 __", "$. 0 1 0 2", "10 {. 1 2x", "a: , <1 2", "''"])
def test_boxed_atoms_match_the_explicit_boxes(y_):
    # atoms of the plain types are boxed as copies, the rest as views
    general = f"({{{{<y}}}}\"0 ] {y_})"
    assert shown(f"<\"0 ] {y_}") == shown(general)
    assert shown(f"(3!:0 &.> <\"0 ] {y_}) , (<\"0 ] {y_}) -: {general}") == shown(f"(3!:0 &.> {general}) , 1")


RANDOM_BOXES = r"""
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(11)
special = np.array([np.nan, np.inf, -np.inf, -0.0, 0.0, 1e308, 5e-324])
def shown(src, x):
    return y.compile("j", src).run([x], None, True)[1]
bad = []
for trial in range(60):
    n = int(rng.choice([0, 1, 2, 7, 300, 3000]))
    kind = trial % 5
    if kind == 0: x = np.where(rng.random(n) < 0.2, rng.choice(special, n), rng.normal(size=n))
    elif kind == 1: x = rng.integers(-2**62, 2**62, n)
    elif kind == 2: x = rng.random(n) < 0.5
    elif kind == 3: x = rng.normal(size=n) + 1j * np.where(rng.random(n) < 0.2, rng.choice(special, n), 1.0)
    else: x = rng.integers(-5, 5, (n // 7 + 1, 7))
    pairs = [('<"0 {x}', '{{<y}}"0 {x}'), ('3!:0 &.> <"0 {x}', '3!:0 &.> {{<y}}"0 {x}')]
    if 0 < len(x) <= 300:
        pairs += [(';/ {x}', '{{x;y}}/ {x}'), ('3!:0 &.> ;/ {x}', '3!:0 &.> {{x;y}}/ {x}')]
    for fast, general in pairs:
        if shown(fast, x) != shown(general, x):
            bad.append([trial, fast])
print(json.dumps(bad))
"""


def test_boxed_atoms_of_random_lists_match_the_cell_loop():
    # the boxes made in place against the cell loop's, on random types, lengths and specials
    for out in outputs_at_thread_counts(RANDOM_BOXES, ("1", "4")):
        assert json.loads(out) == []


def test_link_fold_of_a_long_list():
    assert shown("(;/ -: <\"0) i. 100000") == "1"
    assert shown("(;/ 1 2 ; 'ab') -: (<<1 2) , <'ab'") == "1"


KEYS = [
    ("1000 | 7 * i. 5000", "0.5 + 1000 | 7919 * i. 5000"),
    ("3 1 3 2 1", "1.5 2 _ __ 4"),
    ("3 1 3 2 1", "1 2 3 4 5"),
    ("3 1 3 2 1", "_9223372036854775807 _9223372036854775807 5 6 7"),  # a group that overflows
    ("3 1 3 2 1", "0 1 1 0 1"),
    ("3 1 3 2 1", "1 _. 3 4 5"),
    ("'abaca'", "'xyzwv'"),
    ("1 1 2", "3 2 $ i. 6"),
    ("3 1 3 2 1", "-0 0 -0 1 2"),
]


@pytest.mark.parametrize("k,v", KEYS)
@pytest.mark.parametrize("u,general", [
    ("<@(+/)", "{{<+/y}}"), ("<@:(+/)", "{{<+/y}}"), ("<@(>./)", "{{<>./y}}"), ("<@(<./)", "{{<<./y}}"),
    ("<@#", "{{<#y}}"), ("<@(|.)", "{{<|.y}}"), ("<@(+/\\)", "{{<+/\\y}}"), ("<@({.)", "{{<{.y}}"),
])
def test_boxed_key_matches_the_explicit_key(k, v, u, general):
    a, b = shown(f"({k}) {u}/. {v}"), shown(f"({k}) {general}/. {v}")
    assert a == b
    if not a.startswith("error"):
        assert shown(f"(({k}) {u}/. {v}) -: ({k}) {general}/. {v}") == "1"


CHUNKED = r"""
import numpy as np, polars as pl, rarare._yol as y
rng = np.random.default_rng(3)
n = 300000
cols = [rng.uniform(-1e3, 1e3, n), rng.integers(-10**6, 10**6, n),
        np.where(rng.random(n) < 0.001, np.nan, rng.uniform(0, 1, n)),
        np.where(rng.random(n) < 0.001, np.inf, rng.uniform(0, 1, n)), np.full(n, -0.0),
        np.full(n, 2**62, dtype=np.int64), rng.uniform(-1, 1, n) * 1e300]
out = []
for x in cols:
    for cut in (1, 4096, n // 2, n - 5):
        s = pl.concat([pl.Series(x[:cut]), pl.Series(x[cut:])], rechunk=False)
        for src in ("+/ {x}", ">./ {x}", "<./ {x}", "*/ {x}"):
            k = y.compile("j", src)
            whole = k.run([x], None, False)[0]
            j0 = y.joins_made()
            got = k.run([s], None, False)[0]
            joined = y.joins_made() - j0
            same = np.array(got).tobytes() == np.array(whole).tobytes()
            out.append((src, len(out) // 16, cut, same, joined))
print(out)
"""


def test_chunked_column_folds_where_its_chunks_lie():
    pytest.importorskip("polars")
    one, four = outputs_at_thread_counts(CHUNKED, counts=("1", "4"))
    for rows in (eval(one), eval(four)):
        assert all(same for _, _, _, same, _ in rows), [r for r in rows if not r[3]]
    # At 4 threads the sums and extremes of finite floats and of integers read the chunks in place.
    assert all(joined == 0 for src, col, _, _, joined in eval(four) if col in (0, 1) and src != "*/ {x}")
