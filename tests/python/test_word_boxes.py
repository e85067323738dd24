"""Key, nub and searches over boxes of short words: plain lists of one type
are hashed and compared atom by atom, and must find what matching finds for
every other kind of box (numbers of other types, empties, nesting)."""
import random

import pytest

import rarare._yol as yol
from helpers import outputs_at_thread_counts


def value(src):
    v = yol.compile("j", src).run([], None, False)[0]
    return v.tolist() if hasattr(v, "tolist") else v


# Equal contents of different types, empties of one shape and of different
# shapes, shapes that differ by rank only, words past the short lengths, nesting.
ROWS = [
    ("#/.~ (<1 0),(<1 0+0),(<1 0+0.5-0.5),<0 1", [3, 1]),
    ("~: (<1 2),(<1x 2x),(<1r1 2r1),<1 2", [True, False, False, False]),
    ("~: (<0$0),(<0$a:),(<''),(<i.0 1),<0 0$''", [True, False, False, True, True]),
    ("~: (<'a'),(<,'a'),(<1 1$'a'),(<'a'),<,'a'", [True, True, True, False, False]),
    ("~: (<'ab'),(<'ba'),(<'ab '),(<'ab'),<2 1$'ab'", [True, True, True, False, True]),
    ("#/.~ (<'abcdefghi'),(<'abcdefghj'),<'abcdefghi'", [2, 1]),
    ("#/.~ (<40$'ab'),(<39$'ab'),(<40$'ab'),<_1|.40$'ab'", [2, 1, 1]),
    ("#/.~ (<<'ab'),(<<'ab'),(<'ab'),<<,'ab'", [3, 1]),
    ("#/.~ (<'ab';1 2),(<'ab';1 2+0*0.5),<'ab';1 3", [2, 1]),
    ("(;:'ab ab abc') i. ;:'abc ab zz'", [2, 0, 3]),
    ("(;:'ab ab abc') i: ;:'abc ab zz'", [2, 1, 3]),
    ("(;:'ab cd') e. (<'cd'),(<'ab '),<1 2", [False, True]),
    ("((<'a'),(<2 1$'ab'),<1 0) e. (<,'a'),(<1 2$'ab'),<1 0 0", [False, False, False]),
    ("#/.~ <\"0 s: ' a b a c a'", [3, 1, 1]),
    ("~: (<1 0 1),(<1 0 1 + 0),(<'abc'),<1 0 1 = 1", [True, False, True, False]),
    ("~: 3 2 $ 'ab';'cd';'ab';'cd';'ab';'ce'", [True, False, True]),
    ("~: 3 2 $ 'ab';(40$'x');'ab';(40$'x');'ab';40$'y'", [True, False, True]),
    ("(2 2 $ 'ab';(40$'x');'ab';'cd') i. 2 2 $ 'ab';'cd';'ab';40$'x'", [1, 0]),
]


@pytest.mark.parametrize("src,want", ROWS)
def test_word_boxes(src, want):
    assert value(src) == want


# Random words over two letters (many repeats, empty words, lengths past the
# short ones), as many as start the partitioned tables and as few as do not;
# each answer against Python's own grouping of the same words.
CHILD = r"""
import random, json
import rarare._yol as yol

def run(src):
    v = yol.compile("j", src).run([], None, False)[0]
    return v.tolist() if hasattr(v, "tolist") else v

out = []
for seed, n in ((1, 200), (2, 70000)):
    rng = random.Random(seed)
    words = ["".join(rng.choice("ab") for _ in range(rng.choice((0, 1, 2, 3, 4, 5, 9, 12, 40))))
             for _ in range(n)]
    text = "".join(" " + w for w in words)
    firsts = {}
    for i, w in enumerate(words):
        firsts.setdefault(w, i)
    counts = {}
    for w in words:
        counts[w] = counts.get(w, 0) + 1
    pre = "w =. <;._1 '" + text + "'\n"
    assert run(pre + "#/.~ w") == [counts[w] for w in firsts]
    assert run(pre + "I. ~: w") == sorted(firsts.values())
    assert run(pre + "w i. w") == [firsts[x] for x in words]
    probe = ["ab", "", "ba", "abab", "c"]
    assert run(pre + "w e.~ (<'ab'),(<''),(<'ba'),(<'abab'),<'c'") == [p in firsts for p in probe]
    out.append(run(pre + "(#/.~ w) ; ~. w"))
print(json.dumps(out))
"""


def test_random_words_at_one_and_four_workers():
    one, four = outputs_at_thread_counts(CHILD, counts=("1", "4"))
    assert one == four
