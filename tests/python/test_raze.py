"""J raze against its rule, written out here: every box opened, the common item shape, scalars
spread over an item, lower ranks taken as one item, pieces padded with the fill of the common type,
numbers widened, characters kept apart from numbers. Random boxed lists of mixed (also exact) types, empty
boxes and ranks 0 to 2, and lists long enough for the parallel copy, at one and at four threads."""
import json
from fractions import Fraction

import numpy as np

from helpers import outputs_at_thread_counts

SCRIPT = r'''
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(41)
KINDS = ["bool", "int", "float", "complex", "char", "ext", "rat"]

def literal(kind, a):
    flat = a.ravel()
    if kind == "char":
        body = "'" + "".join(flat) + "'" if flat.size else "''"
    elif kind == "bool":
        body = " ".join("1" if v else "0" for v in flat) or "0"
    elif kind == "int":
        body = " ".join(str(int(v)).replace("-", "_") for v in flat) or "2"
    elif kind == "ext":
        body = " ".join(str(int(v)).replace("-", "_") + "x" for v in flat) or "2x"
    elif kind == "rat":
        body = " ".join(str(int(v)).replace("-", "_") + "r3" for v in flat) or "1r3"
    elif kind == "float":
        body = " ".join(repr(float(v)).replace("-", "_") for v in flat) or "0.5"
    else:
        body = " ".join((repr(float(v.real)) + "j" + repr(float(v.imag))).replace("-", "_") for v in flat) or "0j1"
    if a.ndim == 0:
        return body
    return "(" + " ".join(map(str, a.shape)) + "$" + body + ")"

def content(item):
    kind = KINDS[rng.integers(0, len(KINDS))]
    rank = int(rng.integers(0, 3))
    if rank == 0:
        shape = ()
    elif rng.random() < 0.7:  # mostly items of the common shape, so that no padding is needed
        shape = (int(rng.integers(0, 4)),) + item[len(item) - rank + 1:] if rank > 1 else (int(rng.integers(0, 4)),)
    else:
        shape = tuple(int(d) for d in rng.integers(0, 4, rank))
    n = int(np.prod(shape))
    if kind == "char":
        a = np.array(list("abcdefg"))[rng.integers(0, 7, n)].reshape(shape)
    elif kind == "bool":
        a = rng.integers(0, 2, n).astype(bool).reshape(shape)
    elif kind in ("int", "ext", "rat"):
        a = rng.integers(-9, 9, n).reshape(shape)
    elif kind == "float":
        a = (rng.integers(-8, 8, n) * 0.25).reshape(shape)
    else:
        a = (rng.integers(-4, 4, n) + 1j * rng.integers(-4, 4, n)).reshape(shape)
    return literal(kind, a)

def outcome(src):
    try:
        r = y.compile("j", "r=. " + src + "\n(3!:0 r);($r);,r").run([], None, False)[0].tolist()
        return [r[0], r[1], r[2] if isinstance(r[2], str) else [repr(v) for v in r[2]]]
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]

cases = []
for _ in range(400):
    item = (int(rng.integers(1, 4)),)
    n = int(rng.integers(1, 7))
    parts = [content(item) for _ in range(n)]
    src = "; " + ("," if n == 1 else "") + ",".join("(<" + p + ")" for p in parts)
    if rng.random() < 0.1:
        src = "; " + parts[0]  # a value with no boxes
    cases.append([src, outcome(src)])
# long lists: boxes of scalars, of rows, of mixed numeric types and of characters
for src in ['; <"0 i. 100000', '; <"1 (300 250$0.5*i.7)', '; (<"0 i. 40000) , <"0 ] 0.25*i. 40000',
            '; (<"0 ] 1 0 1 $~ 70000) , <"1 ] 2 3$1j1', ";<\"1 ] 30000 3$'abcdefg'", '; 100000$0 1.5']:
    cases.append([src, outcome(src)])
json.dump(cases, __import__("sys").stdout)
'''

ORDER_EMPTY = ["boolean", "character", "integer", "extended", "rational", "float", "complex"]
CODES = {"boolean": 1, "character": 2, "integer": 4, "float": 8, "complex": 16, "extended": 64, "rational": 128}
NUMERIC = ["boolean", "integer", "extended", "rational", "float", "complex"]


def parse(src):
    """The contents of the boxes of a sentence the script wrote, as (kind, ndarray)."""
    import rarare._yol as y
    body = src[2:]
    if not body.startswith(",") and not body.startswith("(<"):
        return None, body
    r = y.compile("j", "r=. " + body + "\n(<3!:0&.> r),(<$&.> r),<,&.> r").run([], None, False)[0]
    codes, shapes, ravels = r.tolist()
    kinds = {v: k for k, v in CODES.items()}
    out = []
    for c, s, v in zip(codes, shapes, ravels):
        k = kinds[c]
        vals = list(v)
        a = np.array(vals, dtype=object).reshape(s) if vals else np.empty(s, dtype=object)
        out.append((k, a))
    return out, body


def combine(kinds):
    if all(k in NUMERIC for k in kinds):
        return max(kinds, key=NUMERIC.index)
    if all(k == "character" for k in kinds):
        return "character"
    return None


def reference(contents):
    """Type code, shape and ravel of the raze by its rule, or the error line."""
    w = max((a.ndim - 1 for _, a in contents if a.ndim >= 1), default=0)
    item = [0] * w
    for _, a in contents:
        if a.ndim == 0:
            continue
        lead = w - (a.ndim - 1)
        for k in range(w):
            item[k] = max(item[k], 1 if k < lead else a.shape[1 + k - lead])
    pieces = []
    for kind, a in contents:
        if a.ndim == 0:
            pieces.append((kind, np.full(item, a.item(), dtype=object)))
        elif a.ndim == w + 1:
            pieces.extend((kind, a[i, ...]) for i in range(a.shape[0]))
        else:
            pieces.append((kind, a.reshape((1,) * (w - a.ndim) + a.shape)))
    if not pieces:
        return [4, [0], []]
    full = [k for k, p in pieces if p.size]
    if full:
        t = combine(full)
        if t is None:
            return "error type error: cannot frame character and numeric results into one array"
    else:
        t = max((k for k, _ in pieces), key=ORDER_EMPTY.index)
    common = [max(p.shape[k] for _, p in pieces) for k in range(w)]
    fill = " " if t == "character" else 0
    cast = {"boolean": bool, "integer": int, "extended": int, "rational": Fraction, "float": float,
            "complex": complex, "character": str}[t]
    flat = []
    for _, p in pieces:
        if p.ndim == 0:
            cell = np.full((), p.item(), dtype=object)
        else:
            cell = np.full(common, fill, dtype=object)
            cell[tuple(slice(0, d) for d in p.shape)] = p
        flat.extend(cast(v) for v in cell.ravel())
    out = "".join(flat) if t == "character" else [repr(v) for v in flat]
    return [CODES[t], [len(pieces)] + common, out]


def test_raze_follows_its_rule_at_one_and_four_threads():
    one, four = outputs_at_thread_counts(SCRIPT, counts=("1", "4"))
    assert one == four
    cases = json.loads(one)
    seen_padded = 0
    for src, got in cases[:-6]:
        contents, body = parse(src)
        if contents is None:  # an unboxed value: its atoms as a list
            import rarare._yol as y
            want = y.compile("j", "r=. " + body + "\n(3!:0 r);(*/$r);,r").run([], None, False)[0].tolist()
            want = [want[0], [want[1]], want[2] if isinstance(want[2], str) else [repr(v) for v in want[2]]]
            if not want[1][0]:
                continue  # no atoms: typed as every empty raze is
        else:
            want = reference(contents)
        assert got == want, src
        if isinstance(want, list) and len(want[1]) > 1:
            seen_padded += 1
    assert seen_padded
    long = [got for _, got in cases[-6:]]
    assert long[0] == [4, [100000], [repr(i) for i in range(100000)]]
    assert long[1] == [8, [75000], [repr(0.5 * (i % 7)) for i in range(75000)]]
    assert long[2] == [8, [80000], [repr(float(i)) for i in range(40000)] + [repr(0.25 * i) for i in range(40000)]]
    assert long[3] == [16, [70006], [repr(complex(v)) for v in ([1, 0, 1] * 23334)[:70000]] + ["(1+1j)"] * 6]
    assert long[4] == [2, [90000], "abcdefg" * 12857 + "a"]
    assert long[5] == [8, [100000], [repr(v) for v in [0.0, 1.5] * 50000]]
