"""Structural primitives, boxing, tally and last-axis folds applied to cells: the routes that take
the cell rank into the primitive's own loop give what the general cell loop gives (the same verb
hidden in a train or a definition, which the loop applies cell by cell), with the same element type,
shape and bits, or the same error, on random shapes (empty frames and cells among them), element
types and ranks, in both languages, at one and at four threads."""
import json
import subprocess
import sys

import pytest
import rarare._yol as y

from helpers import outputs_at_thread_counts

SCRIPT = r'''
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(29)

def outcome(lang, src, env):
    try:
        k = y.compile(lang, src)
        r = k.run([env[p] for p in k.params], None, False)[0]
    except y.YolError as e:
        return ["error", str(e).split("\n")[0]]
    if not hasattr(r, "tolist"):
        return ["scalar", repr(r)]
    if str(r.dtype) in ("boolean", "integer", "float", "complex"):
        bits = np.asarray(r.tolist()).tobytes().hex()
    else:
        bits = repr(r.tolist())
    return [str(r.dtype), list(r.shape), bits]

J_KINDS = ["{a}", "(0 < {a})", "({a} % 4)", "(_1 * {a} % 4)", "(a. {~ 97 + 3 | {a})", "(<\"0 {a})", "(x: {a})", "({a} j. 1)"]
APL_KINDS = ["{a}", "(0<{a})", "({a}÷4)", "(⎕UCS 97+3|{a})", "(⊂¨{a})"]
J_MONADS = ["|.", "|:", ",", "{.", "}.", "{:", "}:", ",.", ",:", "#", "$", "<", "/:~", "\\:~"]
J_FIXED = [("1", "|."), ("_7", "|."), ("2", "{."), ("_1", "{."), ("9", "{."), ("1", "}."), ("0", "{"),
           ("_1", "{"), ("2 0", "{"), ("5", "{"), ("1 0 1", "#"), ("2", "#"), ("1 0", "|:"), ("2 3", "$"),
           ("<1;0", "{"), ("<<0", "{"), ("0", "{::"), ("1", "]")]
J_RANKS = ["0", "1", "2", "_1", "1 2"]
APL_MONADS = ["⌽", "⊖", "⍉", ",", "≢", "⍴", "⊂", "+/", "⌈/", "×/", "-/", "⌊/", "∧/"]
APL_FIXED = [("1", "⌽"), ("¯3", "⌽"), ("1", "⊖"), ("2", "↑"), ("¯1", "↑"), ("9", "↑"), ("1", "↓"), ("2", "⌷"),
             ("1 2", "⍴")]
APL_RANKS = ["0", "1", "2", "¯1"]

def shape(case):
    s = [int(d) for d in rng.integers(0, 5, int(rng.integers(1, 4)))]
    return [max(d, 1) for d in s] if rng.random() < 0.7 else s

def ints(s, lo=-6, hi=7):
    return rng.integers(lo, hi, s).astype(np.int64)

bad = []
def check(lang, fast, general, env):
    got, want = outcome(lang, fast, env), outcome(lang, general, env)
    if got != want:
        bad.append([fast, list(np.shape(env["a"])), str(got)[:160], str(want)[:160]])

for case in range(70):
    a = ints(shape(case))
    s = list(a.shape)
    arg = J_KINDS[case % len(J_KINDS)]
    env = {"a": a}
    for r in J_RANKS:
        for u in J_MONADS:
            check("j", '%s"%s %s' % (u, r, arg), '([: %s ])"%s %s' % (u, r, arg), env)
        for x, u in J_FIXED:
            check("j", '(%s) %s"%s %s' % (x, u, r, arg), '(%s) ([ %s ])"%s %s' % (x, u, r, arg), env)
    # a left argument per cell
    n = s[-1]
    env = {"a": a, "b": ints(s[:1], -12, 13)}
    for r in ("0 1", "0 _1"):
        for u in ("|.", "{.", "}."):
            check("j", '{b} %s"%s %s' % (u, r, arg), '{b} ([ %s ])"%s %s' % (u, r, arg), env)
    # appended cells (over an empty frame a primitive append types its result
    # by its arguments, a train by a trial)
    for r in ("0", "1", "1 0", "0 1", "_1") if 0 not in s else ():
        check("j", '%s ,"%s %s' % (arg, r, arg), '%s ([ , ])"%s %s' % (arg, r, arg), env)
        check("j", '(|. %s) ,"%s {b}' % (arg, r), '(|. %s) ([ , ])"%s {b}' % (arg, r), env)
    for ishape in (s[:1], s[:1] + [2], s[:-1] or [1]):
        env = {"a": a, "b": rng.integers(-n - (case % 3 == 0), max(n, 1), ishape).astype(np.int64)}
        for r in ("1", "0 1", "1 2"):
            check("j", '{b} {"%s %s' % (r, arg), '{b} ([ { ])"%s %s' % (r, arg), env)
    env = {"a": ints(s, -4, 5)}
    check("j", 'i."0 {a}', '([: i. ])"0 {a}', env)
    env = {"a": a}
    check("j", '#&.> <"1 %s' % arg, '([: # ])&.> <"1 %s' % arg, env)
    check("j", '#&.> %s' % arg, '([: # ])&.> %s' % arg, env)

for case in range(50):
    # A definition is not tried on fill cells, so over an empty frame it types
    # its result otherwise than a primitive does: APL takes arrays with atoms.
    a = ints([max(d, 1) for d in shape(case)])
    arg = APL_KINDS[case % len(APL_KINDS)]
    env = {"a": a}
    for u in APL_MONADS:
        if u in ("+/", "⌈/", "×/", "-/", "⌊/", "∧/", "⌽") and a.ndim > 1:
            check("apl", "%s %s" % (u, arg), "({%s⍵}⍤1) %s" % (u, arg), env)
        for r in APL_RANKS:
            check("apl", "(%s⍤%s) %s" % (u, r, arg), "({%s⍵}⍤%s) %s" % (u, r, arg), env)
    for x, u in APL_FIXED:
        for r in APL_RANKS:
            check("apl", "%s (%s⍤%s) %s" % (x, u, r, arg), "%s ({⍺%s⍵}⍤%s) %s" % (x, u, r, arg), env)
    env = {"a": a, "b": ints(list(a.shape)[:1], -12, 13)}
    for u in ("⌽", "↑", "↓", "⊖"):
        check("apl", "{b} (%s⍤0 1) %s" % (u, arg), "{b} ({⍺%s⍵}⍤0 1) %s" % (u, arg), env)
    for r in ("0", "1", "1 0", "0 1"):
        check("apl", "%s (,⍤%s) %s" % (arg, r, arg), "%s ({⍺,⍵}⍤%s) %s" % (arg, r, arg), env)
    env = {"a": a}
    check("apl", "≢¨ ⊂⍤1 ⊢ %s" % arg, "{≢⍵}¨ ⊂⍤1 ⊢ %s" % arg, env)
    check("apl", "≢¨ %s" % arg, "{≢⍵}¨ %s" % arg, env)
# frames large enough to be cut among the workers
signed_zeros = rng.uniform(-9, 9, (30000, 4))
signed_zeros[rng.random(signed_zeros.shape) < 0.2] = 0.0
signed_zeros[rng.random(signed_zeros.shape) < 0.2] = -0.0
for t in (rng.integers(-9, 10, (20000, 5)), signed_zeros, rng.integers(0, 2, (9000, 3, 3)),
          rng.uniform(-9, 9, (3000, 40))):
    n = t.shape[-1]
    env = {"a": t, "b": rng.integers(-2 * n, 2 * n, t.shape[0]), "c": rng.integers(-n, n, (t.shape[0], 3))}
    for x, u, r in (("", "|.", "1"), ("1", "|.", "1"), ("2", "{.", "1"), ("_2", "}.", "1"), ("2 3", "{", "1"),
                    ("0", "{", "1"), ("", "/:~", "1"), ("", "\\:~", "1"), ("", "#", "1"), ("", "<", "1"),
                    ("", ",", "2"), ("", "|:", "2"), ("{b}", "|.", "0 1"), ("{b}", "{.", "0 1"), ("{b}", "}.", "0 1"),
                    ("{c}", "{", "1 1"), ("(i. 3)", ",", "1"), ("{a}", ",", "1 0")):
        if x:
            check("j", '%s %s"%s {a}' % (x, u, r), '%s ([ %s ])"%s {a}' % (x, u, r), env)
        else:
            check("j", '%s"%s {a}' % (u, r), '([: %s ])"%s {a}' % (u, r), env)
    for u in ("+/", "⌈/", "×/", "⌽", "2↑⍤1", "¯1↓⍤1", "2⌷⍤1"):
        check("apl", "%s {a}" % u, "{%s⍵}⍤1 ⊢ {a}" % u.replace("⍤1", ""), env)
    check("apl", "≢¨ ⊂⍤1 ⊢ {a}", "{≢⍵}¨ ⊂⍤1 ⊢ {a}", env)
print(json.dumps(bad))
'''


def test_cell_routes_match_the_cell_loop():
    for out in outputs_at_thread_counts(SCRIPT, ("1", "4")):
        bad = json.loads(out)
        assert bad == [], bad[:5]


# Results past the cells' sizes that the routes must refuse or build as the cell loop does.
@pytest.mark.parametrize("lang,src,want", [
    ("j", '0 {"1 i. 3 2', [0, 2, 4]),
    ("j", '_1 {."1 i. 2 3', [[2], [5]]),
    ("j", '(1 _1) |."0 1 i. 2 3', [[1, 2, 0], [5, 3, 4]]),
    ("j", '(0 _1) {"0 1 i. 2 3', [0, 5]),
    ("j", 'i."0 ] 2 _3 0', [[0, 1, 0], [2, 1, 0], [0, 0, 0]]),
    ("j", '#"1 i. 2 3 4', [[4, 4, 4], [4, 4, 4]]),
    ("j", '$"1 i. 2 3', [[3], [3]]),
    ("apl", "+/2 3⍴⍳6", [6, 15]),
    ("apl", "⌽2 3⍴⍳6", [[3, 2, 1], [6, 5, 4]]),
    ("apl", "≢¨(1 2)(3 4 5)", [2, 3]),
])
def test_cell_route_values(lang, src, want):
    assert y.compile(lang, src).run([], None, False)[0].tolist() == want


@pytest.mark.parametrize("lang,src,msg", [
    ("j", '5 {"1 i. 2 3', "index 5 is out of range"),
    ("j", '(0 5) {"0 1 i. 2 3', "index 5 is out of range"),
    ("j", '1 0 #"1 i. 2 3', ""),
])
def test_cell_route_errors(lang, src, msg):
    with pytest.raises(y.YolError) as e:
        y.compile(lang, src).run([], None, False)
    assert msg in str(e.value)


EMPTY_ROWS = r'''
import json, rarare._yol as y
def outcome(lang, src):
    try:
        r, d = y.compile(lang, src).run([], None, True)
        return [getattr(r, "dtype", type(r).__name__).__str__(), d]
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]
bad = []
for u in ["+", "*", "-", "%", "<.", ">.", "+.", "*.", "=", "<", "~:", "^", "!", "|", ",", ";", "$", "{."]:
    for a in ["5 0 $ 0", "5 0 $ 0.5", "2 3 0 $ 'a'", "5 0 $ 2x", "5 0 $ <1", "0 0 $ 0", "5 0 $ 1j1", "5 3 0 $ 0",
              "4 2 0 $ <1"]:
        for r in ["1", "2"]:
            got, want = outcome("j", '%s/"%s ] %s' % (u, r, a)), outcome("j", '%s/@(]^:1)"%s ] %s' % (u, r, a))
            if got != want:
                bad.append([u, a, got, want])
for u in ["+", "×", "-", "÷", "⌊", "⌈", "∨", "∧", "=", "<", "≠", "*", "!", "|", ",", "⊢", "⍴"]:
    for a in ["5 0⍴0", "5 0⍴0.5", "2 3 0⍴'a'", "5 0⍴⊂1 2", "0 0⍴0", "5 3 0⍴0", "4 2 0⍴⊂1"]:
        got, want = outcome("apl", "%s/%s" % (u, a)), outcome("apl", "{%s/⍵}⍤1⊢%s" % (u, a))
        if got != want:
            bad.append([u, a, got, want])
print(json.dumps(bad))
'''


def test_folds_of_empty_rows_match_the_cell_loop():
    # Every empty row folds alike, so the first row's value serves the frame: values, types,
    # identities and the errors of folds without one, against the loop.
    for out in outputs_at_thread_counts(EMPTY_ROWS, ("1", "4")):
        assert json.loads(out) == []


CEILING = "limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"


@pytest.mark.parametrize("lang,src,want", [
    ("apl", "⍴∨/134217728 0⍴0", "134217728"), ("j", '$ +/"1 ] 134217728 0 $ 0', "134217728"),
    # frames past the ceiling: the rows' one answer decides, where the loop took hours
    ("apl", "⍴∨/1e10 0⍴0", CEILING), ("apl", "⍴+/1e10 5 0⍴0", CEILING), ("j", '$ +/"1 ] 1e10 0 $ 0', CEILING),
    ("apl", "⍴+⌿⍤2⊢1e10 5 0⍴0", "10000000000 0"), ("j", '$ +/"2 ] 1e10 5 0 $ 0', "10000000000 0"),
    ("apl", "⍴,/1e10 0⍴⊂1", "10000000000 0"),
    # a frame with an empty axis after one past the ceiling has no cells (it crashed)
    ("j", '$ +/"1 ] 1e10 0 $ i. 0 0', "10000000000 0"), ("apl", "⍴+/1e10 0 0⍴0", "10000000000 0"),
    ("j", '$ $"1 ] 1e10 0 $ i. 0 0', "10000000000 0 1"),
])
def test_folds_of_many_empty_rows_do_not_fold_each(lang, src, want):
    # One fold for 2^27 empty rows: the loop took about 40 s, one row at a time.
    code = (f"import rarare._yol as y\ntry: print(y.compile({lang!r}, {src!r}).run([], None, True)[1])\n"
            "except y.YolError as e: print(str(e).splitlines()[0])")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=30)
    assert out.stdout.strip() == want
