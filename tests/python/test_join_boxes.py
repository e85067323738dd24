"""APL ,/ and ⍪/ of a list of boxes join the opened items in one pass; the result must be what
the fold of the same function through a dfn gives, which joins two items at each step."""
import random

import pytest

from helpers import kind_and_display, outputs_at_thread_counts

ITEMS = ["1 0 1", "1", "0", "7", "¯2 3", "2.5", "0.5 ¯0 1E300", "'ab'", "'c'", "⍬", "''", "2 2⍴1",
         "⊂1 2", "(1 2)(3 4)", "1 2.5", "0J1 2", "1 0", "9007199254740993 1"]


def boxed_list(rng):
    # A strand of two to six parenthesised items: a list of boxes unless every item is a scalar.
    return " ".join("(" + rng.choice(ITEMS) + ")" for _ in range(rng.randint(2, 6)))


def outcome(src):
    try:
        return kind_and_display("apl", src)
    except Exception as e:  # noqa: BLE001 - the error's kind and text are compared
        return type(e).__name__, str(e).splitlines()[0]


@pytest.mark.parametrize("seed", range(6))
def test_join_matches_the_fold(seed):
    rng = random.Random(seed)
    for _ in range(60):
        y = boxed_list(rng)
        for f in ",⍪":
            got = outcome(f"{f}/ {y}"), outcome(f"⊃{f}/ {y}")
            want = outcome(f"{{⍺{f}⍵}}/ {y}"), outcome(f"⊃{{⍺{f}⍵}}/ {y}")
            assert got == want, (f, y)


def test_long_join_at_thread_counts():
    script = r"""
import hashlib
import numpy as np, rarare._yol as y
t = np.random.default_rng(5).uniform(-1, 1, (3000, 50))
for src in ["⊃,/ ↓ {x}", "⊃{⍺,⍵}/ ↓ {x}", "⊃⍪/ ↓ 0<{x}", "⊃{⍺⍪⍵}/ ↓ 0<{x}", "⊃,/ ↓ ⌊100×{x}"]:
    r = np.asarray(y.compile("apl", src).run([t], None, False)[0].tolist())
    print(src[:4], r.dtype, r.shape, r.view(np.uint8).tobytes().hex()[:64], hashlib.sha256(r.tobytes()).hexdigest())
"""
    one, four = outputs_at_thread_counts(script, ("1", "4"))
    assert one == four
    lines = one.splitlines()
    assert lines[0].split()[1:] == lines[1].split()[1:]
    assert lines[2].split()[1:] == lines[3].split()[1:]
