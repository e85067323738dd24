"""Inputs that once crashed, hung or exhausted memory: each runs in a child
process, so that a regression fails its test instead of the test run."""
import os
import resource
import subprocess
import sys
import textwrap

import pytest

from helpers import SMALL_STACK, UNDER_ASAN, needs_address_cap, shown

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


def limited(address_space):
    """A preexec_fn capping the child's address space at `address_space` bytes (none under
    AddressSanitizer)."""
    if UNDER_ASAN:
        return None

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    return cap


def child(body, timeout=60, env=None, address_space=2 << 30):
    """The standard output of `body` run after PRELUDE in a fresh interpreter
    with a capped address space; fails the test on a signal, a non-zero exit
    or a timeout."""
    full = dict(os.environ)
    full.update(env or {})
    script = f"SMALL_STACK = {SMALL_STACK}\n" + PRELUDE + textwrap.dedent(body)
    r = subprocess.run([sys.executable, "-"], input=script, env=full, capture_output=True, text=True,
                       timeout=timeout, preexec_fn=limited(address_space))
    assert r.returncode == 0, f"exit {r.returncode}: {r.stderr[-2000:]}"
    return r.stdout


# ---- use after free in the mixed-array check

@pytest.mark.parametrize("src", ["⍉⍳40 40", "⍉40 40⍴1 'a'", "⍉2 3⍴1 'a'"])
def test_transposed_box_arrays_survive(src):
    out = child(f"show('apl', {src!r})")
    assert out.startswith("ok")


# ---- nested lists on a small thread stack

def test_deep_lists_convert_on_a_small_thread_stack():
    out = child("""
        import threading
        sys.setrecursionlimit(100000)
        threading.stack_size(SMALL_STACK)
        def work():
            for n, boxed in [(1000, False), (1000, True), (3001, False), (3001, True)]:
                v = 0
                for _ in range(n):
                    v = [v, "a"] if boxed else [v]
                try:
                    r = y.compile("j", "{x}").run([v], lambda s: None, False)[0]
                    print("ok", r.shape == ((2,) if boxed else (1,) * n))
                except y.YolError as e:
                    print("error", e)
        t = threading.Thread(target=work)
        t.start()
        t.join()
    """)
    assert out.splitlines() == ["ok True", "ok True"] + ["error this value nests more than 3000 levels deep"] * 2


def test_deep_boxes_back_to_python_on_a_small_thread_stack():
    out = child("""
        import threading
        sys.setrecursionlimit(100000)
        threading.stack_size(SMALL_STACK)
        def work():
            v = 0
            for _ in range(2999):
                v = [v, "a"]
            r = y.compile("j", "{x}").run([v], lambda s: None, False)[0]
            try:
                print(r.tolist() == v)
            except y.YolError as e:
                print("error", e)
        t = threading.Thread(target=work)
        t.start()
        t.join()
    """)
    assert out.strip() in ("True", "error this value nests too deeply for this thread's stack")


def test_deep_binary_representation_on_a_small_thread_stack():
    # 900 nested boxes are under the reader's depth cap, but not under a 1 MiB stack.
    out = child("""
        import threading, struct
        words = lambda *ws: b"".join(struct.pack("<q", w) for w in ws).decode("latin-1")
        deep = "".join(words(227, 32, 1, 0, 40) for _ in range(900)) + words(227, 4, 1, 0, 1)
        threading.stack_size(SMALL_STACK)
        t = threading.Thread(target=lambda: show("j", "# (3!:2) {x}", deep))
        t.start()
        t.join()
        show("j", "# (3!:2) {x}", deep)
    """)
    assert out.splitlines() == ["error limit error: this value nests too deeply for this thread's stack", "ok 1"]


# ---- deep nesting in the front ends: the depth is refused before any folding

@pytest.mark.parametrize("lang,src,line", [
    ("apl", "(" * 100000 + "1" + ")" * 100000,
     "limit error: this statement nests parentheses and brackets more than 400 deep"),
    ("apl", "(" * 100000 + "1", "limit error: this statement nests parentheses and brackets more than 400 deep"),
    ("apl", "⊃" + "[" * 100000, "limit error: this statement nests parentheses and brackets more than 400 deep"),
    ("j", "{{ " * 100000 + "y" + " }}" * 100000 + " 5",
     "limit error: this program nests definitions and control structures more than 400 deep"),
    ("j", "f =: 3 : 0\n" + "{{ " * 100000 + "y" + " }}" * 100000 + "\n)\nf 5",
     "limit error: this program nests definitions and control structures more than 400 deep"),
    ("apl", "{" * 10000 + "⍵" + "}" * 10000 + " 1",
     "limit error: this program nests definitions and control structures more than 400 deep"),
    ("apl", ":If 1\n" * 4000 + "1\n" + ":EndIf\n" * 4000,
     "limit error: this program nests definitions and control structures more than 400 deep"),
    ("apl", "∇R←F X\n" + ":While 1\n" * 10000 + ":Leave\n" + ":EndWhile\n" * 10000 + "∇\nF 1",
     "limit error: this program nests definitions and control structures more than 400 deep"),
])
def test_deep_nesting_is_refused_quickly(lang, src, line):
    out = child(f"show({lang!r}, {src!r})", timeout=30)
    assert out.strip() == "error " + line


def test_nesting_at_the_limit_still_folds():
    out = child("show('apl', '(' * 400 + '1+2' + ')' * 400)\n"
                "show('apl', '(' * 200 + '(+/)(-/)' + ')' * 200 + ' 1 2 3')\n"
                "show('apl', '(' * 200 + '+/,-/' + ')' * 200 + ' 1 2 3')\n"
                "show('j', '{{ ' * 400 + 'y + 1' + ' }}' * 400 + ' 5')")
    assert out.splitlines()[:3] == ["ok 3", "ok 2", "ok 6 2"]
    assert out.splitlines()[3].startswith("ok {{ {{ {{")


# ---- displays past the ceiling are refused before their text is built

CEILING_DISPLAY = "limit error: a display of at least 6000000003 characters is past the 4294967296-element ceiling"


@pytest.mark.parametrize("lang,src", [
    ("j", "1e6 # < i. 1e3"),
    ("j", "echo 1e6 # < i. 1e3"),
    ("apl", "3 1e6⍴⊂⍳1e3"),
    ("apl", "⎕←3 1e6⍴⊂⍳1e3"),
])
def test_huge_display_is_refused(lang, src):
    out = child(f"show({lang!r}, {src!r})\nshow({lang!r}, {src!r}, display=False)", timeout=60)
    first, second = out.splitlines()
    assert first == "error " + CEILING_DISPLAY
    assert second == ("ok " if "echo" not in src and "⎕" not in src else first)


def test_display_of_a_boxed_empty_array_with_a_huge_frame_is_refused():
    out = child("show('j', '< < 65536 1e9 3000 0 $ 3')\nshow('j', '< 3 4 0 $ 3')")
    first, second = out.split("\n", 1)
    assert first.startswith("error limit error: a display of at least ")
    assert second.startswith("ok ++\n||\n")


def test_display_of_a_deep_box_chain_is_refused_quickly():
    # The measure once unwrapped every scalar box below each level: quadratic in the depth.
    out = child("show('j', 'echo <^:100000 ] 1')", timeout=20)
    assert out.startswith("error limit error: a display of at least 40000400001 characters")


def test_huge_display_refused_by_repr():
    out = child("""
        v = y.compile("j", "1e6 # < i. 1e3").run([], None, False)[0]
        print(v.shape)
        try:
            repr(v)
        except y.YolError as e:
            print(e)
    """)
    assert out.splitlines() == ["(1000000,)", CEILING_DISPLAY]


# ---- a failing cell ends the parallel cell loop, with the serial loop's error

@pytest.mark.parametrize("lang,src,line", [
    ("apl", "(1e6⍴¯4)/1e5 3⍴1", "length error: 1000000 replication count(s) for 3 item(s)"),
    ("j", '(1e6 $ 4) #"1 ] 1e5 3 $ 1', "length error: 1000000 replication count(s) for 3 item(s)"),
    ("j", "{{ if. y > 5e4 do. y + 'a' else. y end. }}\"0 i. 1e5", None),
])
@pytest.mark.parametrize("threads", ["1", "2", "4"])
def test_failing_cell_stops_the_loop(lang, src, line, threads):
    out = child(f"show({lang!r}, {src!r}, display=False)", timeout=30, env={"RARARE_THREADS": threads})
    assert out.startswith("error ")
    if line:
        assert out.strip() == "error " + line


# ---- big integers past the memory there is: the Limit error, never GMP's abort

@pytest.mark.parametrize("lang,src", [("j", "{x} * {y}"), ("apl", "{x}×{y}"), ("j", "+/ {x} * {y}")])
@pytest.mark.parametrize("threads", ["1", "4"])
@needs_address_cap
def test_big_integer_allocation_failure_is_a_limit_error(lang, src, threads):
    out = child(f"show({lang!r}, {src!r}, [1] * 100000, 2 ** 100000, display=False)",
                env={"RARARE_THREADS": threads}, address_space=1 << 30)
    assert out.strip() == "error limit error: not enough memory for this operation"


# ---- scans and windows whose results pass the ceiling are refused before the cells are built

@pytest.mark.parametrize("lang,src,count", [
    ("j", ",\\ i. 1e5", 10000000000),
    ("j", ",\\. i. 1e5", 10000000000),
    ("j", "]\\ 1e5 $ 0 1", 10000000000),
    ("j", " ".join([",\\"] * 100) + " 0 1 0", None),
])
def test_scan_past_the_ceiling_is_refused(lang, src, count):
    out = child(f"show({lang!r}, {src!r}, display=False)", timeout=60, env={"RARARE_THREADS": "1"})
    assert out.startswith("error limit error: ")
    if count:
        assert out.strip() == f"error limit error: a result of {count} elements is past the 4294967296-element ceiling"


# ---- Ctrl-C inside long loops and primitives ends the run, and the kernel stays usable

# The run holds the interpreter lock, so no Python thread can send the signal: a shell does.
INTERRUPTED = """
    import os, subprocess, time
    k = y.compile({lang!r}, {src!r})
    subprocess.Popen(["sh", "-c", f"sleep 0.5; kill -INT {{os.getpid()}}"])
    start = time.monotonic()
    try:
        k.run([], lambda s: None, False)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - start < 20)
    show({lang!r}, "1+2")
"""


# Sizes come in as {n}: the fuzz driver reads these tables, and must not meet runs this long.
@pytest.mark.parametrize("lang,src,n", [
    ("j", "(4 : 'x+y')/ i. {n}", "1e8"),           # the general fold of an explicit verb
    ("j", "(+ * 1:)/ i. {n}", "1e8"),               # the general fold of a tacit verb
    ("j", '+/ (+ * -^:1)"0 i. {n}', "1e7"),        # the cell loop (no scalar chain: no whole-array pass)
    ("j", "+/ 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. i. {n}", "5e7"),  # chunked fills
    ("apl", "{{⍺+⍵}}/⍳{n}", "1e8"),
    ("apl", "+/{{⍵×⊃⌽⍵}}¨⍳{n}", "1e7"),             # each (no scalar body: no whole-array pass)
    ("apl", "{{⍵+1⊣⍳{n}}}⍣≡0", "1e5"),              # a power that never converges (slow steps: 2^20 fast ones end first)
    ("apl", "≢\\ {n}⍴1", "1e5"),                   # a scan without a fast path folds every prefix
    ("apl", "⍋{n}⍴0.5 0.25 0.3", "1E8"),            # the radix sort's passes
    ("j", "p. 7 | i. {n}", "100001"),                # polynomial roots: sweeps quadratic in the degree
    # Boxes holding floats alike in every atom the keying may take: every item is tested against each group
    ("j", '#/.~ <"1 (9 # 0.5) ,"1 0 i. {n}', "1e5"),          # key
    ("j", '(<"1 (9 # 0.5) ,"1 0 i. {n}) i. <"1 (9 # 0.5) ,"1 0 i. {n}', "1e5"),  # index of
    ("j", "+/\\ % >: i. x: {n}", "60000"),           # a running scan of fractions with long denominators
    ("j", "# i. x: {n}", "1e8"),                      # integers widened to extended ones
    ("j", "$ ;\\ {n} $ 0", "65536"),                  # prefixes padded with fill into one table
    ("j", '$ ": 2x^{n}', "3e7"),                       # decimal text of a big integer, by halves
    ("j", "$ \": 255x ^ {n}", "8e6"),                  # a big power by squaring, then its text
])
@pytest.mark.parametrize("threads", ["1", "4"])
def test_ctrl_c_ends_a_long_run(lang, src, n, threads):
    out = child(INTERRUPTED.format(lang=lang, src=src.format(n=n)), timeout=60, env={"RARARE_THREADS": threads},
                address_space=6 << 30)
    assert out.splitlines() == ["interrupted True", "ok 3"]


# Loops that once ran on for seconds after the signal: each stops soon after it. The signal
# comes at `at` seconds; the display case is interrupted while its text is laid out.
SOON = """
    import os, subprocess, time
    k = y.compile({lang!r}, {src!r})
    subprocess.Popen(["sh", "-c", f"sleep {at}; kill -INT {{os.getpid()}}"])
    start = time.monotonic()
    try:
        k.run([], lambda s: None, {display})
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - start < {at} + 3)
    show({lang!r}, "1+2")
"""


@pytest.mark.parametrize("lang,src,n,at,display", [
    ("j", "+/ , 2 2 +/@,;._3 ] {n} {n} $ 1", "3000", 0.3, False),   # a window loop of a verb
    ("j", "+/ 1 p: i. {n}", "3e7", 0.3, False),                      # a prime query of each atom
    ("j", "$ (<\\ {n} $ 1) i. <\\ {n} $ 1", "1e6", 0.3, False),   # each prefix compared with its match
    ("j", '$ ": 0.5 + i. {n}', "3e7", 0.3, False),                   # the texts of many numbers
    ("j", "# ~. 1e_9 * i. {n}", "3e7", 0.3, False),                  # the nub's hash partition
    ("j", "{n} $ 2x^100000", "3e4", 1.0, True),                      # the display of long texts
    ("j", "{n} $ 2x^100000", "1e5", 1.0, True),                      # the same, its result freed aside
    ("j", '$ ": 0.5 + i. {n}', "3e7", 1.0, False),                   # the texts' storage, made in steps
    ("j", "# {{ 4 $ < i. {n}", "60", 0.3, False),                     # the catalogue's combinations
])
@pytest.mark.parametrize("threads", ["1", "4"])
def test_ctrl_c_ends_a_long_loop_soon(lang, src, n, at, display, threads):
    body = SOON.format(lang=lang, src=src.format(n=n), at=at, display=display)
    out = child(body, timeout=60, env={"RARARE_THREADS": threads}, address_space=8 << 30)
    assert out.splitlines() == ["interrupted True", "ok 3"]


# Ctrl-C in the middle of one long step: the run ends within a fraction of a second of the
# signal, timed from the moment the signal is sent. Each step here once held it for most of a
# second: a parallel fill's chunks, the cell loop making its empty results, a GMP division of a
# number of 64 million bits, the numbers widened so far freed one by one, a radix pass over
# 10^8 keys, the library's sort of 10^8 values on one worker and the square of an integer of
# 2^28 bits.
PROMPT = """
    import os, subprocess, time
    k = y.compile({lang!r}, {src!r})
    r, w = os.pipe()
    kill = f"import os, time; time.sleep({at}); t = time.monotonic(); os.kill({{os.getpid()}}, 2); os.write({{w}}, repr(t).encode())"
    killer = subprocess.Popen([sys.executable, "-c", kill], pass_fds=(w,))
    try:
        k.run([], lambda s: None, False)
        print("finished")
    except KeyboardInterrupt:
        end = time.monotonic()
        killer.wait()
        print("interrupted", end - float(os.read(r, 64)) < 0.5)
    show({lang!r}, "1+2")
"""


@pytest.mark.parametrize("lang,src,n,at", [
    ("j", "+/ 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. 2 o. i. {n}", "5e7", 0.5),
    ("j", '+/ (+ * -^:1)"0 i. {n}', "1e7", 0.2),
    ("j", '$ ": 255x ^ {n}', "8e6", 1.0),
    ("j", "# i. x: {n}", "1e8", 1.5),
    ("apl", "⍋{n}⍴0.5 0.25 0.3", "1E8", 1.0),      # the radix grade's passes
    ("j", "/:~ {n} $ ?1e6$0", "1e8", 0.4),          # the value sort
    ("j", "# /:~ 1e6 ,~ {n} $ ?1e7$0", "1e8", 2.5),  # the value sort of values nearly all in one bin
    ("j", "# *: *: *: *: <: 2x^{n}", "33554431", 2.0),  # squares of big integers, each one GMP call
])
@pytest.mark.parametrize("threads", ["1", "4"])
def test_ctrl_c_ends_a_long_step_promptly(lang, src, n, at, threads):
    body = PROMPT.format(lang=lang, src=src.format(n=n), at=at)
    out = child(body, timeout=60, env={"RARARE_THREADS": threads}, address_space=6 << 30)
    assert out.splitlines() == ["interrupted True", "ok 3"]


# Runs of a deployed kernel over 15 million floats, Ctrl-C at any point of one: the upload, the
# shader's wait, the readback and its widening, the scan for values the device cannot be trusted with.
GPU_INTERRUPTED = """
    import os, subprocess
    import numpy as np
    if not any(f64 for _, _, _, f64 in y.devices()):
        print("no device")
        raise SystemExit
    g = y.compile("j", "1 + 2 * {x}").deploy("gpu")
    a = np.linspace(0, 1, 15_000_000)
    g.run([a], None, False)
    subprocess.Popen(["sh", "-c", f"sleep {at}; kill -INT {os.getpid()}"])
    try:
        for _ in range(200):
            g.run([a], None, False)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
    print(g.run([np.arange(3.0)], None, False)[0].tolist())
"""


@pytest.mark.parametrize("at", ["0.3", "0.75"])
@pytest.mark.parametrize("threads", ["1", "4"])
def test_ctrl_c_ends_a_device_run(at, threads):
    out = child(GPU_INTERRUPTED.replace("{at}", at), timeout=120, env={"RARARE_THREADS": threads},
                address_space=16 << 30)
    if out.strip() == "no device":
        pytest.skip("no WebGPU adapter with f64 shaders here")
    assert out.splitlines() == ["interrupted", "[1.0, 3.0, 5.0]"]


# Nub at the widest window over values all alike within it: each value looks
# over the many before it in its window.
@pytest.mark.parametrize("src", ["# ~. 1 + 1e_9 * ?~ 1000000", "+/ ~: 1 + 1e_9 * ?~ 1000000"])
@pytest.mark.parametrize("threads", ["1", "4"])
def test_ctrl_c_ends_a_tolerant_nub_of_crowded_windows(src, threads):
    body = INTERRUPTED.replace("{src!r})", "{src!r}, comparison_tolerance=0.0625)")
    out = child(body.format(lang="j", src=src), timeout=60, env={"RARARE_THREADS": threads})
    assert out.splitlines() == ["interrupted True", "ok 3"]


# A constant part evaluated while compiling stops at Ctrl-C, and the compile raises KeyboardInterrupt.
COMPILE_INTERRUPTED = """
    import os, subprocess, time
    subprocess.Popen(["sh", "-c", f"sleep 0.5; kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        y.compile("j", "(+/ % >: i. x: 60000) { a")
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - start < 20)
    show("j", "1+2")
"""


def test_ctrl_c_ends_a_long_compile():
    out = child(COMPILE_INTERRUPTED, timeout=60, env={"RARARE_THREADS": "1"})
    assert out.splitlines() == ["interrupted True", "ok 3"]


# Outside a run a Ctrl-C does what the host's handler does, whatever runs came
# before: Python's KeyboardInterrupt, an ignored signal, a handler of its own;
# and a run after the host changed handlers is still ended by a Ctrl-C.
SIGNALS_BETWEEN_RUNS = """
    import os, signal, subprocess, time
    k = y.compile("j", "{x} + {y}")
    k.run([1, 2], lambda s: None, False)
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(0.1)
        print("no interrupt")
    except KeyboardInterrupt:
        print("python's handler")
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    k.run([1, 2], lambda s: None, False)
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(0.1)
    print("ignored")
    seen = []
    signal.signal(signal.SIGINT, lambda *a: seen.append(1))
    k.run([1, 2], lambda s: None, False)
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(0.1)
    print("own handler", seen)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    long = y.compile("apl", "{⍵+1⊣⍳1e5}⍣≡0")
    subprocess.Popen(["sh", "-c", f"sleep 0.5; kill -INT {os.getpid()}"])
    try:
        long.run([], lambda s: None, False)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    k.run([1, 2], lambda s: None, False)
    sys.stdout.flush()
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(1)
    print("still alive")
"""


def test_ctrl_c_between_runs_is_the_hosts():
    script = PRELUDE + textwrap.dedent(SIGNALS_BETWEEN_RUNS)
    r = subprocess.run([sys.executable, "-"], input=script, capture_output=True, text=True, timeout=60)
    assert r.returncode == -2, r.stderr[-2000:]  # the default action ends the process
    assert r.stdout.splitlines() == ["python's handler", "ignored", "own handler [1]", "interrupted"]


# ---- the module's thread-local state is small: a thread's first use allocates little

def test_thread_local_state_is_small():
    import struct
    import rarare._yol as yol
    with open(yol.__file__, "rb") as f:
        elf = f.read()
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    tls = [struct.unpack_from("<IIQQQQQQ", elf, phoff + i * phentsize) for i in range(phnum)]
    tls = [h for h in tls if h[0] == 7]  # PT_TLS
    assert tls and tls[0][6] <= 1024


# ---- nested definitions on a small thread stack: the limit error, never a crash

@pytest.mark.parametrize("lang,src,line", [
    ("j", "{{ " * 390 + "y" + " }}" * 390 + " 5",
     "limit error: this program nests definitions too deeply for this thread's stack"),
    ("apl", "{" * 390 + "⍵" + "}⍵" * 389 + "} 1",
     "limit error: this program nests dfns too deeply for this thread's stack"),
])
def test_nested_definitions_on_a_small_stack(lang, src, line):
    shallow = src.replace("{{ " * 340, "").replace(" }}" * 340, "") if lang == "j" else \
        src.replace("{" * 350, "").replace("}⍵" * 350, "")
    out = child(f"""
        import threading
        threading.stack_size(SMALL_STACK)
        def work():
            show({lang!r}, {src!r}, display=False)
            show({lang!r}, {shallow!r}, display=False)
        t = threading.Thread(target=work)
        t.start()
        t.join()
    """)
    assert out.splitlines() == ["error " + line, "ok "]


def test_deep_control_structures_on_a_small_stack():
    # The limit error where the stack runs short, while compiling or running; shallower
    # structures still run on the same thread. A definition's body goes on on a fresh
    # stack when the thread's runs short, so there the deep structures run. The
    # program-level structures get half the stack, which they do not fit in.
    deep = {"apl": ":If 1\n" * 390 + "1\n" + ":EndIf\n" * 390,
            "j": "3 : 0 ] 1\n" + "if. 1 do.\n" * 390 + "y\n" + "end.\n" * 390 + ")"}
    shallow = {"apl": ":If 1\n" * 50 + "1\n" + ":EndIf\n" * 50,
               "j": "3 : 0 ] 1\n" + "if. 1 do.\n" * 50 + "y\n" + "end.\n" * 50 + ")"}
    out = child(f"""
        import threading
        for lang, size in (("apl", SMALL_STACK // 2), ("j", SMALL_STACK)):
            threading.stack_size(size)
            t = threading.Thread(target=lambda: (show(lang, {deep!r}[lang]), show(lang, {shallow!r}[lang])))
            t.start()
            t.join()
    """)
    line = "error limit error: this program nests control structures too deeply for this thread's stack"
    assert out.splitlines() == [line, "ok 1", "ok 1", "ok 1"]


def test_deep_parentheses_inside_dfns_on_a_small_stack():
    src = "{" * 100 + "(" * 399 + "⍵" + ")" * 399 + "}⍵" * 99 + "} 1"
    out = child(f"""
        import threading
        threading.stack_size(SMALL_STACK)
        t = threading.Thread(target=lambda: show("apl", {src!r}, display=False))
        t.start()
        t.join()
    """)
    assert out.strip() == ("error limit error: this statement nests parentheses and brackets too deeply for "
                           "this thread's stack")


def test_deep_dfns_on_the_main_thread():
    out = child("show('apl', '{' * 5000 + '⍵' + '}' * 5000 + ' 1', display=False)")
    assert out.startswith("error limit error: ")


# ---- results past the ceiling or the memory: refused before the cells are all built

@pytest.mark.parametrize("lang,src,line", [
    ("apl", "⍴,\\ 0 1e5⍴1", "a result of 5000050000 elements is past the 4294967296-element ceiling"),
    ("apl", "≢,\\ 1e5⍴1", "a result of 5000050000 elements is past the 4294967296-element ceiling"),
    ("j", "$ (i. 70000) #: i. 70000", "a result of 4900000000 elements is past the 4294967296-element ceiling"),
    # These two reach the memory there is before the ceiling: the address-space cap ends them.
    pytest.param("j", "$ (i. 65536) #: i. 65536", None, marks=needs_address_cap),
    pytest.param("j", "$ " + "#~" * 13 + " 9 9 9", None, marks=needs_address_cap),
    # Each step doubles every atom of a comparison: the steps run whole, not an atom at a time.
    ("j", "$ 1e18 (2&$@<)^:40 ] 1", None),
    ("j", '$ (#@(]^:1))"1 ] 1000000000000 (2&$@<)^:_ ] 1', None),
])
def test_growing_results_are_refused(lang, src, line):
    out = child(f"show({lang!r}, {src!r}, display=False)", timeout=60)
    assert out.startswith("error limit error: ")
    if line:
        assert out.strip() == "error limit error: " + line


# ---- the identity of an empty insert whose item passes the ceiling: refused, never built

@pytest.mark.parametrize("lang,src,count", [
    ("j", "+/ 0 4294967296 4294967296 $ 1", "18446744073709551616"),   # the item's size wraps to 0
    ("apl", "+⌿0 4294967296 4294967296⍴1", "18446744073709551616"),
    ("j", "$ +/ 0 1e18 $ 1", "1000000000000000000"),
    ("j", "%./ 0 4294967296 $ 1", "18446744073709551616"),             # the identity matrix's size wraps
])
def test_empty_inserts_past_the_ceiling_are_refused(lang, src, count):
    out = child(f"show({lang!r}, {src!r})", timeout=60)
    assert out.strip() == f"error limit error: a result of {count} elements is past the 4294967296-element ceiling"


def test_empty_insert_without_an_identity_says_so_first():
    out = child("show('j', '$ |:/ 0 1e18 $ 1')", timeout=60)
    assert out.strip() == "error domain error: empty reduction has no identity for |:"


# ---- frames of 10^18 empty cells: the Limit error in the system's words, never a container's

@pytest.mark.parametrize("lang,src", [
    ("j", '$ <"1 ] 1e18 0 $ 1'),
    ("j", "$ (1e18 0 $ 1) ,. 1e18 0 $ 2"),
    ("j", "$ 2 # 1e18 0 $ 1"),
    ("apl", "⍴⌽1E18 0⍴1"),
    ("apl", "⍴↓1E18 0⍴1"),
])
def test_huge_frames_of_empty_cells_are_limit_errors(lang, src):
    out = child(f"show({lang!r}, {src!r}, display=False)", timeout=60)
    # An empty result would be right too; a container's own words never are.
    assert out.startswith(("ok", "error limit error: ")), out
    assert "vector" not in out and "max_size" not in out, out


# ---- converging powers whose value grows at every step: the work bound ends them

WORK = "this iteration made and compared more than 4294967296 atoms without converging"


@pytest.mark.parametrize("lang,src", [
    ("j", "<^:_ ] 1"),
    ("j", "<^:a: ] 1"),
    ("j", "(,:^:%) 0"),
    ("apl", "(,↓)⍣≡1"),
    ("apl", "⊂⍣≡⍳2 3"),
    ("apl", "↓⍣≡ 3 0⍴0"),
    # Each step encloses the last, so each test compares one nest deeper (this took 15-30 s).
    ("apl", "⊂⍣≡ 1 2 3"),
    ("apl", "{⊂⍵}⍣≡ ⍳5"),
    ("j", "<^:_ ] 1 2 3"),
    ("j", "(<@])^:_ ] 1"),
    # Exact numbers that grow a limb or so at a step (halving a rational took 111 s).
    ("j", "-:^:_ ] 2x 4"),
    ("j", "+:^:_ ] 1x"),
    ("j", "%&3^:_ ] 7x"),
    # Each step boxes the last value 243 times, and each test walks the whole chain.
    ("j", "<^:3^:3^:3^:3^:3^:_ ] 0"),
    ("apl", "⊂⍣3⍣3⍣3⍣3⍣3⍣≡1 2"),
])
def test_growing_iteration_is_refused(lang, src):
    out = child(f"show({lang!r}, {src!r}, display=False)", timeout=120)
    assert out.strip() == "error limit error: " + WORK


# A converging power whose step is a power of counted powers: the counted steps, on any thread,
# are charged to it (each of these made 2.5e8 steps in 25-45 s before it did not converge), and
# so is the storage its steps make and do not keep, also in cells run on other threads (the last
# three ran for minutes).
@pytest.mark.parametrize("lang,src", [
    ("apl", "⊂⍣3⍣3⍣3⍣3⍣3⍣⍴0"),
    ("apl", "(1∘+⍣3⍣3⍣3⍣3⍣3)⍣≡0"),
    ("apl", "({1+⍣3⍣3⍣3⍣3⍣3⊢⍵}¨⍣≡)⍳1000"),
    ("j", ">:^:3^:3^:3^:3^:3^:_ ] 0"),
    ("j", "<:^:_3^:3^:3^:3^:3^:a: ] 0"),
    ("j", "{{ >:^:3^:3^:3^:3^:3 y }}^:_ ] 0"),
    ("j", '(>:^:3^:3^:3^:3^:3)"0^:_ ] i. 100000'),
    ("apl", "{1+⍵+0×+/⍳10000}⍣3⍣3⍣3⍣3⍣3⍣≡0"),
    ("j", "{{1+y+0*+/i.10000}}^:3^:3^:3^:3^:3^:_ ] 0"),
    ("j", '(i. 100 10000) (>:@] + 0 * +/@:*:"1@[)^:_ ] 0'),
])
@pytest.mark.parametrize("threads", ["1", "4"])
def test_converging_power_of_counted_powers_is_refused(lang, src, threads):
    out = child(f"show({lang!r}, {src!r}, display=False)", timeout=120, env={"RARARE_THREADS": threads})
    assert out.strip() == "error limit error: " + WORK


# Chains of single boxes made apart, compared level by level down to where they differ.
@pytest.mark.parametrize("lang,src,want", [
    ("j", "((<^:5 ] 1 2) -: <^:5 ] 1 2),((<^:5 ] 1 2) -: <^:5 ] 1 3),((<^:5 ] 1 2) -: <^:4 ] 1 2)", "1 0 0"),
    ("j", "((<^:3 ,<^:2 ] 1) -: <^:3 ,<^:2 ] 1),((<^:3 ,<^:2 ] 1) -: <^:5 ] 1),((<^:3 ] 1 1$<1) -: <^:3 ] 1$<1)",
     "1 0 0"),
    ("j", "((<^:9 ] _.) -: <^:9 ] _.),((<^:9 ] 2x) -: <^:9 ] 2),((<^:9 ] 1) -: <^:9 ] 1j1)", "1 1 0"),
    ("apl", "((⊂⍣5⊢1 2)≡⊂⍣5⊢1 2),((⊂⍣5⊢1 2)≡⊂⍣4⊢1 2),((⊂⊂⊂0÷0)≡⊂⊂⊂0÷0),(1 1⍴⊂⊂1)≡1⍴⊂⊂1", "1 0 1 0"),
])
def test_box_chains_made_apart(lang, src, want):
    assert shown(lang, src) == want


# Each step makes two boxes of the last value: each test walks one level deeper, and every
# pair of boxes it meets, shared or not, is charged (these took 25-35 s, now about 4 s).
@pytest.mark.parametrize("src", ["(2&$@<)^:_ ] 1", "$ (2&$@<)^:_ ] 1", "L. (2&$@<)^:_ ] 1"])
def test_iteration_of_shared_boxes_is_refused_soon(src):
    out = child(f"show('j', {src!r}, display=False)", timeout=30)
    assert out.strip() == "error limit error: " + WORK


# A branch loop growing a value by copies is bounded by the atoms its statements make, not only
# by its branches (hours of copies before); one appending in place counts the atoms appended,
# so that its steps end it.
@pytest.mark.parametrize("src,want", [
    ("∇Z←F N\nZ←⍬\nL:Z←Z,N\nN←N+1\n→L\n∇\n⍴F 1",
     "error domain error: a definition branched more than 4194304 times"),
    ("∇Z←F N\nZ←⍬\nL:Z←N,Z\n→(N>0)/L\n∇\n⍴F 1",
     "error limit error: a definition's branches made more than 4294967296 atoms"),
    ("∇Z←F N\nZ←⍬\nL:Z←(⊢Z),N\nN←N+1\n→L\n∇\n⍴F 1",
     "error limit error: a definition's branches made more than 4294967296 atoms"),
    # boxes copied weigh more than their count: each reaches into the block it holds (114 s before)
    ("∇Z←F N\nZ←⍬\nL:Z←(⊢Z),N\nN←N+(⊂1 0⍴0),1\n→L\n∇\n⍴F 1",
     "error limit error: a definition's branches made more than 4294967296 atoms"),
])
def test_growing_branch_loop_is_refused(src, want):
    out = child(f"show('apl', {src!r}, display=False)", timeout=60)
    assert out.strip() == want


# Appends in place in a branch loop are charged the atoms appended: 300,000 of them run.
@pytest.mark.parametrize("lang,src,want", [
    ("apl", "∇Z←F N\nZ←⍬\nL:Z←Z,N\nN←N+1\n→(N≤300000)/L\n∇\n⍴F 1", "300000"),
    ("j", "f =: 3 : 0\nr =. ''\nlabel_a.\nr =. r , 'word '\ny =. y - 1\nif. y do. goto_a. end.\n# r\n)\nf 300000",
     "1500000"),
])
def test_branch_loop_appends_in_place(lang, src, want):
    assert shown(lang, src) == want


# Prefix boxes of a long list are classified and searched by their shapes first: each has a shape
# of its own, so no atom is hashed (the classification hashed 5e9 atoms before it was refused).
@pytest.mark.parametrize("src,want", [
    ("= <\\ {x}", "error limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"),
    ("= {\\ {x}", "error limit error: a result of 10000000000 elements is past the 4294967296-element ceiling"),
    ("# ~. <\\ {x}", "ok 100000"),
    ("+/ (<\\ {x}) e. 1 <\\ {x}", "ok 1"),
])
def test_prefix_boxes_are_keyed_by_shape(src, want):
    out = child(f"show('j', {src!r}, [1] * 100000)", timeout=15)
    assert out.strip() == want


# An array against itself enclosed never matches, at any depth of its scalar boxes.
@pytest.mark.parametrize("lang,src,want", [
    ("apl", "x←⊂⊂⊂1 2 ⋄ ((⊂x)≡x),(x≡⊂x),((⊂x)≡⊂x),(⊂⊂x)≡⊂x", "0 0 1 0"),
    ("apl", "x←⊂⍣300⊢⊂1 2 ⋄ ((⊂x)≡x),((⊂x)≡⊂x),(x≡⊂⍣300⊢⊂1 2)", "0 1 1"),
    ("apl", "x←⊂2 2⍴⊂1 ⋄ ((⊂x)≡x),(⊂⊂1)≡⊂1", "0 1"),
    ("j", "((<x) -: x),(x -: <x),((<x) -: <x) [ x=: <<<1 2", "0 0 1"),
    ("j", "((<x) -: x),((<x) -: <x) [ x=: <^:300 ] 'ab'", "0 1"),
    ("j", "((<x) -: x),(<<'') -: <'' [ x=: <0$0", "0 0"),
])
def test_enclosed_against_itself(lang, src, want):
    assert shown(lang, src) == want


# The catalogue of each prefix of a long list, also as the fill cell of an empty frame (this
# took minutes).
@pytest.mark.parametrize("src,want", [("$ {\\ 50000$1", "50000"), ("$ {\\\"1 ] 0 5e4$1", "0 50000")])
def test_catalogue_of_prefixes(src, want):
    assert child(f"show('j', {src!r})", timeout=120).strip() == "ok " + want


def test_long_iteration_over_a_big_array_still_converges():
    out = child("show('j', '+/ -:^:_ ] 100000 $ 1.5')")
    assert out.strip() == "ok 0"


def test_tolist_of_boxes_shared_level_after_level():
    out = child("""
        v = y.compile("j", "(2$<)^:40 ] 1").run([], None, False)[0]
        try:
            v.tolist()
        except y.YolError as e:
            print(str(e).split(chr(10))[0])
        print(y.compile("j", "(2$<)^:3 ] 1").run([], None, False)[0].tolist())
    """, timeout=30)
    assert out.splitlines() == ["limit error: a result of 2199023255551 elements is past the 4294967296-element ceiling",
                                "[[[True, True], [True, True]], [[True, True], [True, True]]]"]


# ---- boxes shared level after level: 2^40 logical leaves in a few bytes

SHARED = "(2&$@<)^:40 ] 1"


@pytest.mark.parametrize("src,line", [
    ("L. " + SHARED, "ok 40"),
    ("a -: a =. " + SHARED, "ok 1"),
    ("(" + SHARED + ") -: " + SHARED, "ok 1"),
    ("(" + SHARED + ") -: (2&$@<)^:40 ] 2", "ok 0"),
    ("(" + SHARED + ") -: (2&$@<)^:39 ] 1", "ok 0"),
    ("; , L:0 " + SHARED,
     "error limit error: a result of 1099511627776 elements is past the 4294967296-element ceiling"),
    ("1 ,&.> L:0 " + SHARED,
     "error limit error: a result of 1099511627776 elements is past the 4294967296-element ceiling"),
    ("$ 3!:1 " + SHARED,
     "error limit error: a result of 105553116266440 elements is past the 4294967296-element ceiling"),
    ("$ 3!:3 " + SHARED,
     "error limit error: a result of 211106232532880 elements is past the 4294967296-element ceiling"),
    ("x = x =. " + SHARED, "ok 1 1"),
    ("(x , <2) = (<3) ,~ x =. " + SHARED, "ok 1 1 0"),
    ("(x , <3) i. (<3) , x =. " + SHARED, "ok 2 0 0"),
    ("# ~. " + SHARED, "ok 1"),
    ("/: " + SHARED, "ok 0 1"),
    ("/: x , <3 [ x =. " + SHARED, "ok 2 0 1"),
    ("{:: " + SHARED,
     "error limit error: a result of 1099511627776 elements is past the 4294967296-element ceiling"),
    # what the walks give when they have to follow every path
    ("L. (2&$@<)^:3 ] 1", "ok 3"),
    ("$ 3!:1 (2&$@<)^:3 ] 1", "ok 712"),
    ("((3!:2) (3!:1) x) -: x =. (2&$@<)^:3 ] 1", "ok 1"),
    ("; ; ; , L:0 (2&$@<)^:3 ] 1", "ok 1 1 1 1 1 1 1 1"),
])
def test_walks_over_shared_boxes(src, line):
    out = child(f"show('j', {src!r})", timeout=30)
    assert out.strip() == line


def test_depth_of_shared_boxes():
    out = child(f"""
        print(y.compile("j", {SHARED!r}).run([], None, False)[0].depth)
        print(y.compile("apl", "≡{{⍵ ⍵}}⍣40⊢1").run([], None, False)[0])
        print(y.compile("apl", "≢∪{{⍵ ⍵}}⍣40⊢1").run([], None, False)[0])
        try:
            y.compile("apl", "∊{{⍵ ⍵}}⍣40⊢1").run([], None, False)
        except y.YolError as e:
            print(str(e).split(chr(10))[0])
    """, timeout=30)
    assert out.splitlines() == ["40", "40", "1", "limit error: a result of 1099511627776 elements is past the "
                                "4294967296-element ceiling"]


def test_tolist_of_an_empty_array_with_a_huge_frame():
    out = child("""
        v = y.compile("j", "1e5 1e5 1e5 0 $ 0").run([], None, False)[0]
        print(v.shape)
        try:
            v.tolist()
        except y.YolError as e:
            print(str(e).split(chr(10))[0])
    """)
    assert out.splitlines() == ["(100000, 100000, 100000, 0)",
                                "limit error: a result of 1000010000100001 elements is past the "
                                "4294967296-element ceiling"]


# ---- APL singleton extension: a one-element vector with a scalar, fused or not

@pytest.mark.parametrize("src,shape", [
    ("⍴(,3)-1", ""), ("⍴1-,3", "1"), ("x←1 ⋄ ⍴(,3)-x", ""), ("x←,3 ⋄ ⍴1-x", "1"), ("⍴(1 1⍴3)×2", ""),
])
def test_singleton_beside_a_scalar(src, shape):
    out = child(f"show('apl', {src!r})")
    assert out.strip() == "ok " + (shape or "None")


# ---- the first error on a thread once memory is gone: the Limit error, never glibc's abort

@pytest.mark.parametrize("threads,address_space,src", [
    ("1", 1 << 30, "{^:0 1 2 3 4 5 6 ] i. 2 3 4"), ("1", 7 << 28, '<"0 i. 1e8'), ("4", 4 << 30, '<"0 i. 1e8'),
    # a fold of empty rows whose answer for every row does not fit: at once, not after a loop over them
    ("1", 2 << 30, "apl:⍴∨/2147483648 0⍴0"), ("4", 2 << 30, "apl:⍴∨/2147483648 0⍴0"),
])
@needs_address_cap
def test_first_error_on_a_thread_after_memory_runs_out(threads, address_space, src):
    lang, src = src.split(":", 1) if src.startswith("apl:") else ("j", src)
    out = child(f"show({lang!r}, {src!r}, display=False)", env={"RARARE_THREADS": threads},
                address_space=address_space)
    assert out.strip() == "error limit error: not enough memory for this operation"


# ---- an element-wise result past the memory there is: the Limit error

@pytest.mark.parametrize("src", ["{x} + {y}", "{x} < {y}", "{x} >. {y}"])
@pytest.mark.parametrize("threads", ["1", "4"])
@needs_address_cap
def test_element_wise_allocation_failure_is_a_limit_error(src, threads):
    out = child(f"""
        import resource
        import numpy as np
        n = 20_000_000
        a, b = np.ones(n), np.full(n, 2.0)
        k = y.compile("j", {src!r})
        k.run([a[:100000], b[:100000]], None, False)  # the pool is built
        with open("/proc/self/status") as f:
            used = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        cap = used + n // 2
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
        try:
            k.run([a, b], None, False)
            print("ok")
        except y.YolError as e:
            print("error", str(e).split(chr(10))[0])
    """, env={"RARARE_THREADS": threads}, address_space=4 << 30)
    assert out.strip() == "error limit error: not enough memory for this operation"


def test_first_runs_on_many_threads_at_once():
    # Each thread's first conversion imports fractions; none may see it half made.
    code = """
import threading
import numpy as np
import rarare._yol as y
k = y.compile("j", "+/ {x}")
start = threading.Barrier(16)
answers = []
def one():
    start.wait()
    try:
        answers.append(repr(k.run([np.arange(4)], None, False)[0]))
    except Exception as e:
        answers.append(type(e).__name__ + ": " + str(e))
threads = [threading.Thread(target=one) for _ in range(16)]
for t in threads: t.start()
for t in threads: t.join()
print(sorted(set(answers)))
"""
    for _ in range(3):
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        assert r.stdout == "['6']\n"


# ---- stencil windows that together pass the memory there is: refused before the first is built

@needs_address_cap
def test_stencil_past_memory_is_refused_before_building():
    out = child("""
        show('apl', '(⊂⌺1.4e9) 1J1 2 3', display=False)
        # this process's own peak (ru_maxrss would carry the forking parent's over exec)
        peak = next(int(l.split()[1]) for l in open('/proc/self/status') if l.startswith('VmHWM:'))
        print(peak < 400000)
    """, address_space=1 << 31)
    assert out.split("\n")[:2] == ["error limit error: not enough memory for this operation", "True"]


# ---- kept blocks and the memory left

VM_SIZE = """
def vm():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) << 10 for l in f if l.startswith("VmSize:"))
"""


@needs_address_cap
def test_kept_blocks_are_given_back_between_runs_and_when_room_runs_short():
    out = child(VM_SIZE + textwrap.dedent(r"""
        import resource
        show("j", "+/ 1e6 $ 1.5")  # the pool is built
        before = vm()
        cap = before + (560 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
        # blocks of 120 MB freed during a run are kept for it; they make way for a block that needs
        # the room, and are not kept past the run's end
        show("j", "{{ t =. +/ 1 + 15e6 $ 1.5\n t =. t + +/ 2 + 15e6 $ 2.5\n # 60e6 $ t }} 0")
        print("grew", (vm() - before) >> 20 < 64)
    """), address_space=4 << 30)
    assert out.split("\n")[1:] == ["ok 60000000", "grew True", ""]


def test_a_request_past_the_memory_left_is_refused():
    # Just under all the machine's memory, which is more than it can have left (this child and the
    # kernel hold some): refused, never handed to the kernel's out-of-memory killer (which would
    # pick this child first).
    out = child("""
        with open("/proc/self/oom_score_adj", "w") as f:
            f.write("1000")
        with open("/proc/meminfo") as f:
            total = next(int(l.split()[1]) << 10 for l in f if l.startswith("MemTotal:"))
        rows = (total - (16 << 20)) // 8000
        if rows * 1000 > 2**32:
            print("skip")
        else:
            show("j", "# " + str(rows) + " 1000 $ 1.5")
            show("apl", "≢" + str(rows) + " 1000⍴∪5")
    """, address_space=resource.RLIM_INFINITY)
    if out.strip() == "skip":
        pytest.skip("past the element ceiling on this machine")
    assert out.split("\n") == ["error limit error: not enough memory for this operation"] * 2 + [""]


# ---- deep calls of definitions: bounded by the stack, which fresh stacks extend

DEEP_CALLS = [
    ("j", "f =: 3 : 'if. y = 0 do. 0 else. 1 + f y - 1 end.'\nf 10000"),
    ("apl", "f←{⍵=0:0 ⋄ 1+∇ ⍵-1}\nf 10000"),
    ("j", "r =: 3 : 'r y + 1'\nr 0"),
    ("apl", "r←{∇ ⍵+1}\nr 0"),
]


def test_deep_calls_on_the_main_thread_and_python_threads():
    out = child(f"""
        import threading
        def work():
            for lang, src in {DEEP_CALLS!r}:
                show(lang, src)
        work()
        for size in (0, SMALL_STACK):
            threading.stack_size(size)
            t = threading.Thread(target=work)
            t.start()
            t.join()
    """)
    lines = out.splitlines()
    assert len(lines) == 12
    for i in range(0, 12, 4):
        assert lines[i:i + 2] == ["ok 10000", "ok 10000"]
        for line in lines[i + 2:i + 4]:
            assert line.startswith("error domain error: explicit definitions called each other more than ")
            assert line.endswith(" deep")
