"""Rational and extended arrays copied by the structural verbs (reshape, overtake, rotate,
reverse, transpose, shift), against the same copies made in Python; the display of tables
of these and of integers and floats against the table laid out in Python from the display of
each number alone: runs of equal values (also equal after reduction: 2r6 and 1r3; 0 and -0),
zeros, negatives, big values, integer ends, the infinities and NaN, in arrays long enough to
be copied and formatted in parallel chunks. At one and at four workers."""
from helpers import outputs_at_thread_counts

SCRIPT = r'''
from fractions import Fraction
import numpy as np
import rarare._yol as y


def run(src, x, display=False):
    return y.compile("j", src).run([x], None, display)


def text(v):
    """The display of the number alone."""
    return run("] {y}", v, True)[1]


def table(rows):
    texts = {}
    cells = [[texts.setdefault(repr(v), text(v)) for v in r] for r in rows]
    widths = [max(len(r[j]) for r in cells) for j in range(len(cells[0]))]
    return "\n".join(" ".join(c.rjust(w) for c, w in zip(r, widths)) for r in cells)


rng = np.random.default_rng(5)
POOLS = {
    "rational": [Fraction(2, 3), Fraction(2, 6), Fraction(-7, 2), Fraction(0), Fraction(5),
                 Fraction(10**30 + 1, 3), Fraction(-1, 10**25)],
    "extended": [0, 3, -4, 2**70, -(2**65), 10**40 + 7],
    "integer": [0, 7, -3, 2**63 - 1, -2**63, 10**18 + 1],
    "float": [0.0, -0.0, 2.5, -1e-300, 1e18, float("inf"), float("-inf"), float("nan"), 1 / 3],
}
for kind, pool in POOLS.items():
    for n in (7, 66001):
        # Runs of one value of random lengths, so that runs cross the chunk edges.
        picks = np.repeat(rng.integers(0, len(pool), n), rng.integers(1, 9, n))[:n]
        xs = [pool[i] for i in picks]
        v = run("] {y}", xs)[0]  # converted once
        w = 7 if n == 7 else 1000
        rows = [xs[i:i + w] for i in range(0, len(xs) - len(xs) % w or len(xs), w)]
        m = len(rows) * w
        got = run("(%d,%d) $ {y}" % (len(rows), w), xs[:m], True)
        print(kind, n, "display", got[1] == table(rows))
        if kind not in ("rational", "extended"):
            continue
        checks = [
            ("(%d) $ {y}" % (2 * n + 5), [xs[i % n] for i in range(2 * n + 5)]),
            ("(%d) {. {y}" % (n + 9), xs + [0] * 9),
            ("(%d) {. {y}" % (-n - 3), [0] * 3 + xs),
            ("|. {y}", xs[::-1]),
            ("3 |. {y}", xs[3:] + xs[:3]),
            ("_2 (|.!.0) {y}", [0, 0] + xs[:-2]),
            ("|: (%d,%d) $ {y}" % (len(rows), w),
             [list(c) for c in zip(*rows)]),
            ("1 |.\"1 (%d,%d) $ {y}" % (len(rows), w), [r[1:] + r[:1] for r in rows]),
        ]
        for src, want in checks:
            print(kind, n, src, run(src, v)[0].tolist() == want)
# A table of one repeated value.
got = run("300 300 $ {y}", Fraction(2, 3), True)
print("one value", got[1] == table([[Fraction(2, 3)] * 300] * 300))
'''


def test_exact_copies_and_displays_match_python_at_1_and_4_workers():
    one, four = outputs_at_thread_counts(SCRIPT, ("1", "4"))
    assert one == four
    lines = one.splitlines()
    assert len(lines) == 2 * 2 * 9 + 2 * 2 + 1
    assert all(line.endswith("True") for line in lines), one
