"""APL scans over empty frames: the result is typed by the scan of one fill row, made by one
accumulation (every item of a fill row is the same) instead of a fold of every prefix."""
import json

import pytest

from helpers import outputs_at_thread_counts, shown
import rarare._yol as y


def kind(src):
    try:
        r = y.compile("apl", src).run([], None, False)[0]
    except y.YolError as e:
        return str(e).split("\n")[0]
    return str(getattr(r, "dtype", type(r).__name__)), tuple(getattr(r, "shape", ()))


# Rows this long took seconds to minutes when every prefix of the fill row was folded.
@pytest.mark.parametrize("src, result", [
    (",\\ 0 5e4⍴1", ("boxed", (0, 50000))),
    (",¨\\ 0 1e5⍴1", ("boxed", (0, 100000))),
    ("⍪¨\\ 0 5e4⍴⊂2 2⍴1", ("boxed", (0, 50000))),
    (",\\ 0 3 5e4⍴'a'", ("boxed", (0, 3, 50000))),
    ("÷\\ 0 1e5⍴1", ("float", (0, 100000))),
    ("≢\\ 0 1e5⍴1", ("integer", (0, 100000))),
    # The trial fails (characters and numbers framed together): a boolean frame.
    ("≢\\ 0 1e5⍴'a'", ("boolean", (0,))),
    (",\\ 0 92682⍴1", "limit error: a result of 4295022903 elements is past the 4294967296-element ceiling"),
])
def test_empty_frame_scans(src, result):
    assert kind(src) == result


def test_empty_frame_scan_display():
    assert shown("apl", "⍴,\\ 0 5e4⍴1") == "0 50000"


# The start of the child scripts below: a sentence's outcome (in the language LANG) as its
# element type and shape, or its error's first line; and what an empty frame must give for a
# J outcome on a real fill row.
FILL_ROW_CHILD = r"""
import json
import rarare._yol as y
def kind(src):
    try:
        r = y.compile(LANG, src).run([], None, False)[0]
    except y.YolError as e:
        return str(e).split(chr(10))[0]
    return [str(getattr(r, "dtype", type(r).__name__)), list(getattr(r, "shape", ()))]
def want_of(real):
    if isinstance(real, str):
        keep = real.startswith("limit") or ("index" in real and "out of range" in real)
        return real if keep else ["boolean", [0]]
    return [real[0], [0] + real[1][1:]]
bad, seen = [], 0
"""


# The empty frame's type against the scan of a real row of fills (overtaken from the empty
# array, so the same fill element), which folds every prefix: the type and cell shape that
# row gives, or a boolean frame where it fails.
PROPERTY = 'LANG = "apl"' + FILL_ROW_CHILD + r"""
ops = "+ - × ÷ * ⍟ | ⌊ ⌈ ! ○ ∧ ∨ ⍲ = ≠ < ≥ , ⍪ ,¨ ⍪¨ ≢ ≡ ⊢ ⊣ ↑ ↓ ⍴ ⌽ ∪ ~ ⊃ ⍳ ∊ ⌷ ⊥".split() + [
    "(⊣,⊂⍤⊢)", "(+×⊣)", "(⊂⍤,)", "(⊣⍴⊢)", "(,⍨)", "(⊂⊢)", "(≢,⊢)", "(+/⍤,)", "(⌽⍤,)"]
fills = ["1", "1.5", "'a'", "⊂1 2", "1=1", "⊂'ab'", "0J1", "⊂2 2⍴1"]
for op in ops:
    for f in fills:
        for n in (1, 2, 3, 9, 40):
            empty = kind(f"{op}\\ 0 {n}⍴{f}")
            real = kind(f"{op}\\ 1 {n}↑0 {n}⍴{f}")
            if isinstance(real, str):
                want = real if real.startswith("limit") else ["boolean", [0]]
            else:
                want = [real[0], [0] + real[1][1:]]
            seen += 1
            if empty != want:
                bad.append((op, f, n, empty, real))
print(json.dumps([seen, bad]))
"""


def test_empty_frame_types_match_a_real_fill_row():
    outs = outputs_at_thread_counts(PROPERTY, counts=("1", "4"))
    assert outs[0] == outs[1]
    seen, bad = json.loads(outs[0])
    assert seen > 1000 and bad == []


def jkind(src):
    try:
        r = y.compile("j", src).run([], None, False)[0]
    except y.YolError as e:
        return str(e).split("\n")[0]
    return str(getattr(r, "dtype", type(r).__name__)), tuple(getattr(r, "shape", ()))


# J prefixes and suffixes of an empty frame's fill row: the results are typed one by one and let
# go (and a fold is one accumulation), never framed into the padded whole. These took seconds,
# or ran for minutes, when they were.
@pytest.mark.parametrize("src, result", [
    (',\\"1 ] 0 5e4$1', ("boolean", (0, 50000, 50000))),
    (']\\"1 ] 0 5e4$1', ("boolean", (0, 50000, 50000))),
    (',\\."1 ] 0 5e4$1', ("boolean", (0, 50000, 50000))),
    (',/\\"1 ] 0 5e4$1', ("boolean", (0, 50000, 50000))),
    (',/\\."1 ] 0 5e4$1', ("boolean", (0, 50000, 50000))),
    ('%/\\"1 ] 0 5e4$1', ("float", (0, 50000))),
    ('^/\\"1 ] 0 1e6$1', ("boolean", (0, 1000000))),
    # A doubling fold stops at the first fold whose frame passes the ceiling.
    ('(],])/\\"1 ] 0 50$1', "limit error: a result of 6710886400 elements is past the 4294967296-element ceiling"),
    ('(],])/\\."1 ] 0 50$1', "limit error: a result of 6710886400 elements is past the 4294967296-element ceiling"),
    (',\\"1 ] 0 92682$1', "limit error: a result of 8589953124 elements is past the 4294967296-element ceiling"),
    ('|.\\"1 ] 0 4 3e4$\'a\'', ("character", (0, 4, 30000, 30000))),
])
def test_j_empty_frame_runs(src, result):
    assert jkind(src) == result


# The same against a real row of fills (overtaken from the empty array), whose prefixes and
# suffixes are framed whole: the type and cell shape that row gives, its limit or index error,
# or a boolean frame where it fails otherwise.
J_PROPERTY = 'LANG = "j"' + FILL_ROW_CHILD + r"""
verbs = ", ] < # |. $ ; ,: {. }. {: > +/ -/ %/ ^/ ,/ ,./ ;/ </ >./ *./ =/ ~:/ #/ {./".split() + [
    "(,~)", "(#,])", "(<@,)", "(1&+)", "(,&0)/", "(]`<)", "(#`,)", "(+`*)/", "(,~)/", "(],#)/", "(,<)/",
    "(<@;)/", "(+/%#)", "(,\"1)/", "(+\"1)/", "([:<,)/", "(1:)", "(i.@#)"]
fills = ["1", "1.5", "'a'", "<1 2", "1x", "1r2", "0j1", "2"]
for v in verbs:
    for adv in ("\\", "\\."):
        for f in fills:
            for rank, cell in (("1", "{n}"), ("2", "{n} 2")):
                for n in (1, 2, 3, 9, 40):
                    c = cell.format(n=n)
                    empty = kind(f"{v}{adv}\"{rank} ] 0 {c}$ {f}")
                    real = kind(f"{v}{adv}\"{rank} ] (1 {c}) {{. 0 {c}$ {f}")
                    want = want_of(real)
                    seen += 1
                    if empty != want:
                        bad.append((v, adv, f, rank, n, empty, real))
print(json.dumps([seen, bad]))
"""


def test_j_empty_frame_runs_match_a_real_fill_row():
    outs = outputs_at_thread_counts(J_PROPERTY, counts=("1", "4"))
    assert outs[0] == outs[1]
    seen, bad = json.loads(outs[0])
    assert seen > 5000 and bad == []


# J infixes over an empty frame: windows of one length of a fill row hold the same atoms, so
# the verb runs once per length and the windows are not framed (this built 20001 by 30000).
@pytest.mark.parametrize("src, result", [
    ('3e4 ]\\"1 ] 0 5e4$1', ("boolean", (0, 20001, 30000))),
    ('3e4 (]`|.)\\"1 ] 0 5e4$\'a\'', ("character", (0, 20001, 30000))),
    ('_3e4 ]\\"1 ] 0 5e4$1', ("boolean", (0, 2, 30000))),
    # The window size is real, the windows are not fills: every window runs.
    ('(0$3) ]\\"0 _ i.10', ("integer", (0, 11, 0))),
    # Tessellations likewise, once per window shape.
    ('3e4 ,;._3"1 ] 0 5e4$1', ("boolean", (0, 20001, 30000))),
    ('(1,:3e4) ,;._3"_ 1 ] 0 5e4$\'a\'', ("character", (0, 20001, 30000))),
])
def test_j_empty_frame_infixes(src, result):
    assert jkind(src) == result


J_INFIX_PROPERTY = 'LANG = "j"' + FILL_ROW_CHILD + r"""
verbs = ", ] < # |. ; {. +/ ,/ -/ %/".split() + ["(]`<)", "(#`,)", "(<@,)", "(+/%#)", "(i.@#)", "(,~)/"]
fills = ["1", "1.5", "'a'", "<1 2", "1x"]
for v in verbs:
    for f in fills:
        for x in ("0", "1", "2", "3", "_1", "_2", "_3", "5", "_5", "40", "_"):
            for rank, cell in (("1", "{n}"), ("2", "{n} 2")):
                for n in (1, 3, 9, 40):
                    c = cell.format(n=n)
                    empty = kind(f"{x} {v}\\\"{rank} ] 0 {c}$ {f}")
                    real = kind(f"{x} {v}\\\"{rank} ] (1 {c}) {{. 0 {c}$ {f}")
                    index = isinstance(real, str) and "index" in real and "out of range" in real
                    if isinstance(real, str) and not index and real.split(" ")[0] not in ("rank", "length", "shape", "limit"):
                        # Retried on numeric zeros, as the empty frame is.
                        real = kind(f"{x} {v}\\\"{rank} ] (1 {c}) {{. 0 {c}$ 0")
                    want = want_of(real)
                    seen += 1
                    if empty != want:
                        bad.append((x, v, f, rank, n, empty, real))
print(json.dumps([seen, bad]))
"""


def test_j_empty_frame_infixes_match_a_real_fill_row():
    outs = outputs_at_thread_counts(J_INFIX_PROPERTY, counts=("1", "4"))
    assert outs[0] == outs[1]
    seen, bad = json.loads(outs[0])
    assert seen > 5000 and bad == []


# J tessellations over an empty frame: windows of one shape of a fill hold the same atoms.
J_TESSELLATE_PROPERTY = J_INFIX_PROPERTY.replace(
    'for x in ("0", "1", "2", "3", "_1", "_2", "_3", "5", "_5", "40", "_"):',
    'for x in ("1", "2", "_2", "3", "40", "(1,:2)", "(2,:_3)", "(2 1,:2 2)", "(1 1,:_2 3)"):').replace(
    'for rank, cell in (("1", "{n}"), ("2", "{n} 2")):',
    'for code, rank, cell in (("3", "_ 1", "{n}"), ("_3", "_ 1", "{n}"), ("3", "_ 2", "{n} 3"), ("_3", "_ 2", "{n} 3")):').replace(
    '\\\\\\"{rank}', ';.{code}\\"{rank}').replace('"(]`<)", "(#`,)", ', '')


def test_j_empty_frame_tessellations_match_a_real_fill_row():
    assert ";.{code}" in J_TESSELLATE_PROPERTY
    outs = outputs_at_thread_counts(J_TESSELLATE_PROPERTY, counts=("1", "4"))
    assert outs[0] == outs[1]
    seen, bad = json.loads(outs[0])
    assert seen > 5000 and bad == []
