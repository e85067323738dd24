"""Scalar functions from Python: element types, promotions, tolerance, NaN and
infinity rules, comparisons across types, pervasion, empties and refusals."""
import math
from fractions import Fraction

import numpy as np
import pytest

from helpers import output_at, outputs_at_thread_counts

import rarare._yol as yol

INF = math.inf


def run(lang, src, args=(), **kw):
    value, text = yol.compile(lang, src, **kw).run(list(args), None, True)
    return value, text


def plain(v):
    return v.tolist() if hasattr(v, "tolist") else v


def same(got, want):
    """Equal values of the same Python types, element by element."""
    if isinstance(want, list):
        assert isinstance(got, list) and len(got) == len(want), (got, want)
        for g, w in zip(got, want):
            same(g, w)
        return
    assert type(got) is type(want), (got, want)
    if isinstance(want, float) and math.isnan(want):
        assert math.isnan(got)
    else:
        assert got == want, (got, want)


# sentence, Python result, display
J_ROWS = [
    # arithmetic on Bool, integer, float
    ("1 + 2", 3, "3"),
    ("1 1 0 + 1 0 0", [2, 1, 0], "2 1 0"),
    ("1 + 0.5", 1.5, "1.5"),
    ("3 - 5", -2, "_2"),
    ("6 * 7", 42, "42"),
    ("1 % 4", 0.25, "0.25"),
    ("3 | 7 _7", [1, 2], "1 2"),
    ("4 | 10.5", 2.5, "2.5"),
    ("3 <. 5", 3, "3"),
    ("3 >. 5.5", 5.5, "5.5"),
    ("12 +. 18", 6, "6"),
    ("4 *. 6", 12, "12"),
    ("3 ! 5", 10, "10"),
    ("2 ^ _1", 0.5, "0.5"),
    ("2 %: 16", 4.0, "4"),
    ("1 2 3 < 2", [True, False, False], "1 0 0"),
    ("1 = 1", True, "1"),
    ("1x + 2", 3, "3"),
    ("1e300 + 1e300", 2e300, "2e300"),
    ("2 * 1e308", INF, "_"),
    ("- _9223372036854775808", 9.223372036854776e18, "9.22337e18"),
    ("+: 4611686018427387904", 9.223372036854776e18, "9.22337e18"),
    # integer overflow redone in floats
    ("9223372036854775807 + 1", 9.223372036854776e18, "9.22337e18"),
    ("9223372036854775807 * 2", 1.8446744073709552e19, "1.84467e19"),
    ("_9223372036854775807 - 2", -9.223372036854776e18, "_9.22337e18"),
    # exact numbers
    ("2x * 9223372036854775807", 18446744073709551614, "18446744073709551614"),
    ("2x ^ 100", 2 ** 100, "1267650600228229401496703205376"),
    ("3x % 2x", Fraction(3, 2), "3r2"),
    ("4x % 2x", 2, "2"),
    ("2x ^ _1", Fraction(1, 2), "1r2"),
    ("_1x ^ 1000000000000000001", -1, "_1"),
    ("3x %: 27x", 3, "3"),
    ("<. 7r2", 3, "3"),
    ("1x % 3x", Fraction(1, 3), "1r3"),
    ("1r3 + 1r6", Fraction(1, 2), "1r2"),
    ("1r2 + 0.5", 1.0, "1"),
    ("1r2 + 1j1", 1.5 + 1j, "1.5j1"),
    ("1r2 = 0.5", True, "1"),
    # complex results
    ("1j2 * 3j4", -5 + 10j, "_5j10"),
    ("1 j. 2", 1 + 2j, "1j2"),
    ("_1 ^ 0.5", 1j, "0j1"),
    ("_1 o. 2", 1.5707963267948966 - 1.3169578969248166j, "1.5708j_1.31696"),
    ("12 o. 1j1", 0.7853981633974483, "0.785398"),
    ("2 o. 2j1", -0.64214812471552 - 1.0686074213827783j, "_0.642148j_1.06861"),
    ("2 >. 1j0", 2.0, "2"),
    ("1j1 = 1j1", True, "1"),
    ("1j1e_20 < 4", True, "1"),
    # tolerance and tolerant floor/ceiling
    ("1 = 1 + 1e_14", True, "1"),
    ("1 = 1 + 1e_12", False, "0"),
    ("1 < 1 + 1e_14", False, "0"),
    ("1 <: 1 - 1e_14", True, "1"),
    ("1e_20 = 0", False, "0"),
    ("<. 2.9999999999999996", 3, "3"),
    (">. 2.0000000000000004", 2, "2"),
    ("* 1e_20", 0, "0"),
    # NaN and infinity
    ("1 % 0", INF, "_"),
    ("0 % 0", 0.0, "0"),
    ("0 ^ _1", INF, "_"),
    ("_ = _", True, "1"),
    ("_. = _.", False, "0"),
    ("_. ~: _.", True, "1"),
    ("1 2 3 = 1 2 _.", [True, True, False], "1 1 0"),
    ("_. _. = _. _.", [True, True], "1 1"),
    ("_. _. ~: _. _.", [False, False], "0 0"),
    ("_. + 1", math.nan, "_."),
    ("! _", INF, "_"),
    # characters and boxes in comparisons
    ("'a' = 97", False, "0"),
    ("'ab' = 'ab'", [True, True], "1 1"),
    ("(<1) = <1", True, "1"),
    # monads
    ("- 3", -3, "_3"),
    ("* _2.5 0 3", [-1, 0, 1], "_1 0 1"),
    ("| _3j4", 5.0, "5"),
    ("%: _4", 2j, "0j2"),
    ("! 5", 120.0, "120"),
    ("-. 0.5", 0.5, "0.5"),
    ("! 171", INF, "_"),
    ("! _1", INF, "_"),
    ("! _2", -INF, "__"),
    ("! 3j0", 6.0, "6"),
    ("% 0", INF, "_"),
    ("^ _1000j1e9", 0j, "0"),
    ("%: 4 _4", [2 + 0j, 2j], "2 0j2"),
    ("%: 4 _.", [2.0, math.nan], "2 _."),
    # exact conversion
    ("x: 0.1", Fraction(1, 10), "1r10"),
    ("2 x: 1.5", [3, 2], "3 2"),
    ("_2 x: 3 4x", Fraction(3, 4), "3r4"),
    ("_1 x: 2x^70", 1.1805916207174113e21, "1.18059e21"),
]

APL_ROWS = [
    ("1+2", 3, "3"),
    ("0÷0", 1.0, "1"),
    ("9223372036854775807+1", 9.223372036854776e18, "9.22337e18"),
    ("⌊2.9999999999999996", 3, "3"),
    ("⌈2.0000000000000004", 2, "2"),
    ("1=1+1E¯14", True, "1"),
    ("×1E¯20", 1.0, "1"),
    ("3|7 ¯7", [1, 2], "1 2"),
    ("12∨18", 6, "6"),
    ("4∧6", 12, "12"),
    ("3!5", 10, "10"),
    ("¯1*0.5", 1j, "0J1"),
    ("2○2J1", -0.64214812471552 - 1.0686074213827783j, "¯0.642148J¯1.06861"),
    # total order: characters below numbers, complex part by part
    ("'a'<1", True, "1"),
    ("'a'=97", False, "0"),
    ("1J1<3", True, "1"),
    # pervasion into nested arrays
    ("1 2+(3 4)(5 6)", [[4, 5], [7, 8]], " 4 5  7 8 "),
    ("(1 2)(3 4)×2", [[2, 4], [6, 8]], " 2 4  6 8 "),
    ("-⊂1 2", [-1, -2], " ¯1 ¯2 "),
    ("1 2=(1 2)(3 4)", [[True, False], [False, False]], " 1 0  0 0 "),
    ("0○2", 1.7320508075688772j, "0J1.73205"),
    ("~0 1", [True, False], "1 0"),
    ("×⊂1E¯20 ¯3", [1.0, -1.0], " 1 ¯1 "),
]


@pytest.mark.parametrize("lang,src,want,text",
                         [("j",) + r for r in J_ROWS] + [("apl",) + r for r in APL_ROWS])
def test_values(lang, src, want, text):
    value, display = run(lang, src)
    value = plain(value)
    if isinstance(want, complex):
        assert type(value) is complex and abs(value - want) < 1e-12
    else:
        same(value, want)
    assert display == text


# comparison_tolerance=0 makes comparison, floor and ceiling exact
@pytest.mark.parametrize("lang,src,want", [
    ("j", "1 = 1 + 1e_14", False),
    ("j", "1 < 1 + 1e_14", True),
    ("j", "<. 2.9999999999999996", 2),
    ("j", ">. 2.0000000000000004", 3),
    ("j", "1 2 3 = 1 2 _.", [True, True, False]),
    ("j", "_. _. = _. _.", [False, False]),
    ("apl", "1=1+1E¯14", False),
    ("apl", "⌊2.9999999999999996", 2),
])
def test_exact_tolerance(lang, src, want):
    same(plain(run(lang, src, comparison_tolerance=0)[0]), want)


# empty arguments and their result types
@pytest.mark.parametrize("src,x,y,dtype", [
    ("{x} + {y}", np.zeros(0, np.int64), np.zeros(0, np.int64), "integer"),
    ("{x} + {y}", np.zeros(0), np.zeros(0, np.int64), "float"),
    ("{x} % {y}", np.zeros(0, np.int64), np.zeros(0, np.int64), "float"),
    ("{x} < {y}", np.zeros(0), np.zeros(0), "boolean"),
    ("{x} = {y}", "", np.zeros(0), "boolean"),
])
def test_empty(src, x, y, dtype):
    v, _ = run("j", src, [x, y])
    assert v.shape == (0,) and v.tolist() == []
    assert v.dtype == dtype


REFUSALS = [
    ("j", "1j2 < 3", "domain error: complex numbers have no order; only equality (=, ~:) applies to them"),
    ("j", "2 >. 1j1", "domain error: complex numbers have no order; only equality (=, ~:) applies to them"),
    ("j", "'a' < 1", "type error: cannot compare character and numeric data"),
    ("j", "'a' < 'b'", "type error: cannot order character data; only equality applies"),
    ("j", "(<1 2) < <1 2", "type error: cannot do arithmetic on boxed values; open them first (J `>`, APL `⊃`)"),
    ("j", "(<1) + 1", "type error: cannot do arithmetic on boxed values; open them first (J `>`, APL `⊃`)"),
    ("j", "'a' + 1", "type error: cannot mix character and numeric data"),
    ("j", "'a' + 'b'", "type error: cannot do arithmetic on characters"),
    ("j", "13 o. 0", "domain error: the circle functions run from _12 to 12"),
    ("j", "0 x: 1", "domain error: x: converts to form 1, 2, _1 or _2, not 0"),
    ("j", "_3 x: 1", "domain error: x: converts to form 1, 2, _1 or _2, not -3"),
    ("j", "1.5 x: 1", "domain error: the form x: converts to must be a whole number"),
    ("j", "x: _.", "domain error: a NaN has no exact value"),
    ("j", "x: 1j1", "domain error: x: needs real numbers, not complex data"),
    ("j", "2x ^ 67108864", "domain error: the exact result needs more than 67108864 bits; use floats for a value this large"),
    ("j", "_ - _", "NaN error: `_ - _` has no value"),
    ("j", "! __", "NaN error: `! __` has no value"),
    ("j", "*: _j_", "NaN error: `*: _j_` has no value"),
    ("j", "^ 0j1e9", "limit error: 1000000000 is too large an angle: a circle function needs one under 596313653.7295804"),
    ("apl", "~2", "domain error: logical negation needs values of 0 or 1"),
    ("apl", "~0.5", "domain error: logical negation needs values of 0 or 1"),
    ("apl", "÷0", "domain error: zero has no reciprocal"),
    ("apl", "1÷0", "domain error: division by zero"),
    ("apl", "⍟0", "domain error: zero has no logarithm"),
    ("apl", "!171", "domain error: this factorial has no value"),
    ("apl", "5○1000", "domain error: this circle function has no value"),
    ("apl", "2○1E300", "limit error: 1000000000000000000000000000000000000000000000000000..."),
]


@pytest.mark.parametrize("lang,src,msg", REFUSALS)
def test_refusals(lang, src, msg):
    with pytest.raises(yol.YolError) as e:
        run(lang, src)
    line = str(e.value).split("\n")[0]
    assert line.startswith(msg[:-3]) if msg.endswith("...") else line == msg


def test_numeric_order_domain_refuses_char_order():
    with pytest.raises(yol.YolError) as e:
        run("apl", "'a'<1", order_domain="numeric")
    assert "cannot compare character and numeric data" in str(e.value)


# results above the parallel threshold do not depend on the thread count
PAR_SCRIPT = r"""
import json, sys
import numpy as np
import rarare._yol as yol
n = 70000
rng = np.random.default_rng(7)
a = rng.uniform(-1e3, 1e3, n); b = rng.uniform(-1e3, 1e3, n)
i = rng.integers(-10**6, 10**6, n); j = rng.integers(1, 10**6, n)
big = np.full(n, 9223372036854775000, dtype=np.int64)
out = []
for src, args in [("{x} + {y}", [a, b]), ("{x} < {y}", [a, b]), ("{x} = {y}", [a, a + 1e-15]),
                  ("{x} | {y}", [j, i]), ("{x} + {y}", [big, j]), ("<. {x}", [a]),
                  ("%: {x}", [a]), ("{x} * {y}", [i, i]), ("{x} >. {y}", [i, b])]:
    v = yol.compile("j", src).run(args, None, False)[0]
    out.append([repr(v.dtype) if hasattr(v, "dtype") else type(v).__name__,
                [repr(e) for e in v.tolist()]])
json.dump(out, sys.stdout)
"""


def test_threads_do_not_change_results():
    outs = outputs_at_thread_counts(PAR_SCRIPT)
    assert outs[0] == outs[1]


# Arguments of one shape and one type: a short pair (the direct loop) against
# the same values repeated to 2^18 elements (the general route, which takes
# arrays of that size): same type, values and error text.
SAME_SHAPE = {
    "f64": [1.5, -2.0, 0.0, INF, -INF, 3.25, math.nan, 7.0, -0.0, 1e308, 2.0, -1.0],
    "f64b": [0.0, INF, 2.0, -INF, math.nan, 1e308, 1.0, 0.0, math.nan, INF, 5.0, 1e308],
    "finite": [1.5, -2.0, 0.0, 4.0, 3.25, 9.0, 6.0, 7.0, -0.0, 1e-300, 2.0, -1.0],
    "i64": [1, -2, 0, 5, 2**62, -2**63, 3, 4, -5, 6, 7, 8],
    "i64b": [9, 2, 0, -5, 2**62, -1, 3, -4, 5, 6, 7, 8],
}


def short_and_long(lang, src, x, y):
    out = []
    for n in (len(x), 2**18):
        args = [np.resize(np.array(v, dtype=np.asarray(v).dtype), n) for v in (x, y)]
        try:
            v, _ = yol.compile(lang, src).run(args, None, True)
            out.append(("ok", v.dtype, repr(np.asarray(v.tolist())[: len(x)].tolist())))
        except yol.YolError as e:
            out.append(("error", str(e)))
    return out


@pytest.mark.parametrize("lang", ["j", "apl"])
@pytest.mark.parametrize("op", ["+", "-", "*", "<.", ">."])
@pytest.mark.parametrize("x,y", [("f64", "f64b"), ("finite", "finite"), ("i64", "i64b"), ("i64b", "i64b")])
def test_same_shape_direct_loop_answers_as_the_general_route(lang, op, x, y):
    if lang == "apl":
        op = {"*": "×", "<.": "⌊", ">.": "⌈"}.get(op, op)
    short, long = short_and_long(lang, "{x} " + op + " {y}", SAME_SHAPE[x], SAME_SHAPE[y])
    assert short == long


# J minimum and maximum beside a NaN: which side answers follows the argument
# types and counts alone, the same for atoms, lists, tables and long lists.
@pytest.mark.parametrize("src,want", [
    ("1 <. _.", "_."), ("_. <. 1", "1"), ("1.5 >. _.", "_."),
    ("1 1 <. _. _.", "1 1"), ("_. _. <. 1 1", "1 1"), ("0 1 >. _. _.", "0 1"),
    ("1.5 <. _. _.", "1.5 1.5"), ("_. <. 1.5 2.5", "_. _."), ("_. <. 1 2", "1 2"), ("_. _. >. 1.5", "1.5 1.5"),
    ("1.5 2.5 >. _.", "_. _."), ("_. >. 2 2 $ 1.5", "_. _.\n_. _."), ("(2 2 $ 1.5) >. _.", "_. _.\n_. _."),
    ("1.5 2.5 >. 2 2 $ _.", "1.5 1.5\n2.5 2.5"), ("(2 2 $ _.) >. 1.5 2.5", "1.5 1.5\n2.5 2.5"),
    ("({. , {:) 1.5 <. 70000 $ _.", "1.5 1.5"), ("({. , {:) (70000 $ 1.5) <. _.", "_. _."),
    ("({. , {:) (70000 $ 1) <. 70000 $ _.", "1 1"), ("({. , {:) (70000 $ _.) <. 70000 $ 1.5", "1.5 1.5"),
    # under a rank, the side one pair of cells takes
    ('1.5 2.5 <."(0 1) _. _.', "1.5 1.5\n2.5 2.5"), ('_. _. <."(0 1) 1.5 2.5', "_. _.\n_. _."),
    ('1.5 2.5 >."(0 1) 2 2 $ _.', "1.5 1.5\n2.5 2.5"), ('(2 2 $ _.) <."(1 0) 1.5 2.5', "1.5 1.5\n2.5 2.5"),
    ('1.5 2.5 <."1 ] 2 2 $ _.', "_. _.\n_. _."),
])
def test_j_min_max_nan_side(src, want):
    assert yol.compile("j", src).run([], None, True)[1] == want


def test_j_min_max_under_a_rank_take_the_side_of_their_cells():
    # The primitive under a rank beside the same minimum applied cell by cell by a defined verb.
    rng = np.random.default_rng(5)
    def answer(src, x, y):
        try:
            v = yol.compile("j", src).run([x, y], None, False)[0]
            return [repr(e) for e in np.ravel(np.asarray(v.tolist() if hasattr(v, "tolist") else v, dtype=float))]
        except yol.YolError as e:
            return str(e).splitlines()[0]
    def make(t, shape):
        return {"f": lambda: rng.choice([1.5, math.nan, -2.0], shape), "i": lambda: rng.integers(-3, 3, shape),
                "b": lambda: rng.integers(0, 2, shape).astype(bool)}[t]()
    shapes = [(), (2,), (3,), (2, 3), (3, 2)]
    for op in ("<.", ">."):
        for tx, ty in (("f", "f"), ("i", "f"), ("f", "i"), ("b", "f")):
            for sx in shapes:
                for sy in shapes:
                    x, y = make(tx, sx), make(ty, sy)
                    for left, right in ((0, 1), (1, 0), (0, 2), (2, 0), (1, 2), (1, 1)):
                        if min(left, x.ndim) == 0 and min(right, y.ndim) == 0:
                            continue  # both cells atoms: the whole application at once
                        rank = f'"({left} {right})'
                        got = answer("{x} " + op + rank + " {y}", x, y)
                        want = answer("{x} (4 : 'x " + op + " y')" + rank + " {y}", x, y)
                        assert got == want, (op, tx, ty, sx, sy, rank)


# Integer results widened to floats past 64 bits: a zero that came from integers has no sign,
# so the whole list answers as its atoms do one at a time (`%` shows the sign of a zero).
@pytest.mark.parametrize("lang,whole,atoms", [
    ("j", "% - 0 , _9223372036854775808", "% (3 : '-y')\"0 ] 0 , _9223372036854775808"),
    ("j", "% _1 * 0 0 , _9223372036854775808", "% _1 (4 : 'x*y')\"0 ] 0 0 , _9223372036854775808"),
    ("j", "% _2 * 0 , 9223372036854775807", "% _2 (4 : 'x*y')\"0 ] 0 , 9223372036854775807"),
    ("j", "% (0 2 3) * _1 9223372036854775807 2", "% (0 2 3) (4 : 'x*y')\"0 ] _1 9223372036854775807 2"),
    ("j", "% (0 , 2) * _1 , 9223372036854775807", "% (0 , 2) (4 : 'x*y')\"0 ] _1 , 9223372036854775807"),
    ("apl", "- 0 ¯9223372036854775808", "{-⍵}¨ 0 ¯9223372036854775808"),
    ("apl", "¯1 × 0 ¯9223372036854775808", "¯1 {⍺×⍵}¨ 0 ¯9223372036854775808"),
])
def test_widened_integer_zeros_have_no_sign(lang, whole, atoms):
    got, want = run(lang, whole), run(lang, atoms)
    assert got[1] == want[1]
    assert [math.copysign(1, v) for v in plain(got[0])] == [math.copysign(1, v) for v in plain(want[0])]


RESIDUES = r"""
import json
import numpy as np
import rarare._yol as yol
rng = np.random.default_rng(11)
k = yol.compile("j", "{x} | {y}")
edges = [0, 1, -1, 2, -2, 3, 2**51 - 1, -2**51, 2**51, -2**51 - 1, 2**62, -2**63, 2**63 - 1]
bad = []
for trial in range(48):
    n = [1, 7, 33, 300, 5000, 70001][trial % 6]
    lim = [10, 1000, 2**31, 2**51, 2**52, 2**63 - 1][trial // 6 % 6]
    x, y = rng.integers(-lim, lim, n), rng.integers(-lim, lim, n)
    if trial % 2:
        x[rng.integers(0, n, max(1, n // 8))] = rng.choice(edges)
        y[rng.integers(0, n, max(1, n // 8))] = rng.choice(edges)
    for xs, ys in [(x, y), (x[0], y), (x, y[0]), (x, y.reshape(-1, 1).repeat(3, 1))]:
        got = np.ravel(np.array(k.run([xs, ys], None, False)[0].tolist(), dtype=object)).tolist()
        xb, yb = np.broadcast_arrays(xs.reshape(np.shape(xs) + (1,) * (np.ndim(ys) - np.ndim(xs))), ys)
        want = [b if a == 0 else b % a for a, b in zip(xb.ravel().tolist(), yb.ravel().tolist())]
        if got != want:
            bad.append([trial, np.shape(xs), np.shape(ys)])
print(json.dumps(bad))
"""


@pytest.mark.parametrize("level", ["baseline", "v2", None])
def test_integer_residues_are_exact_at_every_level(level):
    # The float-lane residue of integers below 2^51, and the division it hands wider chunks to,
    # against Python's integer remainder (the sign of the divisor; y for a zero divisor), with
    # either side held, at one and at four threads.
    for threads in ("1", "4"):
        assert output_at(RESIDUES, threads, level).strip() == "[]"
