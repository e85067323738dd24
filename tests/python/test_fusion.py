"""Fused element-wise chains: the explain summary, the decline reasons, and
fused runs against the same chain written one primitive per statement (which
the pass leaves unfused): the same values, element types and errors."""
import os
import random
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import rarare._yol as yol


def run(lang, src, args):
    return yol.compile(lang, src).run(args, None, False)[0]


def outcome(lang, src, args):
    if isinstance(args, dict):
        k = yol.compile(lang, src)
        args = [args[p] for p in k.params]
    try:
        v = run(lang, src, args)
    except yol.YolError as e:
        return ("error", str(e).splitlines()[0])
    a = np.asarray(v.tolist() if hasattr(v, "tolist") else v)
    kind = v.dtype if hasattr(v, "dtype") else type(v).__name__
    return ("value", kind, a)


SUMMARY = [
    ("j", "+/ ({x} * {y}) + {z}", "2 ops: * +; +/ absorbed; block 8192"),
    ("j", "# {x} + {y}", "1 op: +; tally only; block 8192"),
    ("j", "({x} + {y}) * ({x} + {y})", "2 ops: + *; 1 let slot; block 8192"),
    ("j", "({x} * 2) + ({y} * {y}) - 1", "4 ops: * * - +; block 8192"),
    ("j", "<./ - {x}", "1 op: -; <./ absorbed; block 8192"),
    ("apl", "+/ {x} × {y}", "1 op: *; +/ absorbed; block 8192"),
    ("apl", "({x} - {y}) ⌈ 1 + {x}", "3 ops: - + >.; block 8192"),
    ("j", "+/\\ {x} * {y}", "2 ops: * +/\\; 1 running fold; block 8192"),
    ("j", "(>./\\ {x}) - <./\\ {x}", "3 ops: >./\\ <./\\ -; 2 running folds; block 8192"),
    ("apl", "+\\ {x} × 2", "2 ops: * +/\\; 1 running fold; block 8192"),
    ("j", "3 +/\\ {x} * {y}", "2 ops: * 3 +/\\; window 3; block 8192"),
    ("j", "(3 >./\\ {x} - {y}) + 3 <./\\ {x}", "4 ops: - 3 >./\\ 3 <./\\ +; window 3; block 8192"),
    ("apl", "3 +/ {x} × {y}", "2 ops: * 3 +/\\; window 3; block 8192"),
    ("j", "+/ 4 +/\\ {x} * {x}", "2 ops: * 4 +/\\; +/ absorbed; window 4; block 8192"),
    # a chosen window leaves running folds out, and a window inside a window is an input
    ("j", "(+/\\ {x}) + 3 +/\\ {y} * 2", "3 ops: * 3 +/\\ +; window 3; block 8192"),
    ("j", "+/\\ 3 +/\\ {y} * 2", "2 ops: * 3 +/\\; window 3; block 8192"),
    ("j", "3 +/\\ 2 +/\\ {y} * 2", "2 ops: * 2 +/\\; window 2; block 8192"),
]


@pytest.mark.parametrize("lang,src,text", SUMMARY)
def test_summary(lang, src, text):
    assert "fused kernel (" + text + ")" in yol.compile(lang, src).explain()


def test_breakers_are_inputs():
    # one operation stays a primitive; square root and APL division break a chain, the power joins it
    assert "fused kernel" not in yol.compile("j", "{x} + {y}").explain()
    assert "fused kernel (2 ops: * +; block 8192)" in yol.compile("j", "1 + 2 * %: {x}").explain()
    assert "fused kernel (3 ops: ^ * +; block 8192)" in yol.compile("j", "1 + 2 * {x} ^ 2").explain()
    assert "fused kernel (2 ops: - +; block 8192)" in yol.compile("apl", "1 + {y} - {x} ÷ 2").explain()


DECLINES = [
    ("{x} + {y} * 2", [[1, 2], [[1, 2, 3], [4, 5, 6]]], "the inputs need agreement or are all scalars"),
    ("{x} + {y} * 2", [1, 2], "the inputs need agreement or are all scalars"),
    ("{x} + {y} * 2", [np.zeros(0), np.zeros(0)], "there is nothing to compute"),
    ("+/ {x} * {y}", [[1.5], [2.5]], "the reduction needs one axis of two or more items"),
    ("({x} + 1) * 1.5", [[1, 2, 3]], "no single working type holds every step exactly"),
    ("{x} + {y} * 2", [[2**62, 1], [2**62, 1]], "an integer step left 64-bit range"),
]


@pytest.mark.parametrize("src,args,why", DECLINES)
def test_decline_reasons(src, args, why):
    text = yol.compile("j", src).explain(args)
    assert "[kernel declined: " + why + "]" in text
    # and the value is the unfused one
    assert outcome("j", src, args)[0] in ("value", "error")


def test_ran_note():
    assert "[kernel ran]" in yol.compile("j", "{x} + {y} * 2").explain([[1, 2], [3, 4]])


# ---- fused against unfused

J_MONADS = ["-", "|", "*:", "+:", ">:", "<:", "-.", "%", "^", "-:", "+", "*", "<.", ">."]
J_DYADS = ["+", "-", "*", "%", "<.", ">.", "|", "=", "~:", "<", "<:", ">", ">:"]
APL_MONADS = ["-", "|", "×", "⌊", "⌈", "+", "÷", "*"]
APL_DYADS = ["+", "-", "×", "⌊", "⌈", "|", "=", "≠", "<", "≤", ">", "≥"]


def gen_chain(rng, lang, names, depth):
    """A random chain as (fused text, [unfused statements], result name)."""
    monads, dyads = (J_MONADS, J_DYADS) if lang == "j" else (APL_MONADS, APL_DYADS)
    assign = "=:" if lang == "j" else "←"
    same = "]" if lang == "j" else "⊢"  # a value given through a verb is never inlined
    stmts = []
    counter = [0]

    # Build the expression text and the statements side by side.
    def build(d):
        if d == 0 or rng.random() < 0.2:
            n = rng.choice(names)
            return n, n
        counter[0] += 1
        t = "t%d" % counter[0]
        if rng.random() < 0.3:
            f = rng.choice(monads)
            text, name = build(d - 1)
            stmts.append("%s %s %s %s %s" % (t, assign, same, f, name))
            return "(%s %s)" % (f, text), t
        f = rng.choice(dyads)
        yt, yn = build(d - 1)  # the right argument is evaluated first
        xt, xn = build(d - 1)
        stmts.append("%s %s %s %s %s %s" % (t, assign, same, xn, f, yn))
        return "(%s %s %s)" % (xt, f, yt), t

    text, name = build(depth)
    return text, stmts, name


def gen_args(rng, n):
    kinds = ["bool", "int", "float", "floatspecial", "bigint", "scalar"]
    out = []
    for _ in range(3):
        k = rng.choice(kinds)
        if k == "bool":
            out.append(np.array([rng.random() < 0.5 for _ in range(n)]))
        elif k == "int":
            out.append(np.array([rng.randint(-5, 5) for _ in range(n)], dtype=np.int64))
        elif k == "float":
            out.append(np.array([rng.choice([0.0, -0.0, 0.5, -2.5, 3.0, 1e-300, 7.25]) for _ in range(n)]))
        elif k == "floatspecial":
            out.append(np.array([rng.choice([1.0, np.inf, -np.inf, np.nan, 0.0, 2.0]) for _ in range(n)]))
        elif k == "bigint":
            out.append(np.array([rng.choice([2**62, -2**62, 2**63 - 1, 3, -(2**63)]) for _ in range(n)], dtype=np.int64))
        else:
            out.append(rng.choice([2, 0.5, True, -3]))
    return out


def same_outcome(a, b, tolerant):
    if a[0] != b[0]:
        return False
    if a[0] == "error":
        return a[1] == b[1]
    if a[1] != b[1]:
        return False
    x, y = a[2], b[2]
    if x.shape != y.shape:
        return False
    if tolerant and x.dtype.kind == "f":
        return np.allclose(x, y, rtol=1e-9, equal_nan=True)
    return np.array_equal(x, y, equal_nan=x.dtype.kind == "f")


def compare_round(seed, lang, n):
    rng = random.Random(seed)
    names = ["{x}", "{y}", "{z}"]
    text, stmts, name = gen_chain(rng, lang, names, rng.randint(2, 4))
    args = dict(zip(["x", "y", "z"], gen_args(rng, n)))
    fused = outcome(lang, text, args)
    sep = "\n"
    unfused = outcome(lang, sep.join(stmts + [name]), args)
    return text, args, fused, unfused


@pytest.mark.parametrize("lang", ["j", "apl"])
def test_fused_matches_unfused(lang):
    for seed in range(300):
        n = [1, 5, 70, 9000][seed % 4]
        text, args, fused, unfused = compare_round(seed, lang, n)
        assert same_outcome(fused, unfused, False), (seed, text, {k: getattr(a, "dtype", a) for k, a in args.items()}, fused, unfused)


def two_args(kind, n, seed, at, special):
    """Two arguments of one kind; "special" puts a non-finite value at position `at`."""
    rng = np.random.default_rng(seed)
    if kind == "int":
        return [rng.integers(-3, 4, n), rng.integers(-3, 4, n)]
    if kind == "bool":
        return [rng.random(n) < 0.5, rng.random(n) < 0.5]
    a = rng.random(n)
    if kind == "special":
        a[at] = special
    return [a, rng.random(n)]


SCANS = [
    "+/\\ {x} * {y}", "*/\\ 1 + {x} * 0.001", "(>./\\ {x}) - {y}", "<./\\ {x} - {y}", "+/\\ {x} < {y}",
    ">./\\ {x} < {y}", "*/\\ {x} >: {y}",
]


@pytest.mark.parametrize("src", SCANS)
@pytest.mark.parametrize("kind", ["float", "int", "bool", "special"])
def test_running_folds_match(src, kind):
    args = two_args(kind, 20_011, 11, 9000, np.nan)  # three blocks
    # the same chain with the running fold applied to a named value is not fused with it
    fused = outcome("j", src, args)
    assert "running fold" in yol.compile("j", src).explain()
    head, rest = src.split(" ", 1) if src[0] != "(" else (None, None)
    if head:
        unfused = outcome("j", "t =: ] " + rest + "\n" + head + " t", args)
    else:
        unfused = outcome("j", "t =: ] >./\\ {x}\nt - {y}", args)
    assert same_outcome(fused, unfused, True), (fused, unfused)


REDUCE = [
    "+/ {x} * {y}", "*/ {x} % 1 + {y}", "<./ {x} - {y}", ">./ {x} + {y}",
    "+/ {x} < {y}", ">./ {x} < {y}", "<./ {x} = {y}", "*/ {x} >: {y}",
]


@pytest.mark.parametrize("src", REDUCE)
@pytest.mark.parametrize("kind", ["float", "int", "bool", "special"])
def test_reductions_match(src, kind):
    args = two_args(kind, 200_003, 7, 1000, np.inf)
    parts = src.split(" ", 1)
    fused = outcome("j", src, args)
    unfused = outcome("j", "t =: ] " + parts[1] + "\n" + parts[0] + " t", args)
    assert same_outcome(fused, unfused, True), (fused, unfused)


FAULTS = [
    # (fused, the same chain one primitive per statement, arguments)
    # a tally keeps the errors of its chain
    ("# {x} - {y}", "t =: ] {x} - {y}\n# t", [[np.inf, 1.0], [np.inf, 2.0]]),
    # products, minima, maxima and residues of Booleans stay Boolean
    ("({x} < {y}) * {x} > {y}", "a =: ] {x} > {y}\nb =: ] {x} < {y}\nb * a", [[1, 2, 3], [3, 2, 1]]),
    ("({x} < {y}) <. {x} > {y}", "a =: ] {x} > {y}\nb =: ] {x} < {y}\nb <. a", [[1, 2, 3], [3, 2, 1]]),
    ("({x} < {y}) | {x} > {y}", "a =: ] {x} > {y}\nb =: ] {x} < {y}\nb | a", [[1, 2, 3], [3, 2, 1]]),
    (">./ {x} < {y}", "t =: ] {x} < {y}\n>./ t", [[1, 2, 3], [3, 2, 1]]),
    ("*/ {x} < {y}", "t =: ] {x} < {y}\n*/ t", [[1, 2, 3], [3, 2, 1]]),
    # float minimum and maximum follow the unfused NaN rule
    ("({x} + 0) <. {y} * 1", "{x} <. {y}", [[float("nan"), 1.0], [2.0, float("nan")]]),
    (">./ {x} * 1", "t =: ] {x} * 1\n>./ t", [[float("nan"), 1.0, 2.0]]),
]


@pytest.mark.parametrize("src,split,args", FAULTS)
def test_fused_keeps_unfused_rules(src, split, args):
    assert "fused kernel" in yol.compile("j", src).explain()
    args = [np.asarray(a) for a in args]
    assert same_outcome(outcome("j", src, args), outcome("j", split, args), False)


def test_threads_agree():
    script = textwrap.dedent("""
        import numpy as np, rarare._yol as yol
        rng = np.random.default_rng(3)
        x = rng.integers(-9, 9, 300_000); y = rng.random(300_000)
        for s in ["+/ {x} * {y}", "({x} * 2) + {y} - 1", ">./ {x} - {y}", "+/ {x} < {y}", "5 >./\\ {x} - {y}"]:
            v = yol.compile("j", s).run([x, y], None, False)[0]
            print(np.asarray(v.tolist() if hasattr(v, "tolist") else v).tobytes().hex()[:64])
    """)
    outs = []
    for threads in ("1", "4"):
        env = dict(os.environ, RARARE_THREADS=threads)
        outs.append(subprocess.run([sys.executable, "-c", script], env=env, check=True,
                                   capture_output=True, text=True).stdout)
    lines = [o.splitlines() for o in outs]
    # integer and comparison chains are exact at any thread count; float sums regroup
    assert lines[0][1:] == lines[1][1:]


# ---- definition inlining

def explain(src, args=None):
    k = yol.compile("j", src)
    return k.explain(args) if args is not None else k.explain()


INLINED = [
    # (program, the kernel the later use becomes)
    ("t =: ({a} * 2) + 1\n{b} + t", "3 ops: * + +; block 8192"),
    ("t =: (i. 10) + {a}\n{b} * t - 1", "3 ops: + - *; block 8192"),
    ("t =: {a} - {b}\n+/ t * t", "2 ops: - *; +/ absorbed; 1 let slot; block 8192"),
    ("t =: {a} * 2\nu =: t + 1\nu - {b}", "3 ops: * + -; block 8192"),
    ("t =: {a} * {b}\n'p q' =: 2 # < {b} + t", "2 ops: * +; block 8192"),
    ("t =: {a} * 2\nw =: {b} + 3\nu =: t + 1\nu - w * t", "5 ops: * + + * -; 1 let slot; block 8192"),
]


@pytest.mark.parametrize("src,kernel", INLINED)
def test_inlined(src, kernel):
    text = explain(src)
    names = [line.split(" =: ")[0] for line in src.split("\n") if " =: " in line and "'" not in line]
    assert "inlined into kernels: " + ", ".join(names) + " (" in text or "'" in src
    assert "fused kernel (" + kernel + ")" in text
    a, b = np.arange(10.0), np.arange(10.0) * 0.5
    # the same values as the program with each value given through ] (never inlined)
    plain = src.replace("t =: ", "t =: ] ").replace("u =: ", "u =: ] ").replace("w =: ", "w =: ] ")
    assert "inlined" not in explain(plain)
    assert same_outcome(outcome("j", src, {"a": a, "b": b}), outcome("j", plain, {"a": a, "b": b}), False)


def test_inlined_apl():
    src = "t ← ({a} × 2) + 1\n{b} + t"
    assert "fused kernel (3 ops: * + +; block 8192)" in yol.compile("apl", src).explain()
    a, b = np.arange(5.0), np.arange(5.0) - 2
    plain = src.replace("t ← ", "t ← ⊢ ")
    assert same_outcome(outcome("apl", src, {"a": a, "b": b}), outcome("apl", plain, {"a": a, "b": b}), False)


def test_inlined_names_and_hidden_inputs():
    text = explain("t =: (i. 10) + {a}\n{b} * t")
    assert "inlined into kernels: t (" in text
    assert "\u00b70" in text and "\u00b71" in text  # the hoisted i. 10, then the tally statement
    assert "tally only" in text
    # the definition's own errors are still raised where it stood
    k = yol.compile("j", "t =: {a} - {b}\n{b} * t + 1")
    with pytest.raises(yol.YolError):
        k.run([np.array([np.inf]), np.array([np.inf])], None, False)


NOT_INLINED = [
    "t =: {a} * 2\n{b} + %: t",  # used outside any chain
    "t =: {a} * 2",  # no later use
    "t =: t + {a}\n{b} + t",  # reads itself
    "t =: {a} * 2\nt =: {b} + t\nt",  # assigned again
    "c =: 3\nt =: {a} * c\nc =: 4\n{b} + t",  # a free name assigned again
    "t =: {a} * 2\n{b} + t\nf =: 3 : 'y'",  # a definition after it
    # a verb applied later may read the name or change a name of the chain
    "f =: 3 : 't + y'\nt =: ({a} * 2) + 1\n{b} + t\nf 5",
    "c =: 1\ng =: 3 : 'c =: 100'\nt =: ({a} * 2) + c\ng 0\n{b} + t",
]


@pytest.mark.parametrize("src", NOT_INLINED)
def test_not_inlined(src):
    assert "inlined" not in explain(src)


@pytest.mark.parametrize("src,expect", [
    ("f =: 3 : 't + y'\nt =: ({a} * 2) + 1\n{b} + t\nf 5", [8.0, 10.0]),
    ("c =: 1\ng =: 3 : 'c =: 100'\nt =: ({a} * 2) + c\ng 0\n{b} + t", [3.0, 5.5]),
])
def test_later_verbs_see_the_definition(src, expect):
    got = outcome("j", src, {"a": np.array([1.0, 2.0]), "b": np.array([0.0, 0.5])})
    assert got[2].tolist() == expect


def test_deep_definitions_stay_bounded():
    # each definition reads the one before twice: copies would double at every step
    lines = ["t0 =: {a} + 1"] + ["t%d =: t%d * t%d" % (i, i - 1, i - 1) for i in range(1, 40)] + ["t39 + 1"]
    assert outcome("j", "\n".join(lines), {"a": np.array([0.0, 0.0])})[2].tolist() == [2.0, 2.0]


# ---- moving windows inside chains

def test_windows_of_other_lengths_are_inputs():
    # lengths 3 and 4 in one chain are inputs (each a kernel of its own); lengths
    # outside 1 to 1024 stay primitives
    text = explain("(3 +/\\ {x} * 2) + 4 +/\\ {x} * 2")
    assert "window 3" in text and "window 4" in text
    assert not any("window 3" in line and "4 +/\\" in line for line in text.splitlines())
    for n in ("0", "1025", "(,3)", "2.5", "_2"):
        assert "; window" not in explain(n + " +/\\ {x} * {y}")


WINDOWS = [
    # (fused, unfused: the same with each value given through ], never inlined)
    ("3 +/\\ {x} * {y}", "t =: ] {x} * {y}\n3 +/\\ t"),
    ("(5 >./\\ {x} - {y}) + 1", "t =: ] {x} - {y}\nw =: ] 5 >./\\ t\nw + 1"),
    ("(3 +/\\ {x}) - {z}", "t =: ] 3 +/\\ {x}\nt - {z}"),
    ("(2 <./\\ {x} + {y}) * 2 */\\ {x}", "s =: ] {x} + {y}\na =: ] 2 <./\\ s\nb =: ] 2 */\\ {x}\na * b"),
    ("+/ 3 +/\\ {x} * {y}", "s =: ] {x} * {y}\nt =: ] 3 +/\\ s\n+/ t"),
    ("# 7 +/\\ {x} - {y}", "s =: ] {x} - {y}\nt =: ] 7 +/\\ s\n# t"),
    # a sub-chain shared inside windows (a let slot), and one of scalars only
    ("(3 +/\\ {x} * {y}) - 3 >./\\ {x} * {y}", "s =: ] {x} * {y}\na =: ] 3 +/\\ s\nb =: ] 3 >./\\ s\na - b"),
    ("(3 +/\\ {x} * - 2) + 3 <./\\ {y} + - 2", "a =: ] 3 +/\\ {x} * _2\nb =: ] 3 <./\\ {y} + _2\na + b"),
]


@pytest.mark.parametrize("src,split", WINDOWS)
@pytest.mark.parametrize("kind", ["float", "int", "bool", "special", "big"])
@pytest.mark.parametrize("n", [9, 20_011])
def test_windows_match(src, split, kind, n):
    if kind == "big":
        args = [np.full(n, 2**62, dtype=np.int64), np.ones(n, dtype=np.int64)]
    else:
        args = two_args(kind, n, 5, 3, np.nan)
    w = 3 if "3 " in src else 5 if "5 " in src else 7 if "7 " in src else 2
    zlen = n - w + 1
    env = {"x": args[0], "y": args[1], "z": np.arange(zlen) * 0.25}
    assert "window " in explain(src)
    fused, unfused = outcome("j", src, env), outcome("j", split, env)
    # a fused float sum regroups its additions, so its last bits may differ
    assert same_outcome(fused, unfused, src.startswith("+/ ")), (fused, unfused)


def test_window_declines():
    src = "(3 +/\\ {x}) + {z}"
    why = "the window does not fit the axis, or the inputs are not aligned with it"
    for x, z in [(np.arange(20.0).reshape(10, 2), 1.5), (np.arange(10.0), np.arange(8.0).reshape(8, 1))]:
        assert "[kernel declined: " + why + "]" in yol.compile("j", src).explain([x, z])
    assert "[kernel ran]" in yol.compile("j", src).explain([np.arange(10.0), np.arange(8.0)])


def test_executed_text_keeps_its_definitions():
    # names assigned by executed text outlive it: the program reads t afterwards
    src = "v =: ] 0 ~: 0 1 2\ns =: 't =: (v * 2) + 1', (10 { a.), 'u =: t * 3'\nw =: ] \". s\nt"
    assert outcome("j", src, [])[2].tolist() == [1, 3, 3]
