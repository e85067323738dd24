"""Inputs that once crashed, hung or exhausted memory: each runs in a child
process, so that a regression fails its test instead of the test run."""
import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import sys
import rarare._yol as y
def show(lang, src, *values, display=True):
    try:
        v, t = y.compile(lang, src).run(list(values), lambda s: None, display)
        print("ok", t if display else "")
    except y.YolError as e:
        print("error", str(e).split(chr(10))[0])
"""


def child(body, timeout=60, env=None, preexec_fn=None):
    """The standard output of `body` run after PRELUDE in a fresh interpreter;
    fails the test on a signal, a non-zero exit or a timeout."""
    full = dict(os.environ)
    full.update(env or {})
    script = PRELUDE + textwrap.dedent(body)
    r = subprocess.run([sys.executable, "-c", script], env=full, capture_output=True, text=True,
                       timeout=timeout, preexec_fn=preexec_fn)
    assert r.returncode == 0, f"exit {r.returncode}: {r.stderr[-2000:]}"
    return r.stdout


# ---- use after free in the mixed-array check

@pytest.mark.parametrize("src", ["⍉⍳40 40", "⍉40 40⍴1 'a'", "⍉2 3⍴1 'a'"])
def test_transposed_box_arrays_survive(src):
    out = child(f"show('apl', {src!r})")
    assert out.startswith("ok")
