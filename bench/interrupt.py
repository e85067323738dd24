"""Ctrl-C latency: the time from a SIGINT to the KeyboardInterrupt of a run, for long sentences
of each kind of work, at 1 thread and at 4.

    python bench/interrupt.py [--at 0.15,0.35,0.55,0.75,0.95] [--only 'PART|PART']

Each sentence runs once a signal time in a child process; another process sends SIGINT at that
time after the run starts and writes down when (on the system-wide monotonic clock). Prints
the median and the greatest latency over the signal times. Builds nothing.
"""
from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys

SENTENCES = [
    ("fills of a scalar monad", "j", "+/ 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. i. 5e7"),
    ("the cell loop", "j", '+/ (+ * -^:1)"0 i. 1e7'),
    ("a big power and its text", "j", '$ ": 255x ^ 8e6'),
    ("integers widened to extended", "j", "# i. x: 1e8"),
    ("the general fold", "j", "(4 : 'x+y')/ i. 1e8"),
    ("each", "apl", "+/{⍵×⊃⌽⍵}¨⍳1e7"),
    ("the radix sort", "apl", "⍋1E8⍴0.5 0.25 0.3"),
]

# One child a sentence and thread count: the kernel compiled once, then one run a signal time.
CHILD = r"""
import json, os, subprocess, sys, time
import rarare._yol as y
lang, src, times = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
k = y.compile(lang, src)
got = []
for at in times:
    r, w = os.pipe()
    sender = ("import os, time; time.sleep(%r); t = time.monotonic(); os.kill(%d, 2); os.write(%d, repr(t).encode())"
              % (at, os.getpid(), w))
    p = subprocess.Popen([sys.executable, "-c", sender], pass_fds=(w,))
    ended = False
    try:
        k.run([], lambda s: None, False)
        ended = True
        p.wait()
        time.sleep(0.05)  # the signal comes after the run: Python's handler raises here
    except KeyboardInterrupt:
        stop = time.monotonic()
        p.wait()
        if not ended:
            got.append(stop - float(os.read(r, 64)))
    os.close(r)
    os.close(w)
print(json.dumps(got))
"""


def latencies(lang, src, times, threads):
    env = dict(os.environ, RARARE_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-c", CHILD, lang, src, json.dumps(times)], env=env, capture_output=True,
                         text=True, timeout=600)
    lines = out.stdout.strip().splitlines()
    return json.loads(lines[-1]) if out.returncode == 0 and lines else []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--at", default="0.15,0.35,0.55,0.75,0.95")
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    times = [float(t) for t in args.at.split(",")]
    wanted = [w for w in args.only.split("|") if w]
    print(f"{'sentence':34} {'threads':>7} {'median':>9} {'greatest':>9}")
    for name, lang, src in SENTENCES:
        if wanted and not any(w in name or w in src for w in wanted):
            continue
        for threads in (1, 4):
            got = latencies(lang, src, times, threads)
            if not got:
                print(f"{name:34} {threads:>7}   (ended before every signal, or failed)")
                continue
            print(f"{name:34} {threads:>7} {1e3 * statistics.median(got):7.1f}ms {1e3 * max(got):7.1f}ms")


if __name__ == "__main__":
    main()
