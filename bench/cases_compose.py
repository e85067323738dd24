"""Compositions at rank 0 and cell forms of folds, beside NumPy: u@v and u&v of scalar
functions whose result type follows the values (floor, ceiling, root, logarithm), the tally
and shape of each box, a rank-0 bond, a dyad of rows by atoms and the mean of each row.

The data are the sentences' own: V =: 0.5 + 1000 | 7919 * i. 100000, T =: 100000 10 $ V,
I =: i. 1000000, S =: 100000 $ 2.5 1.5 and BL =: (7 | i. 100000) <@$"0 ] 1."""
from __future__ import annotations

import numpy as np

from cases_structure import SizedCase

ROWS = (10**5,)
MILLION = (10**6,)


def _v(n):
    return 0.5 + (7919 * np.arange(n)) % 1000


def ints(n, rng):
    return [np.arange(n, dtype=np.int64)]


def floats(n, rng):
    return [_v(n)]


def table(n, rng):
    """T: n rows of 10, V's atoms taken cyclically."""
    return [np.resize(_v(n), (n, 10))]


def table_and_atoms(n, rng):
    return table(n, rng) + [np.resize(np.array([2.5, 1.5]), n)]


_LENGTHS = {}


def boxes(n, rng):
    """BL: n boxes of 0 to 6 ones, made once as a Value (their lengths kept for the peer)."""
    import rarare._yol as yol

    value, _ = yol.compile("j", '(7 | i. {x}) <@$"0 ] 1').run([n], None, False)
    _LENGTHS[n] = np.arange(n) % 7
    return [value]


def lengths(value):
    return _LENGTHS[len(value.tolist())]


def lengths_peer(value):
    return np.fromiter(map(len, value.tolist()), dtype=np.int64)


def shapes(value):
    return _LENGTHS[len(value.tolist())][:, None]


def box_case(name, source, expect):
    return SizedCase(name, "j", source, boxes, lengths_peer, sizes=ROWS, read_pass=False, write_pass=False,
                     expect=expect)


CASES = [
    SizedCase("I <.@% 7", "j", "{x} <.@% 7", ints, lambda i: i // 7, sizes=MILLION),
    SizedCase("I <.@:% 7", "j", "{x} <.@:% 7", ints, lambda i: i // 7, sizes=MILLION),
    SizedCase("I >.@% 7", "j", "{x} >.@% 7", ints, lambda i: -(-i // 7), sizes=MILLION),
    SizedCase("I >.@:% 7", "j", "{x} >.@:% 7", ints, lambda i: -(-i // 7), sizes=MILLION),
    SizedCase("APL ⌊I÷7", "apl", "⌊{x}÷7", ints, lambda i: i // 7, sizes=MILLION),
    SizedCase("APL ⌈I÷7", "apl", "⌈{x}÷7", ints, lambda i: -(-i // 7), sizes=MILLION),
    SizedCase("I <.@* 0.3", "j", "{x} <.@* 0.3", ints, lambda i: np.floor(i * 0.3).astype(np.int64), sizes=MILLION),
    SizedCase("I <.@+ 0.5", "j", "{x} <.@+ 0.5", ints, lambda i: np.floor(i + 0.5).astype(np.int64), sizes=MILLION),
    SizedCase("I %:@* 3", "j", "{x} %:@* 3", ints, lambda i: np.sqrt(i * 3.0), sizes=MILLION),
    SizedCase("I ^.@+ 1", "j", "{x} ^.@+ 1", ints, lambda i: np.log(i + 1.0), sizes=MILLION),
    SizedCase("<.@-: I", "j", "<.@-: {x}", ints, lambda i: i // 2, sizes=MILLION),
    SizedCase("<.@%: I", "j", "<.@%: {x}", ints, lambda i: np.floor(np.sqrt(i)).astype(np.int64), sizes=MILLION),
    SizedCase("<.@^. V", "j", "<.@^. {x}", floats, lambda v: np.floor(np.log(v)).astype(np.int64), sizes=ROWS),
    SizedCase("<.&-: V", "j", "<.&-: {x}", floats, lambda v: np.floor(v / 2).astype(np.int64), sizes=ROWS),
    box_case("#&> BL", "#&> {x}", lengths),
    box_case("#@> BL", "#@> {x}", lengths),
    box_case("$&> BL", "$&> {x}", shapes),
    SizedCase("T *\"1 0 S", "j", '{x} *"1 0 {y}', table_and_atoms, lambda t, s: t * s[:, None], sizes=ROWS),
    SizedCase("(+/ % #)\"1 T", "j", '(+/ % #)"1 {x}', table, lambda t: t.sum(1) / 10, sizes=ROWS),
    SizedCase("(+/\"1 T) % 10", "j", '(+/"1 {x}) % 10', table, lambda t: t.sum(1) / 10, sizes=ROWS),
    SizedCase("(*&2)\"0 V", "j", '(*&2)"0 {x}', floats, lambda v: v * 2, sizes=ROWS),
    SizedCase("*&2 V", "j", "*&2 {x}", floats, lambda v: v * 2, sizes=ROWS),
]
