"""Bitwise and boolean functions and permutations: every m b. code from 0 to
34 against a model, APL's bit-wise and boolean functions, J's +: and *:,
A. and C. with their errors, and sizes refused before any allocation."""
import itertools
import os

import pytest

import rarare._yol as yol


def shown(lang, src):
    try:
        return yol.compile(lang, src).run([], None, True)[1]
    except yol.YolError as e:
        return "!! " + str(e).split("\n")[0]


def value(lang, src):
    v = yol.compile(lang, src).run([], None, False)[0]
    return v.tolist() if hasattr(v, "tolist") else v


def to_signed(u):
    u &= (1 << 64) - 1
    return u - (1 << 64) if u >> 63 else u


def model(m, a, b):
    if m <= 15:
        return (m >> (3 - (2 * a + b))) & 1
    if m <= 31:
        r = 0
        for i in range(64):
            ai, bi = (a >> i) & 1, (b >> i) & 1
            r |= ((m >> (3 - (2 * ai + bi))) & 1) << i
        return to_signed(r)
    ub = b & ((1 << 64) - 1)
    if m == 32:
        k = a % 64
        return to_signed((ub << k) | (ub >> (64 - k))) if k else b
    if m == 33:
        if 0 <= a <= 63:
            return to_signed(ub << a)
        if -63 <= a < 0:
            return to_signed(ub >> -a)
        return 0
    if a > 63:
        return 0
    if a < 0:
        return b >> min(-a, 63)
    return to_signed(b << a)


@pytest.mark.parametrize("m", range(35))
def test_every_code_against_a_model(m):
    if m <= 15:
        pairs = list(itertools.product([0, 1], repeat=2))
    else:
        pairs = [(12, 10), (-1, 5), (3, -8), (64, 5), (-64, 1), (-1, -1), (100, 1), (-100, -8), (1, -1),
                 (0, 9223372036854775807)]
    xs = " ".join(str(a).replace("-", "_") for a, _ in pairs)
    ys = " ".join(str(b).replace("-", "_") for _, b in pairs)
    got = value("j", f"({xs}) {m} b. {ys}")
    assert got == [model(m, a, b) for a, b in pairs]


CASES = [
    ("j", "1 b. 1 0 1", "0 0 0"),
    ("j", "7 b. 1 0 1", "1 0 1"),
    ("j", "1.00000000000001 (1 b.) 1", "1"),
    ("j", "2 (1 b.) 1", "!! domain error: 1 b. takes 0 and 1; 1 b. + 16 is the same function on every bit"),
    ("j", "2.5 (17 b.) 1", "!! domain error: a boolean function takes integers"),
    ("j", "12 (17 b.) 10", "8"),
    ("j", "1 (32 b.) _1", "_1"),
    ("j", "_1 (32 b.) 1", "_9223372036854775808"),
    ("j", "_1 (33 b.) _1", "9223372036854775807"),
    ("j", "_1 (34 b.) _8", "_4"),
    ("j", "1 1 0 0 +: 1 0 1 0", "0 0 0 1"),
    ("j", "1 1 0 0 *: 1 0 1 0", "0 1 1 1"),
    ("j", "2 +: 1", "!! domain error: this verb reads values of 0 or 1"),
    ("apl", "12 ⊤∧ 10", "8"),
    ("apl", "12 ⊤≠ 10", "6"),
    ("apl", "12 ⊤= 10", "¯7"),
    ("apl", "12 ⊤⍲ 10", "¯9"),
    ("apl", "12 ⊤⍱ 10", "¯15"),
    ("apl", "12 ⊤∨ 10", "14"),
    ("apl", "⊤⍱ 0", "¯1"),
    ("apl", "⊤∧ 5", "5"),
    ("apl", "2.0000000000001 ⊤∨ 0", "2"),
    ("apl", "1E19 ⊤∨ 0", "!! domain error: a bit-wise function reads whole numbers that fit in 64 bits"),
    ("apl", "1 1 0 0⍲1 0 1 0", "0 1 1 1"),
    ("apl", "1 1 0 0⍱1 0 1 0", "0 0 0 1"),
    ("apl", "2⍲1", "!! domain error: this verb reads values of 0 or 1"),
    # permutations
    ("j", "A. 0 1 2", "0"),
    ("j", "A. 2 1 0", "5"),
    ("j", "A. 1 0", "1"),
    ("j", "A. 10 30 20", "1"),
    ("j", "A. i. 0", "0"),
    ("j", "A. 1 1", "!! domain error: a permutation has one place 1, not two"),
    ("j", "A. 0.5 1", "!! domain error: an anagram index needs whole numbers"),
    ("j", "A. 'ab'", "!! domain error: an anagram index needs numbers"),
    ("j", "A. |. i. 21", "!! not supported yet: an anagram index too large for an integer is not supported yet"),
    ("j", "A. i. 21", "0"),
    ("j", "1 A. 'abc'", "acb"),
    ("j", "_1 A. 'abc'", "cba"),
    ("j", "6 A. 'abc'", "!! domain error: permutation 6 is out of range: 3 items have 6 of them"),
    ("j", "$ 0 A. 5", "1"),
    ("j", "0 A. i. 34", "!! not supported yet: permuting more items than an integer counts is not supported yet"),
    ("j", "C. 1 2 0", "+-----+\n|2 0 1|\n+-----+"),
    ("j", "C. 2 0", "+-----+\n|2 0 1|\n+-----+"),
    ("j", "C. 0 1 2", "+-+-+-+\n|0|1|2|\n+-+-+-+"),
    ("j", "C. <2 0 1", "1 2 0"),
    ("j", "C. <_1", "!! domain error: -1 is not an index"),
    ("j", "$ C. i. 0", "0"),
    ("j", "1 0 2 C. 'abc'", "bac"),
    ("j", "0 C. 'abc'", "bca"),
    ("j", "_1 C. 'abc'", "abc"),
    ("j", "3 C. 'abc'", "!! domain error: 3 does not belong to a permutation of 3 items"),
    ("j", "(<0 1) C. 'abc'", "bac"),
    ("j", "(<_1 0) C. 'abc'", "cba"),
    ("j", "(<5) C. 'abc'", "!! domain error: 5 is not an index into 3 item(s)"),
    ("j", "'' C. 'abc'", "abc"),
    ("j", "C. <4294967296", "!! limit error: a result of 4294967297 elements is past the 4294967296-element ceiling"),
    ("j", "C. 4294967296", "!! limit error: a result of 4294967297 elements is past the 4294967296-element ceiling"),
]


@pytest.mark.parametrize("lang,src,want", CASES)
def test_cases(lang, src, want):
    assert shown(lang, src) == want


MEMORY = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(MEMORY >= 32_000_000_000, reason="the machine holds the 32 GB this asks for")
def test_huge_cycle_is_refused_cleanly():
    # under the ceiling but past the memory: a clean error, no crash
    with pytest.raises(yol.YolError, match="limit error"):
        yol.compile("j", "C. <4000000000").run([], None, False)
