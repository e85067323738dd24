"""The direct routes of format and execute on short values against the general ones: ": of an
integer or Boolean atom against ": of the one-atom list (laid out as a display), ". of a whole
decimal number against the same text after a blank (compiled and run), and ". of each character
against the cell loop of ".@] (the same cells), with the element type, the shape and the error,
at one and at four threads."""
import json

import pytest

from helpers import error_line, outputs_at_thread_counts, shown

SCRIPT = r'''
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(5)

def outcome(lang, src, args=()):
    try:
        r = y.compile(lang, src).run(list(args), None, False)[0]
        if isinstance(r, np.ndarray):
            return [str(r.dtype), list(r.shape), r.tolist()]
        if hasattr(r, "tolist"):
            return [str(r.dtype), list(r.shape), repr(r.tolist())]
        return [type(r).__name__, repr(r)]
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]

def quoted(t):
    return "'" + t + "'" if len(t) != 1 else "(, '" + t + "')"

pairs = []
ints = [0, 1, -1, 2, 9, 10, -10, 99, 123456, -2**63, 2**63 - 1, 2**62]
for lang, fmt_, minus in (("j", '": ', "_"), ("apl", "⍕", "¯")):
    for v in ints:
        n = str(v).replace("-", minus)
        pairs.append((outcome(lang, fmt_ + n), outcome(lang, fmt_ + ", " + n)))
    pairs.append((outcome(lang, fmt_ + "{x}", [np.bool_(True)]), outcome(lang, fmt_ + ", {x}", [np.bool_(True)])))
texts = ["0", "1", "_0", "_1", "01", "00", "007", "2", "_12", "123456789012345678",
         "_123456789012345678", "1234567890123456789", "9223372036854775808", "_", "1_", "__1", "1 2", "9x"]
for t in texts:
    pairs.append((outcome("j", '". ' + quoted(t)), outcome("j", '". ' + quoted(" " + t))))
for shape in [(7,), (3, 4), (2, 3, 5), (0,), (3, 0), (0, 4), ()]:
    for pool in ("0123456789", "01", "10 ", "7a", "0_"):
        text = "".join(np.array(list(pool))[rng.integers(0, len(pool), int(np.prod(shape)))])
        a = "] (" + (" ".join(map(str, shape)) or "''") + ") $ " + quoted(text + "0")
        pairs.append((outcome("j", '"."0 ' + a), outcome("j", '".@]"0 ' + a)))
print(json.dumps(pairs))
'''


def test_direct_format_and_execute_match_the_general_routes():
    for out in outputs_at_thread_counts(SCRIPT, ("1", "4")):
        pairs = json.loads(out)
        assert len(pairs) > 60
        for direct, general in pairs:
            assert direct == general


@pytest.mark.parametrize("src, want", [
    ('": _1234', "_1234"),
    ('$ ": 5', "1"),
    ('3!:0 ". \'7\'', "4"),
    ('3!:0 ". \'_0\'', "1"),
    ('+/ "."0 ": 9876543210', "45"),
    ("(#~ (= +/@(] ^ #)@(\".\"0@\":))\"0) i. 1000", "0 1 2 3 4 5 6 7 8 9 153 370 371 407"),
])
def test_short_texts(src, want):
    assert shown("j", src) == want


CELLS = r'''
import json, numpy as np, rarare._yol as y

def outcome(lang, src, args=()):
    try:
        r = y.compile(lang, src).run(list(args), None, False)[0]
        if hasattr(r, "tolist"):
            return [str(r.dtype), list(getattr(r, "shape", ())), repr(r.tolist())]
        return [type(r).__name__, repr(r)]
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]

J = ["3 : 'if. y < 2 do. y = 1 else. y * 1.5 end.'", "3 : 'if. y < 3 do. y else. i. y end.'",
     "3 : 'if. y do. y + 5 else. 0 end.'", "3 : 'if. y < 3 do. y else. y + ''a'' end.'",
     "3 : 'if. y < 4 do. - y else. {. ''ab'' end.'", "(0 1 2.5 _0.0 {~ 4&|)@:(]^:1)", "(* -)@:(]^:1)",
     "(% 1&+)@:(]^:1)", "(0 1 {~ 2&|)@:(]^:1)", "({. , 3&|)@:(]^:1)", "(9223372036854775807 + ])@:(]^:1)",
     "3 : 'if. y < 3 do. y , y else. y , y , y end.'", "3 : 'if. y < 3 do. 2 2 $ ''ab'' else. ''abc'' end.'",
     "3 : 'if. y < 3 do. y , y else. y , 0.5 end.'", "3 : 'if. y < 3 do. 0 1 else. y , 2 end.'",
     "(] ; 1:)@:(]^:1)", "(2 3 $ ])@:(]^:1)", "(0 $ ])@:(]^:1)", "(\":)@:(]^:1)"]
APL = ["{⍵<2:⍵=1 ⋄ ⍵×1.5}", "(0 1 2.5 {⍺[⍵]}∘(4∘|))∘(⊢⍣1)", "{⍵<3:⍵ ⋄ ⍵+'a'}", "{⍵<4:-⍵ ⋄ 'a'}"]
out = []
for n in (1, 7, 40, 3000):
    for f in J:
        if n > 40 and "'" in f:
            continue  # the pool runs only tacit verbs
        for arg in (f"i. {n}", f"{n} $ 3 1 4", f"_2 + i. {n}", f"(i. {n}) % 4"):
            out.append([f, arg, outcome("j", f'({f})"0 {arg}'), outcome("j", f'> (<@({f}))"0 {arg}'),
                        outcome("j", f'({f})"0 ] 2 {n} $ {arg}'), outcome("j", f'> (<@({f}))"0 ] 2 {n} $ {arg}')])
    for f in APL:
        arg = f"⍳{n}"
        out.append([f, arg, outcome("apl", f"({f})⍤0 ⊢ {arg}"), outcome("apl", f"({f})¨ {arg}")])
print(json.dumps(out))
'''


def test_cells_of_atoms_assemble_as_boxed_cells_do():
    runs = [json.loads(o) for o in outputs_at_thread_counts(CELLS, ("1", "4"))]
    assert runs[0] == runs[1]
    kinds = set()
    for row in runs[0]:
        f, arg, got, want = row[:4]
        assert got == want, (f, arg)
        if len(row) > 4:
            assert row[4] == row[5], (f, arg)
        kinds.add(got[0] if isinstance(got, list) else "error")
    assert "character" in str(runs[0])
    assert {"boolean", "integer", "float", "error"} <= kinds


def test_atoms_of_a_frame_past_the_ceiling_are_refused_before_storage_is_taken():
    assert error_line("j", '$ (#@(]^:1))"1 ] 1000000000000 0 $ 0').startswith(
        "limit error: a result of 1000000000000 elements is past the")
