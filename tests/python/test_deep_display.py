"""Displays of deeply nested boxes: refused by the size check before any text is built, never
left running; shallow nests still display. Each case runs in a child with a timeout, so a hang
fails the test instead of stalling the suite."""
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import rarare._yol as y
def show(lang, src, display=True):
    try:
        r = y.compile(lang, src).run([], None, display)
        print("ok", r[1] if display else "")
    except y.YolError as e:
        print("error", str(e).split(chr(10))[0])
"""


def child(body, timeout=120):
    r = subprocess.run([sys.executable, "-"], input=PRELUDE + textwrap.dedent(body), capture_output=True,
                       text=True, timeout=timeout)
    assert r.returncode == 0, r.stderr[-2000:]
    return r.stdout


DEEP = "limit error: a display of at least 40000400001 characters is past the 4294967296-element ceiling"


@pytest.mark.parametrize("lang, src, line", [
    ("j", "<^:100000 ] 1", DEEP),
    ("j", "\":<^:100000 ] 1", DEEP),
    ("j", "echo <^:100000 ] 1", DEEP),
    ("j", "<^:3000 ] 1", "limit error: a display nested this deeply lays out at least 36036011001 characters, "
                         "past the 4294967296-element ceiling"),
    ("j", "(2$<)^:40 ] 1", "limit error: a display of at least 89060441849856 characters is past "
                           "the 4294967296-element ceiling"),
    ("apl", "(,∘⊂)⍣100000⊢1", "limit error: a display nested this deeply lays out at least 10000000000 "
                              "characters, past the 4294967296-element ceiling"),
])
def test_deep_display_is_refused(lang, src, line):
    assert child(f"show({lang!r}, {src!r})").strip() == "error " + line


def test_deep_value_without_display():
    assert child("show('j', '<^:100000 ] 1', display=False)").strip() == "ok"


@pytest.mark.parametrize("lang, src, lines, width", [
    ("j", "<^:200 ] 1", 401, 401),
    ("apl", "(,∘⊂)⍣200⊢1", 1, 399),
])
def test_shallower_nests_display(lang, src, lines, width):
    out = child(f"""
        t = y.compile({lang!r}, {src!r}).run([], None, True)[1].split(chr(10))
        print(len(t), max(len(l) for l in t))
    """)
    assert out.split() == [str(lines), str(width)]
