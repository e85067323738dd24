"""Cell-wise forms beside the whole-array NumPy expression computing the same thing: scalar
dyads under rank (frame agreement), chains of scalar functions under rank and each, and the
general cell loop (explicit definitions, dfns, trains under rank), dyadic chains under rank
and each ("dy" rows) and the cell loop of verbs that are not scalar ("loop" rows), at a table of 10^5 rows of
10 floats and lists of 10^5 numbers."""
from __future__ import annotations

import numpy as np

from cases_structure import SizedCase

ROWS = (10**5,)


def table(n, rng):
    return [rng.uniform(-1e3, 1e3, (n, 10))]


def table_row(n, rng):
    return [rng.uniform(-1e3, 1e3, (n, 10)), rng.uniform(-1e3, 1e3, 10)]


def table_col(n, rng):
    return [rng.uniform(-1e3, 1e3, (n, 10)), rng.uniform(-1e3, 1e3, n)]


def floats(n, rng):
    return [rng.uniform(-1e3, 1e3, n)]


def two_floats(n, rng):
    return [rng.uniform(-1e3, 1e3, n), rng.uniform(-1e3, 1e3, n)]


def ints(n, rng):
    return [rng.integers(-10**9, 10**9, n, dtype=np.int64)]


CASES = [
    SizedCase('t -"1 m', "j", '{x} -"1 {y}', table_row, lambda t, m: t - m, sizes=ROWS),
    SizedCase('t *"1 0 s', "j", '{x} *"1 0 {y}', table_col, lambda t, s: t * s[:, None], sizes=ROWS),
    SizedCase("t -⍤1 ⊢ m", "apl", "{x} -⍤1 ⊢ {y}", table_row, lambda t, m: t - m, sizes=ROWS),
    SizedCase('(*&2)"0 float v', "j", '(*&2)"0 {x}', floats, lambda v: v * 2, sizes=ROWS),
    SizedCase('(*&2)"0 int v', "j", '(*&2)"0 {x}', ints, lambda v: v * 2, sizes=ROWS),
    SizedCase('-&1@:*:"0 v', "j", '-&1@:*:"0 {x}', floats, lambda v: v * v - 1, sizes=ROWS),
    SizedCase("(×∘2)¨v", "apl", "(×∘2)¨{x}", floats, lambda v: v * 2, sizes=ROWS),
    SizedCase("{⍵×2}¨v", "apl", "{⍵×2}¨{x}", floats, lambda v: v * 2, sizes=ROWS),
    SizedCase('{{ y * 2 }}"0 v', "j", '{{ y * 2 }}"0 {x}', floats, lambda v: v * 2, sizes=ROWS),
    SizedCase('(+/ % #)"1 t', "j", '(+/ % #)"1 {x}', table, lambda t: t.mean(1), sizes=ROWS),
    SizedCase("dy x {⍺+⍵}¨ y", "apl", "{x} {⍺+⍵}¨ {y}", two_floats, lambda x, y: x + y, sizes=ROWS),
    SizedCase("dy x {⍺×⍵+1}¨ y", "apl", "{x} {⍺×⍵+1}¨ {y}", two_floats, lambda x, y: x * (y + 1), sizes=ROWS),
    SizedCase("dy x +¨ y", "apl", "{x} +¨ {y}", two_floats, lambda x, y: x + y, sizes=ROWS),
    SizedCase("dy x {⍺⌈⍵}⍤0 ⊢ y", "apl", "{x} {⍺⌈⍵}⍤0 ⊢ {y}", two_floats, np.maximum, sizes=ROWS),
    SizedCase("dy x (4 : 'x+y')\"0 y", "j", "{x} (4 : 'x+y')\"0 {y}", two_floats, lambda x, y: x + y, sizes=ROWS),
    SizedCase('dy x (+ * -)"0 y', "j", '{x} (+ * -)"0 {y}', two_floats, lambda x, y: (x + y) * (x - y), sizes=ROWS),
    SizedCase("dy x +&.> y", "j", "{x} +&.> {y}", two_floats, lambda x, y: x + y, sizes=ROWS),
    SizedCase("loop x ,¨ y", "apl", "{x} ,¨ {y}", two_floats, lambda x, y: np.stack((x, y), 1), sizes=ROWS),
    SizedCase("loop x {⍺,⍵}¨ y", "apl", "{x} {⍺,⍵}¨ {y}", two_floats, lambda x, y: np.stack((x, y), 1), sizes=ROWS),
    SizedCase("loop x ,&.> y", "j", "{x} ,&.> {y}", two_floats, lambda x, y: np.stack((x, y), 1), sizes=ROWS),
    SizedCase("loop x (4 : 'x,y')\"0 y", "j", "{x} (4 : 'x,y')\"0 {y}", two_floats,
              lambda x, y: np.stack((x, y), 1), sizes=ROWS),
    SizedCase("loop {⍵,1}¨ v", "apl", "{⍵,1}¨ {x}", floats, lambda v: np.stack((v, np.ones_like(v)), 1), sizes=ROWS),
    SizedCase("loop (3 : 'y,1')\"0 v", "j", "(3 : 'y,1')\"0 {x}", floats,
              lambda v: np.stack((v, np.ones_like(v)), 1), sizes=ROWS),
    SizedCase("loop {+/⍵}⍤1 t", "apl", "{+/⍵}⍤1⊢{x}", table, lambda t: t.sum(1), sizes=ROWS),
    SizedCase("loop (0&{)\"1 t", "j", "(0&{)\"1 {x}", table, lambda t: t[:, 0].copy(), sizes=ROWS),
    SizedCase('loop <"0 v', "j", '# <"0 {x}', floats, lambda v: len(list(v)), sizes=ROWS),
]
