"""Scans of the scalar functions in J (u/\\ and u/\\.) and APL (f\\ and f⍀): each operator on every
element type, along items of tables, integer overflow into floats, Boolean sources, the NaN rules,
the affine step [ + c * ], and a scan whose result cannot be allocated."""
import subprocess
import sys

import numpy as np
import pytest

from helpers import j_value, kind_and_display, needs_address_cap

import rarare._yol as y

I, F, B, Z = "integer", "float", "boolean", "complex"


run = kind_and_display

value = j_value

J = [
    ("+/\\ 1 2 3", (I, (3,)), "1 3 6"),
    ("-/\\ 1 2 3 4 5", (I, (5,)), "1 _1 2 _2 3"),
    ("*/\\ 1 2 3 4", (I, (4,)), "1 2 6 24"),
    ("<./\\ 3 1 2 0 5", (I, (5,)), "3 1 1 0 0"),
    (">./\\ 3 1 4 1 5", (I, (5,)), "3 3 4 4 5"),
    ("+/\\. i.4", (I, (4,)), "6 6 5 3"),
    ("-/\\. 1 2 3", (I, (3,)), "2 _1 3"),
    ("*/\\. 1 2 3 4", (I, (4,)), "24 24 12 4"),
    ("<./\\. 3 1 2 0 5", (I, (5,)), "0 0 0 0 5"),
    ("+/\\ 2 3$i.6", (I, (2, 3)), "0 1 2\n3 5 7"),
    ("-/\\ 2 3$i.6", (I, (2, 3)), " 0  1  2\n_3 _3 _3"),
    ("+/\\. 2 3$i.6", (I, (2, 3)), "3 5 7\n3 4 5"),
    ("+/\\ 0.5 1.5 3", (F, (3,)), "0.5 2 5"),
    ("-/\\ 0.5 1.5 3", (F, (3,)), "0.5 _1 2"),
    ("+/\\ 1j1 2j2", (Z, (2,)), "1j1 3j3"),
    ("-/\\ 1j1 2 3", (Z, (3,)), "1j1 _1j1 2j1"),
    ("*/\\ 1j1 1j1 1j1", (Z, (3,)), "1j1 0j2 _2j2"),
    # the other scalar functions, prefix by prefix
    ("%/\\ 1 2 4", (F, (3,)), "1 0.5 2"),
    ("^/\\. 2 3 2", (F, (3,)), "512 9 2"),
    # Boolean sources
    ("+/\\ 1 0 1 1", (I, (4,)), "1 1 2 3"),
    ("-/\\ 1 0 1 1", (I, (4,)), "1 1 2 1"),
    ("*/\\ 1 1 0 1", (I, (4,)), "1 1 0 0"),
    (">./\\ 0 1 0", (I, (3,)), "0 1 1"),
    # integer overflow: the whole scan in floats
    ("+/\\ 3$4611686018427387904", (F, (3,)), "4.61169e18 9.22337e18 1.38351e19"),
    ("*/\\. 3$4294967296", (F, (3,)), "7.92282e28 1.84467e19 4.29497e9"),
    ("-/\\ _9223372036854775807 2", (F, (2,)), "_9.22337e18 _9.22337e18"),
    ("*/\\ 4$4294967296", (F, (4,)), "4.29497e9 1.84467e19 7.92282e28 3.40282e38"),
    # NaN: minimum and maximum pass over it
    ("<./\\ 3 _. 1", (F, (3,)), "3 3 1"),
    (">./\\. 1 _. 3", (F, (3,)), "3 3 3"),
    ("+/\\ 1 _.", (F, (2,)), "1 _."),
    # empty arguments and items
    ("$ +/\\ 3 0$0", (I, (2,)), "3 0"),
    # the affine step
    ("([ + 0.5 * ])/\\ 1 2 3", (F, (3,)), "1 2 2.75"),
    ("([ + 0.5 * ])/\\. 1 2 3", (F, (3,)), "2.75 3.5 3"),
    ("((0.5 * ]) + [)/\\ 1 2 3", (F, (3,)), "1 2 2.75"),
    ("([ + 2 * ])/\\ 1 2 3", (I, (3,)), "1 5 17"),
    ("([ + 2 * ])/\\ 1.5 2 3", (F, (3,)), "1.5 5.5 17.5"),
    ("([ + 0j1 * ])/\\ 1 2 3", (Z, (3,)), "1 1j2 _2j2"),
    ("([ + 1e200 * ])/\\ 1 2 3", (F, (3,)), "1 2e200 _"),
    ("([ + 1e200 * ])/\\. 1 2 3", (F, (3,)), "_ 3e200 3"),
    ("([ + 0.5 * ])/\\ 2 2$1 2 3 4", (F, (2, 2)), "  1 2\n2.5 4"),
]

APL = [
    ("+\\1 2 3", (I, (3,)), "1 3 6"),
    ("-\\1 2 3 4", (I, (4,)), "1 ¯1 2 ¯2"),
    ("×\\1 2 3 4", (I, (4,)), "1 2 6 24"),
    ("⌈\\3 1 4 1 5", (I, (5,)), "3 3 4 4 5"),
    ("⌊\\3 1 4 1 5", (I, (5,)), "3 1 1 1 1"),
    ("+⍀2 3⍴⍳6", (I, (2, 3)), "1 2 3\n5 7 9"),
    ("-⍀2 3⍴⍳6", (I, (2, 3)), " 1  2  3\n¯3 ¯3 ¯3"),
    ("+\\2 3⍴⍳6", (I, (2, 3)), "1 3  6\n4 9 15"),
    ("+\\0.5 1.5", (F, (2,)), "0.5 2"),
    ("⍴+\\⍬", (I, (1,)), "0"),
    ("÷\\1 2 4", (F, (3,)), "1 0.5 2"),
]


@pytest.mark.parametrize("src, kind, display", J)
def test_j(src, kind, display):
    assert run("j", src) == (kind, display)


@pytest.mark.parametrize("src, kind, display", APL)
def test_apl(src, kind, display):
    assert run("apl", src) == (kind, display)


@pytest.mark.parametrize("src", ["+/\\ 0j_ 0j__", "+/\\ 2 2$0j_ 1 0j__ 1", "+/\\. 0j_ 0j__", "-/\\ 0j_ 0j_"])
def test_complex_nan_meets_the_same_rule_on_every_shape(src):
    with pytest.raises(y.YolError, match="NaN error"):
        y.compile("j", src).run([], None, True)


def test_scans_match_numpy():
    rng = np.random.default_rng(2)
    x = rng.integers(-1000, 1000, 5000)
    assert value("+/\\ {x}", x).tolist() == np.cumsum(x).tolist()
    assert value("-/\\ {x}", x).tolist() == np.cumsum(x * (-1) ** np.arange(5000)).tolist()
    assert value(">./\\ {x}", x).tolist() == np.maximum.accumulate(x).tolist()
    assert value("+/\\. {x}", x).tolist() == np.cumsum(x[::-1])[::-1].tolist()
    f = rng.uniform(0.5, 1.5, 5000)
    assert value("+/\\ {x}", f).tolist() == np.cumsum(f).tolist()  # left to right, as cumsum adds
    assert value("*/\\ {x}", f[:500]).tolist() == np.cumprod(f[:500]).tolist()


@needs_address_cap
@pytest.mark.parametrize("shape, src", [("60_000_000", "+/\\\\ {x}"), ("(1000, 60_000)", "+/\\\\\"1 {x}")])
def test_a_scan_that_cannot_be_allocated_is_the_limit_error(shape, src):
    script = (
        "import resource, numpy as np, rarare._yol as y\n"
        f"x = np.zeros({shape})\n"
        f"k = y.compile('j', '{src}')\n"
        "y.compile('j', '+/ , {x}').run([x], None, False)\n"
        "used = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
        "resource.setrlimit(resource.RLIMIT_AS, (used + 200_000_000, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    k.run([x], None, False)\n"
        "    print('no error')\n"
        "except y.YolError as e:\n"
        "    print(str(e).split(chr(10))[0])\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert out.stdout.strip().startswith("limit error"), out.stdout + out.stderr
