"""Powers with loops of their own, and the big-integer routes that are
linear: each against the value it must give."""
import math
import os
import signal
import subprocess

import numpy as np
import pytest

import rarare._yol as y
from helpers import outputs_at_thread_counts

SPECIALS = [0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324, -5e-324, 1e300, -1e300, 1e-160, 1.5, -2.5]


def value(src, *args):
    r = y.compile("j", src).run(list(args), None, False)[0]
    return np.asarray(r.tolist() if hasattr(r, "tolist") else r)


def floats(n, seed, lo=-1e3, hi=1e3):
    rng = np.random.default_rng(seed)
    x = rng.uniform(lo, hi, n) * np.exp2(rng.integers(-40, 40, n))
    x[: len(SPECIALS)] = SPECIALS
    return x


def same_bits(a, b):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return a.shape == b.shape and np.array_equal(np.isnan(a), np.isnan(b)) and \
        a[~np.isnan(a)].tobytes() == b[~np.isnan(b)].tobytes()


@pytest.mark.parametrize("src", ["{x} ^ 2", "{x} ^ 2.0", "{x} ^ 2003 $ 2", "{x} ^\"0 ] 2"])
def test_square_by_power_is_the_product(src):
    x = floats(2003, 1)
    with np.errstate(over="ignore"):
        assert same_bits(value(src, x), x * x)
    assert same_bits(value(src, x), value("*: {x}", x))


def test_integer_square_by_power():
    i = np.array([0, -3, 7, 2**31 + 5, -(2**40)], dtype=np.int64)
    assert same_bits(value("{x} ^ 2", i), i.astype(float) ** 2)


def test_root_by_power_is_the_square_root():
    x = np.abs(floats(2003, 2))
    x[1] = -0.0
    got = value("{x} ^ 0.5", x)
    want = np.sqrt(x)
    want[x == 0] = 0.0  # either zero gives +0
    assert same_bits(got, want)
    assert not np.signbit(got[1])
    # A negative base still takes the whole call off the reals.
    assert value("{x} ^ 0.5", np.array([4.0, -4.0])).tolist() == [2, 2j]


def c_pow(v, e):
    if v == 0 and e < 0:
        return math.inf
    try:
        return math.pow(v, e)
    except OverflowError:
        return math.inf


def test_other_exponents_are_the_c_library_power():
    x = np.abs(floats(1001, 3))
    for e in (3.0, 1.5, -2.0, 0.25):
        got = value("{x} ^ " + str(e).replace("-", "_"), x)
        want = [c_pow(v, e) for v in x]
        assert same_bits(got, want), e


def test_exp_and_log_are_the_c_library_calls():
    x = floats(1001, 4, -700, 700)
    x = x[np.isfinite(x)]
    assert same_bits(value("^ {x}", x), [math.exp(v) if v < 709 else math.inf for v in x])
    p = np.abs(x[x != 0])
    assert same_bits(value("^. {x}", p), [math.log(v) for v in p])


@pytest.mark.parametrize("index", [2.0, 3.0, -2.0, 0.5, 7.25, 1e-300])
def test_roots_are_the_c_library_power_by_the_reciprocal(index):
    x = np.abs(floats(3001, 6))
    x[x == 0] = 1.0
    for k in range(0, 3001, 997):  # radicands the fast loop leaves to the checked path
        x[k] = [0.0, -0.0, np.inf, np.nan][k // 997]
    src = str(index).replace("-", "_") + " %: {x}"
    with np.errstate(all="ignore"):
        want = [c_pow(v, 1 / index) if not np.isnan(v) else v for v in x]
    assert same_bits(value(src, x), want)
    assert same_bits(value(src, x[1:997]), want[1:997])


@pytest.mark.parametrize("n", [12, 17, 33, 1025, 300001])
def test_apl_log_is_the_c_library_call_and_its_errors(n):
    x = np.abs(floats(n, 9))
    x[x == 0] = 2.0
    run = y.compile("apl", "⍟ {x}")
    got = run.run([x], None, False)[0].tolist()
    assert same_bits(got, [math.log(v) if np.isfinite(v) else v for v in x])
    x[n // 2] = 0.0
    with pytest.raises(y.YolError, match="zero has no logarithm"):
        run.run([x], None, False)
    x[n // 3] = -1.0  # a negative element takes the whole call off the reals first
    assert isinstance(run.run([x], None, False)[0].tolist()[0], complex)


def test_powers_at_one_and_many_threads():
    script = ("import numpy as np, rarare._yol as y\n"
              "x = np.random.default_rng(8).uniform(-10, 10, 700001); x[::97] = -0.0; x[::101] = np.nan\n"
              "for s in ['{x} ^ 2', '(|{x}) ^ 0.5', '+/ ({x} - 1) ^ 2']:\n"
              "    r = y.compile('j', s).run([x], None, False)[0]\n"
              "    print(np.asarray(r.tolist() if hasattr(r, 'tolist') else r).tobytes().hex()[:4000])\n")
    one, many = outputs_at_thread_counts(script, ("1", "4"))
    assert one == many


# Each fast route beside the route it replaces, in a fresh process at 1 and 4
# workers: the lengths straddle the vector widths and the chunk size, and the
# values hold every special (negative bases send the whole call to complex).
ROUTES_SCRIPT = """
import hashlib, numpy as np, rarare._yol as y
specials = [0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324, -5e-324, 2.2e-308, 1e300, 4.0, 0.25]
def run(lang, src, *args):
    r = y.compile(lang, src).run(list(args), None, False)[0]
    a = np.asarray(r.tolist() if hasattr(r, 'tolist') else r)
    return a.dtype.str + ':' + a.tobytes().hex()
rng = np.random.default_rng(11)
for n in (1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 1023, 1025, 70001):
    for neg in (False, True):
        x = rng.uniform(0, 1e3, n) * np.exp2(rng.integers(-60, 60, n))
        k = min(n, len(specials))
        x[rng.permutation(n)[:k]] = specials[:k]
        if neg:
            x[rng.integers(0, n)] = -2.0
        else:
            x[x < 0] = 0.0
        pairs = [('j', '{x} ^ 0.5', '{x} ^ (#{x}) $ 0.5'), ('apl', '{x} * 0.5', '{x} * (⍴{x}) ⍴ 0.5'),
                 ('apl', '(*∘0.5) {x}', '{x} * (⍴{x}) ⍴ 0.5')]
        i = np.where(np.isfinite(x), np.clip(x, -2**60, 2**60), 3).astype(np.int64)
        pairs.append(('j', '{x} ^ 0.5', '{x} ^ (#{x}) $ 0.5', i))
        for lang, fast, slow, *arg in pairs:
            a, b = run(lang, fast, *(arg or [x])), run(lang, slow, *(arg or [x]))
            print(n, neg, fast, 'same' if a == b else 'DIFFERENT', hashlib.sha1(a.encode()).hexdigest())
"""


def test_root_loop_matches_the_element_route_at_one_and_four_threads():
    one, four = outputs_at_thread_counts(ROUTES_SCRIPT, ("1", "4"))
    assert "DIFFERENT" not in one, one
    assert one == four


# ---- big integers

@pytest.mark.parametrize("n", [5, -5, 2**64, -(2**64), 2**70 + 5, -(2**70) - 5, 3**200, -(3**200) + 1])
def test_binary_digits_of_big_integers(n):
    got = "".join(str(int(b)) for b in value(f"#: {str(n).replace('-', '_')}x"))
    w = max(abs(n).bit_length(), 1)
    assert got == format(n % (1 << w), "0{}b".format(w))


def test_binary_digits_of_a_big_power_and_back():
    assert value("$ #: 2x^1000000").tolist() == [1000001]
    assert value("(# , +/ , {. , (2x^200000) = #.) #: 2x^200000").tolist() == [200001, 1, 1, 1]


@pytest.mark.parametrize("digits,radix", [(200 * [1], None), ([3, 0, 7, 1] * 60, 10), ([1, 2, 3] * 50, [7, 9, 11] * 50)])
def test_base_value_of_long_lists_is_exact(digits, radix):
    want = 0
    radices = radix if isinstance(radix, list) else [radix or 2] * len(digits)
    for d, r in zip(digits, radices):
        want = want * r + d
    d = " ".join(map(str, digits)) + "x"
    src = f"#. {d}" if radix is None else f"({' '.join(map(str, radix)) if isinstance(radix, list) else radix}) #. {d}"
    assert int(y.compile("j", src).run([], None, True)[1].strip()) == want


def test_factors_found_by_the_search():
    n = 12 * 1000000007 * 1000000009 * 998244353
    assert value(f"q: {n}x").tolist() == [2, 2, 3, 998244353, 1000000007, 1000000009]
    m = 1000000016000000063 * 1000000000000000003
    assert value(f"q: {m}x").tolist() == [1000000007, 1000000009, 1000000000000000003]
    # Past rho's reach: factors of 19 and 20 digits found by the curves.
    assert value("q: 2305843009213693951x * 618970019642690137449562111x").tolist() == [
        2305843009213693951, 618970019642690137449562111]
    assert value("q: 31415926535897932429x * 1000000000000000003x").tolist() == [
        1000000000000000003, 31415926535897932429]


def test_factor_search_is_the_same_on_any_thread_count():
    # 256 values are factored in parallel; the first needs the curves, whose
    # batches run on the workers inside that.
    script = ("import rarare._yol as y\n"
              "src = 'q:\"0 (2305843009213693951x * 618970019642690137449562111x) , (2x^70) * 1 + i. 255'\n"
              "print(y.compile('j', src).run([], None, True)[1])\n")
    one, four = outputs_at_thread_counts(script, ("1", "4"))
    assert one == four
    assert one.split("\n")[0].split() == ["2305843009213693951", "618970019642690137449562111"] + ["0"] * 75


# Two primes of 30 digits: past the search bound.
HARD = "100000000000000000000000000319x * 314159265358979323846264338311x"


# A longer number's products cost more, so its search takes fewer of them: 8 limbs, a quarter.
LONG = "2305843009213693951x * 6189700196426901374495" + "2115" * 25 + "2111x"


@pytest.mark.parametrize("n,digits,steps", [(HARD, 59, 67108864), (LONG, 145, 16777216)])
def test_factors_past_the_search_bound_are_a_limit_error(n, digits, steps):
    with pytest.raises(y.YolError) as e:
        value("q: " + n)
    msg = str(e.value).split("\n")[0]
    assert msg == (f"limit error: the prime factors of a {digits}-digit number include a factor too large to find"
                   f" (the search stopped after {steps} steps)")


def test_factor_search_sees_ctrl_c():
    # The search runs for seconds before its bound: Ctrl-C, sent from
    # outside, lands in it.
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        k = y.compile("j", "q: " + HARD)
        killer = subprocess.Popen(["sh", "-c", f"sleep 0.1; kill -INT {os.getpid()}"])
        try:
            with pytest.raises(KeyboardInterrupt):
                for _ in range(100):
                    with pytest.raises(y.YolError, match="too large to find"):
                        k.run([], None, False)
        finally:
            killer.wait()
    finally:
        signal.signal(signal.SIGINT, old)
