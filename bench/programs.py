"""Whole programs: loops, explicit recursion, tacit verbs applied cell by cell,
each building its own data, beside the time a reference interpreter took.

    python bench/programs.py [--only 'NAME|NAME'] [--repeat 5] [--build build-x/py]

Each program is compiled once (not timed) and run at 1 thread (RARARE_THREADS=1)
in a child process; the time is the median of `repeat` runs, and the answer is
checked once. The reference figures were taken on a machine where the
calibration loop below took 130 ms; each is scaled by the calibration time
measured here over 130 ms, so that a slower or busier machine is not counted
against us. The last line gives the median ratio. Builds nothing.
"""
from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

CALIBRATION_BASE = 0.130  # seconds the calibration loop took when the references were timed


def calibration():
    acc = 0
    t0 = time.perf_counter()
    for i in range(2_000_000):
        acc += i & 7
    return time.perf_counter() - t0


def collatz_total(n):
    total = 0
    for k in range(1, n + 1):
        c = 0
        while k > 1:
            k = 3 * k + 1 if k & 1 else k // 2
            c += 1
        total += c
    return total


def look_and_say_len(terms):
    s = "1"
    for _ in range(terms):
        out, i = [], 0
        while i < len(s):
            j = i
            while j < len(s) and s[j] == s[i]:
                j += 1
            out.append(str(j - i) + s[i])
            i = j
        s = "".join(out)
    return len(s)


def mandel_count(n, steps):
    import numpy as np
    re = -2 + 2.5 * np.arange(n) / n
    im = -1.25 + 2.5 * np.arange(n) / n
    c = re[:, None] + 1j * im[None, :]
    z = c.copy()
    m = np.ones(c.shape, dtype=bool)
    for _ in range(steps):
        z = c + z * z
        m &= np.abs(z) <= 2
        z = z * m
    return int(np.count_nonzero(m))


def narcissistic(n):
    return [k for k in range(n) if k == sum(int(d) ** len(str(k)) for d in str(k))]


def sieve_count(n):
    p = bytearray([1]) * n
    p[0:2] = b"\0\0"
    for i in range(2, int(n ** 0.5) + 1):
        if p[i]:
            p[i * i::i] = bytearray(len(range(i * i, n, i)))
    return sum(p)


def word_counts():
    words = "the quick brown fox jumps over the lazy dog and then it runs far away".split()
    text = [words[(7 * i + i // 13) % len(words)] for i in range(100000)]
    from collections import Counter
    return max(Counter(text).values())


# (name, language, source, expected answer as a Python value, reference ms)
PROGRAMS = [
    ("while 10^6, two assignments", "j", """
f =: 3 : 0
i =. 0
s =. 0
while. i < y do.
  s =. s + i
  i =. i + 1
end.
s
)
f 1000000""", 499999500000, 255),
    ("Collatz by while. and if.", "j", """
steps =: 3 : 0
n =. y
c =. 0
while. n > 1 do.
  if. 2 | n do. n =. 1 + 3 * n else. n =. n % 2 end.
  c =. c + 1
end.
c
)
total =: 3 : 0
t =. 0
for_k. >: i. y do. t =. t + steps k end.
t
)
total 10000""", collatz_total(10000), 329),
    ("fib 24, explicit", "j", """
fib =: 3 : 0
if. y < 2 do. y else. (fib y - 1) + fib y - 2 end.
)
fib 24""", 46368, 42.5),
    ("APL :While 10^6 tradfn", "apl", """
∇R←F N;I
I←0
R←0
:While I<N
  R←R+I
  I←I+1
:EndWhile
∇
F 1000000""", 499999500000, 255),
    ("n-queens 8, for_k.", "j", """
place =: 4 : 0
r =. # y
if. r = x do. 1 return. end.
d =. r - i. r
c =. 0
for_k. (i. x) -. y , (y + d) , y - d do. c =. c + x place y , k end.
c
)
8 place i. 0""", 92, 4.9),
    ("APL dfn fib 24", "apl", "fib←{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}\nfib 24", 46368, 42.5),
    ("Mandelbrot 200x200, 50 steps", "j", """
mandel =: 3 : 0
c =. (_2 + 2.5 * (i. y) % y) j./ _1.25 + 2.5 * (i. y) % y
z =. c
m =. 1
for. i. 50 do.
  z =. c + z * z
  m =. m *. 2 >: | z
  z =. z * m
end.
+/ , m
)
mandel 200""", mandel_count(200, 50), 80.3),
    ("narcissistic below 10^5", "j", """
isNarc =: (= +/@(] ^ #)@("."0@":))"0
(#~ isNarc) i. 100000""", narcissistic(100000), 55.5),
    ("Collatz lengths 1..10^4, tacit", "j",
     "+/ #@((-:`(1 + 3 * ])@.(2&|))^:(1 ~: ])^:a:)\"0 >: i. 10000",
     collatz_total(10000) + 10000, 180),
    ("look-and-say x40, tacit", "j", "# ,@((# , {.);.1~ (~: |.!.0))^:40 ] 1",
     look_and_say_len(40), 128),
    ("quicksort 10^4, explicit", "j", """
qs =: 3 : 0
if. 1 >: # y do. y return. end.
p =. y {~ <. -: # y
(qs (y < p) # y) , ((y = p) # y) , qs (y > p) # y
)
d =. 10000 | 7919 * i. 10000
(+/ (i. 10000) = qs d) , {: qs d""", [10000, 9999], 23.4),
    ("amicable pairs below 3000", "j", """
properDivisors =: {{ (#~ 0 = |&y) }. i. y }}
s =. +/@properDivisors"0 n =. i. 3000
ok =. (s < 3000) *. s ~: n
+/ n #~ ok *. n = (s * s < 3000) { s""", 8442, 29.4),
    ("Project Euler 12", "j", """
divisors =: */@:>:@(#/.~)@q:
t =. +/\\ >: i. 12500
{. (#~ 500 < divisors"0) t""", 76576500, 698),
    ("Project Euler 4", "j", """
p =. , */~ i. 1000
>./ (#~ (-: |.)@":"0) p""", 906609, 548),
    ("word frequencies", "j", """
w =. ;: 'the quick brown fox jumps over the lazy dog and then it runs far away'
i =. (# w) | (7 * k) + <. 13 %~ k =. i. 100000
t =. ; (' ' ,&.> w) {~ i
words =. <;._1 t
n =. #/.~ words
u =. ~. words
{. (\\: n) { n""", word_counts(), 38.1),
    ("sieve to 10^6, for_i. amend", "j", """
sieve =: 3 : 0
p =. 0 0 , (y - 2) $ 1
for_i. 2 + i. <. %: y do.
  if. i { p do. p =. 0 ((i * i) + i * i. >. (y - i * i) % i) } p end.
end.
+/ p
)
sieve 1000000""", sieve_count(1000000), 19.3),
    ("for_w. r =. r , 'word '", "j", """
f =: 3 : 0
r =. ''
for_w. i. y do. r =. r , 'word ' end.
# r
)
f 100000""", 500000, 16.3),
    ("for_w. r =. r , (\": w) , ' '", "j", """
f =: 3 : 0
r =. ''
for_w. i. y do. r =. r , (": w) , ' ' end.
# r
)
f 100000""", sum(len(str(w)) + 1 for w in range(100000)), 51.2),
    ("look-and-say x30, explicit", "j", """
las =: 3 : 0
r =. ''
n =. 1
for_p. 2 [\\ y , ' ' do.
  if. =/ p do.
    n =. n + 1
  else.
    r =. r , (": n) , {. p
    n =. 1
  end.
end.
r
)
run =: 3 : 0
s =. ,'1'
for. i. y do. s =. las s end.
# s
)
run 30""", look_and_say_len(30), 34.3),
]


def same(got, want):
    if hasattr(got, "tolist"):
        got = got.tolist()
    if isinstance(want, list):
        return isinstance(got, list) and len(got) == len(want) and all(g == w for g, w in zip(got, want))
    return got == want


def child(only, repeat):
    import rarare._yol as yol

    rows = []
    wanted = [w for w in only.split("|") if w]
    for name, lang, src, want, ref in PROGRAMS:
        if wanted and not any(w in name for w in wanted):
            continue
        try:
            kernel = yol.compile(lang, src.strip("\n"))
            t0 = time.perf_counter()
            got = kernel.run([], None, False)[0]
            first = time.perf_counter() - t0
            err = None if same(got, want) else f"answer {got!r}, want {want!r}"
            times = [first]
            for _ in range(repeat - 1 if first < 2.0 else 2):
                t0 = time.perf_counter()
                kernel.run([], None, False)
                times.append(time.perf_counter() - t0)
            ours = statistics.median(times)
        except Exception as e:
            ours, err = None, f"{type(e).__name__}: {str(e).splitlines()[0]}"
        rows.append({"name": name, "ours": ours, "ref": ref / 1000, "err": err})
    json.dump(rows, sys.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", default="")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--build", default="", help="a module folder put first on PYTHONPATH")
    ap.add_argument("--child", action="store_true")
    a = ap.parse_args()
    if a.child:
        child(a.only, a.repeat)
        return
    env = dict(os.environ, RARARE_THREADS="1")
    if a.build:
        env["PYTHONPATH"] = os.path.abspath(a.build) + os.pathsep + env.get("PYTHONPATH", "")
    cal = statistics.median(calibration() for _ in range(5))
    out = subprocess.run([sys.executable, __file__, "--child", "--only", a.only, "--repeat", str(a.repeat)],
                         env=env, check=True, capture_output=True, text=True).stdout
    cal = min(cal, statistics.median(calibration() for _ in range(5)))
    scale = cal / CALIBRATION_BASE
    print(f"calibration loop {cal * 1e3:.1f} ms (references scaled by {scale:.2f})")
    print(f"{'program':<34}{'ours':>10}{'ref':>10}{'ratio':>8}")
    ratios = []
    for r in json.loads(out):
        ref = r["ref"] * scale
        ratio = r["ours"] / ref if r["ours"] else None
        if ratio:
            ratios.append(ratio)
        line = (f"{r['name']:<34}{(r['ours'] or 0) * 1e3:>8.1f}ms{ref * 1e3:>8.1f}ms"
                f"{(f'{ratio:.2f}' if ratio else '-'):>8}")
        if r["err"]:
            line += f"  ({r['err']})"
        print(line, flush=True)
    if ratios:
        print(f"median ratio {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
