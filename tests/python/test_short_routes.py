"""The direct routes for short values against the general ones, with the element type, the shape
and the bits, at one and at four threads: integer bases under a whole exponent held over the list
against the same exponent given once per base (and against the C library's power); the reverse of a
list of at most 64 items against the reverse of a longer one, taken back; match of same-typed
characters, integers and Booleans against the integers' match beside Booleans and against the
values compared in Python."""
import json

import pytest

from helpers import outputs_at_thread_counts, shown

SCRIPT = r'''
import json, math, numpy as np, rarare._yol as y
rng = np.random.default_rng(11)

def outcome(src, args=()):
    try:
        r = y.compile("j", src).run(list(args), None, False)[0]
        if not hasattr(r, "tolist"):
            return [type(r).__name__, repr(r)]
        v = r.tolist()
        if str(r.dtype) in ("float64", "f64", "F64") or (isinstance(v, list) and v and isinstance(v[0], float)):
            v = np.array(v, dtype=np.float64).view(np.uint64).tolist()
        return [str(r.dtype), list(r.shape), repr(v)]
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]

pows, libm = [], 0
bases = [np.array(v, dtype=np.int64) for v in ([0, 1, -1, 2, -2, 3, 7, 9, 10, -10],
                                               [2**31, -2**31, 3037000499, 3037000500, 2**62, -2**63],
                                               [94906265, 94906266, 208063, -208064, 2**26, 2**27],
                                               rng.integers(-10**6, 10**6, 40), [])]
bases.append(np.array([True, False, True]))
for b in bases:
    for e in [0, 1, 2, 3, 4, 5, 7, 10, 11, 33, 52, 53, 63, 64, 65]:
        for ex in [str(e), str(e) + ".0"]:
            pows.append((outcome("{x} ^ " + ex, [b]), outcome("{x} ^ (# {x}) $ " + ex, [b])))
        r = y.compile("j", "{x} ^ " + str(e)).run([b], None, False)[0].tolist()
        for got, v in zip(r, b.tolist()):
            if abs(v) < 2 or e * math.log2(abs(v)) < 1000:
                libm += np.float64(got).view(np.uint64) != np.float64(math.pow(float(v), e)).view(np.uint64)

revs = []
for n in [1, 2, 3, 17, 63, 64]:
    vals = {
        "int": rng.integers(-99, 99, n).astype(np.int64),
        "float": np.array([math.nan, -0.0, math.inf, -math.inf, 1.5] * 13, dtype=np.float64)[:n],
        "bool": rng.integers(0, 2, n).astype(np.bool_),
        "complex": rng.normal(size=n) + 1j * rng.normal(size=n),
    }
    for kind, v in vals.items():
        revs.append((outcome("|. {x}", [v]), outcome("(# {x}) {. |. (65 $ {x}) , {x}", [v])))
    t = "".join(rng.choice(list("abc ="), n))
    q = "'" + t + "'" if n != 1 else "(, '" + t + "')"
    revs.append((outcome("|. " + q), outcome("(# t) {. |. (65 $ 'z') , t =. " + q)))
    for make in ('<"0 ]', "x:"):
        revs.append((outcome("|. " + make + " 65 + i. " + str(n)),
                     outcome(str(n) + " {. |. " + make + " i. 65 + " + str(n))))

agree = 0
for n in [0, 1, 2, 5, 30]:
    for _ in range(6):
        a = rng.integers(0, 3, n)
        b = a.copy()
        if n and rng.random() < 0.5:
            b[rng.integers(0, n)] += 1
        want = bool(np.array_equal(a, b))
        ta, tb = "".join("xyzw"[k] for k in a), "".join("xyzw"[k] for k in b)
        got = [y.compile("j", "{x} -: {w}").run([a.astype(np.int64), b.astype(np.int64)], None, False)[0],
               y.compile("j", "{x} -: {w}").run([a.astype(np.int64) > 1, b.astype(np.int64) > 1], None, False)[0],
               y.compile("j", "{x} -: {w}").run([a.astype(np.int64) > 1, (b > 1).astype(np.int64)], None, False)[0],
               y.compile("j", "{x} -: {w}").run([ta, tb], None, False)[0]]
        wb = bool(np.array_equal(a > 1, b > 1))
        agree += [bool(g) for g in got] == [want, wb, wb, want]
print(json.dumps({"pows": pows, "libm": int(libm), "revs": revs, "agree": agree}))
'''


def test_short_routes_match_the_general_ones():
    outs = outputs_at_thread_counts(SCRIPT, ("1", "4"))
    assert outs[0] == outs[1]
    got = json.loads(outs[0])
    assert got["libm"] == 0
    assert len(got["pows"]) > 150
    for part in ("pows", "revs"):
        for direct, general in got[part]:
            assert direct == general, part
    assert got["agree"] == 30


@pytest.mark.parametrize("src, want", [
    ("3!:0 ] 2 ^ 3", "8"),
    ("0 ^ 0", "1"),
    ("_3 ^ 3", "_27"),
    ("2 ^ 53 54 63 64", "9.0072e15 1.80144e16 9.22337e18 1.84467e19"),
    ("|. 'ab'", "ba"),
    ("'abc' -: 'abc'", "1"),
    ("'abc' -: 'abd'", "0"),
    ("'a' -: , 'a'", "0"),
    ("'' -: $ 0", "1"),
    ("(i. 2 3) -: i. 3 2", "0"),
    ("(i. 0 3) -: i. 0 2", "0"),
    ("(2 2 $ 'ab') -: 2 2 $ 'ab'", "1"),
    ("_9223372036854775808 -: <. - 2 ^ 63", "1"),
    ("1 0 1 -: 1 1 1", "0"),
    ("'abba' -: |. 'abba'", "1"),
    ("(#~ (-: |.)@\":\"0) 120 121 1221 10", "121 1221"),
    ("(#~ (= +/@(] ^ #)@(\".\"0@\":))\"0) 150 + i. 300", "153 370 371 407"),
    ("> (<@(+/@(] ^ #)@(\".\"0@\":)))\"0 ] 9 10 407 9474", "9 1 407 9474"),
])
def test_short_sentences(src, want):
    assert shown("j", src) == want
