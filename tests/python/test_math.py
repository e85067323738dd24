"""Mathematical primitives from sentences of both languages: tables, inner and
matrix products, determinants, matrix inverse and divide, and the errors
they answer."""
import math

import numpy as np
import pytest

import rarare._yol as yol


def run(lang, src, *values):
    value, _ = yol.compile(lang, src).run(list(values), None, False)
    if hasattr(value, "tolist"):
        value = value.tolist()
    return value


def error_line(lang, src, *values):
    with pytest.raises(yol.YolError) as e:
        yol.compile(lang, src).run(list(values), None, False)
    return str(e.value).split("\n")[0]


def same(a, b):
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(p, q) for p, q in zip(a, b))
    if isinstance(a, complex) and isinstance(b, complex):
        return same(a.real, b.real) and same(a.imag, b.imag)
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b and type(a) is type(b)


# ---- tables: the one-fill path against the pair-by-pair path

ARGS = {
    "bool": "1 0 1",
    "int": "3 _2 0 7",
    "big": "9223372036854775807 1 _9223372036854775807",
    "float": "1.5 _2.25 0 3",
    "ext": "3x 10x _4x",
    "rat": "1r3 _2r5 7",
    "complex": "1j2 _3 0j_1",
    "char": "'abca'",
}
OPS = ["+", "-", "*", "%", "<.", ">.", "=", "~:", "<", ">:", "|", "+.", "*.", "^", "!", "^.", "%:", "o.", "j.", "r."]


@pytest.mark.parametrize("op", OPS)
def test_j_table_matches_pairs(op):
    for xs in ARGS.values():
        for ys in ARGS.values():
            fast = f"({xs}) {op}/ {ys}"
            slow = f"({xs}) ([ {op} ])\"0/ {ys}"
            try:
                want = ("ok", run("j", slow))
            except yol.YolError as e:
                want = ("error", str(e).split("\n")[0])
            try:
                got = ("ok", run("j", fast))
            except yol.YolError as e:
                got = ("error", str(e).split("\n")[0])
            assert got[0] == want[0], fast
            if got[0] == "ok":
                assert same(got[1], want[1]), fast


@pytest.mark.parametrize("op", ["+", "-", "×", "÷", "⌊", "⌈", "=", "≠", "<", "≥", "|", "∨", "∧", "*", "!"])
def test_apl_outer_product_matches_pairs(op):
    args = ["1 0 1", "3 ¯2 0 7", "1.5 ¯2.25 0 3", "1J2 ¯3 0J¯1", "2 2⍴1 2 3 4"]
    for xs in args:
        for ys in args:
            fast = f"({xs})∘.{op}{ys}"
            slow = f"f←{op}⍤0 ⋄ ({xs})∘.f {ys}"
            try:
                want = ("ok", run("apl", slow))
            except yol.YolError as e:
                want = ("error", str(e).split("\n")[0])
            try:
                got = ("ok", run("apl", fast))
            except yol.YolError as e:
                got = ("error", str(e).split("\n")[0])
            assert got[0] == want[0], fast
            if got[0] == "ok":
                assert same(got[1], want[1]), fast


TABLES = [
    ("j", "$ (2 3 $ 1) +/ 1 2 3 4", [2, 3, 4]),
    ("j", "(i. 3) =/ 0 2", [[True, False], [False, False], [False, True]]),
    ("j", "1 2 +/ 10", [11, 12]),
    ("j", "$ (0 3 $ 0) +/ 1 2 3 4", [0, 3, 4]),
    ("j", "1 2 3 >./ 2", [2, 2, 3]),
    ("j", "9223372036854775807 1 +/ 1 2", [[9.223372036854776e18, 9.223372036854776e18], [2.0, 3.0]]),
    ("j", "1 _. +/ 1 2", [[2.0, 3.0], [float("nan"), float("nan")]]),
    ("apl", "1 2∘.×3 4", [[3, 4], [6, 8]]),
    ("apl", "⍴(2 3⍴1)∘.+⍳4", [2, 3, 4]),
]


@pytest.mark.parametrize("lang,src,want", TABLES)
def test_tables(lang, src, want):
    assert same(run(lang, src), want)


def test_table_of_a_large_frame_is_one_fill():
    x = np.arange(100_000) % 1000
    got = yol.compile("j", "+/ +/ (i.100) =/ {x}").run([x], None, False)[0]
    assert got == 10_000
    got = yol.compile("j", "+/ , {x} </ i.100").run([x[:1000]], None, False)[0]
    assert got == sum(int(v < j) for v in x[:1000] for j in range(100))


def test_table_checks_the_ceiling_first():
    assert "element ceiling" in error_line("j", "$ (i. 100000) =/ i. 100000")
    assert "element ceiling" in error_line("apl", "⍴(⍳100000)∘.=⍳100000")


def test_table_errors_name_the_lowest_pair():
    # the failing pairs lie in different columns; the first one in row order wins
    assert error_line("j", "1 2 +/ 3 'a'") == error_line("j", "1 2 ([ + ])\"0/ 3 'a'")
    assert error_line("j", "(i. 100) +/ 'a' 1") == error_line("j", "(i. 100) ([ + ])\"0/ 'a' 1")
