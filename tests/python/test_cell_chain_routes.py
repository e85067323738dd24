"""Tacit chains applied cell by cell: a fork's # tine read from the shape, a
rank that takes the whole argument left to its verb, integer powers of one
repeated base or of bases in place, the digits of integer atoms. Each case is
run in a child with the short routes on and with the general evaluator alone
(RARARE_PLAIN_EVAL=1), at 1 and 4 threads: the outputs must be identical,
values, types and errors alike."""
from helpers import assert_routes_agree

SCRIPT = r"""
import numpy as np
import rarare._yol as y

rng = np.random.default_rng(5)

def shown(src, args=()):
    try:
        r = y.compile("j", src).run(list(args), None, False)[0]
    except y.YolError as e:
        return "error " + str(e).splitlines()[0]
    return repr(r.tolist()) + " " + str(r.dtype) if hasattr(r, "tolist") else repr(r)

NARC = 'isNarc =: (= +/@(] ^ #)@("."0@":))"0\n'
ARGS = ["i. 0", "i. 3 0", "7", "_5", "0 1 0 1", "i. 2 3", "2.5 _1 0", "1e300 _1e300", "3j4 1",
        "'abc'", "(<1 2),<'x'", "x: i. 4", "1r3 2", "$. 3 0 0 2", "12345 _678 9 10 0 1",
        "9223372036854775807 _9223372036854775808", "(2^62) + i. 3", "i. 2 2 2"]
VERBS = ['(] ^ #)', '(# ^ ])', '(] , #)', '(# , #)', '([ - #)', '(+/ % #)', '(# $ ])', '(<@])',
         '(+/@(] ^ #))', '(#@(] ^ #)@,)', '(# @ ":)', '("."0@":)', '(+/@(] ^ #)@("."0@":))',
         '(= +/@(] ^ #)@("."0@":))', '(#@,@,@,)', '(|.@(2&*)@,)', '(1&+@(# ^ ]))', '(*: ^ #)']
for v in VERBS:
    for r in ("", '"0', '"1', '"_'):
        for a in ARGS:
            print(v + r, a, shown("(" + v + r + ") (" + a + ")"))

# Powers by held whole exponents: in place, one repeated base, bases at or
# past 2^53, Booleans.
for e in (1, 2, 3, 5, 31, 53, 64):
    for base in ("2", "_3", "0 1 1 0", "i. 7", "_3 + i. 8", "94906265 94906266", "(2^26) 1 2",
                 "3037000499 3037000500", "i. 2 3", "(i. 3) $~ 3 2"):
        b = "(" + base + ")"
        print("pow", e, base, shown(b + " ^ " + str(e)), shown("((] ^ " + str(e) + '"_)"1) ' + b))
        print("powr", e, base, shown(str(e) + " (] ^ [) " + b), shown(str(e) + " ^~ " + b))

# Digits of integer atoms of every length, with their sign.
for n in [0, 1, 9, 10, 99, 1234, 12345, 99999, 123456789, 2**31, 2**53 + 1, 2**62, 2**63 - 1, -1, -12345, -2**63]:
    print("fmt", n, shown('":' + ('_' + str(-n) if n < 0 else str(n))), shown('(#@":)"0 ' + ('_' + str(-n) if n < 0 else str(n))))
for _ in range(20):
    xs = rng.integers(-10**9, 10**9, int(rng.integers(1, 30)))
    print("fmt list", shown('<@":"0 y', [xs]), shown('(#@":)"0 y', [xs]))

print(shown(NARC + '(#~ isNarc) i. 2000'))
print(shown(NARC + 'isNarc 153 370 371 407 1634 8208 9474 5 0 10 _1 2.5'))
print(shown(NARC + 'isNarc i. 3 4'))
print(shown(NARC + 'isNarc 9223372036854775807'))
print("done")
"""


def test_cell_chain_routes_answer_as_the_general_route():
    base = assert_routes_agree(SCRIPT)
    assert "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 153, 370, 371, 407, 1634] integer\n" in base
    assert "error" not in base.splitlines()[-4], base.splitlines()[-4]
