"""Whole-array routes of cell forms against the cell loop they replace: floor, ceiling, root and
logarithm atop a scalar chain (u@v, u&v, u@:v under rank, each), whose result type follows the
values of each call, and the tally, shape and rank of what each box opens to (#&>, #@>, $&>,
#@$&>). The loop forms pass an identity (`]^:1`, `⊢⍣1`) that the routes do not follow; both must
give the same element type, shape and bits, or the same error, on random shapes and Boolean,
integer (near 2^63), float (NaN, infinities, signed zeros, values past the integers), extended,
rational and complex arguments, in both languages, at one and at four threads."""
import json

import numpy as np
import pytest

import rarare._yol as y

from helpers import OUTCOME_CHILD, outputs_at_thread_counts, shown

SCRIPT = OUTCOME_CHILD + r'''
rng = np.random.default_rng(57)
pick = lambda xs: xs[rng.integers(0, len(xs))]

BIG = [2**62, 2**63 - 1, -2**63, -2**62 - 7, 2**53 + 1]
SPECIAL = [-0.0, 0.0, np.inf, -np.inf, np.nan, 1e308, -1e308, 0.5, 9.3e18, -9.3e18, 9.2e18, -0.25]
def data(kind, shape):
    n = int(np.prod(shape))
    if kind == "bool":
        a = rng.integers(0, 2, n).astype(bool)
    elif kind in ("int", "ext"):
        a = rng.integers(-50, 50, n)
        if n and kind == "int" and rng.random() < 0.5:
            a[rng.integers(0, n)] = pick(BIG)
    elif kind == "complex":
        a = rng.uniform(-2, 2, n) + 1j * rng.uniform(-2, 2, n)
    else:
        a = rng.uniform(-40, 40, n)
        if kind == "float" and rng.random() < 0.3:
            a = np.abs(a)
        for _ in range(int(rng.integers(0, 5)) if kind == "float" else 0):
            if n:
                a[rng.integers(0, n)] = pick(SPECIAL)
    return a.reshape(shape)

def arg(kind, name):
    # Extended and rational arguments are made in the sentence.
    return f"(x: {{{name}}})" if kind in ("ext", "rat") else f"{{{name}}}"

def shape_of(rank, empty):
    s = [int(d) for d in rng.integers(1, 5, rank)]
    if empty and rank:
        s[rng.integers(0, rank)] = 0
    return tuple(s)

KINDS = ["bool", "int", "float", "float", "int", "float", "ext", "rat", "complex"]
J_OUTER = ["<.", ">.", "%:", "^."]
J_INNER_MONADS = ["%:", "^.", "-:", "%", "+:", "*:", "-", "<:", "*&0.3", "+&0.5", "%&7", "<.", "*&1e10",
                  "+&9.2e18", "-@|"]
J_INNER_DYADS = ["%", "*", "+", "-", "<.", ">.", "+ * -", "%~"]
APL_OUTER = ["⌊", "⌈", "⍟"]
APL_INNER_MONADS = ["÷", "×∘0.3", "+∘0.5", "-", "⍟", "(⊢×⊢)"]
APL_INNER_DYADS = ["÷", "×", "+", "-", "⌊"]
bad = []
def check(lang, route, loop, args, info):
    got, want = outcome(lang, route, args), outcome(lang, loop, args)
    if got != want:
        bad.append([route, info, str(got)[:160], str(want)[:160]])

for case in range(500):
    kind = KINDS[case % len(KINDS)]
    apl = case % 4 == 3 and kind not in ("ext", "rat")
    empty = rng.random() < 0.1
    yshape = shape_of(int(rng.integers(0, 4)), empty)
    if case % 13 == 0:  # frames large enough for the pool
        yshape = (int(rng.integers(2000, 5000)), 3)
    a = data(kind, yshape)
    x = arg(kind, "x")
    r = ["0", "1", "_1", "2"][rng.integers(0, 4)]
    if apl:
        u = pick(APL_OUTER)
        v = pick(APL_INNER_MONADS)
        ar = r.replace("_", "¯")
        pairs = [(f"({u}{v})⍤{ar} ⊢ {{x}}", f"({u}∘(⊢⍣1){v})⍤{ar} ⊢ {{x}}"),
                 (f"({u}⍤{v})⍤{ar} ⊢ {{x}}", f"({u}∘(⊢⍣1)⍤{v})⍤{ar} ⊢ {{x}}"),
                 (f"({u}{v})¨{{x}}", f"({u}∘(⊢⍣1){v})¨{{x}}")]
    else:
        u = pick(J_OUTER)
        v = pick(J_INNER_MONADS)
        loop_u = f"({u}@:(]^:1))"
        pairs = [(f"{u}@({v}) {x}", f"{loop_u}@({v}) {x}"),
                 (f"{u}&({v}) {x}", f"{loop_u}&({v}) {x}"),
                 (f'({u}@({v}))"{r} {x}', f'({loop_u}@({v}))"{r} {x}'),
                 (f'({u}@:({v}))"{r} {x}', f'({loop_u}@:({v}))"{r} {x}'),
                 (f'({u}@:{u}@({v}))"{r} {x}', f'({loop_u}@:{u}@({v}))"{r} {x}'),
                 (f"{u}@({v})&.> {x}", f"{loop_u}@({v})&.> {x}"),
                 (f"{u}&.> {x}", f"{loop_u}&.> {x}")]
    for route, loop in pairs:
        check("apl" if apl else "j", route, loop, [a], [kind, list(yshape)])
    # Dyads: a common frame, cells of which one is a prefix of the other.
    frame = shape_of(int(rng.integers(0, 3)), empty)
    cell = shape_of(int(rng.integers(0, 3)), rng.random() < 0.1)
    lk, rk = int(rng.integers(0, len(cell) + 1)), int(rng.integers(0, len(cell) + 1))
    lf, rf = (len(frame), int(rng.integers(0, len(frame) + 1))) if rng.random() < 0.5 else \
        (int(rng.integers(0, len(frame) + 1)), len(frame))
    if apl:
        lf = rf = len(frame)
        lk = rk = len(cell) if rng.random() < 0.7 else 0
    xk = pick(KINDS) if not apl else pick(["bool", "int", "float"])
    x_, y_ = data(xk, frame[:lf] + cell[:lk]), data(kind, frame[:rf] + cell[:rk])
    xa, ya = arg(xk, "x"), arg(kind, "y")
    if apl:
        u = pick(APL_OUTER)
        g = pick(APL_INNER_DYADS)
        pairs = [(f"{{x}} ({u}{g})⍤{lk} {rk} ⊢ {{y}}", f"{{x}} ({u}∘(⊢⍣1){g})⍤{lk} {rk} ⊢ {{y}}"),
                 (f"{{x}} ({u}{g})¨ {{y}}", f"{{x}} ({u}∘(⊢⍣1){g})¨ {{y}}")]
    else:
        u = pick(J_OUTER)
        g = pick(J_INNER_DYADS)
        loop_u = f"({u}@:(]^:1))"
        pairs = [(f'{xa} {u}@({g})"{lk} {rk} {ya}', f'{xa} {loop_u}@({g})"{lk} {rk} {ya}'),
                 (f'{xa} ({u}@:({g}))"{lk} {rk} {ya}', f'{xa} ({loop_u}@:({g}))"{lk} {rk} {ya}'),
                 (f'{xa} ({u}@({g}))"1 0"{lk} {rk} {ya}', f'{xa} ({loop_u}@({g}))"1 0"{lk} {rk} {ya}'),
                 (f"{xa} {u}@({g})&.> {ya}", f"{xa} {loop_u}@({g})&.> {ya}")]
    for route, loop in pairs:
        check("apl" if apl else "j", route, loop, [x_, y_], [xk, kind, list(x_.shape), list(y_.shape)])

# Each box opened: the tally, shape and rank of its contents read from its shape.
def box(kind):
    s = shape_of(int(rng.integers(0, 4)), rng.random() < 0.2)
    n = int(np.prod(s))
    content = {"int": "2", "float": "1.5", "char": "'ab'", "box": "<1"}[kind]
    return f"(<({' '.join(map(str, s)) or '0$0'}) $ {content})"

J_SHAPES = ["#", "$", "#@$", "#@:$"]
for case in range(150):
    frame = shape_of(int(rng.integers(0, 3)), rng.random() < 0.1)
    n = int(np.prod(frame))
    boxes = ",".join(box(["int", "float", "char", "box"][rng.integers(0, 4)]) for _ in range(max(n, 1)))
    frame_text = " ".join(map(str, frame)) or "''"
    src = f"({frame_text}) $ {boxes}"
    k = pick(J_SHAPES)
    loop_k = f"({k})@:(]^:1)"
    for route, loop in [(f"({k})&> {src}", f"({loop_k})&> {src}"), (f"({k})@> {src}", f"({loop_k})@> {src}")]:
        check("j", route, loop, [], [list(frame)])
    check("j", f"({k})&> {{x}}", f"({loop_k})&> {{x}}", [data("float", frame)], ["simple", list(frame)])

# Products by a constant at rank 0 (NaN beside a nonzero constant), and a side whose atoms each meet
# a run of the other's (rows against atoms, in either order, frames of which one is a prefix).
NAN_KINDS = ["float", "int", "bool", "nanfloat"]
def nan_data(kind, shape):
    if kind != "nanfloat":
        return data(kind, shape)
    a = data("float", shape)
    a.reshape(-1)[rng.integers(0, 2, a.size).astype(bool)] = np.nan
    return a
for case in range(160):
    kind = NAN_KINDS[case % len(NAN_KINDS)]
    big = case % 5 == 0
    rows = int(rng.integers(3000, 9000)) if big else int(rng.integers(1, 5))
    width = int(rng.integers(1, 13))
    t = nan_data(kind, (rows, width))
    m = ["*&2", "2&*", "*&0", "*&_0.5", "0&*", "*&1e300"][rng.integers(0, 6)]
    check("j", f'({m})"0 {{x}}', f'({m}@:(]^:1))"0 {{x}}', [t], [kind, list(t.shape)])
    sk = pick(NAN_KINDS)
    sshape = (rows,) if rng.random() < 0.7 else (rows, width)[:int(rng.integers(0, 3))]
    sv = nan_data(sk, sshape)
    g = ["*", "+", "-", "<."][rng.integers(0, 4)]
    rk = len(sshape) - 1 if sshape else 0
    for route, loop, args in [(f'{{x}} {g}"1 {rk} {{y}}', f'{{x}} {g}&(]^:1)"1 {rk} {{y}}', [t, sv]),
                              (f'{{x}} {g}"{rk} 1 {{y}}', f'{{x}} {g}&(]^:1)"{rk} 1 {{y}}', [sv, t]),
                              (f'{{x}} {g}"2 {{y}}', f'{{x}} {g}&(]^:1)"2 {{y}}', [sv, t])]:
        check("j", route, loop, args, [kind, sk, list(t.shape), list(sv.shape)])
print(json.dumps(bad))
'''


def test_valued_and_shape_routes_match_the_cell_loop():
    for out in outputs_at_thread_counts(SCRIPT, ("1", "4")):
        assert json.loads(out) == []


@pytest.mark.parametrize("src, want", [
    # Each atom's floor is typed alone: the one past the integers makes the others floats, a zero unsigned.
    ("(_0.5 0.5 1e19) <.@* 1", "_1 0 1e19"),
    ("1 % <.@- 0 1e19", "_ _1e_19"),
    ("1 % <.@:- 0 1e19", "__ _1e_19"),
    ('1 % (<.@:-)"1 ] 2 2 $ 0 1e19 0 1', "__ _1e_19\n _     _1"),
    ("(i. 5) <.@% 2", "0 0 1 1 2"),
    ("$&> 1 2 ; (i. 2 3) ; 'a'", "2 0\n2 3\n0 0"),
    ("#@$&> 1 2 ; (i. 2 3) ; 'a'", "1 2 0"),
])
def test_routes_show_what_the_cells_give(src, want):
    assert shown("j", src) == want


DIVIDE = OUTCOME_CHILD + r'''
rng = np.random.default_rng(71)
EDGE = [0, 1, -1, 7, -7, 2**25 - 1, -2**25, 2**39 - 1, 2**39, -2**39 - 1, 2**40 - 1, 2**40, -2**40, -2**40 - 1,
        3 * 2**30 + 1, -3 * 2**30 - 2, 2**51 - 1, 2**51, -2**51, -2**51 - 1, 2**52 + 3, 2**53 + 1, -2**53 - 1, 2**62,
        2**63 - 1, -2**63]
def ints(n, edge, zero):
    a = rng.integers(-10**6, 10**6, n)
    if edge:
        k = rng.random(n) < 0.05
        a[k] = rng.choice(np.array(EDGE, dtype=np.int64), int(k.sum()))
    if zero:
        a[rng.integers(0, n)] = 0
    else:
        a[a == 0] = 3
    return a
def outcome_in(lang, src, args, settings):
    try:
        r = y.compile(lang, src, **settings).run(list(args), None, False)[0]
        if not hasattr(r, "tolist"):
            return [type(r).__name__, repr(r)]
        return [str(r.dtype), list(r.shape), repr(r.tolist())]
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]
# Each form beside the whole quotient rounded (a form no fast route reads).
FORMS = [("j", "{x} <.@% {y}", "{x} (<.@:(]^:1))@% {y}"), ("j", "{x} >.@% {y}", "{x} (>.@:(]^:1))@% {y}"),
         ("j", "{x} <.@:% {y}", "<. ] {x} % {y}"), ("j", "{x} >.@:% {y}", ">. ] {x} % {y}"),
         ("j", "<. {x} % {y}", "<. ] {x} % {y}"), ("j", "{x} ([: >. %) {y}", ">. ] {x} % {y}"),
         ("apl", "⌊{x}÷{y}", "⌊⊢{x}÷{y}"), ("apl", "⌈{x}÷{y}", "⌈⊢{x}÷{y}"), ("apl", "{x}(⌊÷){y}", "⌊⊢{x}÷{y}")]
bad = []
SETTINGS = [{}, {"comparison_tolerance": 0.0}, {"comparison_tolerance": 1e-9}, {"floor_rule": "scaled"}]
for case in range(120):
    n = [1, 3, 255, 256, 257, 1000, 70001][case % 7]
    settings = SETTINGS[case % 4]
    edge, zero = case % 3 == 0, case % 5 == 0
    x, d = ints(n, edge, False), ints(n, edge, zero)
    atom = np.int64(rng.choice(np.array([7, -7, 1, -1, 3, 2**40, -2**45, 2**62] + [0] * zero)))
    for args in ([x, d], [x, atom], [atom, d], [x.reshape(-1, 1) if n % 2 else x, d.reshape(-1, 1) if n % 2 else d]):
        for lang, route, loop in FORMS if case % 2 == 0 else FORMS[:2]:
            got, want = outcome_in(lang, route, args, settings), outcome_in(lang, loop, args, settings)
            if got != want:
                bad.append([route, settings, n, edge, zero, str(got)[:120], str(want)[:120]])
    for route, loop in [("<.@-: {x}", "(<.@:(]^:1))@-: {x}"), (">.@-: {x}", "(>.@:(]^:1))@-: {x}")]:
        for arg in (x, x.reshape(-1, 1) if n % 2 else x):
            got, want = outcome_in("j", route, [arg], settings), outcome_in("j", loop, [arg], settings)
            if got != want:
                bad.append([route, settings, n, edge, str(got)[:120], str(want)[:120]])
# Floats with NaN, infinities and -0, empty lists and tables, boxes, errors: the forms the
# one pass may take give what the whole quotient rounded gives.
v = np.array([0.5, -0.0, 0.0, np.inf, -np.inf, 2.5, -7.25, 1e300, np.nan, 3.0])
others = [[v, v[::-1].copy()], [v, np.float64(-2.0)], [np.zeros(0), np.zeros(0, np.int64)],
          [np.zeros((0, 3), np.int64), np.int64(4)], [np.arange(6).reshape(2, 3), np.arange(2)]]
for args in others:
    for lang, route, loop in FORMS[2:]:
        got, want = outcome_in(lang, route, args, {}), outcome_in(lang, loop, args, {})
        if got != want:
            bad.append([route, str(args)[:60], str(got)[:120], str(want)[:120]])
for lang, route, loop in [("apl", "⌊2 3÷⊂1 2", "⌊⊢2 3÷⊂1 2"), ("apl", "⌊1 2÷0 1", "⌊⊢1 2÷0 1"),
                          ("apl", "⌈0 0÷0 1", "⌈⊢0 0÷0 1"), ("j", "<. 1 2 % 1 2 3", "<. ] 1 2 % 1 2 3"),
                          ("j", "'a' <.@:% 1", "<. ] 'a' % 1"), ("j", "7x <.@:% 2", "<. ] 7x % 2"),
                          ("j", "3j4 >.@:% 2", ">. ] 3j4 % 2")]:
    got, want = outcome_in(lang, route, [], {}), outcome_in(lang, loop, [], {})
    if got != want:
        bad.append([route, str(got)[:120], str(want)[:120]])
print(json.dumps(bad))
'''


@pytest.mark.parametrize("lang, src", [("j", "{x} <.@:% 7"), ("j", "{x} >.@:% 7"), ("j", "<. {x} % 7"),
                                       ("j", "{x} ([: <. %) 7"), ("apl", "⌊{x}÷7"), ("apl", "⌈{x}÷7"),
                                       ("apl", "{x}(⌊÷)7"), ("apl", "{x}⌊⍤÷7")])
def test_floor_and_ceiling_of_integer_quotients_are_one_pass(lang, src):
    k = y.compile(lang, src)
    assert "[kernel ran]" in k.explain([np.arange(1000)])
    assert k.run([np.arange(1000)], None, False)[0].tolist() == [
        (i // 7 if "<." in src or "⌊" in src else -(-i // 7)) for i in range(1000)]


def test_floor_and_ceiling_of_integer_quotients_match_the_cell_loop():
    # The one-pass floor and ceiling of integer quotients against the route it replaces: lists and
    # atoms on either side, near 2^25, 2^39, 2^40, 2^51, 2^53 and 2^63, negative and zero divisors,
    # under the tolerances and floor rules, at one and at four threads; J's u@:v, capped and plain forms and
    # APL's ⌊x÷y and (⌊÷) too, also over floats, empties, boxes and errors; J's <.@-: and >.@-: of integers.
    for out in outputs_at_thread_counts(DIVIDE, ("1", "4")):
        assert json.loads(out) == []


ROOTS = OUTCOME_CHILD + r'''
rng = np.random.default_rng(5)
bad = []
lists = [rng.integers(0, 2**63 - 1, 3000), rng.integers(-5, 100, 1000), rng.integers(0, 100, 70001),
         np.array([0, 1, 2**53 + 1, 2**62 + 3, 2**63 - 1, 4, 9]), np.array([5, -1]), np.array([0, 3])]
# The whole list against one atom at a time, which takes the route for atoms.
for a in lists:
    for lang, whole, each in [("j", "%: {x}", '%:"0 {x}'), ("j", "^. {x}", '^."0 {x}'),
                              ("j", "{x} %:@* 3", '{x} %:@*"0 ] 3'), ("apl", "⍟{x}", "{⍟⍵}¨{x}")]:
        got, want = outcome(lang, whole, [a]), outcome(lang, each, [a])
        if got != want and not (lang == "apl" and (a < 0).any()):
            bad.append([whole, str(a[:4]), str(got)[:120], str(want)[:120]])
print(json.dumps(bad))
'''


def test_roots_and_logarithms_of_integer_lists_match_each_atom():
    # Integers widened block by block into the float kernel, against the atom route: zeros,
    # negatives (the complex path), values past 2^53, at one and at four threads.
    for out in outputs_at_thread_counts(ROOTS, ("1", "4")):
        assert json.loads(out) == []
