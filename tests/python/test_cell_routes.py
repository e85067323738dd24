"""The whole-array routes of cell-wise forms against the cell loop: chains of scalar functions
(and definitions whose body is one such expression) under rank and each, forks of folds, each
over boxes, and scalar dyads under rank, give what the same verb wrapped so that only
the cell loop can run it gives (`]^:1` and `⊢⍣1` are identities the routes do not follow), bit
for bit with the element type, or the same error, on random shapes, ranks and element types
(overflowing integers, signed zeros, infinities, characters, complex numbers, empty frames and
cells) in both languages, at one and at four threads."""
import json
import os

import numpy as np
import pytest

import rarare._yol as y
from helpers import error_line, outputs_at_thread_counts, shown

SCRIPT = r'''
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(23)

def canon(v):
    if isinstance(v, np.ndarray):
        return [str(v.dtype), list(v.shape), v.tobytes().hex()]
    if hasattr(v, "tolist"):  # boxed and other values the module keeps: the Python values show the types
        return [str(v.dtype), list(v.shape), repr(v.tolist())]
    return [type(v).__name__, repr(v)]

def outcome(lang, src, args):
    try:
        r = y.compile(lang, src).run(list(args), None, False)[0]
        if 0 in getattr(r, "shape", ()):  # no atoms: the wrapper types an empty frame by its own trial
            return ["empty", list(r.shape)]
        return canon(r)
    except y.YolError as e:
        if "cannot read" in str(e):  # the arguments never reached the verb
            raise
        return "error " + str(e).split("\n")[0]

BIG = [2**62, 2**63 - 1, -2**63, -2**62 - 7, 2**53 + 1]
def data(kind, shape):
    n = int(np.prod(shape))
    if kind == "bool":
        a = rng.integers(0, 2, n).astype(bool)
    elif kind == "int":
        a = rng.integers(-50, 50, n)
        if n and rng.random() < 0.4:
            a[rng.integers(0, n)] = BIG[rng.integers(0, len(BIG))]
    elif kind == "float":
        a = rng.uniform(-4, 4, n)
        if n and rng.random() < 0.5:
            a[rng.integers(0, n)] = [-0.0, np.inf, -np.inf, 1e308, 0.5][rng.integers(0, 5)]
    elif kind == "complex":
        a = rng.uniform(-2, 2, n) + 1j * rng.uniform(-2, 2, n)
    else:  # characters go in as text, shaped by the module
        text = "".join(rng.choice(list("abcdefgh"), n))
        return y.compile("j", "{s} $ {t}").run([np.array(shape, dtype=np.int64), text], None, False)[0]
    return a.reshape(shape)

def shape_of(rank, empty):
    s = [int(d) for d in rng.integers(1, 5, rank)]
    if empty and rank:
        s[rng.integers(0, rank)] = 0
    return tuple(s)

KINDS = ["bool", "int", "float", "int", "float", "complex", "char"]
J_MONADS = ["*&2", "-&1@:*:", "+ *:", "- * +:", "<:@>:", "2&*", "+:", "% >:", ">&0@(+&1)",
            "<.@(*&0.5)", "+&4611686018427387904", "*:@*:", "-@|", "] + 1:", "(2 - ])", "-~", "^&2",
            "<.", "1&+@(=&3)", "*", "+/ % #", ">./ - <./", "# * +/", "+/ - */", "+/ + +/", "# % #",
            "{{ y * 2 }}", "3 : 'y - 1'", "{{ (y * y) + 1 }}", "{{ - y }}", "{{ y <. 3 }}", "{{ y + x }}",
            "{{ 2 ^ y }}", "{{ y * 1.5 }}", "{{ <. y }}", "{{ (z =. y) + z }}"]
APL_MONADS = ["×∘2", "-∘1∘(×⍨)", "(⊢+×⍨)", "(-×+)", "2∘×", "÷∘2", "⌊", "(1∘+)∘(3∘=)", "-", "(+/÷≢)", "(⌈/-⌊/)", "(≢×+/)",
              "{⍵×2}", "{⍵-1}", "{(⍵×⍵)+1}", "{-⍵}", "{⍵⌊3}", "{⍺←1 ⋄ ⍺+⍵}", "{⍵×1.5}", "{⌊⍵}", "{0=⍵:1 ⋄ ⍵}"]
J_DYADS = ["+", "-", "*", "%", "<.", ">.", "=", "<", "+.", "|"]
APL_DYADS = ["+", "-", "×", "÷", "⌊", "⌈", "=", "<", "|"]
bad = []
for case in range(400):
    kind = KINDS[case % len(KINDS)]
    apl = case % 3 == 2
    empty = rng.random() < 0.15
    yshape = shape_of(int(rng.integers(0, 4)), empty)
    if case % 11 == 0:  # frames large enough for the pool
        yshape = (int(rng.integers(2000, 6000)), 3)
    a = data(kind, yshape)
    r = ["0", "1", "_1", "2"][rng.integers(0, 4)]
    if apl:
        f = APL_MONADS[rng.integers(0, len(APL_MONADS))]
        ar = r.replace("_", "¯")
        pairs = [(f"({f})⍤{ar} ⊢ {{x}}", f"(({f})∘(⊢⍣1))⍤{ar} ⊢ {{x}}"),
                 (f"({f})¨{{x}}", f"(({f})∘(⊢⍣1))¨{{x}}")]
    else:
        f = J_MONADS[rng.integers(0, len(J_MONADS))]
        pairs = [(f'({f})"{r} {{x}}', f'(({f})@:(]^:1))"{r} {{x}}'),
                 (f"({f})&.> {{x}}", f"(({f})@:(]^:1))&.> {{x}}"),
                 (f"({f}) each {{x}}", f"(({f})@:(]^:1)) each {{x}}")]
    for route, loop in pairs:
        got, want = outcome("apl" if apl else "j", route, [a]), outcome("apl" if apl else "j", loop, [a])
        if got != want:
            bad.append([route, kind, list(yshape), str(got)[:120], str(want)[:120]])
    # Dyads: a common frame, cells of which one is a prefix of the other.
    frame = shape_of(int(rng.integers(0, 3)), empty)
    cell = shape_of(int(rng.integers(0, 3)), rng.random() < 0.1)
    lk, rk = int(rng.integers(0, len(cell) + 1)), int(rng.integers(0, len(cell) + 1))
    lf, rf = int(rng.integers(0, len(frame) + 1)), int(rng.integers(0, len(frame) + 1))
    if rng.random() < 0.5:
        lf = len(frame)
    else:
        rf = len(frame)
    if apl and lf != rf:
        lf = rf = len(frame) if rng.random() < 0.7 else 0
    if rng.random() < 0.1:
        cell2 = tuple(d + 1 for d in cell)  # cells that do not agree
    else:
        cell2 = cell
    xs, ys = frame[:lf] + cell[:lk], frame[:rf] + cell2[:rk]
    xk, yk = KINDS[rng.integers(0, len(KINDS))], kind
    x, b = data(xk, xs), data(yk, ys)
    if apl:
        g = APL_DYADS[rng.integers(0, len(APL_DYADS))]
        route, loop = f"{{x}} {g}⍤{lk} {rk} ⊢ {{y}}", f"{{x}} {g}∘(⊢⍣1)⍤{lk} {rk} ⊢ {{y}}"
    else:
        g = J_DYADS[rng.integers(0, len(J_DYADS))]
        route, loop = f'{{x}} {g}"{lk} {rk} {{y}}', f'{{x}} {g}&(]^:1)"{lk} {rk} {{y}}'
    got, want = outcome("apl" if apl else "j", route, [x, b]), outcome("apl" if apl else "j", loop, [x, b])
    if got != want:
        bad.append([route, xk, list(xs), yk, list(ys), str(got)[:120], str(want)[:120]])
# Each over boxes against opening, applying and boxing cell by cell.
J_EACH = ["#", "+/", "|.", "]", "<", "*&2", "{.", ",~", "$"]
APL_EACH = ["≢", "+/", "⌽", "⊢", "⊂", "×∘2", "↑", "⍴"]
for case in range(120):
    kind = KINDS[case % len(KINDS)]
    apl = case % 2 == 1
    shape = shape_of(int(rng.integers(1, 4)), rng.random() < 0.15)
    a = data(kind, shape)
    if apl:
        f = APL_EACH[rng.integers(0, len(APL_EACH))]
        route, loop = f"({f})¨⊂⍤1 ⊢ {{x}}", f"(⊂∘({f})∘⊃)⍤0 ⊢ ⊂⍤1 ⊢ {{x}}"
    else:
        f = J_EACH[rng.integers(0, len(J_EACH))]
        route, loop = f'({f})&.> <"1 {{x}}', f'<@({f})@>"0 <"1 {{x}}'
    got, want = outcome("apl" if apl else "j", route, [a]), outcome("apl" if apl else "j", loop, [a])
    if got != want:
        bad.append([route, kind, list(shape), str(got)[:120], str(want)[:120]])
# Movers of atoms (m&$ and kin) after a scalar dyad at rank 0, and of each atom under rank,
# against the same mover hidden from the routes.
J_MOVERS = ["2&$", "2 3&$", '(2&$)"0', "0&$", "_1&$", "1e10&$", "|.", ",", "2&#", "1&|.", "]", "0&{",
            "3&{.", "1&}.", "|:"]
for case in range(150):
    kind, xk = KINDS[case % len(KINDS)], KINDS[rng.integers(0, len(KINDS))]
    frame = shape_of(int(rng.integers(0, 3)), rng.random() < 0.1)
    lf = int(rng.integers(0, len(frame) + 1))
    x, b = data(xk, frame[:lf]), data(kind, frame)
    if rng.random() < 0.5:
        x, b = b, x
    m = J_MOVERS[rng.integers(0, len(J_MOVERS))]
    g = J_DYADS[rng.integers(0, len(J_DYADS))]
    for route, loop, args in [(f"{{x}} ({m})@{g} {{y}}", f"{{x}} (({m})@:(]^:1))@{g} {{y}}", [x, b]),
                              (f'({m})"0 {{x}}', f'(({m})@:(]^:1))"0 {{x}}', [b])]:
        got, want = outcome("j", route, args), outcome("j", loop, args)
        if got != want:
            bad.append([route, xk, list(x.shape), kind, list(b.shape), str(got)[:120], str(want)[:120]])
print(json.dumps(bad))
'''


def test_whole_array_routes_match_the_cell_loop():
    for out in outputs_at_thread_counts(SCRIPT, ("1", "4")):
        assert json.loads(out) == []


def test_a_failing_verb_on_empty_characters_types_by_the_frame():
    # The cell loop tries the verb on a fill cell, which fails on characters: the result is the
    # frame alone, whichever route runs the cells.
    chars = y.compile("j", "0 1 $ 'a'").run([], None, False)[0]
    route = y.compile("j", '(-@|)"1 {x}').run([chars], None, False)[0]
    loop = y.compile("j", '((-@|)@:(]^:1))"1 {x}').run([chars], None, False)[0]
    assert list(route.shape) == list(loop.shape) == [0]


@pytest.mark.parametrize("lang, src, want", [
    ("j", '(*&2)"0 i. 2 3', "0 2  4\n6 8 10"),
    ("j", '(i. 2 3) -"1 ] 10 20 30', "_10 _19 _28\n _7 _16 _25"),
    ("j", '(i. 2 3) *"1 0 ] 2 3', "0  2  4\n9 12 15"),
    ("j", '(+&1)&.> 1 2', "+-+-+\n|2|3|\n+-+-+"),
    ("apl", "(×∘2)¨1 2 3", "2 4 6"),
])
def test_routes_show_what_the_cells_give(lang, src, want):
    assert shown(lang, src) == want


def test_overflow_in_one_cell_keeps_the_others_exact():
    # One cell overflows into floats; the exact integers of the others widen afterwards.
    v = [9007199254740993, 9223372036854775807]
    r = y.compile("j", '(+&1)"0 {x}').run([v], None, False)[0]
    assert [float(e) for e in r.tolist()] == [9007199254740994.0, 9223372036854775808.0]


PHYSICAL = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(PHYSICAL >= 8 << 32, reason="2^32 integers fit in this machine's memory")
@pytest.mark.parametrize("src", ["(i. 65536) #: i. 65536", '(i. 65536) #:"1 0 i. 65536'])
def test_a_frame_past_memory_is_refused_before_it_is_built(src):
    # 2^32 results of 8 bytes each pass the element ceiling but not the machine's memory.
    assert error_line("j", src) == "limit error: not enough memory for this operation"


SPECIAL = [0.0, -0.0, 1.5, -2.25, np.inf, -np.inf, np.nan, 1e308, -1e308, 5e-324, 3.0]


def outcome_of(lang, src, args):
    try:
        r = y.compile(lang, src).run(args, None, False)[0]
        return (str(r.dtype), r.tobytes()) if isinstance(r, np.ndarray) else repr(r)
    except y.YolError as e:
        return str(e).split("\n")[0]


@pytest.mark.parametrize("lang, whole, per_atom", [
    ("j", "{{x}} {f} {{y}}", '{{x}} {{{{ x {f} y }}}}"0 {{y}}'),
    ("apl", "{{x}} {f} {{y}}", "{{x}} {{⍺{f}⍵}}¨ {{y}}"),
])
def test_atom_pairs_give_what_whole_arrays_give(lang, whole, per_atom):
    # A definition's body on two atoms against the same function on whole arrays: every pair of
    # special floats, integers near the limits, and mixed float, integer and Boolean sides.
    fs = ["+", "-", "*", "%", "<.", ">."] if lang == "j" else ["+", "-", "×", "÷", "⌊", "⌈"]
    a = np.array([p for p in SPECIAL for _ in SPECIAL])
    b = np.array([q for _ in SPECIAL for q in SPECIAL])
    ints = np.array([2**62, -2**63, 2**63 - 1, 5, -7, 0, 3]), np.array([2, 1, 1, -3, 0, 2**61, -5])
    small = np.array([2, -1, 1, -3, 0, 7, -5])
    bools = np.array([True, False, True, False, True, False, True])
    bad = []
    for f in fs:
        pairs = [(np.array([p]), np.array([q])) for p, q in zip(a, b)]
        pairs += [(a[:7].copy(), small), (small, a[:7].copy()), (a[:7].copy(), bools), (bools, a[:7].copy())]
        if f not in ("%", "÷"):
            pairs.append(ints)
        for x, z in pairs:
            want = outcome_of(lang, whole.format(f=f), [x, z])
            got = outcome_of(lang, per_atom.format(f=f), [x, z])
            if want != got:
                bad.append((f, x.tolist(), z.tolist(), want, got))
    assert bad == []
