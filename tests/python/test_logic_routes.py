"""The whole-list routes of Boolean logic (J *. +. *: +:, APL ∧ ∨ ⍲ ⍱ on Boolean data) and of
complex arithmetic, magnitude and equality, against the same sentence applied atom by atom through
a definition (the general cell loop), compared by type, shape and values or error: random lengths
around the vector widths and past the parallel threshold, an atom on either side, empty lists,
frames that agree by prefix and cells under rank, complex data with NaN, infinities in either part,
-0, products that overflow and tiny values, at one and at four threads."""
import json

import numpy as np
import pytest
import rarare._yol as y

from helpers import outputs_at_thread_counts

SCRIPT = r'''
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(31)
def run(lang, src, args):
    try:
        r = y.compile(lang, src).run(args, None, False)[0]
    except y.YolError as e:
        return ("error", str(e).split("\n")[0])
    a = np.asarray(r.tolist() if hasattr(r, "tolist") else r)
    v = np.stack([a.real, a.imag]) if a.dtype.kind == "c" else a
    if v.dtype.kind == "f":  # every NaN as one
        v = np.where(np.isnan(v), np.nan, v)
    return (str(getattr(r, "dtype", a.dtype)), a.shape, v.tobytes().hex())
bad = []
def check(lang, whole, cells, args):
    got, want = run(lang, whole, args), run(lang, cells, args)
    if got != want:
        bad.append([whole, [list(np.shape(a)) for a in args], str(got)[:80], str(want)[:80]])

LENGTHS = [0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 300001]
bools = lambda *s: rng.random(s) < 0.5
for f in ["*.", "+.", "*:", "+:"]:
    ref = "(4 : 'x %s y')" % f
    for n in LENGTHS:
        check("j", "{x} %s {y}" % f, '{x} %s"0 {y}' % ref, [bools(n), bools(n)])
    for n in [1, 33, 1000]:
        check("j", "{x} %s {y}" % f, '{x} %s"0 {y}' % ref, [np.bool_(rng.random() < 0.5), bools(n)])
        check("j", "{x} %s {y}" % f, '{x} %s"0 {y}' % ref, [bools(n), np.bool_(rng.random() < 0.5)])
        check("j", "{x} %s {y}" % f, '{x} %s"0 {y}' % ref, [bools(n), bools(n, 3)])
        check("j", '{x} %s"1 {y}' % f, '{x} %s"0"1 {y}' % ref, [bools(7), bools(n, 7)])
        check("j", '{x} %s"0 1 {y}' % f, '{x} %s"0"0 1 {y}' % ref, [bools(n), bools(n, 5)])
for f in ["∧", "∨", "⍲", "⍱"]:
    ref = "{x} {⍺%s⍵}¨ {y}" % f
    for n in LENGTHS[:-1]:
        check("apl", "{x} %s {y}" % f, ref, [bools(n), bools(n)])
    for n in [1, 65, 1000]:
        check("apl", "{x} %s {y}" % f, ref, [np.bool_(rng.random() < 0.5), bools(n)])
        check("apl", "{x} %s {y}" % f, ref, [bools(n), np.bool_(rng.random() < 0.5)])
        check("apl", "{x} %s {y}" % f, ref, [bools(4, n), bools(4, n)])

SPECIAL = [np.nan, np.inf, -np.inf, 0.0, -0.0, 1e300, -1e300, 1e-310, 3.0]
def parts(n, odd, nan=True):
    v = rng.uniform(-1e3, 1e3, n)
    if odd:
        pool = SPECIAL if nan else SPECIAL[1:]
        k = rng.random(n) < 0.1
        v[k] = rng.choice(pool, int(k.sum()))
    return v
def cx(n, odd, nan=True):
    return parts(n, odd, nan) + 1j * parts(n, odd, nan)
for n in [1, 2, 3, 16, 17, 64, 65, 1000, 300001]:
    for odd in [False, True]:
        for f in ["+", "-", "*", "%", "=", "~:"]:
            nan = f != "%"  # a NaN anywhere turns off the whole list's check of %
            a, b = cx(n, odd, nan), cx(n, odd, nan)
            ref = "(4 : 'x %s y')" % f
            check("j", "{x} %s {y}" % f, '{x} %s"0 {y}' % ref, [a, b])
            check("j", "{x} %s {y}" % f, '{x} %s"0 {y}' % ref, [a[:1].reshape(()), b])
            check("j", "{x} %s {y}" % f, '{x} %s"0 {y}' % ref, [parts(n, odd, nan), b])
        check("j", "| {y}", '%s"0 {y}' % "(3 : '| y')", [cx(n, odd)])
        for f in ["+", "-", "×", "÷", "="]:
            a, b = cx(n, odd), cx(n, odd)
            if f == "÷":
                b[rng.random(n) < 0.05] = 0
            check("apl", "{x} %s {y}" % f, "{x} {⍺%s⍵}¨ {y}" % f, [a, b])
            check("apl", "{x} %s {y}" % f, "{x} {⍺%s⍵}¨ {y}" % f, [a, b[:1].reshape(())])
print(json.dumps(bad))
'''


def test_whole_routes_match_the_cell_loop():
    for out in outputs_at_thread_counts(SCRIPT, ("1", "4")):
        assert json.loads(out) == []


@pytest.mark.parametrize("lang,src,want", [
    ("j", "1 0 1 0 *: 1 1 0 0", "0 1 1 1"), ("j", "1 0 1 0 +: 1 1 0 0", "0 0 0 1"),
    ("j", "1 0 1 0 *. 1 1 0 0", "1 0 0 0"), ("j", "1 0 1 0 +. 1 1 0 0", "1 1 1 0"),
    ("j", "0 +: 0 1", "1 0"), ("j", "1 0 *: 2 2 $ 1 1 0 1", "0 0\n1 1"),
    ("j", "3!:0 (1 0 1 +: 0 0 1)", "1"), ("j", "3!:0 (1 0 1 *. 0 0 1)", "1"),  # Boolean results
    ("apl", "1 0 1 0 ⍲ 1 1 0 0", "0 1 1 1"), ("apl", "1 0 1 0 ⍱ 1 1 0 0", "0 0 0 1"),
    ("apl", "1 0 1 0 ∧ 1 1 0 0", "1 0 0 0"), ("apl", "1 0 1 0 ∨ 1 1 0 0", "1 1 1 0"),
    # Other numbers keep their paths.
    ("j", "4 6 *. 6 4", "12 12"), ("j", "1 0 +: 1.0 0.0", "0 1"),
])
def test_logic_values(lang, src, want):
    assert y.compile(lang, src).run([], None, True)[1] == want


UNREAD = r'''
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(5)
ops = [("j", "*.", np.logical_and, False), ("j", "+.", np.logical_or, False), ("j", "*:", np.logical_and, True),
       ("j", "+:", np.logical_or, True), ("apl", "∧", np.logical_and, False), ("apl", "∨", np.logical_or, False),
       ("apl", "⍲", np.logical_and, True), ("apl", "⍱", np.logical_or, True), ("j", "=", np.equal, False),
       ("j", "~:", np.equal, True), ("j", "<", np.less, False), ("j", ">", np.greater, False),
       ("j", "<:", np.less_equal, False), ("j", ">:", np.greater_equal, False), ("apl", "≠", np.not_equal, False),
       ("apl", "≤", np.less_equal, False), ("apl", ">", np.greater, False)]
def raw(shape, odd):
    p = [0.45, 0.35, 0.1, 0.1] if odd else [0.5, 0.5, 0, 0]
    return rng.choice(np.array([0, 1, 7, 255], np.uint8), shape, p=p)
def run(lang, src, args):
    try:
        r = y.compile(lang, src).run(args, None, False)[0]
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]
    a = np.asarray(r.tolist() if hasattr(r, "tolist") else r)
    return [str(getattr(r, "dtype", a.dtype)), list(a.shape), a.tobytes().hex()]
out = []
for shape, other in [((4096,), None), ((300001,), None), ((2100001,), None), ((5000,), (4999,)), ((3, 7000), None),
                     ((2, 3, 2000), None), ((9000,), (2, 4500)), ((6000,), ())]:
    big = shape[0] > 10**6  # cut into pieces by the pool: a few of the functions
    for odd in (True,) if big else (False, True):
        a, b = raw(shape, odd), raw(other if other is not None else shape, odd)
        for lang, f, fn, neg in ops[::3] if big else ops:
            src = "{x} %s {y}" % f
            for xs, ys in ((a.view(bool), b.view(bool)), (a.view(bool), b != 0), (a != 0, b.view(bool)),
                           (np.asfortranarray(a).view(bool), b.view(bool)), (a.view(bool), b.astype(np.int64))):
                got = run(lang, src, [xs, ys])
                y._lean_runs(False)
                want = run(lang, src, [xs, ys])
                y._lean_runs(True)
                if other is None and ys.dtype == bool:
                    v = fn(a != 0, b != 0) ^ neg
                    out.append(got[0] == "boolean" and got[1:] == [list(v.shape), v.tobytes().hex()])
                out.append(got == want)
print(json.dumps([all(out), len(out)]))
'''


def test_unread_bool_arguments_of_logic():
    # Long NumPy bool arrays of bytes 0, 1, 7 and 255 read by a logic dyad or a comparison alone, in one pass that
    # takes any non-zero byte as 1: the same as the general route (which copies them as 0 and 1)
    # and as NumPy on the bytes as 0 and 1, beside a checked bool array, a column-order table, an
    # integer list, a list of another length or shape, and an atom, at one and at four threads
    # (past two million bytes, in pieces).
    outs = outputs_at_thread_counts(UNREAD, ("1", "4"))
    assert json.loads(outs[0])[0] and outs[0] == outs[1]


@pytest.mark.parametrize("lang, ops, pair", [
    ("j", ["=", "~:", "<", ">", "<:", ">:"], [("{x}", "{y}"), ("{x}", "{.{y}"), ("0{{x}", "{y}"),
                                              ('({x}$~2,-:#{x})', "2{.{y}")]),
    ("apl", ["=", "≠", "<", ">", "≤", "≥"], [("{x}", "{y}"), ("{x}", "⊃{y}"), ("⊃{x}", "{y}")]),
])
def test_boolean_comparisons_as_bytes(lang, ops, pair):
    # Comparisons of Boolean arrays made inside the run, lists in a row, beside an atom and by
    # frames, as their integer forms compare.
    rng = np.random.default_rng(3)
    for n in (6, 4098, 300002):
        a, b = rng.random(n), rng.random(n)
        for f in ops:
            for l, r in pair:
                bools = "(0.5 < %s) %s (0.5 < %s)" % (l, f, r)
                ints = "(0 + 0.5 < %s) %s (0 + 0.5 < %s)" % (l, f, r)
                got = y.compile(lang, bools).run([a, b], None, False)[0]
                want = y.compile(lang, ints).run([a, b], None, False)[0]
                assert np.array_equal(np.asarray(got.tolist()), np.asarray(want.tolist())), (lang, bools, n)
