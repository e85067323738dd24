"""Insert of the scalar functions in J and APL: each operator on every element type, along each
axis, over empty frames (the identities and the refusals), integer overflow into floats, Boolean
sources, and the same values giving the same answer whatever path folds them."""
import numpy as np
import pytest

from helpers import kind_and_display, outputs_at_thread_counts

import rarare._yol as y

I, F, B, Z = "integer", "float", "boolean", "complex"


run = kind_and_display

def error_line(lang, src, *args):
    with pytest.raises(y.YolError) as e:
        y.compile(lang, src).run(list(args), None, True)
    return str(e.value).split("\n")[0]


J = [
    # along the first axis and along the last
    ("+/ 2 3$i.6", (I, (3,)), "3 5 7"),
    ("-/ 2 3$i.6", (I, (3,)), "_3 _3 _3"),
    ("*/ 2 3$1+i.6", (I, (3,)), "4 10 18"),
    ("<./ 2 3$3 1 4 1 5 9", (I, (3,)), "1 1 4"),
    (">./ 2 3$3 1 4 1 5 9", (I, (3,)), "3 5 9"),
    ('+/"1 ] 2 3$i.6', (I, (2,)), "3 12"),
    ('-/"1 ] 2 3$i.6', (I, (2,)), "1 4"),
    ('>./"1 ] 2 3$0.5 2.5 1 _1 _3 _2', (F, (2,)), "2.5 _1"),
    ("+/ 2 3 4$i.24", (I, (3, 4)), "12 14 16 18\n20 22 24 26\n28 30 32 34"),
    ("-/ 1 2 3 4", "int", "_2"),
    ("-/ 10 4 1", "int", "7"),
    # floats and complex numbers
    ("+/ 0.5 1.5 2", "float", "4"),
    ("*/ 0.5 4 3", "float", "6"),
    (">./ 1.5 _2.5 3", "float", "3"),
    ("+/ 1j2 3j4", "complex", "4j6"),
    ("*/ 1j1 1j_1", "complex", "2"),
    ("-/ 1j1 2j2 3j3", "complex", "2j2"),
    ("*/ 0 _", "float", "0"),
    ("+/ 1e308 1e308", "float", "_"),
    # Boolean sources: sums are integers, * <. >. stay Boolean
    ("+/ 1 0 1 1", "int", "3"),
    ("-/ 1 0 1", "int", "2"),
    ("*/ 1 1 0", "bool", "0"),
    ("+/ 300$1", "int", "300"),
    ('<./"1 ] 2 2$1 0 1 1', (B, (2,)), "0 1"),
    (">./ 2 3$0 1 0 0 0 1", (B, (3,)), "0 1 1"),
    ("+/ 2 3$1 0 1 1 1 1", (I, (3,)), "2 1 2"),
    # integer overflow goes to floats
    ("+/ 2$9223372036854775807", "float", "1.84467e19"),
    ("*/ 3$4294967296", "float", "7.92282e28"),
    ("-/ _9223372036854775807 2", "float", "_9.22337e18"),
    ("+/ 2 2$9223372036854775807", (F, (2,)), "1.84467e19 1.84467e19"),
    ('+/"1 ] 2 2$9223372036854775807', (F, (2,)), "1.84467e19 1.84467e19"),
    ('+/"1 ] 2 20$9223372036854775807', (F, (2,)), "1.84467e20 1.84467e20"),
    ('+/"1 ] 1 20$(17#0),_1 1 9223372036854775807', (F, (1,)), "9.22337e18"),
    ('*/"1 ] 2 20$4294967296', (F, (2,)), "4.56244e192 4.56244e192"),
    # Boolean runs and lists past the vector widths
    ('>./"1 ] 2 20$(39#0),1', (B, (2,)), "0 1"),
    ('<./"1 ] 2 20$(39#1),0', (B, (2,)), "1 0"),
    ('*/"1 ] 2 20$(20#1),0', (B, (2,)), "1 0"),
    ('+/"1 ] 2 20$1', (I, (2,)), "20 20"),
    ("*/ 100$1", "bool", "1"),
    ("<./ 100$1 1 0", "bool", "0"),
    (">./ 100$0", "bool", "0"),
    (">./ 2 20$(39#0),1", (B, (20,)), "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1"),
    # empty frames: the identities
    ("+/ i.0", "bool", "0"),
    ("*/ i.0", "bool", "1"),
    ("<./ i.0", "float", "_"),
    (">./ ''", "float", "__"),
    ("-~/ i.0", "bool", "0"),
    ('+"0/ i.0', "bool", "0"),
    ("+/ 0 3$0", (B, (3,)), "0 0 0"),
    ("<./ 0 3$0", (F, (3,)), "_ _ _"),
    ('+/"1 ] 2 0$0', (B, (2,)), "0 0"),
    # the other scalar functions fold from the right through the general fold
    ("%/ 1 2 4", "float", "2"),
    ("^/ 2 3 2", "float", "512"),
    ("=/ 1 1 0", "bool", "0"),
    ("|/ 3 10", "int", "1"),
    ("+./ 4 6", "int", "2"),
    ("*./ 4 6", "int", "12"),
    ("%/ 2 2$1 2 4 8", (F, (2,)), "0.25 0.25"),
    ('%/"1 ] 2 2$1 2 4 8', (F, (2,)), "0.5 0.5"),
    ("%/ i.0", "bool", "1"),
    ("^/ i.0", "bool", "1"),
    ("+./ i.0", "bool", "0"),
    ("=/ i.0", "bool", "1"),
    # float minimum and maximum pass over NaN; only NaN gives NaN, on every path
    ("<./ 3 _. 1", "float", "1"),
    ("<./ _. _.", "float", "_."),
    ("<./ 100$_.", "float", "_."),
    (">./ 2 2$_.", (F, (2,)), "_. _."),
    (">./ 100 2$_.", (F, (2,)), "_. _."),
    ('<./"1 ] 2 2$_.', (F, (2,)), "_. _."),
    ('<./"1 ] 2 100$_.', (F, (2,)), "_. _."),
    ("<./ 2 3$3 _. 1 _. 2 0", (F, (3,)), "3 2 0"),
]

APL = [
    ("+/2 3⍴⍳6", (I, (2,)), "6 15"),
    ("+⌿2 3⍴⍳6", (I, (3,)), "5 7 9"),
    ("-⌿2 3⍴⍳6", (I, (3,)), "¯3 ¯3 ¯3"),
    ("-/⍳4", "int", "¯2"),
    ("×/2 3⍴⍳6", (I, (2,)), "6 120"),
    ("⌈/2 3⍴3 1 4 1 5 9", (I, (2,)), "4 9"),
    ("⌊⌿2 3⍴3 1 4 1 5 9", (I, (3,)), "1 1 4"),
    ("+/0.5 1.5 2", "float", "4"),
    ("+/1 0 1", "int", "2"),
    ("+/⍬", "bool", "0"),
    ("×/⍬", "bool", "1"),
    ("⌊/⍬", "float", "1.7976e308"),
    ("⌈/⍬", "float", "¯1.7976e308"),
    ("+/2 0⍴0", (B, (2,)), "0 0"),
    ("+⌿0 3⍴0", (B, (3,)), "0 0 0"),
    ("+/2⍴9223372036854775807", "float", "1.84467e19"),
    ("÷/1 2 4", "float", "2"),
    ("*/2 3 2", "float", "512"),
    ("∨/1 0 1", "int", "1"),
    ("∧⌿2 2⍴1 0 1 1", (I, (2,)), "1 0"),
    ("÷/⍬", "bool", "1"),
]


@pytest.mark.parametrize("src, kind, display", J)
def test_j(src, kind, display):
    assert run("j", src) == (kind, display)


@pytest.mark.parametrize("src, kind, display", APL)
def test_apl(src, kind, display):
    assert run("apl", src) == (kind, display)


@pytest.mark.parametrize("lang, src, message", [
    ("j", "^./ i.0", "domain error: empty reduction has no identity for ^."),
    ("j", "o./ i.0", "domain error: empty reduction has no identity for o."),
    ("j", '+"1/ i.0', 'domain error: empty reduction has no identity for +"1'),
    ("apl", "⍟/⍬", "domain error: empty reduction has no identity for ⍟"),
    ("j", "+/ 1 _ __", "NaN error: `_ + __` has no value"),
    # a complex NaN meets the same rule as a list, a column, a row and a long list
    ("j", "+/ 0j_ 0j__", "NaN error: `_ + __` has no value"),
    ("j", "+/ 2 2$0j_ 1 0j__ 1", "NaN error: `_ + __` has no value"),
    ("j", '+/"1 ] 1 2$0j_ 0j__', "NaN error: `_ + __` has no value"),
    ("j", "+/ 0j_ , 100$0j__", "NaN error: `_ + __` has no value"),
])
def test_errors(lang, src, message):
    assert error_line(lang, src) == message


def test_column_major_arguments_fold_as_row_major_ones():
    t = np.arange(12.0).reshape(3, 4)
    f = np.asfortranarray(t)
    for src in ["+/ {x}", '+/"1 {x}', "-/ {x}", '-/"1 {x}', ">./ {x}", "*/ {x}"]:
        assert run("j", src, f) == run("j", src, t), src
    nan = np.full((2, 2), np.nan)
    assert run("j", "<./ {x}", np.asfortranarray(nan)) == run("j", "<./ {x}", nan)


def test_apl_folds_of_column_major_tables_answer_as_row_major_ones():
    # APL's u/ (an n-wise fold under the rank) and u⌿ on a Fortran-order table, beside the same
    # table in row order: type, shape and every value's bits.
    rng = np.random.default_rng(8)
    specials = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 1e308, -1e308])
    floats = rng.normal(size=(40, 70))
    floats.flat[rng.integers(0, floats.size, 60)] = rng.choice(specials, 60)
    tables = [rng.random((40, 70)) < 0.5, rng.integers(-5, 5, (40, 70)), floats,
              rng.integers(-(2**62), 2**62, (5, 3)), np.ones((1, 9), bool), np.ones((9, 1), bool)]
    def answer(src, a):
        try:
            r = y.compile("apl", src).run([a], None, False)[0]
            return str(r.dtype), r.shape, [repr(v) for v in np.ravel(r.tolist())]
        except y.YolError as e:
            return str(e).splitlines()[0]
    for t in tables:
        for op in "+-×⌈⌊∨∧":
            for src in (op + "/{x}", op + "⌿{x}"):
                assert answer(src, np.asfortranarray(t)) == answer(src, t), (src, t.dtype, t.shape)


@pytest.mark.parametrize("w", [15, 16, 255, 256, 1000])
def test_item_widths_fold_alike(w):
    # The same columns through the serial loop, the level kernels and the column ranges.
    rng = np.random.default_rng(w)
    t = rng.integers(-1000, 1000, (50, w))
    for op, ref in [("+", t.sum(0)), ("-", t[0] - (t[1:] * (-1) ** np.arange(49)[:, None]).sum(0)),
                    ("<.", t.min(0)), (">.", t.max(0))]:
        got, _ = y.compile("j", op + "/ {x}").run([t], None, False)
        assert got.tolist() == ref.tolist(), op
    f = rng.uniform(-1, 1, (50, w))
    want = f[-1].copy()
    for row in f[-2::-1]:
        want = row + want
    got, _ = y.compile("j", "+/ {x}").run([f], None, False)
    assert got.tolist() == want.tolist()  # strictly from the right, bit for bit


@pytest.mark.parametrize("w", [15, 16, 64, 100, 1000])
def test_runs_fold_strictly_from_the_right(w):
    # Each run of a table, and each column of a column-major one, one step at a
    # time from its last element, bit for bit, whatever the layout.
    rng = np.random.default_rng(w)
    f = rng.uniform(-1, 1, (9, w)) * 10.0 ** rng.integers(-8, 8, (9, w))
    want = f[:, -1].copy()
    for j in range(w - 2, -1, -1):
        want = f[:, j] + want
    for a in (f, np.asfortranarray(f)):
        got, _ = y.compile("j", '+/"1 {x}').run([a], None, False)
        assert got.tolist() == want.tolist()
    got, _ = y.compile("j", "+/ {x}").run([np.asfortranarray(f.T)], None, False)
    assert got.tolist() == want.tolist()


def test_numpy_booleans_fold_as_0_and_1():
    # NumPy's own booleans are read in place; other nonzero bytes count as 1.
    made = np.arange(100) % 3 == 0
    odd = np.where(made, 7, 0).astype(np.uint8).view(np.bool_)
    for a in (made, odd):
        assert run("j", "+/ {x}", a) == ("int", "34")
        assert run("j", ">./ {x}", a) == ("bool", "1")
        assert run("j", '+/"1 {x}', a.reshape(4, 25)) == ((I, (4,)), "9 8 8 9")


def test_long_numpy_booleans_fold_from_the_bytes_read_in():
    # Long lists borrowed from NumPy: a zero or a one anywhere, none at all,
    # and the same array read in again after it changed, while a result still
    # holds the memory read the first time.
    n = 10000
    for k in (0, 1, 4095, n - 1):
        ones, zeros = np.ones(n, bool), np.zeros(n, bool)
        ones[k], zeros[k] = False, True
        for src, a, want in (("<./ {x}", ones, "0"), ("*/ {x}", ones, "0"), (">./ {x}", zeros, "1"),
                             ("+./ {x}", zeros, "1"), ("*./ {x}", ones, "0")):
            assert run("j", src, a) == ("bool", want), (src, k)
    for src, fill, want in (("<./ {x}", True, "1"), ("*/ {x}", True, "1"), (">./ {x}", False, "0")):
        assert run("j", src, np.full(n, fill)) == ("bool", want)
    a = np.ones(n, bool)
    held, _ = y.compile("j", "{x}").run([a], None, False)
    assert run("j", "<./ {x}", a) == ("bool", "1")
    a[7] = False
    assert run("j", "<./ {x}", a) == ("bool", "0")
    assert run("j", "*/ {x}", a[: n // 2]) == ("bool", "0")
    # A result holding the memory (read while it was all 1), passed back
    # after the memory changed.
    got, _ = y.compile("j", "<./ {x}").run([held], None, False)
    assert got == 0


@pytest.mark.parametrize("lean", [True, False])
def test_long_numpy_booleans_with_other_bytes_read_as_0_and_1(lean):
    # A long list of bytes 0, 1, 7 and 255 viewed as bool: the folds that read
    # it unread take any non-zero byte as 1, and so does every other reader.
    n = 100000
    rng = np.random.default_rng(5)
    raw = rng.choice(np.array([0, 1, 7, 255], np.uint8), n)
    cases = [(raw, 0), (np.zeros(n, np.uint8), 0), (np.full(n, 7, np.uint8), 0), (raw.copy(), n - 1)]
    was = y._lean_runs(lean)
    try:
        for bytes_, at in cases:
            bytes_[at] = 0
            a = bytes_.view(np.bool_)
            want = a.astype(np.int64)
            for src, expected in (("+/ {x}", want.sum()), (">./ {x}", want.max()), ("<./ {x}", want.min()),
                                  ("*/ {x}", want.prod()), ("+/ 1 * {x}", want.sum()), ("+/ ~. {x}", np.unique(want).sum()),
                                  ("{x} i. 0", int(np.argmin(want)) if want.min() == 0 else n),
                                  ('+/ +/"1 (1000 100 $ {x})', want.sum())):
                got, _ = y.compile("j", src).run([a], None, False)
                assert got == expected, (src, lean, at)
            held, _ = y.compile("j", "{x}").run([a], None, False)
            assert np.asarray(held.tolist()).tolist() == want.astype(bool).tolist()
    finally:
        y._lean_runs(was)


def test_append_reduction_is_linear():
    got, d = y.compile("j", "$ ,/ 10000 10000$0").run([], None, True)
    assert d == "100000000"
    assert run("j", ",/ 2 2$1 2 3 4") == ((I, (4,)), "1 2 3 4")
    assert run("j", "$ ,/ 3 4 5$0") == ((I, (2,)), "12 5")
    assert run("apl", "⍴,⌿1000 1000⍴0") == ((I, (1,)), "1000")
    assert run("apl", ",⌿2 3⍴⍳6") == (("boxed", (3,)), " 1 4  2 5  3 6 ")
    assert run("apl", ",/1 2 3") == run("apl", "⊂1 2 3")


def test_long_folds_agree_at_thread_counts():
    script = (
        "import numpy as np, rarare._yol as y\n"
        "x = np.random.default_rng(3).integers(-10**6, 10**6, 300000)\n"
        "t = x.reshape(3000, 100)\n"
        "for s, a in [('+/ {x}', x), ('>./ {x}', x), ('+/ {x}', t), ('+/\"1 {x}', t), ('*/ 0<{x}', x)]:\n"
        "    print(y.compile('j', s).run([a], None, True)[1])\n"
    )
    one, many = outputs_at_thread_counts(script, ("1", "4"))
    assert one == many
