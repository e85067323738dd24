"""Python values to arrays and back: every accepted kind, the refusals, huge integers, nesting."""
import math
import sys
from fractions import Fraction

import pytest

import rarare._yol as y

IDENTITY = y.compile("j", "{x}")


def back(value):
    """The value through an array and back to Python."""
    return IDENTITY.run([value], lambda s: None, False)[0]


def shown(value):
    return IDENTITY.run([value], lambda s: None, True)[1]


def zero_denominator_fraction(num):
    f = Fraction.__new__(Fraction)
    f._numerator = num
    f._denominator = 0
    return f


# ---- scalars

@pytest.mark.parametrize("value, result, kind", [
    (True, True, bool),
    (False, False, bool),
    (0, 0, int),
    (-5, -5, int),
    (2 ** 63 - 1, 2 ** 63 - 1, int),
    (-2 ** 63, -2 ** 63, int),
    (2 ** 63, 2 ** 63, int),
    (-2 ** 200, -2 ** 200, int),
    (2.5, 2.5, float),
    (float("inf"), float("inf"), float),
    (1 + 2j, 1 + 2j, complex),
    (Fraction(1, 3), Fraction(1, 3), Fraction),
    (Fraction(4, 2), Fraction(2, 1), Fraction),
    (Fraction(-7, 3), Fraction(-7, 3), Fraction),
    ("a", "a", str),
    ("\u00e9", "\u00e9", str),
    ("\U0001F600", "\U0001F600", str),
    ("ab", "ab", str),
    ("", "", str),
])
def test_scalars_round_trip(value, result, kind):
    r = back(value)
    assert type(r) is kind
    assert r == result


@pytest.mark.parametrize("value, dtype", [
    ([True, False], "boolean"),
    ([2 ** 63 - 1, -2 ** 63], "integer"),
    ([2 ** 63, 1], "extended"),
    ([Fraction(1, 2), 1], "rational"),
    ([1.5, 1], "float"),
    ([1j, 1], "complex"),
    (["ab", "cd"], "character"),
])
def test_element_types(value, dtype):
    assert back(value).dtype == dtype


def test_int_subclass_and_float_subclass():
    class I(int):
        pass

    class F(float):
        pass

    assert type(back(I(7))) is int and back(I(7)) == 7
    assert back(I(2 ** 80)) == 2 ** 80
    assert back(F(0.5)) == 0.5


def test_display_of_scalars():
    assert shown(2 ** 64) == "18446744073709551616"
    assert shown(-3) == "_3"
    assert shown(Fraction(-3, 4)) == "_3r4"
    assert shown(True) == "1"


# ---- big integers past Python's decimal limit

def test_huge_ints_round_trip():
    big = 3 ** 20000  # about 9,500 decimal digits
    assert back(big) == big
    assert back(-big) == -big
    assert back([big, -big, 1]).tolist() == [big, -big, 1]
    assert back(Fraction(big, 7)) == Fraction(big, 7)
    assert back(Fraction(-1, big)) == Fraction(-1, big)


def test_huge_int_results():
    assert y.compile("j", "!2000x").run([], lambda s: None, False)[0] == math.factorial(2000)
    assert y.compile("j", "2 ^ 20000x").run([], lambda s: None, False)[0] == 2 ** 20000


# ---- rationals

@pytest.mark.parametrize("src, result", [("1x % 3", Fraction(1, 3)), ("_2x % 6", Fraction(-1, 3))])
def test_rational_results(src, result):
    assert y.compile("j", src).run([], lambda s: None, False)[0] == result


def test_rational_runs_to_lists():
    # Equal neighbours may share one Fraction; every value must still be its own.
    r = y.compile("j", "3 4 $ 2r3 2r3 1r2 2r3 5 5 _1r7 _1r7 2r3 2r3 2r3 1r2").run([], lambda s: None, False)[0]
    F = Fraction
    assert r.tolist() == [[F(2, 3), F(2, 3), F(1, 2), F(2, 3)], [5, 5, F(-1, 7), F(-1, 7)],
                          [F(2, 3), F(2, 3), F(2, 3), F(1, 2)]]
    assert all(type(v) is Fraction for row in r.tolist() for v in row)


# Decimal text of big integers at and past the 64-bit ends.
@pytest.mark.parametrize("src, text", [
    ("9223372036854775807x", "9223372036854775807"),
    ("9223372036854775808x", "9223372036854775808"),
    ("_9223372036854775808x", "_9223372036854775808"),
    ("_9223372036854775809x", "_9223372036854775809"),
    ("_9223372036854775808x % 9223372036854775807x", "_9223372036854775808r9223372036854775807"),
    ("0x , _1x", "0 _1"),
])
def test_extended_text_at_the_ends(src, text):
    assert y.compile("j", src).run([], lambda s: None, True)[1].strip() == text


# A rational infinity has no Fraction: it comes back as a Value that shows it, and
# converting it raises Fraction's own ZeroDivisionError.
@pytest.mark.parametrize("src, text", [
    ("1x % 0x", "_"), ("_1x % 0x", "__"), ("1x % 0", "_"), ("1r2 , 1x % 0x", "1r2 _"),
])
def test_rational_infinity_results_show_and_raise(src, text):
    r, display = y.compile("j", src).run([], lambda s: None, True)
    assert display == text and repr(r) == text and r.dtype == "rational"
    with pytest.raises(ZeroDivisionError):
        r.tolist()


def test_rational_infinity_from_python():
    for num, text in ((5, "_"), (-2, "__")):
        r = back(zero_denominator_fraction(num))
        assert r.dtype == "rational" and repr(r) == text
        with pytest.raises(ZeroDivisionError):
            r.tolist()
    r = back([zero_denominator_fraction(1), Fraction(1, 3)])
    assert r.dtype == "rational" and repr(r) == "_ 1r3"
    with pytest.raises(ZeroDivisionError):
        r.tolist()


def test_fraction_refusals():
    with pytest.raises(y.YolError) as e:
        back(zero_denominator_fraction(0))
    assert str(e.value) == "a Fraction with a zero denominator is not a number"

    class Odd(Fraction):
        numerator = property(lambda self: 1.5)

    with pytest.raises(y.YolError) as e:
        back(Odd(1, 2))
    assert str(e.value) == "cannot read 1.5 as an integer"

    class Textual(Fraction):
        numerator = property(lambda self: type("T", (), {"__str__": lambda s: "-12"})())

    assert back(Textual(1, 5)) == Fraction(-12, 5)


def test_a_rebound_fraction_class_is_followed():
    """Fraction is looked up where the fractions module keeps it, call by call."""
    import fractions

    class Mine:
        def __init__(self, num, den):
            self.pair = (num, den)

    third = y.compile("j", "1r3")
    assert type(third.run([], lambda s: None, False)[0]) is Fraction
    fractions.Fraction = Mine
    try:
        assert third.run([], lambda s: None, False)[0].pair == (1, 3)
    finally:
        fractions.Fraction = Fraction
    assert type(third.run([], lambda s: None, False)[0]) is Fraction


def test_a_replaced_fractions_module_is_followed():
    """A new module object in sys.modules (as after a reload) is read, not the one seen before."""
    import fractions
    import sys
    import types

    class Mine:
        def __init__(self, num, den):
            self.pair = (num, den)

    third = y.compile("j", "1r3")
    assert type(third.run([], lambda s: None, False)[0]) is Fraction
    other = types.ModuleType("fractions")
    other.Fraction = Mine
    sys.modules["fractions"] = other
    try:
        assert third.run([], lambda s: None, False)[0].pair == (1, 3)
    finally:
        sys.modules["fractions"] = fractions
    assert type(third.run([], lambda s: None, False)[0]) is Fraction


# ---- strings and sequences

@pytest.mark.parametrize("value, shape, dtype, items", [
    (["a", "b"], None, None, "ab"),
    (["ab", "cd"], (2, 2), "character", [["a", "b"], ["c", "d"]]),
    (["a", "bc"], (2,), "boxed", ["a", "bc"]),
    ([1, "a"], (2,), "boxed", [1, "a"]),
    ([True, 2], (2,), "integer", [1, 2]),
    ([1, 2.5], (2,), "float", [1.0, 2.5]),
    ([1, Fraction(1, 3)], (2,), "rational", [Fraction(1), Fraction(1, 3)]),
    ([2 ** 70, 1.5], (2,), "float", [float(2 ** 70), 1.5]),
    ([], (0,), "integer", []),
    ([[]], (1, 0), "integer", [[]]),
    ([[], []], (2, 0), "integer", [[], []]),
    ([[], ""], (2,), "boxed", [[], ""]),
    ([[1], [1, 2]], (2,), "boxed", [[1], [1, 2]]),
    ((1, 2), (2,), "integer", [1, 2]),
    ([(1, 2), [3, 4]], (2, 2), "integer", [[1, 2], [3, 4]]),
    ([[1, 2], [3, 4.5]], (2, 2), "float", [[1.0, 2.0], [3.0, 4.5]]),
    ([[[1]], [[2]]], (2, 1, 1), "integer", [[[1]], [[2]]]),
    ([1j, True], (2,), "complex", [1j, 1 + 0j]),
    (["ab", ["cd", "ef"]], (2,), "boxed", ["ab", [["c", "d"], ["e", "f"]]]),
    ([5], (1,), "integer", [5]),
])
def test_sequences(value, shape, dtype, items):
    r = back(value)
    if shape is None:
        assert r == items
        return
    assert isinstance(r, y.Value)
    assert (r.shape, r.dtype) == (shape, dtype)
    assert r.tolist() == items


def test_sequence_subclasses_and_iteration():
    class L(list):
        def __iter__(self):
            return iter([7, 8])

    class T(tuple):
        pass

    assert back(L([1, 2, 3])).tolist() == [7, 8]
    assert back(T((1, 2))).tolist() == [1, 2]


def test_sequence_item_failure():
    class Boom:
        pass

    with pytest.raises(TypeError, match="cannot pass a Boom"):
        back([1, [2, Boom()]])

    class BadIter(list):
        def __iter__(self):
            raise KeyError("iteration")

    with pytest.raises(KeyError):
        back(BadIter([1]))


@pytest.mark.parametrize("value, name", [
    (range(3), "range"), ({}, "dict"), ({1}, "set"), (None, "NoneType"), (b"x", "bytes"),
    (bytearray(b"x"), "bytearray"), (object(), "object"),
])
def test_refused_kinds(value, name):
    with pytest.raises(TypeError) as e:
        back(value)
    assert str(e.value) == (
        f"cannot pass a {name} to J/APL; supported: bool, int, float, str, nested lists, and anything carrying "
        "Arrow data (Polars, pandas, PyArrow) or a buffer (numpy)")


@pytest.mark.parametrize("s", ["a\ud800", "\udfff", "\ud800bc", "ab\udbff", "é" * 7 + "\udc00" + "😀" * 4,
                               "x" * 1001 + "\ud800"])
def test_unencodable_str(s):
    with pytest.raises(UnicodeEncodeError):
        back(s)


@pytest.mark.parametrize("s", ["", "a", "abc", "é", "aé\xff", "\ud7ff\ue000", "€" * 9, "😀a", "a😀\U0010ffff",
                               "z" * 1001 + "\u0800"])
def test_str_code_points(s):
    got = back(s)
    assert (got.tolist() if hasattr(got, "tolist") else got) == s


def test_value_passed_back():
    v = back([[1, 2], [3, 4]])
    again = back(v)
    assert again == v and again is not v
    assert back([v, v]).shape == (2, 2, 2)
    assert back([v, "ab"]).dtype == "boxed"


# ---- nesting that has no bottom, or too deep a one

def test_self_containing_list():
    a = [1]
    a.append(a)
    with pytest.raises(RecursionError):
        back(a)
    t = []
    t.append((t,))
    with pytest.raises(RecursionError):
        back(t)


def test_nesting_past_the_conversion_limit():
    deep = 0
    for _ in range(5000):
        deep = [deep]
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(100000)
    try:
        with pytest.raises(y.YolError) as e:
            back(deep)
    finally:
        sys.setrecursionlimit(old)
    assert str(e.value) == "this value nests more than 3000 levels deep"
    with pytest.raises(RecursionError):
        back(deep)


def test_deep_but_allowed_nesting():
    deep = 7
    for _ in range(200):
        deep = [deep]
    r = back(deep)
    assert r.shape == (1,) * 200
    assert r.tolist() == deep


# ---- results

@pytest.mark.parametrize("src, result", [
    ("<5", 5),
    ("<<'ab'", "ab"),
    ("<<<2.5", 2.5),
    ("'xyz'", "xyz"),
])
def test_boxed_scalars_open(src, result):
    assert y.compile("j", src).run([], lambda s: None, False)[0] == result


@pytest.mark.parametrize("value, depth", [
    ([1, 2], 1),
    ([[1, 2], [3]], 2),
    ([[[1], [2, 3]], [4]], 3),
    ([[], [[], [1]]], 3),
    (["ab", "c"], 2),
])
def test_depth(value, depth):
    assert back(value).depth == depth


def test_depth_of_j_values():
    j = lambda src: y.compile("j", src).run([], lambda s: None, False)[0]  # noqa: E731
    assert j("a:").depth == 1  # a boxed scalar holding an empty list opens to the list
    assert j("1 2 ; 3").depth == 2
    assert j("1 ; <<2").depth == 2
    assert j("1 ; <<1 2").depth == 3


def test_tolist_of_boxes():
    r = back(["ab", [1, 2], [[1.5]]])
    assert r.tolist() == ["ab", [1, 2], [[1.5]]]
    # A boxed scalar inside gives what it holds.
    assert y.compile("j", "(<1 2) ; <'ab'").run([], lambda s: None, False)[0].tolist() == [[1, 2], "ab"]


# ---- borrowed memory

def test_result_objects_made_again_hold_their_own_values_and_type_references():
    np = pytest.importorskip("numpy")
    k = y.compile("j", "{x} + {y}")
    a = np.arange(10.0)
    kind = type(k.run([a, a], lambda s: None, False)[0])
    base, a_base = sys.getrefcount(kind), sys.getrefcount(a)
    # More results alive at once than freed ones are kept, then all dropped, then made again.
    for _ in range(2):
        held = [k.run([a, np.full(10, float(i))], lambda s: None, False)[0] for i in range(40)]
        assert [v.tolist()[1] for v in held] == [1.0 + i for i in range(40)]
        assert len({id(v) for v in held}) == 40 and all(type(v) is kind for v in held)
        assert sys.getrefcount(kind) == base + 40
        del held
        assert sys.getrefcount(kind) == base
    for i in range(100):
        assert k.run([a, a], lambda s: None, False)[0].tolist()[3] == 6.0
    assert sys.getrefcount(kind) == base and sys.getrefcount(a) == a_base


def test_result_objects_made_and_dropped_on_several_threads_keep_their_values():
    np = pytest.importorskip("numpy")
    import threading

    k = y.compile("j", "{x} + {y}")
    a = np.arange(10.0)
    kind = type(k.run([a, a], lambda s: None, False)[0])
    base = sys.getrefcount(kind)
    wrong = []

    def work(t):
        held = []
        for i in range(2000):
            v = k.run([a, np.full(10, float(t))], lambda s: None, False)[0]
            if i % 7 == 0:
                held.append(v)
            if i % 50 == 0:
                held = held[-3:]
        wrong.extend(v for v in held if v.tolist() != [j + t for j in range(10)])

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == [] and sys.getrefcount(kind) == base


def test_borrowed_memory_is_given_back():
    np = pytest.importorskip("numpy")
    a = np.arange(200000, dtype=np.int64)
    base = sys.getrefcount(a)
    v = back(a)
    assert v.shape == (200000,)
    held = sys.getrefcount(a)
    del v  # the last holder of the borrowed block: the reference goes back at once
    assert sys.getrefcount(a) == base <= held
    r = y.compile("j", "{x} + 1").run([a], lambda s: None, False)[0]
    assert sys.getrefcount(a) == base
    assert r.tolist()[:3] == [1, 2, 3]



# A box held many times converts once; each copy is a list of its own.
THIRDS = [Fraction(1, n) for n in range(1, 50)]


@pytest.mark.parametrize("src,arg,want", [
    ("100000 $ < {y}", THIRDS, [THIRDS] * 100000),
    ("1000 $ < 2 3 $ {y}", [Fraction(1, 3), 2, 5], [[[Fraction(1, 3), 2, 5]] * 2] * 1000),
    ("1000 $ (<'ab') , < < {y}", [1.5, 2.5], ["ab", [1.5, 2.5]] * 500),
])
def test_one_box_held_many_times_converts_to_lists_of_their_own(src, arg, want):
    got = y.compile("j", src).run([arg], None, False)[0].tolist()
    assert got == want
    lists = [g for g in got if isinstance(g, list)]
    assert len({id(g) for g in lists}) == len(lists)
    inner = [e for g in lists for e in g if isinstance(e, list)]
    assert len({id(e) for e in inner}) == len(inner)
    lists[0].append("changed")
    assert "changed" not in lists[1]


def test_lists_past_the_address_space_are_refused_before_they_are_made():
    # 10^9 list slots cannot fit a 1 GiB address space: refused at once, not after filling it.
    import subprocess
    script = (
        "import resource\n"
        "resource.setrlimit(resource.RLIMIT_CPU, (20, 20))\n"
        "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
        "import rarare._yol as y\n"
        "v = y.compile('j', '1e6 # < i. 1e3').run([], None, False)[0]\n"
        "try:\n"
        "    v.tolist()\n"
        "except y.YolError as e:\n"
        "    print(str(e).splitlines()[0])\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert out.stdout.strip() == "limit error: not enough memory for this operation", out.stderr[-2000:]
