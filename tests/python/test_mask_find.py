"""Boolean masks read as bytes (J I., APL ⍸, m # y, m/y), characters looked up by a direct table
(i., i:, ⍳), short patterns found by their first atoms (E., ⍷), the gather of an index list and the
reverse and join of boxes: each against the route it replaces (the same sentence on integer masks,
code points, a rank-2 argument or a long pattern) and against NumPy or Python, on random data with
empty, one-item and long lists, masks all 0 and all 1, bytes other than 0 and 1, characters beyond
Latin-1 and patterns longer than the text, at one and at four threads."""
import json

import numpy as np
import pytest
import rarare._yol as y

from helpers import outputs_at_thread_counts


def run(lang, src, *args):
    r = y.compile(lang, src).run(list(args), None, False)[0]
    return r.tolist() if hasattr(r, "tolist") else r


def prelude(seed):
    """The child scripts' start: a seeded generator and run(lang, src, *args), compiled once."""
    return ("import json, numpy as np, rarare._yol as y\n"
            f"rng = np.random.default_rng({seed})\n"
            "K = {}\n"
            "def run(lang, src, *args):\n"
            "    k = K.get((lang, src)) or K.setdefault((lang, src), y.compile(lang, src))\n"
            "    r = k.run(list(args), None, False)[0]\n"
            "    return r.tolist() if hasattr(r, \"tolist\") else r\n")


SCRIPT = prelude(31) + r'''
SIZES = [0, 1, 2, 7, 64, 4095, 4096, 40000, 300000, 1100000]
bad = []
def check(name, got, want):
    if got != want: bad.append(name)
for n in SIZES:
    for p in (0.0, 0.03, 0.5, 1.0):
        m = rng.random(n) < p
        if n > 10 and p == 0.5:
            m[-1] = True; m[0] = False
        mi = m.astype(np.int64)
        want = np.flatnonzero(m).tolist()
        # J and APL indices of the mask, of the same mask as integers, and NumPy's
        check(f"I. {n} {p}", run("j", "I. {m}", m), want)
        check(f"I. int {n} {p}", run("j", "I. {m}", mi), want)
        check(f"⍸ {n} {p}", run("apl", "⍸{m}", m), [i + 1 for i in want])
        x = rng.uniform(-1, 1, n)
        c = rng.integers(0x20, 0x3000, n).astype(np.uint32).view("U1") if n else np.array([], "U1")
        for lang, src in (("j", "{m} # {x}"), ("apl", "{m}/{x}"), ("apl", "{m}⌿{x}")):
            check(f"{src} {n} {p}", run(lang, src, m, x), x[m].tolist())
            check(f"{src} int {n} {p}", run(lang, src, mi, x), x[m].tolist())
        check(f"# char {n} {p}", run("j", "{m} # {x}", m, "".join(c.tolist())), "".join(c[m].tolist()))
        t = rng.integers(-5, 5, (n, 3))
        check(f"# table {n} {p}", run("j", "{m} # {x}", m, t), t[m].tolist())
        check(f"# table int {n} {p}", run("j", "{m} # {x}", mi, t), t[m].tolist())
        if n <= 4096:
            b = run("j", '<"0 {x}', x)
            check(f"# boxes {n} {p}", run("j", "> {m} # {x}", m, b), x[m].tolist())
print(json.dumps(bad))
'''


def test_masks_against_the_count_route_at_one_and_four_threads():
    one, four = outputs_at_thread_counts(SCRIPT, ("1", "4"))
    assert json.loads(one) == [] and json.loads(four) == []


@pytest.mark.parametrize("raw", [[2, 0, 255, 1, 0, 7], [0] * 5000 + [9] * 3 + [0, 128] * 3000])
def test_mask_bytes_other_than_0_and_1_read_as_1(raw):
    b = np.array(raw, np.uint8)
    m = b.view(np.bool_)
    want = np.flatnonzero(b).tolist()
    assert run("j", "I. {m}", m) == want
    assert run("apl", "⍸{m}", m) == [i + 1 for i in want]
    x = np.arange(len(raw), dtype=np.float64)
    assert run("j", "{m} # {x}", m, x) == x[b != 0].tolist()
    assert run("apl", "{m}/{x}", m, x) == x[b != 0].tolist()


@pytest.mark.parametrize("lang, src, want", [
    ("j", "1 0 1 # 3 2 $ i. 6", [[0, 1], [4, 5]]),
    ("j", "0 0 0 # 'abc'", ""),
    ("j", "(0$0) # i. 0 4", []),
    ("j", "1 1 # 5", [5, 5]),
    ("apl", "1 0 1/2 3⍴⍳6", [[1, 3], [4, 6]]),
    ("apl", "1 0 1⌿3 2⍴⍳6", [[1, 2], [5, 6]]),
    ("apl", "1/5", [5]),
    ("j", "I. 0 0 0", []),
    ("apl", "⍸1 1 0 1", [1, 2, 4]),
])
def test_mask_shapes_and_types(lang, src, want):
    assert run(lang, src) == want


@pytest.mark.parametrize("lang, src, kind", [
    ("j", "1 0 # 1 2 3", "length"),
    ("apl", "1 0/1 2 3", "length"),
])
def test_mask_length_errors(lang, src, kind):
    with pytest.raises(y.YolError, match=kind):
        run(lang, src)


def test_empty_boxed_compress_keeps_apl_prototype():
    assert run("apl", "⍴0 0/(1 2)(3 4)") == [0]
    assert run("apl", "⍴⊃0 0/(1 2 3)(3 4)") == [0, 3]


FIND_SCRIPT = prelude(37) + r'''
def starts(p, s):
    return [int(s.startswith(p, i)) for i in range(len(s))] if p else None
bad = []
def check(name, got, want):
    if got != want: bad.append(name)
ALPHA = ["ab", "abc\u00e9\u4e2d", "a\U0001F600\u0101"]
for n in [0, 1, 2, 3, 31, 33, 1000, 300000]:
    for alpha in ALPHA:
        cs = list(alpha)
        s = "".join(rng.choice(cs, n).tolist()) if n else ""
        for m in [1, 2, 3, 5, 32, 33]:
            p = "".join(rng.choice(cs, m).tolist())
            if m <= n and n and rng.random() < 0.5:
                i = int(rng.integers(0, n - m + 1)); p = s[i:i + m]
            want = starts(p, s)
            got = run("j", "(,{p}) E. ,{s}", p, s)
            check(f"E. {n} {m} {alpha!r}", got, want)
            check(f"⍷ {n} {m} {alpha!r}", run("apl", "(,{p})⍷,{s}", p, s), want)
            if n:
                # the rank-2 route over the same text
                check(f"E. rank 2 {n} {m}", run("j", "{. (,: ,{p}) E. ,: ,{s}", p, s), want)
        if n:
            one = s[0]
            check(f"E. atom {n}", run("j", "{p} E. ,{s}", one, s), starts(one, s))
        # integers: the same pattern as floats takes the tolerant route
        v = rng.integers(-2, 2, n)
        for m in [1, 2, 4, 40]:
            q = rng.integers(-2, 2, m)
            check(f"E. int {n} {m}", run("j", "{p} E. {s}", q, v), run("j", "{p} E. {s}", q.astype(float), v.astype(float)))
            check(f"⍷ int {n} {m}", run("apl", "{p}⍷{s}", q, v), run("j", "{p} E. {s}", q.astype(float), v.astype(float)))
        # index of characters: the table route against code points looked up as integers
        for x in ["".join(chr(c) for c in range(256)), "hello world", "\u4e2d\u00e9a\u4e2db" * 3,
                  "".join(chr(c) for c in rng.integers(0xe000, 0x11000, 600).tolist()), ""]:
            for verb in ("i.", "i:"):
                got = run("j", "{x} " + verb + " {s}", x, s)
                want = run("j", "(3 u: {x}) " + verb + " 3 u: {s}", x, s)
                check(f"{verb} {n} {len(x)}", got, want)
            check(f"⍳ {n} {len(x)}", run("apl", "{x}⍳{s}", x, s), run("apl", "(⎕UCS {x})⍳⎕UCS {s}", x, s))
            if n:
                check(f"i. table {n}", run("j", "{x} i. 2 3 $ {s}", x, s), run("j", "(3 u: {x}) i. 2 3 $ 3 u: {s}", x, s))
# the gather of an index list, against the same indices one at a time
for n in [1, 5, 300000]:
    t = rng.uniform(0, 1, 256)
    i = rng.integers(-256, 256, n)
    check(f"from {n}", run("j", "{i} { {t}", i, t), t[i].tolist())
    tab = rng.integers(0, 9, (256, 3))
    check(f"from table {n}", run("j", "{i} { {t}", i, tab), tab[i].tolist())
    rows = rng.integers(0, 4, (3, n))
    check(f"from rows {n}", run("j", '{i} {"1 {t}', rows, tab[:4].T), np.take_along_axis(tab[:4].T, rows, 1).tolist())
print(json.dumps(bad))
'''


def test_find_and_char_lookup_against_the_old_routes_at_one_and_four_threads():
    one, four = outputs_at_thread_counts(FIND_SCRIPT, ("1", "4"))
    assert json.loads(one) == [] and json.loads(four) == []


@pytest.mark.parametrize("lang, src, want", [
    ("j", "'' E. 'abc'", [1, 1, 1]),
    ("j", "'abcd' E. 'abc'", [0, 0, 0]),
    ("j", "'a' E. ''", []),
    ("apl", "'abcd'⍷'abc'", [0, 0, 0]),
    ("apl", "'aa'⍷'aaaa'", [1, 1, 1, 0]),
    ("j", "1 2 E. 1 2 1 2 3", [1, 0, 1, 0, 0]),
    ("j", "1 2 E. 1 2.5 1 2 3", [0, 0, 1, 0, 0]),
    ("j", "'a' i. 'banana'", [1, 0, 1, 0, 1, 0]),
    ("j", "'an' i: 'banana'", [2, 0, 1, 0, 1, 0]),
    ("apl", "'an'⍳'banana'", [3, 1, 2, 1, 2, 1]),
])
def test_find_and_lookup_edges(lang, src, want):
    assert run(lang, src) == want


def test_find_rank_error_kept():
    with pytest.raises(y.YolError, match="rank"):
        run("j", "(2 2$'ab') E. 'abab'")


@pytest.mark.parametrize("n", [0, 1, 2, 5000])
def test_boxed_reverse_and_join(n):
    x = np.arange(n, dtype=np.float64)
    k = y.compile("j", '<"0 {x}').run([x], None, False)[0]
    assert run("j", "> |. {x}", k) == x[::-1].tolist()
    assert run("j", "> {x} , {x}", k) == x.tolist() * 2
    assert run("j", "> {x} , |. {x}", k) == x.tolist() + x[::-1].tolist()
    t = y.compile("j", '<"0 {x}').run([x.reshape(-1, 1) if n else x.reshape(0, 1)], None, False)[0]
    assert run("j", "> |. {x}", t) == x[::-1].reshape(-1, 1).tolist()
    # boxes of several shapes and types
    mixed = y.compile("j", "(<'ab'),(<1 2 3),(<2 2$0.5),<<'q'").run([], None, False)[0]
    assert run("j", "(|. |. {x}) -: {x}", mixed) == 1
    assert run("j", "((|. {x}) -: {x} {~ i. - # {x}) , ({x} , {x}) -: 2 # i. 0", mixed)[0] == 1
    assert run("j", "(({x} , {x}) -: {x} {~ 4 | i. 8)", mixed) == 1
