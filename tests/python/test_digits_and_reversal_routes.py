"""The digits of an integer atom read at once ("."0@": and "."0&":), the
hook (-: |.) compared in place, and cell results gathered atom by atom:
each case is run in a child with the short routes on and with the general
evaluator alone (RARARE_PLAIN_EVAL=1), at 1 and 4 threads; values, types and
errors must be identical, the nesting limit included."""
from helpers import assert_routes_agree

SCRIPT = r"""
import numpy as np
import rarare._yol as y

rng = np.random.default_rng(11)

def j(xs):
    return " ".join(str(int(v)).replace("-", "_") for v in xs)

def shown(src):
    try:
        r = y.compile("j", src).run([], None, False)[0]
    except y.YolError as e:
        return "error " + str(e).splitlines()[0]
    return repr(r.tolist()) + " " + str(r.dtype) if hasattr(r, "tolist") else repr(r)

ARGS = ["0", "1", "7", "10", "101", "1101", "12345", "_5", "_10", "9223372036854775807",
        "_9223372036854775808", "1=1", "0=1", "2.5", "_0.5", "1e20", "3j4", "2x", "1r3", "'a'", "''",
        "<5", "i. 0", "0 1 2", "i. 2 3", "$. 0 3"]
DIGITS = ['("."0@":)', '("."0&":)', '("."0@:":)', '([: "."0 ":)', '("._1@":)', '("."1@":)', '(".@":)',
          '("."0@(":"0))', '("."0@":)!.9', '(# @ ("."0@":))', '(+/@("."0@":))']
for v in DIGITS:
    for r in ("", '"0', '"1'):
        for a in ARGS:
            print(v + r, a, shown("(" + v + r + ") (" + a + ")"))
for _ in range(10):
    xs = rng.integers(-10**12, 10**12, int(rng.integers(1, 40)))
    print("digits list", shown('("."0@":)"0 ] ' + j(xs)), shown('(+/@("."0@":))"0 ] ' + j(xs)))
print(shown('(+/@("."0@":))"0 i. 3 0'))

# Palindromes of every plain type and shape, and the verbs near the hook.
PAL = ["'abcba'", "'abba'", "'abca'", "''", "'a'", "1 2 3 2 1", "1 2 3 3 1", "1 0 1", "1 1 0", "0 $ 0",
       "1.5 2 1.5", "1 2 1+1e_15 0 0", "_ 1 _", "2 2 $ 1 2 2 1", "5", "1 2 ; 1 2", "1x 2x 1x", "1r2 1r2",
       "3j4 3j4", "(<'a'),(<'b'),<'a'", "9223372036854775807 _9223372036854775808 9223372036854775807",
       "$. 1 0 1", "|: 1 2 1"]
HOOKS = ['(-: |.)', '(-:"0 |.)', '(-: |."0)', '(-: |.!.0)', '(-: |.)"1', '(-: |.)"0', '(-:!.0 |.)',
         '(-.@-: |.)', '(~: |.)', '(-: |.@])', '(-: |.)@":"0']
for v in HOOKS:
    for a in PAL:
        print(v, a, shown(v + " ] " + a))
for _ in range(10):
    n = int(rng.integers(0, 9))
    half = rng.integers(0, 3, n)
    xs = np.concatenate([half, half[::-1][int(rng.integers(0, 2)):]])
    if n and rng.integers(0, 2):
        xs[int(rng.integers(0, len(xs)))] += 1
    t = j(xs) if n else "0 $ 0"
    print("pal", t, shown('(-: |.) ' + t), shown('(-: |.) ": ' + t), shown('(-: |.)"1 ] 1 ,: ' + t))
print(shown('>./ (#~ (-: |.)@":"0) , */~ i. 200'))

# Cell results gathered as they come: atoms held in their handles beside
# lists, and atoms of mixed types, as the loop and the trace of a power make them.
MIXED = ['(]`(0.5&*)@.(2&|))"0', '(]`(2&=)@.(2&|))"0', '(]`{.@.(2&|))"0', '(]`(2&#)@.(2&|))"0',
         '(<:`(1 + 3 * ])@.(2&|))"0', '((-:`(1 + 3 * ])@.(2&|))^:(1 ~: ])^:a:)"0', '(i.@(3&|))"0',
         '({&(1 2.5 _ 0 1 1 0 2))"0', '(2&=)"0', '(u:@(97&+))"0']
for v in MIXED:
    for a in ("i. 7", "1 + i. 2 3", "7", "i. 0", "2 3 4"):
        print(v, a, shown(v + " ] " + a))
for _ in range(10):
    xs = rng.integers(1, 60, int(rng.integers(1, 12)))
    print("trace", shown('((-:`(1 + 3 * ])@.(2&|))^:(1 ~: ])^:a:)"0 ] ' + j(xs)))

# At and past the nesting limit: the routes answer only where the
# applications they stand for would be allowed.
def wrapped(v, n):
    for _ in range(n):
        v = "]@(" + v + ")"
    return v
for depth in range(190, 200):
    print("deep", depth, shown("(" + wrapped('"."0@":', depth) + ") 123"),
          shown("(" + wrapped("-: |.", depth) + ") 1 2 1"))
print("done")
"""


def test_digits_and_reversal_routes_answer_as_the_general_route():
    base = assert_routes_agree(SCRIPT)
    assert "pal" in base and "[1, 2, 3, 4, 5] integer" in base
    assert "applications deep" in base
