"""Joins of atoms and short lists: the direct route against the general one."""
import json
import struct

import numpy as np
import pytest

import rarare._yol as y
from helpers import output_at

# The child compares `x , y` on atoms and lists with the same values joined as tables
# (rank 2 always takes the general route) and ravelled, at every type pair. Placeholders
# take the arguments in the order they appear.
PROPERTY_CHILD = r"""
import json, random, struct
import numpy as np
import rarare._yol as yol

FORMS = {
    "j": ("{x} , {y}", ", ((({a}) , 1) $ {x}) , ((({b}) , 1) $ {y})"),
    "apl": ("{x} , {y}", ", ((1 , {a}) ⍴ {x}) , ((1 , {b}) ⍴ {y})"),
}
rng = random.Random(7)
FLOATS = [float("nan"), -0.0, 0.0, float("inf"), -float("inf"), 1.5, -2.25, 1e300, 5e-324]
INTS = [0, 1, -1, 2**53 + 1, -(2**63), 2**63 - 1, 7]
CHARS = "ab é→\u00ff\U0001f600"

def atom(kind):
    if kind == "bool": return rng.random() < 0.5
    if kind == "int": return rng.choice(INTS)
    if kind == "float": return rng.choice(FLOATS)
    return rng.choice(CHARS)

def value(kind, n):
    if n is None:
        v = atom(kind)
        return v if kind == "char" else np.array(v, dtype={"bool": bool, "int": np.int64, "float": np.float64}[kind])
    vs = [atom(kind) for _ in range(n)]
    if kind == "char": return "".join(vs)
    return np.array(vs, dtype={"bool": bool, "int": np.int64, "float": np.float64}[kind])

def bits(v):
    if isinstance(v, list): return [bits(e) for e in v]
    if isinstance(v, float): return struct.pack("<d", v).hex()
    return v

def seen(k, args):
    try:
        r, d = k.run(args, None, True)
    except yol.YolError as e:
        return ["error", str(e).split("\n")[0]]
    if isinstance(r, str): return ["str", r, d]
    return [str(r.dtype), list(r.shape), bits(r.tolist()), d]

kinds = ["bool", "int", "float", "char"]
lengths = [None, 0, 1, 2, 3, 4]
bad, cases = [], 0
for lang, (short, general) in FORMS.items():
    ks, kg = yol.compile(lang, short), yol.compile(lang, general)
    for tx in kinds:
        for ty in kinds:
            for nx in lengths:
                for ny in lengths:
                    for _ in range(2):
                        x, yv = value(tx, nx), value(ty, ny)
                        a = seen(ks, [x, yv])
                        b = seen(kg, [1 if nx is None else nx, x, 1 if ny is None else ny, yv])
                        cases += 1
                        if a != b:
                            bad.append([lang, tx, nx, ty, ny, a, b])
print(json.dumps({"cases": cases, "bad": bad[:10]}))
"""


@pytest.mark.parametrize("threads", ["1", "4"])
def test_short_joins_match_the_general_route(threads):
    out = json.loads(output_at(PROPERTY_CHILD, threads))
    assert out["cases"] == 2 * 16 * 36 * 2
    assert out["bad"] == []


def run(lang, src, *args):
    r, d = y.compile(lang, src).run(list(args), None, True)
    return r, d


def f64_bits(vals):
    return [struct.pack("<d", v).hex() for v in vals]


@pytest.mark.parametrize("lang, src, dtype, shape", [
    ("j", "1 , 0", "boolean", (2,)),
    ("j", "1 , 2", "integer", (2,)),
    ("j", "0 1 , 2.5", "float", (3,)),
    ("apl", "(1=1) , 0=1", "boolean", (2,)),
    ("apl", "1 , 0", "integer", (2,)),
    ("apl", "(0⍴1=1) , 1 2", "integer", (2,)),
    # An empty of another type: J takes the other side's type, APL widens.
    ("j", "(0$1.5) , 1 2", "integer", (2,)),
    ("apl", "(0⍴1.5) , 1 2", "float", (2,)),
    ("j", "'' , 1 2", "integer", (2,)),
    ("j", "'' , ''", "character", (0,)),
])
def test_join_types(lang, src, dtype, shape):
    r, _ = run(lang, src)
    if isinstance(r, str):
        assert (dtype, shape) == ("character", (len(r),))
    else:
        assert (str(r.dtype), tuple(r.shape)) == (dtype, shape)


def test_widening_and_special_floats_keep_their_bits():
    big = 2**53 + 1
    r, _ = run("j", "{x} , {y}", np.array(big), np.array([-0.0, np.nan]))
    assert f64_bits(r.tolist()) == f64_bits([float(big), -0.0, float("nan")])
    r, _ = run("apl", "{x} , {y}", np.array([True, False]), np.array(-0.0))
    assert f64_bits(r.tolist()) == f64_bits([1.0, 0.0, -0.0])


@pytest.mark.parametrize("lang, src", [("j", "1 , 'a'"), ("j", "'ab' , 2.5")])
def test_character_with_numbers_is_refused(lang, src):
    with pytest.raises(y.YolError) as e:
        run(lang, src)
    assert str(e.value).split("\n")[0] == "type error: cannot catenate character and numeric data"


def test_apl_character_with_numbers_nests():
    assert run("apl", "1 , 'a'")[1] == run("apl", ", (1 1⍴1) , (1 1⍴'a')")[1]


@pytest.mark.parametrize("lang, src", [
    ("apl", "{x} ,¨ {y}"), ("apl", "{x} {⍺,⍵}¨ {y}"), ("j", "{x} ,&.> {y}"), ("j", "{x} (4 : 'x,y')\"0 {y}"),
])
def test_joins_per_cell(lang, src):
    xs = np.array([1.5, -0.0, np.nan, 4.0])
    ys = np.array([1, 0, 1, 1], dtype=bool)
    r, _ = run(lang, src, xs, ys)
    got = r.tolist()
    got = [g for g in got] if got and isinstance(got[0], list) else got
    assert [f64_bits(g) for g in got] == [f64_bits([a, float(b)]) for a, b in zip(xs, ys)]
