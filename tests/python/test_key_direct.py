"""Key over small-range integer keys (tables indexed by the key's offset):
sums, counts and extremes against a plain from-the-last-back fold of each
group in Python, bit for bit, on lengths around the vector and block widths,
with the least and greatest key placed anywhere, at 1 and 4 threads and at the
baseline processor level; and long inputs with one huge group or most slots
empty, float specials, wide integers and sums that overflow."""
import json

import pytest

from helpers import output_at

SCRIPT = r"""
import json, math
import numpy as np
import rarare._yol as yol

def run(src, *args):
    r = yol.compile("j", src).run(list(args), None, False)[0]
    return r.tolist() if hasattr(r, "tolist") else r

def bits(vals):
    return [struct_bits(v) for v in vals]

def struct_bits(v):
    return np.float64(v).view(np.uint64).item() if isinstance(v, float) else v

def reference(x, y):
    # groups in order of first occurrence, each folded from its last item back
    order, items = [], {}
    for k, v in zip(x.tolist(), y.tolist()):
        if k not in items:
            order.append(k)
            items[k] = []
        items[k].append(v)
    sums, counts, lows, highs = [], [], [], []
    for k in order:
        vs = items[k]
        acc = -0.0 if isinstance(vs[0], float) else 0
        for v in reversed(vs):
            acc = v + acc
        sums.append(acc)
        counts.append(len(vs))
        lows.append(min(vs))
        highs.append(max(vs))
    return sums, counts, lows, highs

"""

MAIN = r"""
rng = np.random.default_rng(11)
lengths = list(range(1, 18)) + [255, 256, 257, 263, 4095, 4097, 65537, 262147, 300001]
lows = [0, -7, 1 << 40, -(1 << 63), (1 << 63) - 5000]
fails = []
for case, n in enumerate(lengths):
    for lo in lows:
        span = int(rng.choice([1, 2, 5, 1000, 5000]))
        span = min(span, (1 << 63) - 1 - lo + 1) if lo > 0 else span
        if case % 3 == 0:  # skewed: most items under a few keys
            x = (rng.zipf(1.5, n) - 1) % span
        else:
            x = rng.integers(0, span, n)
        x = x.astype(np.int64)
        # the least and greatest keys in chosen places: the ends, the tail, one spot
        x[rng.integers(0, n)] = span - 1
        x[max(0, min(n - 1, int(rng.choice([0, n - 1, n - 3, n // 2]))))] = 0
        x = (x.astype(object) + lo)
        x = np.array(x.tolist(), dtype=np.int64)
        y = rng.normal(size=n) * 10.0 ** rng.integers(-20, 20, n)
        # zeros of both signs, subnormals, huge and tiny magnitudes, one sign of infinity
        big = 1.0 if (case + lo) % 2 else -1.0
        specials = [-0.0, 0.0, big * np.inf, 5e-324, -5e-324, 2.2e-308, big * 1e308, 1e-300, 3e16, -3e16]
        y[rng.integers(0, n, n // 7 + 1)] = rng.choice(specials, n // 7 + 1)
        iy = rng.integers(-1000, 1000, n, dtype=np.int64)
        s, c, l, h = reference(x, y)
        si, _, li, hi = reference(x, iy)
        got = {"+ float": (bits(run("{x} +//. {y}", x, y)), bits(s)),
               "+ int": (run("{x} +//. {y}", x, iy), si),
               "count": (run("#/.~ {x}", x), c),
               "<. int": (run("{x} <.//. {y}", x, iy), li),
               ">. int": (run("{x} >.//. {y}", x, iy), hi)}
        if n > 1 and x.dtype == np.int64 and lo == 0:
            b = x % 2 == 1
            got["bool keys"] = (bits(run("{x} +//. {y}", b, y)), bits(reference(b, y)[0]))
        for name, (a, want) in got.items():
            if a != want:
                fails.append([name, n, lo, span])
print(json.dumps(fails))
"""

LONG = r"""
rng = np.random.default_rng(12)
fails = []
cases = [(262145, "uniform"), (262147, "one huge"), (300001, "sparse")]
for n, kind in cases:
    if kind == "uniform":
        x = rng.integers(0, 1000, n)
    elif kind == "one huge":  # nine items in ten under one key, the rest over 3000
        x = rng.integers(0, 3000, n)
        x[rng.random(n) < 0.9] = 1234
    else:  # 40 keys spread over 8000 slots, most of them empty, a zipf mix
        x = rng.choice(rng.choice(8000, 40, replace=False), n, p=np.arange(1, 41) / 820.0)
    x = x.astype(np.int64) - 500
    # magnitudes close enough that the order of the additions shows in the bits
    y = rng.normal(size=n) * 10.0 ** rng.integers(-4, 5, n)
    # a few of each special, so that most sums stay finite; one sign of
    # infinity, as opposite ones make a NaN sum, an error
    specials = [-0.0, 0.0, np.inf, 5e-324, -5e-324, 2.2e-308, 1e308, 1e-300, 3e16, -3e16]
    y[rng.integers(0, n, 10 * len(specials))] = np.repeat(specials, 10)
    wide = rng.integers(-(2**52), 2**52, n, dtype=np.int64)
    got = {"+ float": (bits(run("{x} +//. {y}", x, y)), bits(reference(x, y)[0])),
           "+ wide int": (run("{x} +//. {y}", x, wide), reference(x, wide)[0])}
    if kind == "one huge":
        # sums that pass 2^63 in the huge group: the general fold's answer
        over = np.full(n, 2**62 - 1, dtype=np.int64)
        general = run("{x} +//. {y}", x.astype(np.float64), over)
        got["+ overflow"] = (bits(run("{x} +//. {y}", x, over)), bits(general))
    # One group's partial sums from the last item back pass 2^63 (or -2^63)
    # and come back within a few of its items, far from where the pieces
    # meet: its sum fits, but the fold of its items in that order overflows.
    for sign in (1, -1):
        back = wide.copy()
        near = np.flatnonzero(x == x[n // 16])
        near = near[near > n // 16][:4]
        back[near] = np.array([-1, -1, 1, 1]) * sign * (2**62 + 2**61)
        general = run("{x} +//. {y}", x.astype(np.float64), back)
        got["+ passing " + str(sign)] = (bits(run("{x} +//. {y}", x, back)), bits(general))
    # Each group within 2^63 of its edge all the way: the integer answer.
    edge = np.full(n, 3, dtype=np.int64)
    edge[np.flatnonzero(x == x[0])[-1]] = 2**63 - 1 - 3 * int(np.count_nonzero(x == x[0]) - 1)
    got["+ at the edge"] = (run("{x} +//. {y}", x, edge), reference(x, edge)[0])
    for name, (a, want) in got.items():
        if a != want:
            fails.append([name, n, kind])
print(json.dumps(fails))
"""


@pytest.mark.parametrize("threads,level", [("1", None), ("4", None), ("4", "baseline")])
def test_direct_key_folds_keep_the_bits_of_each_groups_fold(threads, level):
    assert json.loads(output_at(SCRIPT + MAIN, threads, level)) == []


@pytest.mark.parametrize("threads,level", [("1", None), ("4", None), ("4", "baseline")])
def test_long_skewed_key_sums_keep_the_bits_of_each_groups_fold(threads, level):
    assert json.loads(output_at(SCRIPT + LONG, threads, level)) == []
