"""Helpers shared by the Python test files."""
import os
import subprocess
import sys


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
