"""Moving windows in J (x u\\ y) and APL (x f/ y): the typed window folds of + - * <. >. on every
element type and along items of tables, and the sizes: positive, negative, zero, infinite and too
large, with the probe typing results that have no window."""
import os

import numpy as np
import pytest

from helpers import j_value, kind_and_display, outputs_at_thread_counts

import rarare._yol as y

I, F, B, Z, X = "integer", "float", "boolean", "complex", "boxed"


run = kind_and_display

value = j_value

def error_line(lang, src):
    with pytest.raises(y.YolError) as e:
        y.compile(lang, src).run([], None, True)
    return str(e.value).split("\n")[0]


J = [
    ("3 +/\\ 1 2 3 4 5", (I, (3,)), "6 9 12"),
    ("7 +/\\ i.20", (I, (14,)), "21 28 35 42 49 56 63 70 77 84 91 98 105 112"),
    ("3 */\\ 1 2 3 4 5", (I, (3,)), "6 24 60"),
    ("2 <./\\ 3 1 4 1 5", (I, (4,)), "1 1 1 1"),
    ("3 >./\\ 3 1 4 1 5 9 2 6", (I, (6,)), "4 4 5 9 9 9"),
    ("3 -/\\ 1 4 9 16 25", (I, (3,)), "6 11 18"),
    ("2 -/\\ 1 4 9 16", (I, (3,)), "_3 _5 _7"),
    ("3 -/\\ 10 3 2", (I, (1,)), "9"),
    ("3 -~/\\ 10 3 2", (I, (1,)), "_11"),
    ("3 +~/\\ i.5", (I, (3,)), "3 6 9"),
    ("5 +/\\ i.5", (I, (1,)), "10"),
    ("1 +/\\ 1 2 3", (I, (3,)), "1 2 3"),
    ("3 +/\\ 1.5 2.5 3.5 4.5", (F, (2,)), "7.5 10.5"),
    ("2 >./\\ 1 _. 3", (F, (2,)), "1 3"),
    ("2 >./\\ _. _.", (F, (1,)), "_."),
    ("3 +/\\ 1j1 2j2 3j3 4j4", (Z, (2,)), "6j6 9j9"),
    ("2 */\\ 1j1 1j_1 2", (Z, (2,)), "2 2j_2"),
    ("2 +/\\ 1 0 1 1", (I, (3,)), "1 1 2"),
    ("2 >./\\ 1 0 0 1", (B, (3,)), "1 0 1"),
    ("2 */\\ 1 1 0 1", (B, (3,)), "1 0 0"),
    ("2 +/\\ 3 2$i.6", (I, (2, 2)), "2 4\n6 8"),
    ("2 -/\\ 3 2$i.6", (I, (2, 2)), "_2 _2\n_2 _2"),
    ("2 >./\\ 3 20$i.60", (I, (2, 20)), None),
    # integer overflow redone in floats
    ("2 +/\\ 2$4611686018427387904", (F, (1,)), "9.22337e18"),
    ("3 */\\ 4294967296 4294967296 0", (F, (1,)), "0"),
    ("2 -/\\ _9223372036854775807 2", (F, (1,)), "_9.22337e18"),
    # sizes: zero, negative, infinite, too large
    ("0 +/\\ 1 2 3", (B, (4,)), "0 0 0 0"),
    ("0 <./\\ 1 2 3", (F, (4,)), "_ _ _ _"),
    ("0 +/\\ 2 3$1", (B, (3, 3)), "0 0 0\n0 0 0\n0 0 0"),
    ("_2 +/\\ 1 2 3 4 5", (I, (3,)), "3 7 5"),
    ("__ +/\\ 1 2 3", (I, (1,)), "6"),
    # negative sizes: consecutive pieces, each folded as f/ folds it
    ("_3 +/\\ i.10", (I, (4,)), "3 12 21 9"),
    ("_2 +/\\ 1 0 1 1 1", (I, (3,)), "1 2 1"),
    ("_3 +/\\ 0 1", (I, (1,)), "1"),
    ("_1 +/\\ 1 0 1", (B, (3,)), "1 0 1"),
    ("_2 >./\\ 1 0 0 0 1", (B, (3,)), "1 0 1"),
    ("_4 */\\ 1 0 1 1 1", (B, (2,)), "0 1"),
    ("_3 -/\\ 1 2 3 4 5", (I, (2,)), "2 _1"),
    ("_2 +/\\ 3 2$i.6", (I, (2, 2)), "2 4\n4 5"),
    ("_3 <./\\ 2 3$i.6", (I, (1, 3)), "0 1 2"),
    ("_2 */\\ 1.5 2 4", (F, (2,)), "3 4"),
    ("_2 +/\\ 1j1 2 3", (Z, (2,)), "3j1 3"),
    ("_2 +/\\ 9223372036854775807 1 2", (F, (2,)), "9.22337e18 2"),
    ("_2 +~/\\ 1 2 3 4 5", (I, (3,)), "3 7 5"),
    ("_2 -~/\\ 1 2 3", (I, (2,)), "1 3"),
    ("_2 >.~/\\ 0.5 _. 2", (F, (2,)), "0.5 2"),
    # commuted subtraction, and subtraction redone in floats
    ("2 -~/\\ 1 4 9 16", (I, (3,)), "3 5 7"),
    ("3 -~/\\ 1.5 2 4", (F, (1,)), "0.5"),
    ("2 -~/\\ 1j1 2j3", (Z, (1,)), "1j2"),
    ("2 -~/\\ 2 _9223372036854775807", (F, (1,)), "_9.22337e18"),
    ("2 -/\\ 4611686018427387904 _4611686018427387905 0", (F, (2,)), "9.22337e18 _4.61169e18"),
    ("2 -/\\ 1 0 1", (I, (2,)), "1 _1"),
    ("3 -/\\ 1 _ __ 2", (F, (2,)), "__ _"),
    ("4 ]\\ 1 2 3", (I, (0, 4)), None),
    ("_ ]\\ 1 2 3", (I, (0, 4)), None),
    ("4 +/\\ 1 2 3", (I, (0,)), None),
    ("4 ]\\ 2 3$1", (B, (0, 4, 3)), None),
    ("_1 ]\\ i.0", (I, (0, 1)), None),
]

APL = [
    ("3 +/ ⍳10", (I, (8,)), "6 9 12 15 18 21 24 27"),
    ("2 -/ 1 4 9 16", (I, (3,)), "¯3 ¯5 ¯7"),
    ("¯2 -/ 1 4 9 16", (I, (3,)), "3 5 7"),
    ("¯3 +/ ⍳5", (I, (3,)), "6 9 12"),
    ("2 ⌈/ 3 1 4 1 5", (I, (4,)), "3 4 4 5"),
    ("2 ×⌿ 3 2⍴⍳6", (I, (2, 2)), " 3  8\n15 24"),
    ("2 +/ 2 3⍴⍳6", (I, (2, 2)), "3  5\n9 11"),
    ("0 +/ 1 2 3", (B, (4,)), "0 0 0 0"),
    ("0 ⌊/ 1 2", (F, (3,)), "1.7976e308 1.7976e308 1.7976e308"),
    ("4 +/ 1 2 3 4", (I, (1,)), "10"),
    ("5 +/ 1 2 3 4", (I, (0,)), None),
    ("1 +/ 5", "int", "5"),
    ("¯1 +/ 5", "int", "5"),
]


@pytest.mark.parametrize("src, kind, display", J)
def test_j(src, kind, display):
    got = run("j", src)
    assert got[0] == kind
    if display is not None:
        assert got[1] == display


@pytest.mark.parametrize("src, kind, display", APL)
def test_apl(src, kind, display):
    assert run("apl", src) == (kind, display)


@pytest.mark.parametrize("k", [2, -2, 3, -3])
@pytest.mark.parametrize("f", ["⌈", "⌊"])
def test_nwise_extrema_keep_the_tie_of_each_window(f, k):
    # a negative size reverses each window: of equal -0 and 0 its fold keeps the other one
    x = np.array([-0.0, 0.0, -0.0, 0.0, 3.0, -0.0, -0.0, 0.0])

    def apl(src, a):
        r = y.compile("apl", src).run([a], None, False)[0]
        return np.asarray(r.tolist() if hasattr(r, "tolist") else r)

    got = apl(f"{k} {f}/{{x}}".replace("-", "¯"), x)
    each = f"{f}/⌽{{x}}" if k < 0 else f"{f}/{{x}}"
    want = [apl(each, x[i:i + abs(k)]) for i in range(len(x) - abs(k) + 1)]
    assert np.signbit(got).tolist() == np.signbit(want).tolist()


def test_pieces_and_commuted_windows_match_each_window():
    rng = np.random.default_rng(12)
    x = rng.integers(-10**6, 10**6, 1001)
    for k in (2, 3, 7, 64, 1000):
        pieces = [x[i:i + k] for i in range(0, len(x), k)]
        assert value(f"_{k} +/\\ {{x}}", x).tolist() == [int(p.sum()) for p in pieces]
        assert value(f"_{k} >./\\ {{x}}", x).tolist() == [int(p.max()) for p in pieces]
        v = np.lib.stride_tricks.sliding_window_view(x, k)
        want = v[:, -1] - v[:, :-1].sum(1)  # the commuted fold: the last item less the others
        assert value(f"{k} -~/\\ {{x}}", x).tolist() == want.tolist()
        assert value(f"{k} -/\\ {{x}}", x).tolist() == (v * (-1) ** np.arange(k)).sum(1).tolist()


@pytest.mark.parametrize("lang, src, message", [
    ("apl", "6 +/ 1 2 3 4", "domain error: a window of 6 does not fit an axis of 4"),
    ("apl", "0 ⍟/ 1 2", "domain error: empty reduction has no identity for ⍟"),
    ("j", "0 ^./\\ 1 2", "domain error: empty reduction has no identity for ^."),
    ("apl", "2.5 +/ 1 2 3 4", "domain error: the window size must be an integer"),
    ("apl", "1 2 +/ 1 2 3 4", "length error: the window size must be a single number"),
    ("j", "2.5 +/\\ 1 2 3", "domain error: the window size must be an integer"),
    ("j", "'a' +/\\ 1 2 3", "domain error: the window size must be an integer"),
    # a complex NaN is the NaN error whatever the path: windows of one or two atoms, + and *
    ("j", "2 +/\\ _j1 __j1", "NaN error: `_ + __` has no value"),
    ("j", "+/ _j1 __j1", "NaN error: `_ + __` has no value"),
    ("j", "2 ([: +/ ])\\ _j1 __j1", "NaN error: `_ + __` has no value"),
    ("j", "2 +/\\ ,.~ _j1 __j1", "NaN error: `_ + __` has no value"),
    ("j", "3 +/\\ 1 _j1 __j1 1", "NaN error: `_ + __` has no value"),
    # a NaN imaginary part names the two imaginary parts
    ("j", "2 */\\ _j1 __j1", "NaN error: `1 * 1` has no value"),
    ("j", "*/ _j1 __j1", "NaN error: `1 * 1` has no value"),
    ("j", "_j1 * __j1", "NaN error: `1 * 1` has no value"),
    ("j", "2 */\\ 2 _j3 __j5", "NaN error: `3 * 5` has no value"),
])
def test_errors(lang, src, message):
    assert error_line(lang, src) == message


@pytest.mark.parametrize("k", [1, 2, 3, 7, 64, 100, 999, 1000])
def test_window_folds_match_numpy(k):
    rng = np.random.default_rng(k)
    x = rng.integers(-10**6, 10**6, 1000)
    v = np.lib.stride_tricks.sliding_window_view(x, k)
    for op, ref in [("+", v.sum(1)), ("<.", v.min(1)), (">.", v.max(1))]:
        assert value(f"{k} {op}/\\ {{x}}", x).tolist() == ref.tolist()
    f = rng.uniform(-1, 1, 1000)
    vf = np.lib.stride_tricks.sliding_window_view(f, k)
    got = value(f"{k} +/\\ {{x}}", f)
    # float windows are regrouped: within a few units of the last place of the magnitudes
    assert np.allclose(got, vf.sum(1), rtol=0, atol=1e-12 * k)
    assert value(f"{k} >./\\ {{x}}", f).tolist() == vf.max(1).tolist()


def block_windows(ufunc, x, k):
    """Windows of k by the block scheme (blocks of k from item 0): a window across two blocks is the
    suffix chain of the first folded with the prefix chain of the second."""
    n = len(x)
    b = np.concatenate([x, np.zeros((-n) % k)]).reshape(-1, k)
    prefix = ufunc.accumulate(b, axis=1).ravel()
    rows = [b[:, -1]]
    for j in range(k - 2, -1, -1):
        rows.append(ufunc(b[:, j], rows[-1]))
    suffix = np.stack(rows[::-1], 1).ravel()
    w = np.arange(n - k + 1)
    out = ufunc(suffix[w], prefix[w + k - 1])
    out[w % k == 0] = prefix[w[w % k == 0] + k - 1]
    return out


def test_windows_of_three_floats_keep_the_block_scheme():
    # Windows of three items of a float list, each from a pair: the bits of the block scheme, in one
    # chunk and in many; a NaN in a block's whole suffix chain (here -inf + (big + big)) fails as the
    # chains' test does.
    script = f"import sys; sys.path.insert(0, {os.path.dirname(__file__)!r})\n" + r"""
import numpy as np, rarare._yol as y
from test_window import block_windows
rng = np.random.default_rng(3)
bad = []
for n in [3, 4, 5, 6, 7, 1024, 1025, 1026, 1027, 3001, 200003]:
    x = rng.uniform(-10, 10, n)
    xi = rng.integers(-5, 5, n)
    for lang, src, ufunc in [("j", "3 +/\ {x}", np.add), ("j", "3 */\ {x}", np.multiply),
                             ("j", "3 >./\ {x}", np.maximum), ("apl", "3⌊/{x}", np.minimum),
                             ("apl", "3+/{x}", np.add), ("apl", "3×/{x}", np.multiply)]:
        got = np.asarray(y.compile(lang, src).run([x], None, False)[0].tolist())
        if got.tobytes() != block_windows(ufunc, x, 3).tobytes():
            bad.append((lang, src, n))
    # Integers that overflow are redone in floats, by the same windows.
    big = (xi * 2**61).astype(np.int64)
    got = np.asarray(y.compile("j", "3 +/\ {x}").run([big], None, False)[0].tolist())
    if n > 1000 and got.tobytes() != block_windows(np.add, big.astype(float), 3).tobytes():
        bad.append(("j", "ints", n))
for x in ([1.9e307, -8.4e307, -1.58e308, -np.inf, 1.63e308, 6.8e307, -1.18e308, -9.7e307, -1.4e307, 1.3e308],
          [-np.inf, 1e308, 1e308, 1.0, 2.0, 3.0]):
    try:
        y.compile("j", "3 +/\ {x}").run([np.array(x)], None, False)
        bad.append(("no NaN error", x[0]))
    except y.YolError as e:
        if "NaN error" not in str(e):
            bad.append(str(e))
print(bad)
"""
    assert [out.strip() for out in outputs_at_thread_counts(script, ("1", "4"))] == ["[]", "[]"]


def test_long_windows_agree_in_parallel():
    x = np.random.default_rng(5).uniform(-1, 1, 200000)
    got = value("100 +/\\ {x}", x)
    one = np.array([value("+/ {x}", x[i:i + 100]) for i in range(0, 199901, 9973)])
    assert np.allclose(got[::9973], one, rtol=0, atol=1e-12)


@pytest.mark.parametrize("src, display", [
    ("3 (+/@:(*&0.5 0.25 0.25))\\ 1 2 3 4", "1.75 2.75"),
    ("3 (0.5 0.25 0.25 +/ . * ])\\ 1 2 3 4", "1.75 2.75"),
    ("2 (-/@:(1.5 4.5&-))\\ 1 2 3", "_2 _2"),
    ("2 (-~/@:(*&0.5 1.5))\\ 1 2 3", "2.5 3.5"),
    ("2 (>./@:(<.&0.5 1.5))\\ 1 _. 3", "1.5 1.5"),
    ("2 (+/@:(*&0.5 1.5))\\ 1 _. 3", "_. _."),
    # integers by integers stay exact, through the general path
    ("2 (+/@:(*&2 3))\\ 1 2 3", "8 13"),
])
def test_correlations(src, display):
    assert y.compile("j", src).run([], None, True)[1] == display


def test_correlation_matches_the_window_by_window_result():
    rng = np.random.default_rng(9)
    x = rng.uniform(-1, 1, 3000)
    w = rng.uniform(-1, 1, 7)
    got = value("7 (+/@:(*&{w}))\\ {x}".replace("{w}", " ".join(repr(float(v)) for v in w)).replace("-", "_"), x)
    want = np.array([np.dot(x[i:i + 7], w) for i in range(3000 - 6)])
    assert np.allclose(got, want, rtol=0, atol=1e-12)
    with pytest.raises(y.YolError, match="length error"):
        value("3 (+/@:(*&0.5 0.25))\\ 1 2 3 4")


@pytest.mark.parametrize("src, kind, display", [
    ("3 (+/ % #)\\ 1 2 3 4 5", (F, (3,)), "2 3 4"),
    ("2 (+/ % #)\\ 2 2$1 2 3 4", (F, (1, 2)), "2 3"),
    ("2 (>./ - #)\\ 1 5 2", (I, (2,)), "3 3"),
    ("2 (+/ % #)\\ 1 _. 3", (F, (2,)), "_. _."),
])
def test_moving_means(src, kind, display):
    assert run("j", src) == (kind, display)


def test_moving_mean_matches_convolution():
    x = np.random.default_rng(4).uniform(-1, 1, 5000)
    got = value("10 (+/ % #)\\ {x}", x)
    assert np.allclose(got, np.convolve(x, np.ones(10) / 10, "valid"), rtol=0, atol=1e-14)
    with pytest.raises(y.YolError, match="type error"):
        value("2 (+/ % #)\\ 'abc'")


BIG = "4611686018427387904"
OVERFLOWING = f"1 2 3 0 _{BIG} {BIG} {BIG}"


@pytest.mark.parametrize("src", [
    # the sum of the last block's last two items overflows, though no window needs it
    f"4 +/\\ {OVERFLOWING}",
    f"4 +/\\ ,.~ {OVERFLOWING}",
    f"4 +/\\ 3 #\"0 ({OVERFLOWING})",
    f"4 ([: +/ ])\\ {OVERFLOWING}",
    f"4 ([: +/ ])\\ ,.~ {OVERFLOWING}",
])
def test_overflowing_windows_are_floats_whatever_the_item_width(src):
    r = value(src)
    assert r.dtype == np.float64
    assert r.reshape(4, -1)[:, 0].tolist() == [6.0, -4611686018427387899.0, 3.0, 4611686018427387904.0]


def test_complex_windows_meet_nan_as_each_window_does():
    def outcome(src, arg):
        try:
            return y.compile("j", src).run([arg], None, True)[1]
        except y.YolError as e:
            return str(e).split("\n")[0]

    inf = float("inf")
    parts = (inf, -inf, 1.5, 0.0)
    atoms = np.array([complex(a, b) for a in parts for b in parts])
    rng = np.random.default_rng(3)
    for _ in range(30):
        x = rng.choice(atoms, 6)
        for arg in (x, np.stack([x, x[::-1]], 1)):
            for k in (2, 3):
                for f in "+*":
                    assert outcome(f"{k} {f}/\\ {{x}}", arg) == outcome(f"{k} ([: {f}/ ])\\ {{x}}", arg)


def test_wide_windows_cut_into_chunks_agree_at_thread_counts():
    # Windows much longer than a chunk of windows: each chunk keeps only its own suffixes.
    script = (
        "import numpy as np, rarare._yol as y\n"
        "x = np.random.default_rng(6).uniform(-1, 1, 200000)\n"
        "i = np.random.default_rng(6).integers(-1000, 1000, 200000)\n"
        "for s, a in [('150000 +/\\\\ {x}', x), ('150000 >./\\\\ {x}', x), ('150000 +/\\\\ {x}', i),\n"
        "             ('2 +/\\\\ {x}', i.reshape(100000, 2))]:\n"
        "    r = y.compile('j', s).run([a], None, False)[0]\n"
        "    print(np.asarray(r.tolist()).tobytes().hex()[:4000], len(r.tolist()))\n"
        "c = np.concatenate(([0], np.cumsum(i)))\n"
        "r = np.asarray(y.compile('j', '150000 +/\\\\ {x}').run([i], None, False)[0].tolist())\n"
        "print((r == c[150000:] - c[:-150000]).all())\n"
    )
    one, many = outputs_at_thread_counts(script, ("1", "4"))
    assert one == many
    assert one.strip().endswith("True")


def test_windows_of_two_under_any_scalar_function_match_each_window():
    # Windows of two under a scalar function are one call of it on the list less its last item and the
    # list less its first: the same values, types and errors as the window-by-window fold, with
    # specials, in tables, commuted, and reversed (APL's negative sizes), at one and at four threads.
    # (The extrema keep the window step's own NaN rule.)
    script = r"""
import numpy as np, rarare._yol as y
rng = np.random.default_rng(8)
def outcome(lang, src, arg):
    try:
        r = y.compile(lang, src).run([] if arg is None else [arg], None, False)[0]
        return str(r.dtype), repr(r.tolist())
    except y.YolError as e:
        return str(e).split("\n")[0]
fl = np.array([0.0, -0.0, 1.5, -2.0, np.inf, -np.inf, np.nan, 3.0, 1e308])
nan = np.array([0.0, np.nan, 1.0, np.nan, np.nan, -np.inf, np.nan, -0.0])
data = [rng.integers(0, 2, 9).astype(bool), rng.integers(-3, 4, 9), np.array([2**62, -2**62, 2**62, 3, 0]),
        nan, rng.choice(fl, 40), rng.choice(fl[fl == fl], 40), rng.choice(fl, 9) + 1j * rng.choice(fl, 9),
        nan + 1j * nan[::-1]]
bad = []
for f in ["+", "-", "*", "%", "^", "|", "=", "<", ">:", "~:", "+.", "*.", "!", "%:", "^.", "o.", "j."]:
    for d in data + [np.array(list("abcab"))]:
        for arg in (d, np.stack([d, d[::-1]], 1)):
            for g in (f, f + "~"):
                want = outcome("j", "2 ([: " + g + "/ ])\\ {x}", arg)
                if outcome("j", "2 " + g + "/\\ {x}", arg) != want:
                    bad.append((g, arg.tolist()))
for f in ["%", "=", "+."]:
    for fill in ("0", "0.5", "1j1", "'a'"):
        want = outcome("j", "2 ([: " + f + "/ ])\\ 5 0 $ " + fill, None)
        if outcome("j", "2 " + f + "/\\ 5 0 $ " + fill, None) != want:
            bad.append((f, fill))
for f in ["-", "÷", "*", "|", "=", "≠", "∨", "!", "⍟", "○"]:
    for d in data:
        for k in ("2", "¯2"):
            want = outcome("apl", "{" + f + "/" + ("⌽" if k == "¯2" else "") + "⍵}¨2,/{x}", d)
            if outcome("apl", k + " " + f + "/{x}", d) != want:
                bad.append((k, f, d.tolist()))
print(bad)
"""
    assert [out.strip() for out in outputs_at_thread_counts(script, ("1", "4"))] == ["[]", "[]"]
