"""Primes from J sentences: the n-th prime, the prime queries of x p: y over
64-bit, extended and float arguments, prime factors and exponents, their
limits and error texts."""
import pytest

import rarare._yol as yol


def shown(src):
    try:
        v, t = yol.compile("j", src).run([], None, True)
        return t, getattr(v, "dtype", type(v).__name__)
    except yol.YolError as e:
        return "!! " + str(e).split("\n")[0], None


CASES = [
    ("p: 0", "2", None),
    ("p: 4", "11", None),
    ("p: 4999999", "86028121", None),
    ("p: 5000000", "!! domain error: prime index 5000000 is beyond the 5000000th prime", None),
    ("p: _1", "!! domain error: the prime index must not be negative", None),
    ("p: 2.5", "!! domain error: the prime index must be an integer", None),
    ("p: i. 10", "2 3 5 7 11 13 17 19 23 29", "integer"),
    ("p: 2 3 $ 1 2 3", "3 5 7\n3 5 7", "integer"),
    ("p: 1 2 3x", "3 5 7", "extended"),
    ("1 p: 7", "1", "bool"),
    ("0 p: 7", "0", "bool"),
    ("1 p: 1 0", "0 0", "boolean"),
    ("1 p: 7.5", "0", "bool"),
    ("1 p: 7.00000000000001", "1", "bool"),
    ("1 p: 1e19", "0", "bool"),
    ("1 p: _", "!! domain error: an infinity has no place among the primes", None),
    ("4 p: 7", "11", None),
    ("4 p: _5", "2", None),
    ("4 p: 9223372036854775806", "9223372036854775837", None),
    ("4 p: 7.5 8.5", "11 11", "extended"),
    ("_4 p: 10", "7", None),
    ("_4 p: 2", "!! domain error: there is no prime below 2", None),
    ("_4 p: 7.5", "7", None),
    ("_1 p: 10", "4", None),
    ("_1 p: 10.5", "4", None),
    ("_1 p: 2", "0", None),
    ("_1 p: 2147483648", "!! limit error: counting the primes below 2147483648 is past the limit of 2147483647", None),
    ("_1 p: 2147483647", "105097564", None),
    ("5 p: 12", "4", None),
    ("5 p: 1", "1", "bool"),
    ("5 p: 0", "0", "bool"),
    ("5 p: _3", "!! domain error: the totient needs a whole number that is not negative", None),
    ("5 p: 2.5", "!! domain error: the totient needs a whole number that is not negative", None),
    ("9 p: 5", "!! domain error: 9 is not a prime query", None),
    ("$ 9 p: i. 0", "0", None),
    ("3!:0 [ 1 p: i. 0", "1", None),
    ("1 p: 3j4", "0", None),
    ("0 p: 3j4", "1", None),
    ("5 p: 3j4", "!! domain error: 5 p: has no answer for a complex number", None),
    ("1 p: 2 _.", "!! domain error: a prime query needs a number", None),
    ("4 p: 2 _.", "3 2", "extended"),
    # integers are read exactly, not through floats
    ("1 p: 9007199254740997", "1", "bool"),
    ("1 p: 9007199254740997 9007199254740999", "1 0", "boolean"),
    ("1 p: 9007199254740997x", "1", "int"),
    ("3!:0 [ 1 p: 7x", "64", None),
    ("3!:0 [ 1 p: i. 0x", "1", None),
    ("1 p: 170141183460469231731687303715884105727x", "1", "int"),
    ("4 p: 170141183460469231731687303715884105727x", "170141183460469231731687303715884105757", None),
    ("5 p: 9007199254740997", "9007199254740996", None),
    ("q: 12", "2 2 3", "integer"),
    ("$ q: 1", "0", None),
    ("q: 12 7", "2 2 3\n7 1 1", "integer"),
    ("q: 0", "!! domain error: prime factors need a positive integer", None),
    ("q: 2.5", "!! domain error: prime factors need an integer", None),
    ("q: 1e20", " ".join(["2"] * 20 + ["5"] * 20), "integer"),
    ("q: 12x", "2 2 3", "extended"),
    ("q: 1000000007 * 998244353", "998244353 1000000007", "integer"),
    ("q: 18446744073709551557x * 3", "3 18446744073709551557", "extended"),
    ("3 q: 12", "2 1 0", "integer"),
    ("$ 0 q: 12", "0", None),
    ("_ q: 12", "2 1", "integer"),
    ("$ _ q: 1", "0", None),
    ("_ q: 50000017", "!! limit error: the largest prime factor is 50000017, past the 50000000 this sieves to", None),
    ("__ q: 12", "2 3\n2 1", "integer"),
    ("_1 q: 12", "3\n1", "integer"),
    ("_2.7 q: 12", "2 3\n2 1", "integer"),
    ("2 p: 12", "2 3\n2 1", "integer"),
    ("$ 2 p: 1", "2 0", None),
    ("2 p: 0", "!! domain error: prime factors need a positive integer", None),
    ("2 p: 12 7", "2 3\n2 1\n\n7 0\n1 0", "integer"),
    ("3 p: 12", "2 2 3", "integer"),
]


@pytest.mark.parametrize("src,text,kind", CASES)
def test_primes(src, text, kind):
    got = shown(src)
    assert got[0] == text
    if kind:
        assert got[1] == kind


def test_nth_prime_of_many_indices_is_one_sieve():
    got = yol.compile("j", "+/ p: i. 100000").run([], None, False)[0]
    assert got == 62260698721
