"""Helpers shared by the Python test files."""
import os
import signal
import subprocess
import sys

import pytest

import rarare._yol as y

# AddressSanitizer, preloaded into an uninstrumented Python, reserves its shadow memory past any
# address-space cap, and its frames are several times larger than a release build's.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
# A small thread stack, scaled as the stack check scales its margins under the sanitizer.
SMALL_STACK = (4 if UNDER_ASAN else 1) << 20
needs_address_cap = pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer cannot start under an address-space cap")


def outputs_at_thread_counts(script, counts=("1", None)):
    """The standard output of `script` run in a fresh interpreter per worker
    count (None: the machine's default)."""
    outs = []
    for threads in counts:
        env = dict(os.environ)
        env.pop("RARARE_THREADS", None)
        if threads:
            env["RARARE_THREADS"] = threads
        outs.append(subprocess.run([sys.executable, "-c", script], env=env, check=True,
                                   capture_output=True, text=True).stdout)
    return outs


def assert_routes_agree(script):
    """Runs `script` with the short routes on and with the general evaluator alone
    (RARARE_PLAIN_EVAL=1), at 1 and 4 threads; the four outputs, ending in "done", must match."""
    def output(plain, threads):
        env = dict(os.environ)
        env["RARARE_THREADS"] = threads
        env.pop("RARARE_PLAIN_EVAL", None)
        if plain:
            env["RARARE_PLAIN_EVAL"] = "1"
        return subprocess.run([sys.executable, "-c", script], env=env, check=True, capture_output=True,
                              text=True).stdout

    base = output(True, "1")
    assert base.endswith("done\n")
    for plain, threads in ((False, "1"), (False, "4"), (True, "4")):
        got = output(plain, threads)
        diff = [(a, b) for a, b in zip(base.splitlines(), got.splitlines()) if a != b]
        assert not diff, diff[:5]
        assert got == base
    return base


# The start of a child script that counts the results whose bits differ from lib(v), a
# function the script defines before calling differ; run gives a result as Python values.
LIBRARY_BITS_CHILD = r"""
import json, math
import numpy as np
import rarare._yol as yol

def differ(got, xs):
    got = np.asarray(got, dtype=np.float64)
    want = np.array([lib(float(v)) for v in np.asarray(xs).tolist()], dtype=np.float64)
    return int(np.count_nonzero(got.view(np.uint64) != want.view(np.uint64)))

def run(lang, src, arg):
    r = yol.compile(lang, src).run([arg], None, False)[0]
    return r.tolist() if hasattr(r, "tolist") else r
"""


# The start of a child script (rarare._yol as y, NumPy as np) whose outcome(lang, src, args) is a
# result's element type, shape and bits (the Python values of boxed and other kept values, the
# display of those without them), or the first line of its error.
OUTCOME_CHILD = r'''
import json, numpy as np, rarare._yol as y

def outcome(lang, src, args):
    try:
        r = y.compile(lang, src).run(list(args), None, False)[0]
        if isinstance(r, np.ndarray):
            return [str(r.dtype), list(r.shape), r.tobytes().hex()]
        if hasattr(r, "tolist"):
            try:
                return [str(r.dtype), list(r.shape), repr(r.tolist())]
            except ZeroDivisionError:  # rational infinities: their display
                return [str(r.dtype), list(r.shape), y.compile(lang, src).run(list(args), None, True)[1]]
        return [type(r).__name__, repr(r)]
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]
'''


def output_at(script, threads, level=None):
    """The standard output of `script` in a fresh interpreter at a worker count and, if given,
    a forced processor level."""
    env = dict(os.environ)
    env["RARARE_THREADS"] = threads
    env.pop("RIZEDA_ZIV_IDARO", None)
    if level:
        env["RIZEDA_ZIV_IDARO"] = level
    return subprocess.run([sys.executable, "-c", script], env=env, check=True, capture_output=True, text=True).stdout


def kind_and_display(lang, src, *args):
    """((element type, shape), display) of a sentence's result, or (Python type name, display)
    for a scalar."""
    import rarare._yol as y
    r, d = y.compile(lang, src).run(list(args), None, True)
    if hasattr(r, "tolist"):
        return (str(r.dtype), tuple(r.shape)), d
    return type(r).__name__, d


def j_value(src, *args):
    """The result of a J sentence as a NumPy array."""
    import numpy as np
    import rarare._yol as y
    r = y.compile("j", src).run(list(args), None, False)[0]
    return np.asarray(r.tolist() if hasattr(r, "tolist") else r)


def shown(lang, src):
    """The display text of a run of the source."""
    return y.compile(lang, src).run([], None, True)[1]


def error_line(lang, src):
    """The first line of the error that compiling or running the source raises."""
    with pytest.raises(y.YolError) as e:
        shown(lang, src)
    return str(e.value).split("\n")[0]


@pytest.fixture
def alarm_interrupt():
    """SIGALRM raises KeyboardInterrupt while the test runs."""
    def handler(signum, frame):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, handler)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, old)


def run_source(lang, src, args=(), **settings):
    """The value (as lists) and display of a program run on its arguments."""
    import rarare._yol as y

    value, text = y.compile(lang, src, **settings).run(list(args), print, True)
    if hasattr(value, "tolist"):
        value = value.tolist()
    return value, text


def error_of(lang, src, args=(), **settings):
    """The first line of the error a program raises."""
    import pytest
    import rarare._yol as y

    with pytest.raises(y.YolError) as e:
        run_source(lang, src, args, **settings)
    return str(e.value).split("\n")[0]


# For child scripts (with NumPy as np): keys(x), unsigned 64-bit keys in the order the grades
# follow: -0 as 0, every NaN after every number; Booleans and integers by value.
ORDER_KEYS = r'''
SIGN = np.uint64(1 << 63)


def keys(x):
    """The exact order: -0 as 0, every NaN after every number; integers by value."""
    if x.dtype.kind == "f":
        b = x.view(np.uint64)
        k = np.where(b >> np.uint64(63) != 0, ~b, b | SIGN)
        k = np.where(x == 0, SIGN, k)
        return np.where(np.isnan(x), np.uint64(2**64 - 1), k)
    if x.dtype.kind == "b":
        return x.astype(np.uint64)
    return x.astype(np.int64).view(np.uint64) ^ SIGN
'''
