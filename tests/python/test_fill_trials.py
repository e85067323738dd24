"""The trials that type the empty results of scans, cuts, infixes, keys, inner products and tables.
A trial past the element ceiling, or interrupted, is the error; any other failure of the trial
still gives the default empty result."""
import os
import subprocess
import sys
import textwrap

import pytest

import rarare._yol as y

I, B, X = "integer", "boolean", "boxed"
LIMIT = "limit error: a result of 1000000000000 elements is past the 4294967296-element ceiling"
HUGE = '((*/~)@(1e6 $ 1"_))'        # a table of a million by a million, whatever its arguments
BOXED = HUGE + "@(1 2 3 + {.)"      # fails on boxes, so only its retry on zeros builds the table

# Source, and (type, shape) of the empty result or the first line of the error.
CASES = [
    # prefixes and suffixes of no items, also as the fill row of an empty frame
    (HUGE + "\\ 0 3$1", LIMIT),
    (HUGE + "\\. 0 3$1", LIMIT),
    (HUGE + '\\"1 ] 0 0$1', LIMIT),
    (BOXED + "\\ 0 3$<1", LIMIT),
    ("(1 2 + ])\\ 0 3$1", (I, (0, 0))),
    ("(5 { ])\\. 0 3$1", (B, (0,))),
    ("(1 2 3 + {.)\\ 0 3$<1", (X, (0, 3))),
    # cuts by frets with no pieces
    ("0 " + HUGE + ";.1 ] 4 4$1", LIMIT),
    (HUGE + ";._2 ] 0 4$1", LIMIT),
    ("0 " + BOXED + ";.1 ] 4 3$<1", LIMIT),
    ("0 (1 2 + ]);.1 ] 4 4$1", (I, (0, 0))),
    ("0 (5 { ]);._1 ] 4 4$1", (I, (0, 0))),
    # per-axis cuts with no pieces
    ("(<0) " + HUGE + ";.1 ] 4 4$1", LIMIT),
    ("(0;0) " + HUGE + ";.2 ] 4 4$1", LIMIT),
    ("(<0) " + BOXED + ";.1 ] 4 3$<1", LIMIT),
    ("(<0) (1 2 + ]);.1 ] 4 4$1", (B, (0,))),
    ("(<0) (5 { ]);.1 ] 4 4$1", (B, (0,))),
    # an inner product over an empty frame of x
    ("(0 3$1) " + HUGE + " . * i. 3", LIMIT),
    ("(0 3$1) (1 2 + ]) . * i. 3", (B, (0,))),
    ('(0 3$1) +/ . (1 2 + ])"1 i. 3', (B, (0,))),
    ("(0 3$1) (5 { ]) . * i. 3", (B, (0,))),
    # infixes with no windows
    ("3 " + HUGE + "\\ 1 2", LIMIT),
    ("3 (1 2 + ])\\ 1 2", (I, (0, 0))),
    ("3 (5 { ])\\ 1 2", (I, (0, 0))),
    # key and oblique with no groups or lines
    ("(0$0) " + HUGE + "/. 0$0", LIMIT),
    (HUGE + "/. 0 0$0", LIMIT),
    ("(0$0) (1 2 + ])/. 0$0", (I, (0, 0))),
    # a table over an empty frame
    ("(0$0) " + HUGE + '"0/ 1 2', LIMIT),
    ('(0$0) (1 2 + 1 2 3"_)"0/ 1 2', (B, (0, 2))),
    ('(0$0) (5 { ])"0/ 1 2', (B, (0, 2))),
]


@pytest.mark.parametrize("src,want", CASES)
def test_trial_on_fill(src, want):
    if isinstance(want, str):
        with pytest.raises(y.YolError) as e:
            y.compile("j", src).run([], None, False)
        assert str(e.value).split("\n")[0] == want
    else:
        r = y.compile("j", src).run([], None, False)[0]
        assert (str(r.dtype), tuple(r.shape)) == want


# The run holds the interpreter lock, so no Python thread can send the signal: a shell does. The
# shape of the result is written out in the same sentence, to a callable that runs no Python code
# (so that no handler runs there): a trial whose interrupt was taken for a failure writes it.
INTERRUPTED = """
    import os, subprocess, sys
    import rarare._yol as y
    k = y.compile("j", "($ " + sys.argv[1] + ") (1!:2) 2")
    written = []
    subprocess.Popen(["sh", "-c", f"sleep 0.5; kill -INT {os.getpid()}"])
    try:
        k.run([], written.append, False)
        print("finished", written)
    except KeyboardInterrupt:
        print("interrupted", written)
    print(y.compile("j", "1+2").run([], None, False)[0])
"""

ENDLESS = '(((>:^:1e6)^:1e6)@(0"_))'  # counts to 10^12 one step at a time, whatever its arguments


@pytest.mark.parametrize("src", [
    ENDLESS + "\\ 0 3$1",
    "0 " + ENDLESS + ";.1 ] 4 4$1",
    "(<0) " + ENDLESS + ";.1 ] 4 4$1",
    "(0 3$1) " + ENDLESS + " . * i. 3",
    "(0$0) " + ENDLESS + '"0/ 1 2',
])
def test_interrupted_trial_ends_the_run(src):
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(INTERRUPTED), src], env=dict(os.environ),
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.splitlines() == ["interrupted []", "3"]
