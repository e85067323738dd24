"""The routes that make or fold every piece at once, against the piece-by-piece routes they replace:
J's fret cuts by a fold of a scalar function or by <, the folds of each box (u/&> and APL's f/¨),
key with boxed groups, at one and four threads, on frets of every density (empty pieces, the first
or last item alone, none at all), Boolean, integer (near the 64-bit ends), float (NaN, infinities,
signed zeros), complex and character data: the same bytes of J's binary representation, or the
same element type, shape and bits, or the same error. APL's partitions against their rules."""
import json

import numpy as np
import pytest
import rarare._yol as yol

from helpers import outputs_at_thread_counts

CHILD = r'''
import json, math, sys
import numpy as np
import rarare._yol as yol

rng = np.random.default_rng(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
FLOATS = [math.nan, math.inf, -math.inf, 0.0, -0.0, 1.0, -1.0, 0.1, 1e300, -1e300, 5e-324]
INTS = [0, 1, -1, 2**62, -2**62, 2**63 - 1, -2**63, 3037000499]

def data(kind, n):
    if kind == "bool":
        return rng.integers(0, 2, n).astype(bool)
    if kind == "int":
        pick = rng.random(n) < 0.3
        return np.where(pick, np.array(INTS, dtype=np.int64)[rng.integers(0, len(INTS), n)],
                        rng.integers(-9, 9, n))
    if kind == "float":
        pick = rng.random(n) < 0.2
        return np.where(pick, np.array(FLOATS)[rng.integers(0, len(FLOATS), n)], rng.uniform(-3, 3, n))
    if kind == "plain":  # floats without the values that send a fold to the general route
        return rng.uniform(-3, 3, n)
    if kind == "complex":
        return rng.uniform(-3, 3, n) + 1j * rng.choice([0.0, -0.0, 1.5, math.inf], n)
    return "".join(rng.choice(list("ab c"), n)) if n else ""

def frets(n):
    out = [(rng.random(n) < p) for p in (0.05, 0.4, 0.9)]
    out += [np.zeros(n, bool), np.ones(n, bool)]
    if n:
        one = np.zeros(n, bool)
        one[0] = True
        last = np.zeros(n, bool)
        last[-1] = True
        out += [one, last]
    return out

def described(r):
    # J results are the bytes of 3!:1; APL results simple arrays or atoms, kept as their bytes.
    if isinstance(r, yol.Value):
        return [str(r.dtype), list(r.shape), np.asarray(r.tolist()).tobytes().hex()]
    return [type(r).__name__, r if isinstance(r, str) else np.asarray(r).tobytes().hex()]

def outcome(kernel, args):
    try:
        return described(kernel.run(args, None, False)[0])
    except Exception as e:
        return ["error", type(e).__name__, str(e).splitlines()[0]]

bad = []
def check(lang, fast, slow, cases, **settings):
    kf, ks = yol.compile(lang, fast, **settings), yol.compile(lang, slow, **settings)
    for args in cases:
        got, want = outcome(kf, args), outcome(ks, args)
        if got != want:
            bad.append([lang, fast, [np.asarray(a).tolist()[:16] for a in args], str(got)[:200], str(want)[:200]])

SIZES = list(range(0, 13)) + [40, 3000]
# Frets that make no piece take the empty result's own typing, the same on both sides only for
# some u: those cases are left to the tests of empty cuts.
def fret_cases(kinds, sizes=SIZES):
    for kind in kinds:
        for n in sizes:
            y = data(kind, n)
            for m in frets(n):
                if m.any():
                    yield [m, y]
        yield [np.True_, data(kind, 7)]

# J's fret cuts by folds and by <, each piece's bytes of 3!:1 against the piece-by-piece cut.
J_FOLDS = {"+ - * <. >.": ("bool", "int", "float", "complex"), "+. *.": ("bool",)}
for code in ("1", "_1", "2", "_2"):
    for fns, kinds in J_FOLDS.items():
        for f in fns.split():
            kinds_here = [k for k in kinds if k != "complex" or f in "+-*"] + ["char"]
            check("j", "3!:1 {x} %s/;.%s {y}" % (f, code), "3!:1 {x} ([: %s/ ]);.%s {y}" % (f, code),
                  fret_cases(kinds_here))
    check("j", "3!:1 {x} <;.%s {y}" % code, "3!:1 {x} (<@:]);.%s {y}" % code,
          fret_cases(("bool", "int", "float", "char")))
    tables = [[rng.random(n) < 0.4, rng.integers(0, 9, (n, 3))] for n in (1, 2, 7, 40)]
    check("j", "3!:1 {x} <;.%s {y}" % code, "3!:1 {x} (<@:]);.%s {y}" % code, [c for c in tables if c[0].any()])
    # Pieces past the chunked folds' threshold, and enough of them to go to the workers.
    for f in ("+", "*", ">."):
        big = []
        for kind in ("int", "float", "plain"):
            n = 300000
            m = rng.random(n) < 1e-5
            m[0] = m[-1] = True
            big += [[m, data(kind, n)], [rng.random(n) < 0.1, data(kind, n)]]
        check("j", "3!:1 {x} %s/;.%s {y}" % (f, code), "3!:1 {x} ([: %s/ ]);.%s {y}" % (f, code), big)

# The fold or tally of each box: J's u/&> and u/@> of boxed pieces, APL's f/¨ of partitions,
# read from the pieces of y or from the boxes.
for f in "+ - * <. >. +.".split():
    for form in ("%s/&>", "%s/@>"):
        check("j", "3!:1 (%s) {x} <;._1 {y}" % (form % f), "3!:1 %s/@:(>@])\"0 {x} <;._1 {y}" % f,
              fret_cases(("bool", "int", "float", "char"), SIZES[:9] + [3000]))
        check("j", "3!:1 (%s) ] {x} <;._1 {y}" % (form % f), "3!:1 %s/@:(>@])\"0 {x} <;._1 {y}" % f,
              fret_cases(("int", "float"), SIZES[:6]))
for code in ("1", "2", "_2"):
    for f in ("+", "*", "<.", "#"):
        u = f if f == "#" else f + "/"
        check("j", "3!:1 %s&> {x} <;.%s {y}" % (u, code), "3!:1 %s@:(>@])\"0 {x} <;.%s {y}" % (u, code),
              fret_cases(("bool", "int", "float", "char"), SIZES[:9] + [3000]))
check("j", "3!:1 #@> {x} <;.1 {y}", "3!:1 #@:(>@])\"0 {x} <;.1 {y}",
      [c for c in ([rng.random(n) < 0.4, rng.integers(0, 9, (n, 2))] for n in (1, 5, 40)) if c[0].any()])
wrong = [[np.array([0, 2, 1]), np.arange(3)], [np.array([1, 0]), np.arange(3)], [np.array([[1, 0], [0, 1]]), np.arange(2)],
         [np.array([1.5, 0.0]), np.arange(2.0)], [np.array([], dtype=np.int64), np.arange(2.0)],
         [np.array([0, 0]), np.arange(2.0)], [np.zeros(0, bool), np.zeros(0)]]
for u in ("+/", "#", ">./"):
    check("j", "3!:1 %s&> {x} <;.1 {y}" % u, "3!:1 %s@:(>@])\"0 {x} <;.1 {y}" % u, wrong)
big = []
for kind in ("int", "float", "plain"):
    n = 300000
    big += [[rng.random(n) < 1e-5, data(kind, n)], [rng.random(n) < 0.1, data(kind, n)]]
for f in ("+", ">."):
    check("j", "3!:1 %s/&> {x} <;.1 {y}" % f, "3!:1 %s/@:(>@])\"0 {x} <;.1 {y}" % f,
          [c for c in big if c[0].any()])
check("apl", "+/¨ {x}⊂{y}", "{+/⍵}¨ {x}⊂{y}", [c for c in big if c[0].any()], partition="counts")
# Pieces of set lengths about the bound of the short sums, in shuffled order; integer pieces whose
# sums from the right pass 2^63 on the way while the whole sum fits, and pieces of one item.
def set_lengths(kind, lengths):
    lengths = rng.permutation(lengths)
    m = np.zeros(int(lengths.sum()), bool)
    m[np.cumsum(lengths) - lengths] = True
    return [m, data(kind, len(m))]
lengths = np.repeat([1, 2, 3, 62, 63, 64, 65, 127], 5)
over = np.array([-2**62, 2**62, 2**62, 7, 2**63 - 1, -1, 1], dtype=np.int64)
sets = [set_lengths(kind, lengths) for kind in ("int", "float", "plain", "bool")]
sets += [[np.array([1, 0, 0, 1, 0, 0, 1], bool), over], [np.ones(7, bool), over]]
for f in ("+", "*", ">."):
    check("j", "3!:1 %s/&> {x} <;.1 {y}" % f, "3!:1 %s/@:(>@])\"0 {x} <;.1 {y}" % f, sets)
    check("j", "3!:1 {x} %s/;.1 {y}" % f, "3!:1 {x} ([: %s/ ]);.1 {y}" % f, sets)
check("apl", "+/¨ {x}⊂{y}", "{+/⍵}¨ {x}⊂{y}", sets, partition="counts")
boxes = [[[]], [[1, 2], [3.5]], [[2**63 - 1], [1, 1]], [[1, 2], "ab"], [[[1, 2]], [3]]]
for f in ("+", ">."):
    check("j", "3!:1 %s/&> {x}" % f, "3!:1 %s/@:(>@])\"0 {x}" % f, [[b] for b in boxes])
for f in "+ - × ⌊ ⌈ ∨".split():
    check("apl", "%s/¨ {x}⊂{y}" % f, "{%s/⍵}¨ {x}⊂{y}" % f, fret_cases(("bool", "int", "float")),
          partition="counts")
    flags = [[rng.integers(0, 3, n), data(kind, n)] for kind in ("bool", "int", "float") for n in SIZES]
    check("apl", "%s/¨ {x}⊆{y}" % f, "{%s/⍵}¨ {x}⊆{y}" % f, flags)
    check("apl", "%s/¨ {x}" % f, "{%s/⍵}¨ {x}" % f, [[b] for b in boxes])
    check("apl", "%s/¨ ⊢ {x}⊆{y}" % f, "{%s/⍵}¨ {x}⊆{y}" % f, flags[::4])
apl_wrong = [[np.array([0, -1, 1]), np.arange(3)], [np.array([1, 0]), np.arange(3)], [np.array([0.5, 1]), np.arange(2)],
             [np.array([1, 1, 1, 1]), np.arange(3)], [np.array([0, 0, 0]), np.arange(3.0)], [np.array([1, 1]), np.arange(4).reshape(2, 2)]]
for f in ("+/", "≢"):
    check("apl", "%s¨ {x}⊆{y}" % f, "{%s⍵}¨ {x}⊆{y}" % f,
          [[rng.integers(0, 3, n), data(kind, n)] for kind in ("bool", "float", "char") for n in SIZES] + apl_wrong)
    check("apl", "%s¨ {x}⊂{y}" % f, "{%s⍵}¨ {x}⊂{y}" % f, list(fret_cases(("int", "char"))) + apl_wrong,
          partition="counts")

# Key with boxed groups, and their folds opened.
def key_cases():
    for n in (0, 1, 2, 5, 40, 3000):
        for keys in (rng.integers(0, 3, n), rng.integers(0, max(1, n), n), rng.uniform(0, 1, n).round(1),
                     np.array(list(data("char", n))) if n else np.array([], dtype=np.int64)):
            for kind in ("bool", "int", "float", "char"):
                yield [keys, data(kind, n)]
            yield [keys, np.asarray(data("int", 2 * n)).reshape(n, 2)]
check("j", "3!:1 {x} </. {y}", "3!:1 {x} (<@:])/. {y}", key_cases())
check("j", "3!:1 +/&> {x} </. {y}", "3!:1 {x} ([: +/ ])/. {y}",
      [c for c in key_cases() if np.ndim(c[1]) == 1 and not isinstance(c[1], str)])
for f in ("+", "<.", ">.", "#"):
    u = f if f == "#" else f + "/"
    check("j", "3!:1 {x} %s/. {y}" % u, "3!:1 {x} ([: %s ])/. {y}" % u, key_cases())
# APL key by a dfn that folds or counts ⍵, against a dfn the key route does not read.
for f in ("+/", "⌊/", "⌈/", "≢", "×/"):
    check("apl", "{x} {%s⍵}⌸ {y}" % f, "{x} {%s⍵⊣0}⌸ {y}" % f, key_cases())
check("apl", "{x} {+/⍵}⌸ {y}", "{x} {+/⍵⊣0}⌸ {y}", [[np.arange(3), np.arange(4)], [[0.5, 1], [1, 2]]])
check("apl", "{x} {+/⍵}⌸ {y}", "{x} {+/⍵⊣0}⌸ {y}", [[c[0], c[1]] for c in key_cases()], comparison_tolerance=0.0)
print(json.dumps(bad[:20]))
'''


def test_whole_piece_routes_match_the_piece_by_piece_routes_at_one_and_four_threads():
    for out in outputs_at_thread_counts(CHILD, ("1", "4")):
        assert json.loads(out) == []


def flag_pieces(flags, items):
    """The partition of items by flags: a piece starts where a flag rises, 0s are left out."""
    pieces, prev = [], 0
    for f, v in zip(flags, items):
        if f > prev:
            pieces.append([])
        if f:
            pieces[-1].append(v)
        prev = f
    return pieces


def count_pieces(counts, items):
    """The partition of items by counts: k new pieces start at an item with count k (0 past the counts)."""
    pieces = []
    for k, v in zip(list(counts) + [0] * (len(items) - len(counts)), items):
        pieces += [[] for _ in range(k)]
        if pieces:
            pieces[-1].append(v)
    return pieces


def test_partitions_follow_their_rules():
    rng = np.random.default_rng(9)
    flags_k = yol.compile("apl", "{x}⊆{y}")
    counts_k = yol.compile("apl", "{x}⊂{y}", partition="counts")
    rows_k = yol.compile("apl", "{x}⊆{y}")
    for n in list(range(1, 14)) + [500]:
        for y in (rng.uniform(-1, 1, n), rng.integers(-5, 5, n)):
            f = rng.integers(0, 3, n)
            assert flags_k.run([f, y], None, False)[0].tolist() == flag_pieces(f, y.tolist())
            c = (rng.random(n) < 0.4) * rng.integers(1, 3, n)
            assert counts_k.run([c, y], None, False)[0].tolist() == count_pieces(c, y.tolist())
            b = rng.random(rng.integers(0, n + 1)) < 0.3  # Booleans, perhaps fewer than the items
            assert counts_k.run([b, y], None, False)[0].tolist() == count_pieces(b.astype(int), y.tolist())
            t = rng.integers(0, 9, (3, n))
            want = [flag_pieces(f, row) for row in t.tolist()]
            assert rows_k.run([f, t], None, False)[0].tolist() == want


@pytest.mark.parametrize("lang,src,want", [
    ("apl", "+/¨ 1 1 0 1 ⊆ 1 2 3 4", [3, 4]),
    ("apl", "⌊/¨ 2 0 1 ⊂ 1 2 3", [1.7976e308, 1, 3]),
    ("j", "1 1 0 1 <./;._1 (3 4 5 6)", [float("inf"), 5, float("inf")]),
    ("j", "0 1 1 +/;._2 (1 1 1)", [1, 0]),
    ("j", "1 0 1 +/;.1 (9223372036854775807 1 5)", [9.223372036854775808e18, 5]),
])
def test_piece_folds_keep_the_fold_rules(lang, src, want):
    # Identities of empty pieces, a one-item piece's own atom and a sum past 64 bits.
    settings = {"partition": "counts"} if "⊂" in src else {}
    assert yol.compile(lang, src, **settings).run([], None, False)[0].tolist() == want


def test_monadic_cuts_of_text_split_at_the_first_or_last_character():
    rng = np.random.default_rng(4)
    first, last = yol.compile("j", "<;._1 {x}"), yol.compile("j", "<;._2 {x}")
    for n in (1, 2, 3, 10, 1000):
        for _ in range(3):
            s = "".join(rng.choice(list("a, é"), n))
            assert first.run([s], None, False)[0].tolist() == s[1:].split(s[0])
            assert last.run([s], None, False)[0].tolist() == s[:-1].split(s[-1])
