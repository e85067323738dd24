"""Dyadic chains of scalar functions under rank and each, run whole, against the same verb wrapped
so that only the cell loop runs it (`&(]^:1)` and `∘(⊢⍣1)` pass an identity the chain analysis does
not follow): the same element type, shape and bits, or the same error, on random frames (equal,
prefix-agreeing, an atom beside a frame), cells, Boolean, integer (near overflow) and float
arguments with NaN, infinities and signed zeros, in both languages, at one and at four threads."""
import json

import numpy as np
import pytest

import rarare._yol as y
from helpers import OUTCOME_CHILD, outputs_at_thread_counts, shown

SCRIPT = OUTCOME_CHILD + r'''
rng = np.random.default_rng(41)

BIG = [2**62, 2**63 - 1, -2**63, -2**62 - 7, 2**53 + 1, 3037000500]
SPECIAL = [-0.0, 0.0, np.inf, -np.inf, np.nan, 1e308, -1e308, 0.5]
def data(kind, shape):
    n = int(np.prod(shape))
    if kind == "bool":
        a = rng.integers(0, 2, n).astype(bool)
    elif kind == "int":
        a = rng.integers(-50, 50, n)
        if n and rng.random() < 0.5:
            a[rng.integers(0, n)] = BIG[rng.integers(0, len(BIG))]
    else:
        a = rng.uniform(-4, 4, n)
        for _ in range(int(rng.integers(0, 3))):
            if n:
                a[rng.integers(0, n)] = SPECIAL[rng.integers(0, len(SPECIAL))]
    return a.reshape(shape)

def shape_of(rank):
    return tuple(int(d) for d in rng.integers(1, 4, rank))

KINDS = ["bool", "int", "float", "int", "float"]
J_VERBS = ["+", "-", "*", "<.", ">.", "=", "<", "+ * -", "[: - +", "+&*:", "*&2@+", "1 + +", "] - [", "-~",
           "(+ - *) * ]", "4 : 'x + y'", "{{ x * y + 1 }}", "{{ (x - y) * 2 }}", "%", "{{ x % y }}",
           "(*:@[) + ]", "+&(*&2)", "<.@+", "+/@,", "{{ x >. y <. 3 }}", ">.&:-", "["]
APL_VERBS = ["+", "-", "×", "⌈", "⌊", "=", "<", "{⍺+⍵}", "{⍺×⍵+1}", "{⍺⌈⍵}", "(+×-)", "(⊣-⊢)", "-⍨",
             "{(⍺-⍵)×2}", "÷", "{⍺÷⍵}", "+∘(×⍨)", "(⊢×⊣-⊢)", "{⍵}", "{⍺}", "{⌊⍺+⍵}", "{¯1+⍺×⍵}"]
# A bare scalar primitive under rank is that primitive on the whole arguments; under each it is a chain.
J_PRIMS = ["+", "-", "*", "<.", ">.", "=", "<", "%", "["]
APL_PRIMS = ["+", "-", "×", "⌈", "⌊", "=", "<", "÷"]
J_RANKS = ["0", "1", "0 1", "1 0", "_1", "2"]
APL_RANKS = ["0", "1", "0 1", "1 0", "¯1"]
bad = []
for case in range(500):
    apl = case % 2 == 1
    frame = shape_of(int(rng.integers(0, 3)))
    big = case % 13 == 0
    if big:  # frames large enough for the pool, cells of atoms
        frame = (int(rng.integers(3000, 6000)),)
    cell = () if big else shape_of(int(rng.integers(0, 3)))
    each = rng.random() < 0.4
    if each:
        lk = rk = 0
    else:
        lk, rk = int(rng.integers(0, len(cell) + 1)), int(rng.integers(0, len(cell) + 1))
    lf = rf = len(frame)
    shape = rng.random()
    if shape < 0.25:
        lf = int(rng.integers(0, len(frame) + 1))   # prefix agreement, or a whole atom beside
    elif shape < 0.5:
        rf = int(rng.integers(0, len(frame) + 1))
    if apl and lf != rf:
        lf, rf = (0, rf) if rng.random() < 0.5 else (lf, 0)
    xs, ys = frame[:lf] + cell[:lk], frame[:rf] + cell[:rk]
    if apl and rng.random() < 0.1:
        xs = (1,) * len(xs)  # a one-atom side
    if rng.random() < 0.05:
        ys = tuple(d + 1 for d in ys)  # arguments that do not agree
    xk, yk = KINDS[rng.integers(0, len(KINDS))], KINDS[rng.integers(0, len(KINDS))]
    a, b = data(xk, xs), data(yk, ys)
    if apl:
        f = APL_VERBS[rng.integers(0, len(APL_VERBS))]
        r = "0" if big else APL_RANKS[rng.integers(0, len(APL_RANKS))]
        pairs = [(f"{{x}} ({f})¨ {{y}}", f"{{x}} (({f})∘(⊢⍣1))¨ {{y}}"),
                 (f"{{x}} ({f})⍤{r} ⊢ {{y}}", f"{{x}} (({f})∘(⊢⍣1))⍤{r} ⊢ {{y}}")]
    else:
        f = J_VERBS[rng.integers(0, len(J_VERBS))]
        r = "0" if big else J_RANKS[rng.integers(0, len(J_RANKS))]
        pairs = [(f'{{x}} ({f})"{r} {{y}}', f'{{x}} (({f})&(]^:1))"{r} {{y}}'),
                 (f"{{x}} ({f})&.> {{y}}", f"{{x}} (({f})&(]^:1))&.> {{y}}"),
                 (f"{{x}} ({f}) each {{y}}", f"{{x}} (({f})&(]^:1)) each {{y}}")]
        if each or f in J_PRIMS:
            pairs = pairs[1:]
    if apl and (each or f in APL_PRIMS):
        pairs = pairs[:1]
    for route, loop in pairs:
        lang = "apl" if apl else "j"
        got, want = outcome(lang, route, [a, b]), outcome(lang, loop, [a, b])
        if got != want:
            bad.append([route, xk, list(xs), yk, list(ys), str(got)[:150], str(want)[:150]])
print(json.dumps(bad))
'''


def test_dyadic_chains_match_the_cell_loop():
    for out in outputs_at_thread_counts(SCRIPT, ("1", "4")):
        assert json.loads(out) == []


@pytest.mark.parametrize("lang, src, want", [
    ("j", "1 2 3 (+ * -)\"0 ] 4 5 6", "_15 _21 _27"),
    ("j", "1 2 (4 : 'x + y')\"0 ] 2 3 $ 10", "11 11 11\n12 12 12"),
    ("j", "1 2 +&.> 3 4", "+-+-+\n|4|6|\n+-+-+"),
    ("j", "(i. 2 3) (*&2@+)\"1 ] 1 2 3", "2  6 10\n8 12 16"),
    ("apl", "1 2 3 {⍺×⍵+1}¨ 4 5 6", "5 12 21"),
    ("apl", "5 {⍺-⍵}¨ 1 2 3", "4 3 2"),
    ("apl", "1 2 +¨ 3 4", "4 6"),
])
def test_dyadic_routes_show_what_the_cells_give(lang, src, want):
    assert shown(lang, src) == want


@pytest.mark.parametrize("lang, src, want", [
    ("j", '{x} (+&1@+)"0 {y}', [9007199254740994.0, 9223372036854775808.0]),
    ("j", "{x} (+ - 0:)\"0 {y}", [9007199254740993.0, 9223372036854775808.0]),
    ("apl", "{x} {⍺+⍵}¨ {y}", [9007199254740993.0, 9223372036854775808.0]),
])
def test_one_overflowing_pair_keeps_the_others_exact(lang, src, want):
    # One pair overflows into floats; the exact sums of the others widen afterwards, as the cells do.
    xs, ys = [9007199254740992, 9223372036854775806], [1, 2]
    r = y.compile(lang, src).run([xs, ys], None, False)[0]
    assert str(r.dtype) == "float" and [float(e) for e in r.tolist()] == want


@pytest.mark.parametrize("src, want", [
    ('(0 0) ([ >. ])"0 (_. , 1)', "_. 1"),
    ("(0 0) ([ >. ])&.> (_. , 1)", "+--+-+\n|_.|1|\n+--+-+"),
    ('(3 1 $ _. 1 0) *"1 (3 1 $ 0 _. 0)', " 0\n_.\n 0"),
    ('(0&>.)"0 (_. , 1)', "_. 1"),
])
def test_a_nan_in_j_gives_what_one_cell_gives(src, want):
    # Beside a NaN a J maximum or product follows the count of atoms in its call: one cell's answer,
    # not the whole's.
    assert shown("j", src) == want


@pytest.mark.parametrize("lang, src, line", [
    ("j", "1 2 3 (+ * -)\"0 ] 1 2", "length error"),
    ("j", "1 2 (4 : 'x % y')\"0 ] 1 0", None),
    ("apl", "1 2 3 {⍺+⍵}¨ 1 2", "length error"),
])
def test_dyadic_route_errors(lang, src, line):
    if line is None:
        assert shown(lang, src)
        return
    with pytest.raises(y.YolError) as e:
        y.compile(lang, src).run([], None, False)
    assert str(e.value).startswith(line)


FIRST_ERROR = r'''
import rarare._yol as y
def first(lang, src):
    try:
        y.compile(lang, src).run([], None, False)
        return "no error"
    except y.YolError as e:
        return str(e).split("\n")[0]
# Two failing cells far apart in a frame large enough for the pool: the first in order wins.
for a, b in ((40000, 90000), (90000, 40000)):
    print(first("apl", f"(⍳100000) {{⍺={a}:⍺+'a' ⋄ ⍺={b}:⍵[3] ⋄ ⍺,⍵}}¨ ⍳100000"))
    print(first("j", f"(i. 100000) (4 : 'if. x = {a} do. x + ''a'' elseif. x = {b} do. 3 {{ y else. x , y end.')\"0 i. 100000"))
'''


def test_the_first_failing_cell_gives_the_error_at_any_thread_count():
    one, four = outputs_at_thread_counts(FIRST_ERROR, ("1", "4"))
    assert one == four
    assert one.splitlines() == [
        "type error: cannot mix character and numeric data",
        "type error: cannot mix character and numeric data",
        "rank error: 1 index slot(s) for an argument of rank 0",
        "domain error: index 3 is out of range: the argument has 1 items",
    ]


@pytest.mark.parametrize("lang, src, want", [
    # Results of both kinds: the simple scalars stay bare beside the enclosed lists.
    ("apl", "1 2 3 {⍺=2:⍵ ⋄ ⍺,⍵}¨ 4 5 6", " 1 4  5  3 6 "),
    ("j", "1 2 3 (4 : 'if. x = 2 do. y else. x , y end.')&.> 4 5 6", "+---+-+---+\n|1 4|5|3 6|\n+---+-+---+"),
    # Results of different lengths: padded with fills under rank, kept apart under each.
    ("j", "1 2 3 (4 : 'x # y')\"0 ] 7 8 9", "7 0 0\n8 8 0\n9 9 9"),
    ("j", "1 2 3 (4 : 'x # y')&.> 7 8 9", "+-+---+-----+\n|7|8 8|9 9 9|\n+-+---+-----+"),
    ("apl", "1 2 3 {⍺⍴⍵}¨ 7 8 9", " 7  8 8  9 9 9 "),
    ("apl", "1 2 {⍺=1:⍵ ⋄ 'ab'}¨ 3 4", " 3 ab "),
])
def test_the_cell_loop_assembles_mixed_results(lang, src, want):
    assert shown(lang, src) == want
