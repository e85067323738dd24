"""The general cell loop of each and rank with verbs that are not scalar: definitions and dfns
applied per cell give what the primitive forms give, results that mix simple scalars with other
arrays are enclosed as each encloses them, and results of one shape are framed into one array,
on lists short and long enough for the pool, at one and at four threads."""
import json

import pytest

from helpers import outputs_at_thread_counts

SCRIPT = r'''
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(5)

def shown(lang, src, args):
    try:
        r = y.compile(lang, src).run(list(args), None, False)[0]
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]
    if isinstance(r, np.ndarray):
        return [str(r.dtype), list(r.shape), r.tobytes().hex()]
    return [type(r).__name__, repr(r.tolist() if hasattr(r, "tolist") else r)]

PAIRS = [
    ("apl", "{⍵,1}¨{x}", "(⊂∘(,∘1)∘⊃)⍤0⊢{x}"),
    ("apl", "{x} {⍺,⍵}¨ {y}", "{x} ,¨ {y}"),
    ("apl", "{x} {⍺,⍵}¨ {y}", "{x} (⊂,)⍤0 ⊢ {y}"),
    ("apl", "{⍵ ⍵}¨{x}", "(⊂∘(⊢,⊢))⍤0⊢{x}"),
    ("j", "{x} (4 : 'x,y')\"0 {y}", "{x} ,\"0 {y}"),
    ("j", "(3 : 'y,1')\"0 {x}", ",&1\"0 {x}"),
    ("j", "{x} ,&.> {y}", "{x} <@,\"0 {y}"),
    ("j", ",&1&.> {x}", "<@(,&1)\"0 {x}"),
    ("j", "{x} (+ , -)\"0 {y}", "({x} + {y}) ,\"0 ({x} - {y})"),
    ("j", "(3 : 'y')&.> {x}", "<\"0 {x}"),
    ("j", "(3 : '<y')\"0 {x}", "<\"0 {x}"),
    # Boxed arguments: each opens them.
    ("apl", "{x} {⍺,⍵}¨ ⊂¨{y}", "{x} ,¨ {y}"),
    ("j", "(<\"0 {x}) ,&.> {y}", "{x} <@,\"0 {y}"),
    # Small results, up to and past what a buffer holds in place: framed, boxed, cut and
    # padded, and results of mixed types that promote.
    ("j", "(3 : 'y,y')\"0 {x}", ",~\"0 {x}"),
    ("j", "(3 : '16 $ y')\"0 {x}", "16 $\"0 {x}"),
    ("j", "(3 : '17 $ y')\"0 {x}", "17 $\"0 {x}"),
    ("j", "(3 : '3 $ y')\"0 {x}", "3 $\"0 {x}"),
    ("j", "(3 : '<y,y')\"0 {x}", "<@,~\"0 {x}"),
    ("j", "(3 : '{: y,y+1')\"0 {x}", ">:\"0 {x}"),
    ("j", "(3 : '}. y,y,y')\"0 {x}", ",~\"0 {x}"),
    ("j", "(3 : '(1 + 0 < y) # y')\"0 {x}", "(1 + 0 < {x}) #\"0 {x}"),
    ("j", "{x} (4 : 'x,y+0.5')\"0 {y}", "{x} ,\"0 {y} + 0.5"),
    ("j", "(3 : '\":y')\"0 {x}", "\":\"0 {x}"),
    ("apl", "{⍵ (⍵×2)}¨{x}", "(⊂∘(⊢,×∘2))⍤0⊢{x}"),
    ("apl", "{1↓⍵ ⍵ ⍵}¨{x}", "(⊂∘(⊢,⊢))⍤0⊢{x}"),
    ("apl", "{⍵ ⍵}⍤0⊢{x}", "{x},⍤0⊢{x}"),
    ("apl", "{⍕⍵}¨{x}", "⍕¨{x}"),
    # Parts of small results, and results whose elements are written after they are shared.
    ("j", "(3 : '}. y,y')\"0 {x}", ",\"0 {x}"),
    ("j", "(3 : '2 {. }: y,y,y')\"0 {x}", ",~\"0 {x}"),
    ("j", "g =: 3 : 0\na =. y , 1\na =. 5 (0)} a\na , y\n)\ng\"0 {x}", "5 1 ,\"1 0 {x}"),
    ("j", "f =: 3 : 0\nb =. a =. y , 1\na =. 5 (0)} a\na , b\n)\nf\"0 {x}", "(5 1 ,\"1 0 {x}) ,\"1 (1)"),
    ("apl", "{a←⍵,1 ⋄ b←a ⋄ a[1]←5 ⋄ a,b}¨{x}", "⊂⍤1⊢5,1,(⍪{x}),1"),
    ("apl", "{a←⍵ ⍵ ⍵ ⋄ b←1↓a ⋄ a[2]←7 ⋄ b,a}¨{x}", "⊂⍤1⊢(⍪{x}),(⍪{x}),(⍪{x}),7,⍪{x}"),
    # One index a cell, Boolean and integer.
    ("j", "(1&{)\"1 (|. {x}) ,. {x}", "{x}"),
    ("j", "(_2&{)\"1 {x} ,. |. {x}", "{x}"),
]

def shown_last(show, src):
    """The display of the last line's value (definitions before it kept as they are)."""
    head, sep, last = src.rpartition("\n")
    return head + sep + show + last

def values(kind, n):
    if kind == "bool":
        return rng.integers(0, 2, n).astype(bool)
    if kind == "int":
        v = rng.integers(-5, 5, n)
        v[: min(n, 2)] = [np.iinfo(np.int64).max, np.iinfo(np.int64).min][: min(n, 2)]
        return v
    v = rng.uniform(-2, 2, n)
    v[: min(n, 4)] = [np.nan, np.inf, -np.inf, -0.0][: min(n, 4)]
    return v

bad = []
for n in (0, 1, 7, 5000):
    for kind in ("bool", "int", "float"):
        x, b = values(kind, n), values(kind, n)
        for lang, src, ref in PAIRS:
            args = [x, b] if "{y}" in src else [x]
            got, want = shown(lang, src, args), shown(lang, ref, args)
            if got != want:
                bad.append([lang, src, n, kind, str(got)[:100], str(want)[:100]])
            if 0 < n < 10:  # the display of the two forms too
                show = '": ' if lang == "j" else "⍕"
                got, want = shown(lang, shown_last(show, src), args), shown(lang, shown_last(show, ref), args)
                if got != want:
                    bad.append(["display", lang, src, n, kind, str(got)[:100], str(want)[:100]])
        # Simple scalars and lists together: each leaves the scalars bare.
        if n and kind != "bool":
            got = shown("apl", "{⍵>0:⍵ ⋄ ⍵ ⍵}¨{x}", [x])
            want = ["Value", repr([v if v > 0 else [v, v] for v in x.tolist()])]
            if got != want:
                bad.append(["mixed", n, kind, str(got)[:100], str(want)[:100]])
print(json.dumps(bad))
'''


@pytest.mark.parametrize("threads", ["1", "4"])
def test_each_and_rank_loops_match_the_primitive_forms(threads):
    (out,) = outputs_at_thread_counts(SCRIPT, (threads,))
    assert json.loads(out) == []


ERRORS = r'''
import numpy as np, rarare._yol as y
v = np.zeros(50000, dtype=np.int64)
v[40000], v[30000], v[45000] = 8, 7, 9
for src in ['(3 {. ] , (i.3) {~ ])"0 {x}', '(3 {. ] , (i.3) {~ ])&.> {x}']:
    try:
        y.compile("j", src).run([v], None, False)
        print("no error")
    except y.YolError as e:
        print(str(e).splitlines()[0])
'''


@pytest.mark.parametrize("threads", ["1", "4"])
def test_the_first_failing_cell_in_order_gives_the_error(threads):
    (out,) = outputs_at_thread_counts(ERRORS, (threads,))
    assert out.splitlines() == ["domain error: index 7 is out of range: the argument has 3 items"] * 2
