"""Whole-list folds near the worker pool's thresholds: the same answer, bit for bit, whether the
chunks of a fold run on the pool or one after another on the calling thread."""
import inspect
import json
import math

import numpy as np
import pytest

from helpers import outputs_at_thread_counts

# Lengths around the chunked cut (65,536) and the pool's start for streaming folds (262,144).
LENGTHS = [63, 64, 65535, 65536, 70001, 131072, 262143, 262144, 300007]


def joined_from_right(parts):
    """The partials summed from the last to the first, as the folds join them."""
    acc = parts[-1]
    for p in parts[-2::-1]:
        acc = p + acc
    return acc


def lane_sum(x):
    """The float sum of the eight-lane fold: the last eight elements seed the lanes, the blocks
    before them are added in from the right, the lanes are joined from the eighth down, then the
    leading n mod 8 elements."""
    n = len(x)
    if n < 64:
        acc = x[-1]
        for v in x[-2::-1]:
            acc = v + acc
        return acc
    head = n % 8
    blocks = x[head:].reshape(-1, 8)
    lane = blocks[-1].copy()
    for b in blocks[-2::-1]:
        lane = b + lane
    acc = lane[7]
    for j in range(6, -1, -1):
        acc = lane[j] + acc
    for v in x[head - 1::-1] if head else []:
        acc = v + acc
    return acc


def chunked_sum(x, workers):
    """The sum as the chunked fold cuts it: from 65,536 elements and two workers, chunks of
    max(ceil(n / (4 * workers)), 4096) elements, the partial sums joined from the right."""
    n = len(x)
    if n < 65536 or workers < 2:
        return lane_sum(x)
    length = max(-(-n // (4 * workers)), 4096)
    parts = [lane_sum(x[i:i + length]) for i in range(0, n, length)]
    return joined_from_right(parts)


def make_data(seed, n, kind):
    """The data of one case; the child runs this function's own source."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1e3, 1e3, n) * 10.0 ** rng.integers(-8, 9, n)
    if kind == "zeros":
        x[:] = -0.0
        x[rng.integers(0, n, 3)] = 0.0
    if kind == "inf":
        x[rng.integers(0, n)] = np.inf
    return x


SCRIPT = """
import json, numpy as np, rarare._yol as y
{make}
out = []
for seed, n, kind in {cases!r}:
    x = make_data(seed, n, kind)
    r = y.compile("j", "+/ {{x}}").run([x], None, False)[0]
    out.append(float(r).hex())
print(json.dumps(out))
"""


@pytest.mark.parametrize("kind", ["mixed", "zeros", "inf"])
def test_float_sum_keeps_the_order_of_its_thread_count(kind):
    cases = [(i, n, kind) for i, n in enumerate(LENGTHS)]
    script = SCRIPT.format(make=inspect.getsource(make_data), cases=cases)
    one, four = (json.loads(o) for o in outputs_at_thread_counts(script, ("1", "4")))
    for (seed, n, _), got1, got4 in zip(cases, one, four):
        x = make_data(seed, n, kind)
        assert got1 == float(chunked_sum(x, 1)).hex(), (n, 1)
        assert got4 == float(chunked_sum(x, 4)).hex(), (n, 4)


INT_SCRIPT = """
import json, numpy as np, rarare._yol as y
out = []
big = 2 ** 62
for n in {lengths!r}:
    rows = []
    near = np.full(n, big // n * 2, dtype=np.int64)   # the whole sum just past 2^63
    one_big = np.ones(n, dtype=np.int64); one_big[n // 2] = big   # exact, past the cheap bound
    wraps = np.zeros(n, dtype=np.int64); wraps[0] = big; wraps[-1] = big   # overflows in any order
    lows = np.full(n, -(big // n) * 2, dtype=np.int64)
    for x in (near, one_big, wraps, lows):
        for src in ("+/ {{x}}", ">./ {{x}}", "<./ {{x}}"):
            r = y.compile("j", src).run([x], None, False)[0]
            rows.append([type(r).__name__, repr(r)])
    out.append(rows)
print(json.dumps(out))
"""


def test_integer_folds_near_overflow_are_exact_or_floats():
    lengths = [64, 65536, 100003, 262144, 300007]
    one, four = (json.loads(o) for o in outputs_at_thread_counts(INT_SCRIPT.format(lengths=lengths), ("1", "4")))
    assert one == four
    big = 2 ** 62
    for n, rows in zip(lengths, one):
        sums = [rows[k] for k in (0, 3, 6, 9)]
        exact = [big // n * 2 * n, n - 1 + big, 2 * big, -(big // n) * 2 * n]
        for (kind, text), want in zip(sums, exact):
            if -2 ** 63 <= want < 2 ** 63:
                assert (kind, int(text)) == ("int", want), n
            else:
                assert kind == "float" and math.isclose(float(text), want, rel_tol=1e-12), n


def test_integer_extremes_and_sums_of_any_length():
    import rarare._yol as y
    rng = np.random.default_rng(7)
    folds = {src: y.compile("j", src) for src in ("+/ {x}", ">./ {x}", "<./ {x}")}
    for n in list(range(1, 140)) + [1023, 1024, 1025, 4097]:
        for scale in (10, 2 ** 40, 2 ** 62):
            x = rng.integers(-scale, scale, n, dtype=np.int64)
            x[rng.integers(0, n)] = rng.choice([-2 ** 63, 2 ** 63 - 1, 0])
            hi, lo = folds[">./ {x}"].run([x], None, False)[0], folds["<./ {x}"].run([x], None, False)[0]
            assert (hi, lo) == (int(x.max()), int(x.min())), n
            total, fits = 0, True
            for v in x[::-1]:  # the partial sums from the right
                total += int(v)
                fits = fits and -2 ** 63 <= total < 2 ** 63
            got = folds["+/ {x}"].run([x], None, False)[0]
            if fits:
                assert (type(got), got) == (int, total), n
            elif isinstance(got, int):  # exact in the order of the lanes
                assert got == total, n
            else:
                assert isinstance(got, float) and math.isclose(got, total, rel_tol=1e-9, abs_tol=2.0 ** 12), n


def grouped_column_sums(x, workers):
    """+/ of a table of 2 to 255 columns as the grouped fold makes it: from 65,536 elements and two
    workers, min(4 * workers, rows) groups of ceil(rows / groups) rows, each folded from its last
    row, the group sums joined from the last group."""
    n = len(x)
    c = min(4 * workers, n) if x.size >= 65536 and workers >= 2 else 1
    g = -(-n // c)
    parts = []
    for a in range(0, n, g):
        acc = x[min(a + g, n) - 1].copy()
        for r in range(min(a + g, n) - 2, a - 1, -1):
            acc = x[r] + acc
        parts.append(acc)
    return joined_from_right(parts)


TABLE_SCRIPT = """
import json, numpy as np, rarare._yol as y
out = []
for seed, rows, cols in {cases!r}:
    rng = np.random.default_rng(seed)
    x = (rng.uniform(-1e3, 1e3, rows * cols) * 10.0 ** rng.integers(-8, 9, rows * cols)).reshape(rows, cols)
    r = y.compile("j", "+/ {{x}}").run([x], None, False)[0]
    out.append([float(v).hex() for v in np.asarray(r.tolist())])
print(json.dumps(out))
"""


def test_table_column_sums_keep_the_groups_of_their_thread_count():
    cases = [(1, 21845, 3), (2, 21846, 3), (3, 37449, 7), (4, 37450, 7), (5, 65536, 4)]
    one, four = (json.loads(o) for o in outputs_at_thread_counts(TABLE_SCRIPT.format(cases=cases), ("1", "4")))
    for (seed, rows, cols), got1, got4 in zip(cases, one, four):
        rng = np.random.default_rng(seed)
        x = (rng.uniform(-1e3, 1e3, rows * cols) * 10.0 ** rng.integers(-8, 9, rows * cols)).reshape(rows, cols)
        assert got1 == [float(v).hex() for v in grouped_column_sums(x, 1)], rows
        assert got4 == [float(v).hex() for v in grouped_column_sums(x, 4)], rows


# A fold of a tall table of 256 columns and more goes by columns: a serial fold hands them over
# sixteen at least, the workers a share each; every column's answer is the same either way.
WIDE_CHILD = r'''
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(11)
out = []
for rows, cols in ((70000, 256), (140000, 257), (66000, 300)):
    t = rng.uniform(-1e3, 1e3, (rows, cols))
    for v in (np.nan, np.inf, -np.inf, -0.0, 1e308, -1e308):
        t[rng.integers(0, rows, 4), rng.integers(0, cols, 4)] = v
    i = rng.integers(-9, 9, (rows, cols))
    i[rng.integers(0, rows, 2), rng.integers(0, cols, 2)] = 2**62
    for arg in (t, i):
        for src in ("+/ {x}", "*/ {x}", ">./ {x}", "<./ {x}", "-/ {x}"):
            try:
                r = y.compile("j", src).run([arg], None, False)[0]
                out.append(np.asarray(r).tobytes().hex() if isinstance(r, np.ndarray) else repr(r))
            except y.YolError as e:
                out.append(str(e).split("\n")[0])
print(json.dumps(out))
'''


def test_wide_table_folds_agree_serial_and_parallel():
    one, four = outputs_at_thread_counts(WIDE_CHILD, ("1", "4"))
    assert one == four
    assert len(set(json.loads(one))) > 20
