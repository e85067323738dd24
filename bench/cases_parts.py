"""Partitions, cuts and key made of many small pieces: the J fret cuts, key with boxed groups, APL's
partitions and key, and the text splits, each with about 10 or about 1,000 items a piece, beside
np.add.reduceat, np.bincount, a split of the sorted items, or Python's str.split. Boxed results are
counted (# or ≢) so that the time is the making of the pieces, not their conversion."""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from cases_structure import SizedCase


@dataclass
class PartCase(SizedCase):
    read_pass: bool = False
    write_pass: bool = False


def starts_of(m):
    return np.flatnonzero(m)


def frets_floats(per):
    """A fret list with a fret about every `per` items (the first item one) and floats."""
    def make(n, rng):
        m = rng.random(n) < 1.0 / per
        m[0] = True
        return [m, rng.uniform(-1, 1, n)]
    return make


def end_frets_floats(per):
    """Frets ending pieces (the last item one), floats."""
    def make(n, rng):
        m = rng.random(n) < 1.0 / per
        m[-1] = True
        return [m, rng.uniform(-1, 1, n)]
    return make


def reduceat_starts(m, x):
    return np.add.reduceat(x, starts_of(m))


def reduceat_ends(m, x):
    """The sums of the pieces before each fret, the fret left out (empty pieces 0)."""
    ends = starts_of(m)
    starts = np.concatenate(([0], ends[:-1] + 1))
    v = np.where(m, 0.0, x)
    r = np.add.reduceat(v, np.minimum(starts, len(x) - 1))
    r[starts == ends] = 0.0
    return r


def keys_floats(per):
    """Integer keys of about n / per distinct values, and floats."""
    def make(n, rng):
        k = max(1, n // per)
        return [rng.integers(0, k, n, dtype=np.int64) * 7919 - 3_000_000, rng.uniform(-1, 1, n)]
    return make


def key_boxes_peer(x, y):
    """The groups of y by x as arrays, in order of first occurrence: one stable sort and a split."""
    _, first, inv = np.unique(x, return_index=True, return_inverse=True)
    rank = np.empty(len(first), dtype=np.int64)
    rank[np.argsort(first, kind="stable")] = np.arange(len(first))
    order = np.argsort(rank[inv], kind="stable")
    bounds = np.flatnonzero(np.diff(rank[inv][order])) + 1
    return len(np.split(y[order], bounds))


def key_sum_peer(x, y):
    _, first, inv = np.unique(x, return_index=True, return_inverse=True)
    s = np.bincount(inv, y)
    return s[np.argsort(first, kind="stable")]


def key_sum_values_peer(x, y):
    return key_sum_peer(y, x)


def flags_floats(per):
    """A mask of 1s broken by a 0 about every `per` items (the pieces the runs of 1s), and floats."""
    def make(n, rng):
        return [(rng.random(n) >= 1.0 / per).astype(np.int64), rng.uniform(-1, 1, n)]
    return make


def runs_of_ones_sums(m, x):
    d = np.diff(np.concatenate(([0], m, [0])))
    starts, ends = np.flatnonzero(d == 1), np.flatnonzero(d == -1)
    c = np.concatenate(([0.0], np.cumsum(np.where(m == 1, x, 0.0))))
    return c[ends] - c[starts]


def runs_of_ones_reduceat(m, x):
    d = np.diff(np.concatenate(([0], m, [0])))
    starts, ends = np.flatnonzero(d == 1), np.flatnonzero(d == -1)
    idx = np.empty(2 * len(starts), dtype=np.int64)
    idx[0::2], idx[1::2] = starts, np.minimum(ends, len(x) - 1)
    return np.add.reduceat(x, idx)[0::2] if len(starts) else np.zeros(0)


def words(per):
    """Text of words of about `per` letters each, one space before each word."""
    def make(n, rng):
        letters = rng.integers(97, 123, n, dtype=np.uint8)
        letters[rng.random(n) < 1.0 / per] = 32
        letters[0] = 32
        return [letters.tobytes().decode()]
    return make


def split_count(s):
    return len(s[1:].split(" "))


def apl_split_count(s):
    return len(s.split())


CASES = []
for per in (10, 1000):
    tag = f" ({per}/piece)"
    CASES += [
        PartCase("m +/;.1 x" + tag, "j", "{x} +/;.1 {y}", frets_floats(per), reduceat_starts),
        PartCase("m +/;._2 x" + tag, "j", "{x} +/;._2 {y}", end_frets_floats(per), reduceat_ends),
        PartCase("m >./;.1 x" + tag, "j", "{x} >./;.1 {y}", frets_floats(per),
                 lambda m, x: np.maximum.reduceat(x, starts_of(m))),
        PartCase("+/&> m <;.1 x" + tag, "j", "+/&> {x} <;.1 {y}", frets_floats(per), reduceat_starts),
        PartCase("#&> m <;.1 x" + tag, "j", "#&> {x} <;.1 {y}", frets_floats(per),
                 lambda m, x: np.diff(np.append(starts_of(m), len(x)))),
        PartCase("y </. x" + tag, "j", "# {y} </. {x}", keys_floats(per), key_boxes_peer),
        PartCase("x +//. y" + tag, "j", "{x} +//. {y}", keys_floats(per), key_sum_peer),
        PartCase("+/&> x </. y" + tag, "j", "+/&> {x} </. {y}", keys_floats(per), key_sum_peer),
        PartCase("apl +/¨ m⊂x" + tag, "apl", "+/¨ {x}⊂{y}", frets_floats(per), reduceat_starts,
                 {"partition": "counts"}),
        PartCase("apl +/¨ m⊆x" + tag, "apl", "+/¨ {x}⊆{y}", flags_floats(per), runs_of_ones_reduceat,
                 expect=runs_of_ones_sums),
        PartCase("apl x {+/⍵}⌸ y" + tag, "apl", "{x} {+/⍵}⌸ {y}", keys_floats(per), key_sum_peer),
        PartCase("<;._1 s" + tag, "j", "# <;._1 {x}", words(per), split_count),
        PartCase("apl (' '≠s)⊆s" + tag, "apl", "≢ (' '≠s)⊆s←{x}", words(per), apl_split_count),
    ]
