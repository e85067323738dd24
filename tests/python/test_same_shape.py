"""Two arguments of one shape and one type, I64 or F64, under + - * and the
minimum and maximum take a short route; it answers bit for bit as the general
route does, which the same arguments in column-major order take."""
from helpers import outputs_at_thread_counts

SCRIPT = r"""
import numpy as np
import rarare._yol as y

rng = np.random.default_rng(7)
SPECIAL = {
    "f": np.array([0.0, -0.0, np.nan, np.inf, -np.inf, 1e308, -1e308, 5e-324, 1.0, -1.5]),
    "i": np.array([0, 1, -1, 2**62, -2**63, 2**63 - 1, 3, -7], dtype=np.int64),
}

def side(kind, n):
    if kind == "f":
        v = rng.uniform(-4, 4, n)
    else:
        v = rng.integers(-2**62, 2**62, n, dtype=np.int64) if rng.random() < 0.3 else rng.integers(-9, 9, n)
    pick = rng.random(n) < 0.4
    v[pick] = rng.choice(SPECIAL[kind], pick.sum())
    return v.reshape(2, n // 2)

def shown(r):
    return repr(r.tolist()) if hasattr(r, "tolist") else repr(r)

OPS = {"j": ["+", "-", "*", "<.", ">."], "apl": ["+", "-", "×", "⌊", "⌈"]}
for lang, ops in OPS.items():
    for op in ops:
        k = y.compile(lang, "{x} " + op + " {y}")
        for kind in "fi":
            for n in (2, 6, 16, 30, 64):
                for _ in range(4):
                    x, w = side(kind, n), side(kind, n)
                    try:
                        short = shown(k.run([x, w], None, False)[0])
                    except y.YolError as e:
                        short = "error " + str(e)
                    try:
                        general = shown(k.run([np.asfortranarray(x), np.asfortranarray(w)], None, False)[0])
                    except y.YolError as e:
                        general = "error " + str(e)
                    if short != general:
                        print(lang, op, kind, n, x.tolist(), w.tolist(), short, general)
print("done")
"""


def test_same_shape_route_matches_general_route():
    for out in outputs_at_thread_counts(SCRIPT, ("1", "4")):
        assert out == "done\n"
