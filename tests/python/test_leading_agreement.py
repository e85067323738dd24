"""A table against a list by leading-axis agreement (each atom of the list
against one item of the table): the loop that holds each atom over its run,
beside the same dyad on the list spread to the table's shape."""
import os
import subprocess
import sys

from helpers import outputs_at_thread_counts

SCRIPT = """
import hashlib, numpy as np, rarare._yol as y
def run(src, *args):
    try:
        r = y.compile('j', src).run(list(args), None, False)[0]
    except y.YolError as e:
        return 'error ' + str(e).split(chr(10))[0]
    a = np.asarray(r.tolist() if hasattr(r, 'tolist') else r)
    return a.dtype.str + str(a.shape) + ':' + a.tobytes().hex()
rng = np.random.default_rng(5)
specials = [0.0, -0.0, np.nan, 5e-324, -5e-324, 1e308, -1e308, 3.0, -7.5]
def table(shape, ints):
    n = int(np.prod(shape))
    if ints:
        return rng.integers(-2**62, 2**62, n).reshape(shape) >> rng.integers(0, 62, n).reshape(shape)
    t = rng.uniform(-1e3, 1e3, n) * np.exp2(rng.integers(-30, 30, n))
    k = min(n, 12)
    t[rng.permutation(n)[:k]] = (specials + [np.inf, -np.inf, 2.0])[:k]
    return t.reshape(shape)
def atoms(m, ints):
    if ints:
        return rng.integers(-2**62, 2**62, m) >> rng.integers(0, 62, m)
    s = rng.uniform(-1e3, 1e3, m)
    k = min(m, len(specials))
    s[rng.permutation(m)[:k]] = specials[:k]
    return s
shapes = [(0, 5), (1, 100), (3, 1), (5, 7), (9, 16), (4, 33), (2, 3, 17), (3, 2, 2), (300, 1001)]
for shape in shapes:
    for ints in (False, True):
        t, s = table(shape, ints), atoms(shape[0], ints)
        for op in ['+', '-', '*', '%', '<.', '>.', '=', '<', '|']:
            if op in ('<.', '>.'):  # which side's NaN wins depends on the sides' sizes
                t, s = np.nan_to_num(t, nan=1.5, posinf=np.inf, neginf=-np.inf), np.nan_to_num(s, nan=1.5)
            spread = '(|: (|. $ {x}) $ {y})'
            # A program's values are taken in the order their names first appear.
            pairs = [('{x} OP {y}', '{x} OP ' + spread, (t, s)), ('{y} OP {x}', spread + ' OP {x}', (s, t))]
            for fast, slow, fast_args in pairs:
                fast, slow = fast.replace('OP', op), slow.replace('OP', op)
                a, b = run(fast, *fast_args), run(slow, t, s)
                print(shape, ints, fast, 'same' if a == b else 'DIFFERENT', hashlib.sha1(a.encode()).hexdigest())
"""


def test_table_against_a_list_matches_the_spread_list_at_one_and_four_threads():
    one, four = outputs_at_thread_counts(SCRIPT, ("1", "4"))
    assert "DIFFERENT" not in one, [line for line in one.splitlines() if "DIFFERENT" in line]
    assert one == four
    # The portable build of the loops gives the same answers.
    env = dict(os.environ, RARARE_THREADS="4", RIZEDA_ZIV_IDARO="baseline")
    portable = subprocess.run([sys.executable, "-c", SCRIPT], env=env, check=True, capture_output=True,
                              text=True).stdout
    assert portable == four
