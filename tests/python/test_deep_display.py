"""Displays of deeply nested boxes: refused by the size check before any text is built, never
left running; shallow nests still display. Each case runs in a child with a timeout, so a hang
fails the test instead of stalling the suite."""
import subprocess
import sys
import textwrap

import pytest

from helpers import needs_address_cap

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


# A long chain of scalar boxes: each level's core is found without walking the chain below it
# again, and the text is one blank a level on either side.
def test_long_chains_of_scalar_boxes_display():
    out = child("""
        for src in ["⊂⍣30000⊢1 2", "(⊂⍣20000⊢1 2)(⊂⍣3⊢3 4)", "⍕⊂⍣30000⊢'ab'"]:
            print(repr(y.compile("apl", src).run([], None, True)[1]))
        show("apl", "⊂⍣100000⊢1 2")
    """)
    lines = out.splitlines()
    assert lines[:3] == [repr(" " * 30000 + "1 2" + " " * 30000), repr(" " * 20000 + "1 2  3 4   "),
                         repr(" " * 30000 + "ab" + " " * 30000)]
    assert lines[3] == ("error limit error: a display nested this deeply lays out at least 10000400003 "
                        "characters, past the 4294967296-element ceiling")


# Boxes share their contents: a shared box displays as its copies do (each made on its own).
@pytest.mark.parametrize("lang, shared, copies", [
    ("apl", "3⍴⊂(,∘⊂)⍣5⊢1", "{(,∘⊂)⍣5⊢⍵}¨3⍴1"),
    ("apl", "2 3⍴⊂2 2⍴(⊂'ab'),⍳3", "{2 2⍴(⊂'ab'),⍳⍵}¨2 3⍴3"),
    ("apl", "(⊂x),x x←(⍳2)(⊂'c')", "{(⊂⍵),⍵ ⍵}(⍳2)(⊂'c')"),
    ("j", "3$(<^:4) 1", '(<^:4)"0 ] 3$1'),
    ("j", "2 2$<1;<'ab'", "(3 : '<1;<''ab''')\"0 ] 2 2$0"),
])
def test_shared_boxes_display_as_copies(lang, shared, copies):
    out = child(f"""
        a = y.compile({lang!r}, {shared!r}).run([], None, True)[1]
        b = y.compile({lang!r}, {copies!r}).run([], None, True)[1]
        print(a == b, len(a))
    """)
    assert out.split()[0] == "True"


# 100,000 boxes that share one box nested 200 deep: the shared block is laid out once. Under
# the address cap the stack check of the nested lists looks at the room left only when the
# stack grows past what it has already checked.
@needs_address_cap
def test_long_list_of_one_deep_box_under_the_address_cap():
    out = child("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        v, t = y.compile("apl", "100000⍴(,∘⊂)⍣200⊢1").run([], None, True)
        print(t.count(chr(10)), len(t), t.count("1"), t.split() == ["1"] * 100000)
        show("j", "100000$(<^:200) 1")
        t = y.compile("j", "100$(<^:20) 1").run([], None, True)[1].split(chr(10))
        print(len(t), len(t[0]))
        v, _ = y.compile("apl", "1000⍴(,∘⊂)⍣200⊢1").run([], None, False)
        x, depth = v.tolist(), 0
        while isinstance(x, list):
            x, depth = x[0], depth + 1
        print(depth, x)
    """)
    lines = out.splitlines()
    assert lines[0] == "0 39900000 100000 True"
    assert lines[1] == ("error limit error: a display of at least 16040000401 characters is past the "
                        "4294967296-element ceiling")
    assert lines[2] == "41 4001"
    assert lines[3] == "200 1"
