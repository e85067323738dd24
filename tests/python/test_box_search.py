"""Searches, nub and key over boxes holding floats under a tolerance: items are
indexed by their first atom, and must find what the pairwise scans find, at any
worker count."""
import math

import numpy as np
import pytest

import rarare._yol as yol
from helpers import outputs_at_thread_counts


def value(lang, src, **kw):
    v = yol.compile(lang, src, **kw).run([], None, False)[0]
    v = v.tolist() if hasattr(v, "tolist") else v
    return "NaN" if isinstance(v, float) and math.isnan(v) else v


# Language, settings, sentence, value. 1 and 1.00000000000008 differ under J's
# tolerance and 1.00000000000004 matches both: each item joins the first group
# it matches, and the first (last) match is the one found.
ROWS = [
    ('j', {}, '(<"0 ] 1 1.00000000000008) i. <"0 ] 1.00000000000004 1.00000000000008 2', [0, 1, 2]),
    ('j', {}, '(<"0 ] 1 1.00000000000008) i: <"0 ] 1.00000000000004 1', [1, 0]),
    ('j', {}, '(<"0 ] 1 1.00000000000008 1.00000000000004) +//. 10 20 40', [50, 20]),
    ('j', {}, '(<"0 ] 1.00000000000008 1 1.00000000000004) +//. 10 20 40', [50, 20]),
    ('j', {}, '#/.~ <"0 ] 1 1.00000000000008 1.00000000000004', [2, 1]),
    ('j', {}, '~: <"0 ] 1 1.00000000000004 1.00000000000008', [True, False, True]),
    ('j', {}, '# ~. <"0 ] 1 1.00000000000008 1.00000000000004', 2),
    ('j', {}, '(<"0 ] 2 1.00000000000004) e. <"0 ] 1 3', [False, True]),
    ('j', {}, "(3 2 $ 1.5;'ab';1.5;'ac';2;'ab') i. 1 2 $ 1.50000000000001;'ac'", [1]),
    ('j', {}, '(<"0 ] 3 1j1 2) i. <"0 ] 1j1 2.00000000000001 3 1.0000000000001j1', [1, 2, 0, 3]),
    ('j', {}, '(<"0 ] 1 2) i. <"0 ] _. 2', [0, 1]),
    ('j', {}, '(<"0 ] _. 2) i. <"0 ] 5 2', [0, 0]),
    ('j', {}, '~: <"0 ] _. 1 _. 1', [True, True, False, False]),
    ('j', {}, '(1 2;3) i. (1.00000000000001 2;3),(1 2;3.1),<(<1 2),<3', [0, 1, 0, 2, 2]),
    ('j', {}, "(a:,(<0$0.5),<'') i. (<''),a:,<1.5", [0, 0, 3]),
    ('j', {'comparison_tolerance': 0}, '(<"0 ] 1 1.00000000000004) i. <"0 ] 1.00000000000004', 1),
    ('j', {}, '(<"0 ] 9007199254740993 9007199254740992.0) i. <"0 ] 9007199254740992.0 9007199254740993', [0, 0]),
    ('j', {}, '(<"0 ] 1 2.5 3 _ __) -. <"0 ] 2.50000000000001 _', [1.0, 3.0, -math.inf]),
    ('apl', {}, '(⊂¨1 2.5 3)⍳⊂¨3 2.5000000000001 7', [3, 2, 4]),
    ('apl', {}, '≢∪ 1 (1 2) 1.00000000000001 (1.00000000000001 2)', 2),
    ('apl', {}, "(1.00000000000001 (2 3.00000000000001) 'a')∊1 (2 3)", [True, True, False]),
    ('apl', {}, '(⊂¨1 1.00000000000016 1.00000000000008){≢⍵}⌸⍳3', [2, 1]),
    ('apl', {}, '(⊂¨1 1.00000000000016)∪⊂¨1.00000000000008 5 5.00000000000001', [1.0, 1.00000000000016, 5.0]),
]


@pytest.mark.parametrize("lang,kw,src,want", ROWS)
def test_boxed_searches(lang, kw, src, want):
    assert value(lang, src, **kw) == want


# Enough probes for the pieces on the pool: distinct halves, probes equal to
# them, within the tolerance of them, or just past it.
THREADED = r"""
import numpy as np, rarare._yol as yol
n = 70000
rng = np.random.default_rng(5)
x = rng.permutation(2 * n)[:n] * 0.5
pick = rng.integers(0, n, n)
kind = rng.integers(0, 3, n)
y = x[pick] * np.where(kind == 0, 1.0, np.where(kind == 1, 1 + 1e-15, 1 + 1e-12))
want = np.where(kind == 2, n, pick)
want = np.where(x[pick] == 0, pick, want)
def run(src, *args, **kw):
    r = yol.compile("j", src, **kw).run(list(args), None, False)[0]
    return np.asarray(r.tolist() if hasattr(r, "tolist") else r)
print(bool((run('(<"0 {x}) i. <"0 {y}', x, y) == want).all()))
print(bool((run('(<"0 {x}) i. <"0 {y}', x, y, comparison_tolerance=0) == np.where(kind == 0, pick, np.where(x[pick] == 0, pick, n))).all()))
far = (kind == 2) & (x[pick] != 0)
print(run('(<"0 {x}) e. <"0 {y}', y, x).sum() == n - far.sum())
print(run('~: <"0 {x}', np.concatenate([x, y])).sum() == n + len(set(pick[far].tolist())))
print(run('#/.~ <"0 {x}', np.concatenate([y, x])).tolist()[:50])
"""


def test_boxed_searches_at_one_and_four_workers():
    one, four = outputs_at_thread_counts(THREADED, ("1", "4"))
    assert one == four
    lines = one.splitlines()
    assert lines[:4] == ["True"] * 4


EXACT_BOXES = r'''
import json, numpy as np, rarare._yol as yol
rng = np.random.default_rng(3)
words = ["the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "a", "an"]
for n, kinds in [(70000, 10), (70000, 70000), (200000, 5000)]:
    picks = [words[i % 10] + str(i // 10) if kinds > 10 else words[i] for i in rng.integers(0, kinds, n)]
    text = " ".join(picks)
    first, count = {}, {}
    for i, w in enumerate(picks):
        first.setdefault(w, i)
        count[w] = count.get(w, 0) + 1
    run = lambda src: yol.compile("j", src).run([text], None, False)[0].tolist()
    sieve = run("~: <;._1 ' ' , {x}")
    keyed = run("#/.~ <;._1 ' ' , {x}")
    index = run("(<;._1 ' ' , {x}) i. <;._1 ' ' , {x}")
    firsts = set(first.values())
    print(json.dumps([sieve == [i in firsts for i in range(n)], keyed == [count[w] for w in first],
                      index == [first[w] for w in picks]]))
'''


def test_exact_boxes_past_the_partition_size():
    # Boxed texts of 7e4 and 2e5 items, few or all distinct: nub sieve, key and index-of against
    # Python's dictionaries, at one and at four workers.
    for out in outputs_at_thread_counts(EXACT_BOXES, ("1", "4")):
        for line in out.splitlines():
            assert line == "[true, true, true]"
