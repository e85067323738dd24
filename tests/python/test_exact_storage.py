"""Exact numbers made, copied, reshaped, grown past two limbs and shrunk back, displayed,
converted to Python and freed, against the same values worked in Python: random rationals and
big integers with zero, negatives, values past 64 and 128 bits and the rational infinities,
empty arrays, arrays long enough to be copied in parallel chunks and freed on other threads.
At one and at four workers."""
from helpers import outputs_at_thread_counts

SCRIPT = r'''
import hashlib
import random
from fractions import Fraction
import rarare._yol as y


def run(src, *args, display=False):
    return y.compile("j", src).run(list(args), None, display)


def py(v):
    """A result as Python values: Fractions and ints."""
    return v.tolist() if hasattr(v, "tolist") else v


rnd = random.Random(3)
BIG = [0, 1, -1, 7, -2**63, 2**63 - 1, 2**64, -(2**64) - 3, 2**127 + 5, -(2**128), 10**40 + 7]


def big():
    return rnd.choice(BIG) if rnd.random() < 0.5 else rnd.randint(-2**(rnd.choice([8, 64, 130])), 2**70)


def rat():
    d = rnd.choice([1, 2, 3, 7, 2**64 + 1, 10**30])
    return Fraction(big(), d)


for n in (0, 1, 5, 70000):
    ints = [big() for _ in range(n)]
    rats = [rat() for _ in range(n)]
    got = py(run("] {y}", ints)[0])
    print(n, "ext made", [int(v) for v in got] == ints)
    got = py(run("] {y}", rats)[0])
    print(n, "rat made", [Fraction(v) for v in got] == rats)
    # Copies: reshape cycling, reverse, rotate, a table's transpose.
    m = n + 3
    for xs, kind in ((ints, "ext"), (rats, "rat")):
        want_cycle = [xs[i % n] for i in range(m)] if n else []
        got = py(run("(%d $ {y})" % m, xs)[0]) if n else []
        print(n, kind, "reshape", list(got) == want_cycle)
        print(n, kind, "reverse", py(run("|. {y}", xs)[0]) == xs[::-1])
        print(n, kind, "rotate", py(run("3 |. {y}", xs)[0]) == (xs[3 % n:] + xs[:3 % n] if n else []))
        if n >= 5:
            r = n // 5
            got = py(run("|: (%d,5) $ {y}" % r, xs)[0])
            print(n, kind, "transpose", got == [[xs[i * 5 + j] for i in range(r)] for j in range(5)])
    # Numbers that grow past two limbs and shrink back: squares, then square roots of them.
    if n:
        got = py(run("%: *: {y}", ints)[0])
        print(n, "ext grown", [int(v) for v in got] == [abs(v) for v in ints])
        want = [v * v / (v * v) if v else Fraction(0) for v in rats]
        got = py(run("(*: {y}) % (*: {y}) + 0 = {y}", rats)[0])
        print(n, "rat squares", [Fraction(v) for v in got] == want)

# The infinities and zero as rationals, copied and displayed.
r = "(x: 1r2 , _ , __ , 0 , _3r4) , 2^100x"
print("infinities table", run("3 4 $ " + r, display=True)[1].splitlines())
print("infinities long", hashlib.sha1(run("|. 70001 $ " + r, display=True)[1].encode()).hexdigest())
print("infinities copied", py(run("(4 5 $ %s) -: 4 5 $ |. |. %s" % (r, r))[0]))

# A table of equal rationals: made, displayed, listed and freed several times.
for _ in range(3):
    v, text = run("300 300 $ 1e9 #: 4r2", display=True)
    rows = py(v)
    print("equal table", len(rows), all(r == [2] * 300 for r in rows), text.splitlines()[0] == " ".join(["2"] * 300))
    del v, rows
'''


def test_exact_arrays_keep_their_values_at_1_and_4_workers():
    one, four = outputs_at_thread_counts(SCRIPT, ("1", "4"))
    assert one == four
    lines = one.splitlines()
    assert len(lines) > 40
    assert [l for l in lines if " False" in l] == []
    assert "infinities table [' 1r2                               _   __                               0', "\
        "'_3r4 1267650600228229401496703205376  1r2                               _', "\
        "'  __                               0 _3r4 1267650600228229401496703205376']" in lines
    assert "infinities long 028eb63e404807187fca85bb711eee3b58be3c6a" in lines
    assert "infinities copied True" in lines

