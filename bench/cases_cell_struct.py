"""Structural primitives and folds applied cell by cell (J u"r, APL's last-axis forms, each of
tally), each beside the NumPy or whole-array expression that does the same work."""
from __future__ import annotations

import numpy as np

from cases_structure import SizedCase

ROWS = (10**5,)


def table(n, rng):
    """t: n rows of 10 floats."""
    return [rng.uniform(-1e3, 1e3, (n, 10))]


def pairs(n, rng):
    """t2: 10n rows of 2 floats."""
    return [rng.uniform(-1e3, 1e3, (10 * n, 2))]


def threes(n, rng):
    return [np.full(n, 3, dtype=np.int64)]


_LISTS = {}


def boxes(n, rng):
    """b: n boxes of 0 to 9 integers, made once as a Value (their lists kept for the peer)."""
    import rarare._yol as yol

    lists = [list(range(int(k))) for k in rng.integers(0, 10, n)]
    lists[0] = [0, 1]  # ragged, so the list converts to boxes
    value, _ = yol.compile("j", "{x}").run([lists], None, False)
    _LISTS[n] = lists
    return [value]


def lengths(value):
    return np.array([len(x) for x in _LISTS[len(value.tolist())]])


def lengths_peer(value):
    return [len(x) for x in _LISTS[10**5]]


def box_case(name, lang, source):
    return SizedCase(name, lang, source, boxes, lengths_peer, sizes=ROWS, read_pass=False, write_pass=False,
                     expect=lengths)


CASES = [
    SizedCase('0 {"1 t2', "j", '0 {"1 {x}', pairs, lambda t: t[:, 0].copy(), sizes=ROWS),
    SizedCase('|."1 t', "j", '|."1 {x}', table, lambda t: t[:, ::-1].copy(), sizes=ROWS),
    SizedCase('1 |."1 t', "j", '1 |."1 {x}', table, lambda t: np.roll(t, -1, 1), sizes=ROWS),
    SizedCase('2 {."1 t', "j", '2 {."1 {x}', table, lambda t: t[:, :2].copy(), sizes=ROWS),
    SizedCase('2 3 {"1 t', "j", '2 3 {"1 {x}', table, lambda t: t[:, [2, 3]], sizes=ROWS),
    SizedCase('/:~"1 t', "j", '/:~"1 {x}', table, lambda t: np.sort(t, 1), sizes=ROWS),
    SizedCase('#"1 t', "j", '#"1 {x}', table, lambda t: np.full(len(t), t.shape[1]), sizes=ROWS),
    SizedCase('<"1 t', "j", '# <"1 {x}', table, lambda t: len(list(t)), sizes=ROWS),
    SizedCase('i."0 ] 100000 $ 3', "j", 'i."0 {x}', threes, lambda v: np.tile(np.arange(3), (len(v), 1)),
              sizes=ROWS),
    SizedCase("APL +/t", "apl", "+/{x}", table, lambda t: t.sum(1), sizes=ROWS),
    SizedCase("APL ⌈/t", "apl", "⌈/{x}", table, lambda t: t.max(1), sizes=ROWS),
    SizedCase("APL ⌽t", "apl", "⌽{x}", table, lambda t: t[:, ::-1].copy(), sizes=ROWS),
    box_case("APL ≢¨b", "apl", "≢¨{x}"),
    box_case("loop #&> b", "j", "#&> {x}"),
]
