"""Roll and deal in both languages: the fixed seed's own values, the random
link of APL, the shared generator, the checks before any draw, and results
that do not depend on the worker count."""
import pytest

import rarare._yol as yol
from helpers import outputs_at_thread_counts


def shown(lang, src):
    try:
        return yol.compile(lang, src).run([], None, True)[1]
    except yol.YolError as e:
        return "!! " + str(e).split("\n")[0]


CASES = [
    ("j", "?. 10 10 10", "4 9 5"),
    ("j", "?. 0 5", "0.814724 4"),
    ("j", "3 ?. 10", "4 5 9"),
    ("j", "5 ?. 5", "4 2 0 1 3"),
    ("j", "2 3 ?. 10", "4 5 0\n4 5 9"),
    ("j", "?. 1 1 1", "0 0 0"),
    ("j", "3!:0 ? 1 1", "8"),
    ("j", "? 1 1", "0 0"),
    ("j", "3!:0 ? 3 5", "4"),
    ("j", "$ ? ''", "0"),
    ("j", "3!:0 ? ''", "1"),
    ("j", "$ ? 2 0 $ 'a'", "2 0"),
    ("j", "? 2.5", "!! domain error: roll needs whole numbers"),
    ("j", "? 'a'", "!! domain error: roll needs whole numbers"),
    ("j", "? _1", "!! domain error: roll needs non-negative numbers"),
    ("j", "$ 0 ? 5", "0"),
    ("j", "/:~ 5 ? 5", "0 1 2 3 4"),
    ("j", "6 ? 5", "!! domain error: cannot deal 6 distinct value(s) from 5"),
    ("j", "1 ? 0", "!! domain error: cannot deal 1 distinct value(s) from 0"),
    ("j", "$ 0 ? 0", "0"),
    ("j", "_1 ? 5", "!! domain error: deal needs non-negative numbers"),
    ("j", "2.5 ? 5", "!! domain error: the count dealt must be a whole number"),
    ("j", "3 ? 5.5", "!! domain error: the range dealt from must be a whole number"),
    ("j", "$ 3 ? 4611686018427387904", "3"),
    ("j", "1e12 ? 1e12", "!! limit error: a result of 1000000000000 elements is past the 4294967296-element ceiling"),
    ("apl", "⎕RL←16807 ⋄ ?6 6 6", "2 4 5"),
    ("apl", "⎕RL←7 ⋄ ?6 6 6", "5 1 2"),
    ("apl", "⎕RL←4294967303 ⋄ ?6 6 6", "5 1 2"),
    ("apl", "⎕RL←¯1 ⋄ ?6 6 6", "1 6 5"),
    ("apl", "?0", "!! domain error: ? 0 has no value: the range is empty"),
    ("apl", "⍴?⍬", "0"),
    ("apl", "⍴?0 2⍴'a'", "0 2"),
]


@pytest.mark.parametrize("lang,src,want", CASES)
def test_roll_and_deal(lang, src, want):
    assert shown(lang, src) == want


def test_fixed_float_draw_is_exact():
    assert yol.compile("j", "?. 0").run([], None, False)[0] == 0.8147236863931789


def test_shared_generator_ranges():
    vals = yol.compile("j", "? 1000 $ 6").run([], None, False)[0].tolist()
    assert set(vals) <= set(range(6)) and len(set(vals)) == 6
    f = yol.compile("j", "? 0").run([], None, False)[0]
    assert 0 <= f < 1
    assert sorted(yol.compile("apl", "6?6").run([], None, False)[0].tolist()) == [1, 2, 3, 4, 5, 6]


def test_link_reproduces_and_ends_with_the_run():
    k = yol.compile("apl", "⎕RL←42 ⋄ ?10⍴1000")
    a = k.run([], None, False)[0].tolist()
    assert k.run([], None, False)[0].tolist() == a
    # the next run without an assignment draws from the shared generator
    free = yol.compile("apl", "?10⍴1000000000")
    assert free.run([], None, False)[0].tolist() != free.run([], None, False)[0].tolist()


def test_draws_agree_at_one_and_many_threads():
    script = ("import rarare._yol as y\n"
              "print(y.compile('j', '(?. 100000 $ 1000), 1000 ?. 100000').run([], None, False)[0].tolist()[-50:])\n"
              "print(y.compile('apl', '⎕RL←5 ⋄ ?100000⍴7').run([], None, False)[0].tolist()[-50:])\n")
    one, many = outputs_at_thread_counts(script, ("1", "4"))
    assert one == many


def _reference_rolls(ns, seed=5489):
    """The fixed seed's rolls, drawn one at a time from NumPy's MT19937 outputs."""
    import numpy as np

    words = iter(np.random.RandomState(seed).randint(0, 2**32, size=8 * len(ns) + 64, dtype=np.uint32).tolist())
    out = []
    for n in ns:
        if n == 1:
            out.append(0)
            continue
        limit = 2**64 - n - ((2**64 - 1) % n)
        while True:
            v = next(words) << 32 | next(words)
            if v <= limit:
                out.append(v % n)
                break
    return out


@pytest.mark.parametrize("ns", [
    [6] * 3000,
    [1] * 5 + [7] * 600 + [2**62 + 5] * 700 + [2**63 - 1] * 900 + [3, 4, 3, 4] * 50 + [1000003] * 9,
    [5, 1, 2**63 - 1, 9] * 300,
])
def test_rolls_follow_the_generator_one_draw_at_a_time(ns):
    got = yol.compile("j", "?. {x}").run([ns], None, False)[0].tolist()
    assert got == _reference_rolls(ns)
