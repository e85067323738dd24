"""Loops of atom steps whose verbs are noun forks and bonds (1 + 3 * ], 2&|, ^&2) against the general
route of one-atom lists; their Ctrl-C and signal handling; and ranked verbs whose purity is asked
only when their cells may run in parallel."""
import signal
import time

import pytest

import rarare._yol as y
from helpers import alarm_interrupt, outputs_at_thread_counts, shown  # noqa: F401 (a fixture)


def outcome(src):
    try:
        return shown("j", src)
    except Exception as e:  # noqa: BLE001 - the error line is the outcome
        return "error " + str(e).split("\n")[0]


# Steps a noun fork or a bond makes: nested forks, a [ tine, a bond on either side, a
# character noun (refused), an infinity that meets itself (NaN), integers that overflow.
STEPS = ["1 + 3 * ]", "3 * ]", "(2 * [)", "^&2", "-&3", "3&-", "1 + 2 * 3 + ]", "'a' + ]", "_ - ]", "0.5 * ]",
         "2&|", "1 ~: ]", "%&2", "1e18 * ]"]
STARTS = ["7", "0", "1", "_3", "2.5", "1e300", "_", "__", "9223372036854775807", "'b'", "(1=1)"]


@pytest.mark.parametrize("u", STEPS)
def test_counted_and_traced_steps_match_one_atom_lists(u):
    for y0 in STARTS:
        for n in ["1", "4"]:
            assert outcome(f"({u})^:{n} ] {y0}") == outcome(f"{{. ({u})^:{n} ] , {y0}"), (u, y0, n)
        assert outcome(f"({u})^:(i. 4) ] {y0}") == outcome(f"{{.\"1 ({u})^:(i. 4) ] , {y0}"), (u, y0)


# Power tests and agenda selectors that are noun forks or bonds, inside converging loops.
LOOPS = ["(-:`(1 + 3 * ])@.(2&|))^:(1 ~: ])", "(>:`-:@.(2&|))^:(100 > ])", "(1 + ])^:(5 > ])",
         "(-&1)^:(0 < ])", "(%&2`(3&*)@.(1&<))^:(1 ~: ])", "(-:`>:@.('a' = ]))", "(0.5 * ])^:(1e_300 < ])",
         "(1 + ])^:(_ ~: ])"]


@pytest.mark.parametrize("u", LOOPS)
def test_converging_loops_match_one_atom_lists(u):
    for y0 in ["27", "7", "1", "0", "_3", "6.5", "1e300", "_", "'c'"]:
        if ("(1 + ])^:(_" in u and y0 not in ("_", "'c'")) or (u == LOOPS[0] and y0 == "_3"):
            continue  # runs to the step limit
        assert outcome(f"({u})^:_ ] {y0}") == outcome(f"{{. ({u})^:_ ] , {y0}"), (u, y0)
        assert outcome(f"({u})^:a: ] {y0}") == outcome(f"{{.\"1 ({u})^:a: ] , {y0}"), (u, y0)


def test_collatz_lengths_under_rank():
    src = "#@((-:`(1 + 3 * ])@.(2&|))^:(1 ~: ])^:a:)\"0 >: i. 30"
    want = [1, 2, 8, 3, 6, 9, 17, 4, 20, 7, 15, 10, 10, 18, 18, 5, 13, 21, 21, 8, 8, 16, 16, 11, 24, 11,
            112, 19, 19, 19]
    assert y.compile("j", src).run([], None, False)[0].tolist() == want


def test_a_signal_handler_stops_a_long_loop_of_atom_steps(alarm_interrupt):
    k = y.compile("j", "+/ (1 + ])^:1000000\"0 i. 200")
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        k.run([], None, False)
    assert time.monotonic() - start < 0.5


# An explicit verb that counts its calls in a global: such a verb is impure, so its cells run
# in order on one thread whatever the worker count, and every call is counted. Pure ranked
# verbs beside it give the same answers at every worker count.
PURITY_SCRIPT = r"""
import rarare._yol as y
progs = [
    "c =: 0\nf =: 3 : 'c =: c + 1'\nr =. (f + 0:)\"0 i. 100000\nc , +/ r",
    "c =: 0\nr =. ((3 : 'c =: c + y') + 0:)\"0 i. 100000\nc",
    "c =: 0\ng =: 4 : 'c =: c + x * y'\nr =. (i. 100000) g\"0 (2)\nc",
    "c =: 0\nr =. (3 : 'c =: c + 1')&.> i. 100000\nc",
    "+/ , (+/@(i.))\"0 ] 100000 $ 7 0 3",
    "+/ , (i. 5) (+/@, * #@])\"1 0 i. 100000",
    "+/ , (1 + 3 * ])^:(3\"_)\"0 i. 100000",
]
for p in progs:
    v = y.compile("j", p).run([], None, False)[0]
    print(v.tolist() if hasattr(v, "tolist") else v)
"""


def test_impure_cells_run_in_order_at_every_worker_count():
    one, four = outputs_at_thread_counts(PURITY_SCRIPT, ("1", "4"))
    assert one == four
    lines = one.split("\n")
    assert lines[0] == f"[100000, {sum(range(100001))}]"
    assert lines[1] == str(sum(range(100000)))
    assert lines[2] == str(2 * sum(range(100000)))
    assert lines[3] == "100000"


# Loops of atom steps over frames large enough to run as pool jobs, beside the same loops over
# one-atom lists; errors (a NaN, a float agenda index) are the first cell's at every worker count.
FRAMES_SCRIPT = r"""
import rarare._yol as y
V = "v =. >: 100000 | 7919 * i. 70000\n"
W = "w =. 70000 $ 7 2.5 _ 0 _3 __ 1e_300 5 , 1=1\n"
S = "s =. (>: 100000 | 7919 * i. 500) , 7 2.5 1e300 _ 0 _3 __ 1e_300 5 , 1=1\n"
C = "(-:`(1 + 3 * ])@.(2&|))^:(1 ~: ])"
H = "((0.5 * ])^:(1 < ]))"
A = "((^&2)`(3&-)`(1 + 2 * ])@.(3&|))"
progs = [
    V + f"+/ #@({C}^:a:)\"0 v",
    W + f"+/ {H}^:_\"0 w",
    W + f"+/ {A}^:5\"0 w",
    V + f"+/ 1000 | <. 1e15 <. {A}^:3\"0 v",
]
# each loop over atoms, then over one-atom lists
for u in [C + "^:a:", H + "^:_", A + "^:3", A + "^:(i. 3)"]:
    for start in ["500 {. s", "s"]:
        progs.append(S + f"{u}\"0 ({start})")
        progs.append(S + f"{{.\"1 {u}\"1 ,\"0 ({start})")
for p in progs:
    try:
        v = y.compile("j", p).run([], None, False)[0]
        print(v.tolist() if hasattr(v, "tolist") else v)
    except y.YolError as e:
        print("error", str(e).split("\n")[0])
"""


def test_loops_of_atom_steps_over_frames_at_every_worker_count():
    one, four = outputs_at_thread_counts(FRAMES_SCRIPT, ("1", "4"))
    assert one == four
    lines = one.split("\n")[:-1]
    assert lines[1] == "error NaN error: `_ + __` has no value"
    assert lines[2] == "error domain error: an agenda index must be an integer"
    pairs = lines[4:]
    assert len(pairs) == 16
    for k in range(0, 16, 2):
        assert pairs[k] == pairs[k + 1], k
