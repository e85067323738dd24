"""Forks and noun forks whose tine is ] or [ hand the argument on as it is: against the same fork
with the tine written ]"_ (applied as any verb), over numbers, characters, boxes, empties, sparse
arrays, tables in column order and errors, in cell loops at one and at four threads."""
import json

import numpy as np
import pytest
import rarare._yol as y

from helpers import OUTCOME_CHILD, outputs_at_thread_counts


def outcome(lang, src, args):
    """The element type, shape and values of a result with its display, or its error line."""
    try:
        r, d = y.compile(lang, src).run(list(args), None, True)
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]
    if isinstance(r, np.ndarray):
        return str(r.dtype), r.shape, r.tobytes(), d
    return type(r).__name__, d

FORKS = ["(] , ])", "([ + ])", "(1 + ])", "(2 * [)", "(] ; #)", "(# $ ])", "(] -: |.)", "(0 $. ])",
         "('a' , ])", "(] + 1 2)", "(1 2 3 + ])", "(<@] , <)", "(] { ])", "(] % 0 * ])"]
ARGS = ["i. 3", "'abc'", "2 3 $ 0.5 _ __ _0.0 1 2", "<'a'", "i. 0", "$. 0 1 0 2", "5", "''", "0 3 $ 0",
        "2 2 $ <'x'", "_.", "1r3 2r5"]


def general(fork):
    return fork.replace("]", ']"_').replace("[", '["_')


@pytest.mark.parametrize("fork", FORKS)
def test_plain_tines_match_the_general_route(fork):
    for arg in ARGS:
        for src in (f"{fork} ({arg})", f"{fork}\"0 ({arg})", f"{fork}\"1 ({arg})"):
            assert outcome("j", src, []) == outcome("j", general(src), []), src


@pytest.mark.parametrize("fork", ["(] , ])", "(1 + ])", "(] -: |:)", "(] * 2 1 0)", "(|. ])"])
def test_tables_in_column_order(fork):
    a = np.arange(6.0).reshape(2, 3)
    for arg in (a, np.asfortranarray(a), np.asfortranarray(np.arange(6).reshape(3, 2))):
        for src in (f"{fork} {{x}}", f'{fork}"1 {{x}}'):
            assert outcome("j", src, [arg]) == outcome("j", general(src), [arg]), src


def test_apl_tines():
    for src in ["(⊢,⊢) 1 2 3", "(1+⊢) 2 3⍴⍳6", "(⊣×⊢)¨ ⍳4", "(⊢≡⌽) 'aba'"]:
        plain = y.compile("apl", src).run([], None, True)[1]
        assert plain == y.compile("apl", src.replace("⊢", "(⊢⍤99)")).run([], None, True)[1], src


THREADED = OUTCOME_CHILD + r'''
srcs = ['(] , ])"1 i. 3000 3', '(1 + ])"0 (0.001 * i. 20000)', '(] ; #)"1 (2000 2 $ 1.5)', '(] % 0 * ])"0 i. 5000']
print(json.dumps([[outcome("j", s, []), outcome("j", s.replace("]", ']"_'), [])] for s in srcs]))
'''


def test_tines_in_cell_loops_at_one_and_four_threads():
    outs = outputs_at_thread_counts(THREADED, ("1", "4"))
    assert outs[0] == outs[1]
    for got, want in json.loads(outs[0]):
        assert got == want
