"""The table of windows (J k ]\\ y, k [\\ y, k ,\\ y) against the opened boxes of k <\\ y, and
the folds of windows of two and three items against the fold of each window by a verb that
takes the window loop (u/@] in J, a dfn in APL), or the window step itself for the extrema:
lists, tables and empty items; floats with NaN, infinities and both zeros (and the NaN
errors of the windows that make one), integers that overflow, Booleans, characters and
boxes; every window size of short lists. At one and at four workers."""
from helpers import outputs_at_thread_counts

SCRIPT = r'''
import numpy as np
import rarare._yol as y


def run(lang, src, *args, **kw):
    try:
        v = y.compile(lang, src, **kw).run(list(args), None, False)[0]
    except y.YolError as e:
        return str(e).splitlines()[0]
    return np.asarray(v.tolist() if hasattr(v, "tolist") else v)


def same(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape or a.dtype.kind != b.dtype.kind:
        return False
    if a.dtype.kind == "f":
        return np.array_equal(a.view(np.uint64), b.view(np.uint64))
    return np.array_equal(a, b)


rng = np.random.default_rng(5)
SPECIAL = [0.0, -0.0, np.inf, -np.inf, np.nan, 1e308, -1e308]


def floats(n, special=True):
    x = rng.choice([-2.0, -1.0, 0.0, 0.5, 1.0, 3.0], n) + rng.uniform(-1, 1, n)
    if special:
        pick = rng.random(n) < 0.1
        x[pick] = rng.choice(SPECIAL, pick.sum())
    return x


# The table of windows against the opened boxes of the windows.
LISTS = [floats(7), rng.integers(-5, 5, 6), rng.random(5) < 0.5, floats(200001, False)]
for x in LISTS:
    for k in sorted({1, 2, 3, len(x) - 1, len(x)}):
        want = run("j", f"> {k} <\\ {{x}}", x)
        for u in ("]", "[", ","):
            print(len(x), x.dtype, k, u, "ok" if same(run("j", f"{k} {u}\\ {{x}}", x), want) else "WRONG")
for shape in [(5, 2), (4, 0), (6, 2, 3)]:
    t = rng.integers(0, 9, shape)
    for k in (1, 2, shape[0]):
        print(shape, k, "]", "ok" if same(run("j", f"{k} ]\\ {{x}}", t), run("j", f"> {k} <\\ {{x}}", t)) else "WRONG")
        print(shape, k, ",", "ok" if same(run("j", f"{k} ,\\ {{x}}", t), run("j", f"> {k} <@,\\ {{x}}", t)) else "WRONG")
for src, old in (("3 ]\\ 'abcdef'", "> 3 <\\ 'abcdef'"), ("2 ]\\ ;: 'a bb ccc d'", "> 2 <\\ ;: 'a bb ccc d'"),
                 ("2 ]\\ 1 2 3 4 5x", "> 2 <\\ 1 2 3 4 5x"), ("1 ]\\ 5", "> 1 <\\ 5")):
    print(src, "ok" if y.compile("j", src).run([], None, True)[1] == y.compile("j", old).run([], None, True)[1] else "WRONG")


def pick(a, b, less):
    """The window fold's extremum of a and b: b when a is NaN or b wins, else a."""
    return np.where(np.isnan(a) | ((b < a) if less else (b > a)), b, a)


# Folds of windows of two and three items.
BIG = 2**62
for n in (2, 3, 9, 200001):
    data = [floats(n), floats(n, False), rng.integers(-9, 9, n),
            np.where(rng.random(n) < 0.3, BIG, rng.integers(-9, 9, n)).astype(np.int64), rng.random(n) < 0.5]
    for x in data:
        for k in (2, 3):
            if k > n:
                continue
            # Three-item windows of + and * take the block method's order, not each window's.
            for f in ("+", "*", "-", "+~", "-~") if k == 2 else ("-", "-~"):
                got = run("j", f"{k} {f}/\\ {{x}}", x)
                want = run("j", f"{k} ({f}/@])\\ {{x}}", x)
                if x.dtype.kind == "i" and not isinstance(got, str) and got.dtype.kind == "f":
                    # An integer overflow: every window folded again in floats.
                    want = run("j", f"{k} {f}/\\ {{x}}", x.astype(np.float64))
                print(n, x.dtype, k, f, "ok" if same(got, want) else "WRONG")
        if x.dtype.kind == "f":
            a, b = x[:-1], x[1:]
            for f, want in (("<.", pick(a, b, True)), (">.", pick(a, b, False)),
                            ("<.~", pick(b, a, True)), (">.~", pick(b, a, False))):
                print(n, "float 2", f, "ok" if same(run("j", f"2 {f}/\\ {{x}}", x), want) else "WRONG")
        for f, d in (("+", "{⍺+⍵}"), ("-", "{⍺-⍵}"), ("×", "{⍺×⍵}")):
            for k in (2, -2, 3):
                if abs(k) > n or (k == 3 and f != "-") or (f == "×" and x.dtype == bool):
                    continue
                got = run("apl", f"{k}{f}/{{x}}", x)
                want = run("apl", f"{k}{d}/{{x}}", x)
                if x.dtype.kind == "i" and not isinstance(got, str) and got.dtype.kind == "f":
                    want = run("apl", f"{k}{f}/{{x}}", x.astype(np.float64))
                print(n, x.dtype, k, "apl", f, "ok" if same(got, want) else "WRONG")
'''


def test_window_tables_and_short_folds_at_1_and_4_workers():
    one, four = outputs_at_thread_counts(SCRIPT, ("1", "4"))
    assert one == four
    lines = one.splitlines()
    assert len(lines) > 100
    assert [l for l in lines if not l.endswith(" ok")] == []
