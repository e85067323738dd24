"""Primitives on atoms and short lists, the sizes cell loops and recursion
give them: each short route against the general route it stands in for (the
same sentence on a list long enough to pass it by), at 1 and 4 threads."""
import json

import pytest

import rarare._yol as y
from helpers import OUTCOME_CHILD, outputs_at_thread_counts

POWER_CHILD = OUTCOME_CHILD + r'''
import random
rng = random.Random(5)
BASES = [0, 1, -1, 2, -3, 10, 99, 7919, 94906265, 94906266, -94906267, 2**31, 2**53, 2**62, -2**63 + 1]
out = []
for trial in range(300):
    n = rng.choice([1, 2, 3, 4, 7, 40])
    if rng.random() < 0.2:
        xs = " ".join(rng.choice("01") for _ in range(n))
    else:
        xs = " ".join(str(rng.choice(BASES)).replace("-", "_") for _ in range(n))
    e = str(rng.choice([2, 3, 4, 5, 13, 53, 63, 64, 65, 0, 1, -1, -2])).replace("-", "_")
    x = "(" + xs + ")"
    short = outcome("j", x + " ^ " + e, [])
    long = outcome("j", "($ " + x + ") $ (" + x + " , 300 $ 0) ^ " + e, [])
    cells = outcome("j", x + " ^\"0 (" + e + ")", [])
    out.append([x, e, short == long, short == cells])
print(json.dumps(out))
'''


def test_short_integer_powers_match_the_general_route():
    runs = outputs_at_thread_counts(POWER_CHILD, ("1", "4"))
    assert runs[0] == runs[1]
    bad = [r for r in json.loads(runs[0]) if not (r[2] and r[3])]
    assert bad == []


@pytest.mark.parametrize("src, dtype, shown", [
    ("2 3 ^ 3", "float", "8 27"),
    ("_3 0 1 ^ 3", "float", "_27 0 1"),
    ("1 0 1 ^ 5", "float", "1 0 1"),
    ("2 3 ^ 1", "integer", "2 3"),
    ("2 3 ^ 0", "integer", "1 1"),
    ("2 3 ^ 63", "float", "9.22337e18 1.14456e30"),
    ("94906266 _94906266 ^ 2", "float", "9.0072e15 9.0072e15"),
    ("2 3 ^ _1", "float", "0.5 0.333333"),
])
def test_short_integer_power_types(src, dtype, shown):
    v, text = y.compile("j", src).run([], None, True)
    assert v.dtype == dtype
    assert text == shown


SUM_CHILD = OUTCOME_CHILD + r'''
import random
rng = random.Random(7)
FLOATS = ["1.5", "_0.5", "1e300", "_1e300", "0.1", "3", "_", "__", "_.", "_0.0", "0", "1e_320", "2e16"]
INTS = ["1", "_1", "7", "0", "9223372036854775807", "_9223372036854775807", "4611686018427387904"]
out = []
for trial in range(400):
    n = rng.choice([2, 3, 4, 5, 17, 63, 64, 65])
    pool = FLOATS if rng.random() < 0.6 else INTS
    x = "(" + " ".join(rng.choice(pool) for _ in range(n)) + ")"
    short = outcome("j", "+/ " + x, [])
    runs = outcome("j", "{. +/\"1 (1 , " + str(n) + ") $ " + x, [])
    out.append([x, short, short == runs])
print(json.dumps(out))
'''


def test_short_sums_match_the_run_fold():
    runs = outputs_at_thread_counts(SUM_CHILD, ("1", "4"))
    assert runs[0] == runs[1]
    rows = json.loads(runs[0])
    assert [r for r in rows if not r[2]] == []
    # Both paths met: plain sums, and sums that leave the typed fold.
    assert any(r[1][0] == "float" for r in rows) and any(r[1][0] == "int" for r in rows)


@pytest.mark.parametrize("src, shown", [
    ("+/ 0.1 0.2 0.3", "0.6"),
    ("+/ _0.0 _0.0", "0"),
    ("+/ 1e16 1 _1e16 0.5", "0"),
    ("+/ 9223372036854775807 1", "9.22337e18"),
    ("+/ 9223372036854775807 1 _1", "9223372036854775807"),
    ("+/ _ __", None),
])
def test_short_sums(src, shown):
    try:
        text = y.compile("j", src).run([], None, True)[1]
    except y.YolError as e:
        text = None
        assert shown is None, str(e)
    assert text == shown
