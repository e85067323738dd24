"""Fuzz driver: mutated J and APL sentences and generated run arguments, each run in a
worker process with address-space, CPU and wall limits.

A result, a YolError or a clean Python exception is a pass. A signal (segfault, abort,
a CPU limit), a hang past the wall limit or a SystemError is a failure, printed with a
reproducer line:

    python tests/fuzz/fuzz.py --seconds 120 --workers 2          # what CI runs
    python tests/fuzz/fuzz.py --repro '{"lang": "apl", "src": "...", "args": []}'

Cases are numbered; case N of a seed is always the same input, so a run is repeatable.
The exit status is 1 when anything failed.
"""
import argparse
import ast
import json
import os
import pathlib
import random
import re
import resource
import select
import signal
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
TABLES = HERE.parent / "python"

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

# ---- known faults -----------------------------------------------------------------------
# Faults already filed and being mended. A case whose input matches `input`, or whose
# failure matches `outcome` (the case and its outcome: kind, signal, stderr text), is
# counted as known and does not fail the run. Remove an entry when its fix lands.
KNOWN = [
    {
        "fault": "NEW (found by this driver, not yet filed): APL scans without a fast path fold "
                 "every prefix",
        # Honest quadratic work that Ctrl-C ends: ≢\ 1e5⍴1 folds 5e9 pairs, ÷\ 1e5⍴1 and ∧\ 1e5⍴1
        # fold 5e9 numbers. (An empty frame's fill row is no longer folded prefix by prefix.)
        "outcome": lambda c, o: o["kind"] == "hang" and c["lang"] == "apl"
        and ("\\" in c["src"] or "\u2340" in c["src"]),
    },
    {
        "fault": "J prefix and suffix inserts of a verb without a fast path fold every prefix",
        # Honest quadratic work that Ctrl-C ends: ^/\ 1e6$1 and %/\ 1e6$1 fold 5e11 pairs (a
        # non-associative insert's folds share no steps). An empty frame's fill row is folded once.
        "outcome": lambda c, o: o["kind"] == "hang" and c["lang"] == "j" and "/\\" in c["src"],
    },
    {
        "fault": "NEW (found by this driver, not yet filed): the general fold of a verb without a fast "
                 "path over 10^7 atoms or more takes past the wall",
        # Honest linear work that Ctrl-C ends: {./ 94967296 $ 1 folds 10^8 atoms one take at a
        # time (about 0.3 µs a step). (%./ of real atoms is the chain fold of % and ends soon.)
        "outcome": lambda c, o: o["kind"] == "hang" and c["lang"] == "j"
        and re.search(r"/ .*\d{8,}", c["src"]) is not None,
    },
    {
        "fault": "the roots of a polynomial of a high degree take quadratic sweeps",
        # Honest work that Ctrl-C ends: each Durand-Kerner sweep is quadratic in the degree, and
        # `p.` of a 100001-element list makes up to 500 sweeps of 10^10 steps.
        "outcome": lambda c, o: o["kind"] == "hang" and c["lang"] == "j" and "p." in c["src"]
        and any(re.search(r"\d{4,}", a) for a in c["args"]),
    },
    {
        "fault": "astronomically large results are not refused before the work starts",
        # 100 nested \ scans, +/\ chains that grow an axis each step (#~#~#~… 9 9 9, chains
        # of tables 0 _*/0 _*/…); nested scans of an empty array scan its fill cell at full
        # length each time.
        "outcome": lambda c, o: o["kind"] in ("hang", "memory-out")
        and (c["src"].count("\\") + c["src"].count("\u2340") >= 2 or repeats(c["src"])),
    },
    {
        "fault": "glibc ends the process when a thread's first use of a library's thread-local "
                 "state needs an allocation at memory exhaustion",
        # No other module is needed: the C++ runtime's per-thread exception state was made at a
        # thread's first throw, so the first error raised on a thread once memory was gone ended
        # the process ({^:0 1 2 3 4 5 6 ] i. 2 3 4 at one thread under a 4 GiB limit). That state
        # is now made when each thread starts; the entry stays for the thread-local state of the
        # other libraries in the process, first touched in the middle of a case.
        # Newer glibc words it "failed to register TLS destructor: out of memory" (a fresh
        # Python thread's first call, `_ - _` in a worker whose memory earlier cases used up).
        "outcome": lambda c, o: any(t in o.get("stderr", "") for t in (
            "thread-local data", "failed to register TLS destructor")),
    },
    {
        # Not a fault of the code: `+/@+/@+/…` reads as `((+/@+)/@+)/…`, an insert of a verb
        # that itself inserts, so each level multiplies the applications; folded or applied
        # over many items this is honest work past the wall limit (] F.. (+ 0 * +/@+/@+/@+/@
        # +/@+/@i.@100@[) i.1000000 makes about 6e8 applications, 26 s at 2 threads).
        "fault": "nested inserts of derived verbs over many items take longer than the wall limit",
        "outcome": lambda c, o: o["kind"] == "hang" and re.search(r"(?:\S/@){4,}", c["src"].replace(" ", "")),
    },
    {
        # Not a fault of the code: (1 + ])^:1000000"0 i. 2002 applies a power of 10^6 steps to
        # each of 2002 atoms, about 40 ns a step (76 s at one thread); Ctrl-C ends it at once.
        "fault": "a power of 10^6 steps or more applied cell by cell",
        "outcome": lambda c, o: o["kind"] == "hang"
        and re.search(r"(?:\^:|⍣)\s*(?:\d{6,}|1e[6-9])", c["src"]) is not None,
    },
    {
        # Not a fault of the code: f←{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2} ⋄ f 100 makes about 10^21 calls; Ctrl-C
        # ends it at once.
        "fault": "a definition that calls itself twice a step, applied to a large number",
        "outcome": lambda c, o: o["kind"] == "hang" and doubly_recursive(c),
    },
    {
        "fault": "NEW (found by this driver, not yet filed): a converging power over a chain of "
                 "powers whose steps nest the value one level deeper takes up to a minute to its "
                 "Limit error",
        # Honest work that Ctrl-C ends at once: {1+⍵0×+/⍳10000}⍣3⍣3⍣3⍣3⍣3⍣≡0 strands ⍵ with 0 at
        # each of the 243 steps of a converging step, so each scalar function recurses through
        # ever more levels, at about 100 ns a level, while the work bound counts the 24 words
        # of each level's two boxes.
        "outcome": lambda c, o: o["kind"] == "hang"
        and re.search(r"(?:⍣\d+){3,}⍣≡|(?:\^:\d+){3,}\^:_", c["src"].replace(" ", "")) is not None,
    },
    {
        # Not a fault of the code: the Ctrl-C test's loop (`while. 1 do. y =. y + 1 end.`) and
        # its kin never end by construction; Ctrl-C ends them.
        "fault": "a loop whose condition is the constant 1 and whose body cannot leave it",
        "outcome": lambda c, o: o["kind"] == "hang" and endless_loop(c),
    },
    {
        # Not this library's abort: Polars (Rust) ends the process when an allocation fails,
        # which the address-space limit makes happen once earlier cases have used it up.
        "fault": "Polars aborts when an allocation fails under the address-space limit",
        # So does the jemalloc inside Polars and Arrow when it cannot start its background thread.
        "outcome": lambda c, o: ("memory allocation of" in o.get("stderr", "")
                                 and "failed" in o.get("stderr", ""))
        or "<jemalloc>: background thread creation failed" in o.get("stderr", ""),
    },
    {
        # Not a fault of the code: under AddressSanitizer a failed operator new reports and
        # aborts instead of throwing std::bad_alloc, so a large legitimate allocation ends
        # the worker there.
        "fault": "AddressSanitizer's operator new cannot fail with bad_alloc",
        # Its __cxa_throw interceptor can fail a CHECK when bad_alloc is thrown, too.
        "outcome": lambda c, o: UNDER_ASAN and any(
            t in o.get("stderr", "") for t in ("AddressSanitizer: out-of-memory", "allocation-size-too-big",
                                                "__interceptor___cxa_throw", "CheckFailed")),
    },
    {
        # Not a fault of the code: the sanitized build runs with no address-space cap, so a
        # result under the element ceiling but past the memory is built until ASan's RSS limit
        # (hard_rss_limit_mb) or the wall limit ends the worker, where the cap gives the Limit error.
        "fault": "no address-space cap under AddressSanitizer",
        # Instrumented code is also several times slower: hangs are the release run's to find.
        "outcome": lambda c, o: UNDER_ASAN and o["kind"] in ("memory-out", "hang"),
    },
]


def endless_loop(case):
    """Whether the source holds a loop on the constant 1 with no way out of its body."""
    if case["lang"] == "j":
        loop, leave = r"while\.\s*1\s*do\.(.*?)end\.", r"break\.|return\.|goto_|throw\.|assert\.|label_"
    else:
        loop, leave = r":While\s+1\s*\n(.*?):EndWhile", r":Leave|:Return|→|:GoTo|⎕SIGNAL"
    return any(not re.search(leave, m.group(1)) for m in re.finditer(loop, case["src"], re.S))


def doubly_recursive(case):
    """Whether the source calls its own definition twice (∇ or $:) and holds a number of 30
    or more: about 2^n calls."""
    src = case["src"]
    calls = src.count("$:") if case["lang"] == "j" else len(re.findall(r"(?<!∇)∇(?!∇)", src))
    return calls >= 2 and any(int(m) >= 30 for m in re.findall(r"(?<![\w.¯_])\d+(?![\w.])", src))


def paren_depth(src):
    depth = best = 0
    for ch in src:
        if ch == "(":
            depth += 1
            best = max(best, depth)
        elif ch == ")":
            depth -= 1
    return best


def list_count(shape):
    """The lists that nested lists of this shape hold."""
    total, lists = 0, 1
    for d in tuple(shape)[:-1]:
        lists *= d
        total += lists
    return total


def repeats(src):
    """Whether some piece of 2 to 8 characters comes 8 or more times in a row."""
    return re.search(r"(\S.{1,7}?)\1{7,}", src.replace(" ", "")) is not None


def known_input(case):
    for k in KNOWN:
        if "input" in k and k["input"](case):
            return k["fault"]
    return None


def known_outcome(case, outcome):
    for k in KNOWN:
        if "outcome" in k and k["outcome"](case, outcome):
            return k["fault"]
    return None


# ---- the corpus: sentences from the project's own test tables ---------------------------
APL_GLYPHS = set("⍳⍴⍉⌽⊖↑↓⊂⊃⍋⍒∊⍷⌷⍸⍪∪∩~≡≢⊣⊢⌈⌊×÷∣⍟○!?≠≤≥∧∨⍲⍱¨⍨⍣⍤⍥∘⍠⌸⌺⍎⍕⊥⊤⎕⍞⍬⍵⍺∇←→⋄⍝¯")
J_WORDS = ["if.", "do.", "end.", "else.", "elseif.", "while.", "whilst.", "for.", "for_i.",
           "select.", "case.", "fcase.", "try.", "catch.", "return.", "break.", "continue.",
           "assert.", "label_a.", "goto_a.", "throw."]
APL_WORDS = [":If", ":Else", ":EndIf", ":While", ":EndWhile", ":For", ":In", ":EndFor",
             ":Repeat", ":Until", ":Select", ":Case", ":EndSelect", ":Trap", ":EndTrap",
             ":Return", ":Leave", "∇", "∇∇", "⋄"]
J_TOKENS = list("+-*%^$~|.:,;#!/\\[]{}<>=&@?\"'()_ ") + [
    "i.", "$", "#:", "/:", "\\:", ",.", ";:", "{.", "}.", "<.", ">.", "+/", "+/\\", "\\.",
    "&.", "@:", "^:", "\"1", "\"_", "|.", "|:", "e.", "i:", "~.", "~:", "x:", "p:", "q:",
    "1e9", "_", "__", "1r0", "_1", "2x", "3j4", "1e308", "9223372036854775807", "0.5",
    "=.", "=:", "{{", "}}", "3 : 0", ")", "NB.", "a.", "u.", "{x}", "{y}", "{a}"]
APL_TOKENS = sorted(APL_GLYPHS) + list("+-*<>=,/\\.()[]{};'\"0123456789 ") + [
    "1E9", "¯1", "9223372036854775807", "1E308", "0.5", "2J3", "⎕IO←0", "⎕CT", "⎕PP←17",
    "{⍵}", "{⍺⍵}", "⍣≡", "{x}", "{y}"]
HUGE = ["1e9", "2147483648", "9223372036854775807", "99999999999999999999999", "1e18",
        "1e308", "_", "_1e9"]


def table_strings():
    """Every string constant in the Python test tables, split by language where the text
    shows it (APL glyphs) and otherwise given to both."""
    apl, j = set(), set()
    for path in sorted(TABLES.glob("test_*.py")):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        for node in ast.walk(tree):
            if isinstance(node, ast.Constant) and isinstance(node.value, str):
                s = node.value
                if not s or len(s) > 300 or s.isidentifier():
                    continue
                if any(ch in APL_GLYPHS for ch in s):
                    apl.add(s)
                else:
                    j.add(s)
                    if "apl" in path.name:
                        apl.add(s)
    apl.update({"2 3⍴⍳6", "+/⍳10", "{⍵+1}3", "1 2 3∘.×4 5"})
    j.update({"i. 2 3", "+/ i. 10", "{{ y + 1 }} 3", "1 2 3 */ 4 5"})
    return sorted(j), sorted(apl)


NUMBER = re.compile(r"(?<![\w.])¯?\d+(?:\.\d+)?(?:[eE]¯?\d+)?(?![\w.:])")


def mutate(rng, lang, src, corpus):
    """One to four edits of `src`."""
    tokens = J_TOKENS if lang == "j" else APL_TOKENS
    words = J_WORDS if lang == "j" else APL_WORDS
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(13)
        n = len(src)
        at = rng.randint(0, n)
        if op == 0:                                   # insert a token
            src = src[:at] + rng.choice(tokens) + src[at:]
        elif op == 1 and n:                           # delete a span
            b = min(n, at + rng.randint(1, 6))
            src = src[:at] + src[b:]
        elif op == 2:                                 # splice with another sentence
            other = rng.choice(corpus)
            src = src[:at] + other[rng.randint(0, len(other)):]
        elif op == 3:                                 # a control word out of place
            src = src[:at] + " " + rng.choice(words) + " " + src[at:]
        elif op == 4:                                 # unterminated quote
            src = src[:at] + "'" + src[at:]
        elif op == 5:                                 # unterminated definition
            opener = rng.choice(["{{ ", "3 : 0\n", "{", "(", "[", "4 : '"] if lang == "j"
                                else ["{", "{{", "(", "[", "∇f\n", "'"])
            src = src[:at] + opener + src[at:]
        elif op == 6:                                 # a huge number
            nums = list(NUMBER.finditer(src))
            if nums:
                m = rng.choice(nums)
                src = src[:m.start()] + rng.choice(HUGE) + src[m.end():]
            else:
                src = rng.choice(HUGE) + " " + src
        elif op == 7:                                 # a huge shape
            big = " ".join(rng.choice(["100000", "1e6", "1e9", "3000", "65536", "0"])
                           for _ in range(rng.randint(1, 4)))
            src = big + (" $ " if lang == "j" else "⍴") + src
        elif op == 8:                                 # deep nesting
            d = rng.choice([10, 100, 399, 401, 1000, 5000])
            if lang == "j":
                src = rng.choice(["(" * d + src + ")" * d, "< " * d + src, "{{ " * d + src + " }}" * d])
            else:
                src = rng.choice(["(" * d + src + ")" * d, "⊂" * d + src, "{" * d + src + "}" * d])
        elif op == 9:                                 # a glyph or byte of any kind
            ch = rng.choice(["\x00", "\x7f", "\u00a0", "\ufffd", "\U0001F600", "\u2028", "\t",
                             "\r", "\n", "\\", "`", "¨", "⍨", "⍣", "∇", "⎕"])
            src = src[:at] + ch + src[at:]
        elif op == 10:                                # repeat a piece
            b = min(n, at + rng.randint(1, 8))
            src = src[:at] + src[at:b] * rng.randint(2, 50) + src[b:]
        elif op == 11:                                # a parameter
            src = src[:at] + rng.choice(["{x}", "{y}", " {x} ", "{a}"]) + src[at:]
        else:                                         # an operator chain that grows results
            chain = rng.choice(["+/\\", ",/", "<\\", ",\\", "#~", "\\"] if lang == "j"
                               else ["+\\", ",/", "⊂\\", ",\\", "/", "∘.,"])
            src = chain * rng.randint(1, 30) + " " + src
    return src


# ---- run arguments, as Python expressions the worker evaluates --------------------------
DTYPES = ["bool", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
          "float16", "float32", "float64", "complex64", "complex128", "U3", "S2", "object",
          "datetime64[s]", "timedelta64[ms]", ">i4", ">f8", "V4"]


def gen_arg(rng, depth=0):
    k = rng.randrange(20)
    n = rng.choice([0, 1, 2, 3, 7, 64, 1000, 100001])
    if k == 0:
        return rng.choice(["0", "-1", "2**63", "-2**63-1", "2**64", "10**400", "True", "1.5",
                           "float('nan')", "float('inf')", "-0.0", "1+2j", "complex('nanj')",
                           "''", "'abc'", "'\\u2349x'", "'\\udc80'", "b'ab'", "None", "[]", "()",
                           "{}", "object()", "range(5)", "bytearray(3)"])
    if k == 1:
        return rng.choice(["Fraction(1, 3)", "Fraction(-7, 2)", "Fraction(10**50, 3)",
                           "[Fraction(1, 2), 3, 2**70]", "[Fraction(1, n) for n in range(1, 50)]"])
    if k in (2, 3, 4):
        dt = rng.choice(DTYPES)
        shape = rng.choice([f"({n},)", "()", "(2, 3)", "(0, 4)", "(3, 0, 2)", "(1,) * 20",
                            "(2,) * 16", "(4, 5, 6)"])
        base = f"np.zeros({shape}, dtype={dt!r})" if rng.random() < 0.3 else \
            f"(np.arange(int(np.prod({shape})) or 0) % 7).astype({dt!r}).reshape({shape})"
        view = rng.choice(["", "[::2]", "[::-1]", ".T", "[..., ::3]", "[None]", "[..., None]"])
        wrap = rng.choice(["{}", "ro({})", "{}", "np.ascontiguousarray({})", "np.asfortranarray({})"])
        return wrap.format(base + view if shape not in ("()",) else base)
    if k == 5:
        return rng.choice(["np.array(5)", "np.array(2.5)", "np.array(True)", "np.array('x')",
                           "np.float64(3)", "np.int8(-1)", "np.uint64(2**64-1)", "np.array(None)",
                           "np.longdouble(1)", "np.clongdouble(1)"])
    if k == 6:
        dt = rng.choice(["int64", "float64", "int32", "uint16", "complex128"])
        return f"misaligned({n}, {dt!r})"
    if k == 7:
        return rng.choice([
            f"as_strided(np.arange(10, dtype='int64'), shape=({n},), strides=(0,))",
            "as_strided(np.arange(12.0), shape=(3, 4), strides=(8, 8))",
            "as_strided(np.arange(12.0), shape=(4, 3), strides=(-8, 8))[::-1]",
            "as_strided(np.arange(6), shape=(2, 2, 2), strides=(0, 16, 8))",
            "as_strided(np.zeros(1), shape=(10**6, 10**6), strides=(0, 0))",
            "as_strided(np.arange(100, dtype='i2'), shape=(10, 10), strides=(2, 20))",
        ])
    if k in (8, 9):
        typ = rng.choice(["pa.int64()", "pa.float64()", "pa.int8()", "pa.bool_()", "pa.string()",
                          "pa.large_string()", "pa.uint64()", "pa.float16()", "pa.null()",
                          "pa.decimal128(10, 2)", "pa.timestamp('s')", "pa.list_(pa.int64())",
                          "pa.struct([('a', pa.int64())])", "pa.dictionary(pa.int8(), pa.string())"])
        nulls = rng.choice(["None", "0.2", "0.0", "1.0"])
        form = rng.choice(["arrow({n}, {typ}, {nulls})", "arrow({n}, {typ}, {nulls}).slice(1)",
                           "arrow({n}, {typ}, {nulls}).slice(3, 2)",
                           "pa.chunked_array([arrow({n}, {typ}, {nulls}), arrow(3, {typ}, {nulls})])",
                           "pa.chunked_array([], {typ})",
                           "pa.table({{'a': arrow({n}, {typ}, {nulls})}})",
                           "pa.record_batch({{'a': arrow({n}, {typ}, {nulls}), 'b': arrow({n}, pa.int64(), None)}})"])
        return form.format(n=min(n, 1000), typ=typ, nulls=nulls)
    if k == 10:
        return rng.choice([
            "pl.Series([1, 2, None])", "pl.Series([1.5, 2.5])", "pl.Series(['a', 'bc'])",
            "pl.Series([True, False])", "pl.Series([[1, 2], [3]])", "pl.Series([], dtype=pl.Int64)",
            "pl.DataFrame({'a': [1, 2, 3], 'b': [4.0, 5.0, 6.0]})",
            "pl.DataFrame({'a': [1, None], 'b': ['x', 'y']})",
            "pl.concat([pl.DataFrame({'a': [1]}), pl.DataFrame({'a': [2]})], rechunk=False)",
            "pl.Series(range(100000)).slice(5, 50)", "pl.DataFrame()",
        ])
    if k == 11:
        return rng.choice([
            "pd.Series([1, 2, 3])", "pd.Series([1.0, None])", "pd.Series(['a', None])",
            "pd.DataFrame({'a': [1, 2], 'b': [3.0, 4.0]})", "pd.Series([1, 2], dtype='Int64')",
            "pd.Series(pd.Categorical(['a', 'b', 'a']))", "pd.DataFrame({'a': [1, 2]}).T",
        ])
    if k == 12:
        d = rng.choice([10, 100, 999, 1000, 2999, 3001, 10000])
        return rng.choice([f"deep({d})", f"deep({d}, 1.5)", f"deep({d}, 'x')", f"[deep({d}), 1]"])
    if k == 13:
        return rng.choice(["selfref()", "[[1, 2], [3]]", "[[1, 2], [3, 4.5]]", "[1, 'a', 2.5]",
                           "[[[]]]", "[[], []]", "[[1], [[2]]]", "[(1, 2), [3, 4]]",
                           "[1] * 100000", "[[0] * 300] * 300", "['ab', 'cd']",
                           "[np.arange(3), np.arange(3)]", "[2**100, -2**100, 1]", "list(range(1000))"])
    if k == 14:
        return rng.choice(["Boom()", "BadSeq()", "BadLen()", "IntSub(3)", "FloatSub(2.5)",
                           "memoryview(b'abcd')", "memoryview(np.arange(6).reshape(2, 3))[::2]",
                           "array.array('d', [1, 2, 3])", "array.array('u', 'abc')"])
    if depth < 2:
        m = rng.randint(0, 4)
        return "[" + ", ".join(gen_arg(rng, depth + 1) for _ in range(m)) + "]"
    return str(rng.randint(-10, 10))


def gen_case(seed, index, corpora):
    rng = random.Random(seed * 1_000_003 + index)
    lang = "apl" if rng.random() < 0.45 else "j"
    corpus = corpora[lang]
    src = rng.choice(corpus)
    if rng.random() < 0.85:
        src = mutate(rng, lang, src, corpus)
    if rng.random() < 0.25:                           # an argument-centred program
        src = rng.choice(["{x}", "{x} + 1", "+/ {x}", "{x} , {y}", "$ {x}", "{x} * {y}",
                          "< {x}", "|. {x}", "{x} # {y}", "/: {x}", "{x} i. {y}"] if lang == "j"
                         else ["{x}", "{x} + 1", "+/ {x}", "{x} , {y}", "⍴ {x}", "{x} × {y}",
                               "⊂ {x}", "⌽ {x}", "{x} / {y}", "⍋ {x}", "{x} ⍳ {y}"])
    case = {"lang": lang, "src": src, "args": [gen_arg(rng) for _ in range(3)],
            "display": rng.random() < 0.7}
    if rng.random() < 0.1:                            # on a thread with a 1 MiB stack
        case["thread"] = True
    return case


# ---- the worker ---------------------------------------------------------------------------
WORKER_PRELUDE = r"""
import array
import numpy as np
from fractions import Fraction
from numpy.lib.stride_tricks import as_strided

def ro(a):
    a = np.array(a)
    a.flags.writeable = False
    return a

def misaligned(n, dt):
    dt = np.dtype(dt)
    raw = np.zeros(n * dt.itemsize + 1, dtype=np.uint8)
    return raw[1:].view(dt)

def deep(d, leaf=1):
    v = leaf
    for _ in range(d):
        v = [v]
    return v

def selfref():
    a = [1]
    a.append(a)
    return a

def arrow(n, typ, nulls):
    import random
    r = random.Random(n)
    mask = None if nulls is None else [r.random() < nulls for _ in range(n)]
    if pa.types.is_null(typ):
        return pa.nulls(n)
    if pa.types.is_string(typ) or pa.types.is_large_string(typ):
        vals = [str(i % 13) for i in range(n)]
    elif pa.types.is_boolean(typ):
        vals = [i % 3 == 0 for i in range(n)]
    elif pa.types.is_list(typ):
        vals = [[i] * (i % 3) for i in range(n)]
    elif pa.types.is_struct(typ):
        vals = [{"a": i} for i in range(n)]
    elif pa.types.is_dictionary(typ):
        return pa.array([str(i % 3) for i in range(n)]).dictionary_encode()
    elif pa.types.is_decimal(typ):
        import decimal
        vals = [decimal.Decimal(i) / 4 for i in range(n)]
    elif pa.types.is_timestamp(typ):
        vals = list(range(n))
    elif pa.types.is_floating(typ):
        vals = [i / 4 for i in range(n)] if not pa.types.is_float16(typ) else np.arange(n, dtype="f2")
    else:
        vals = [i % 100 for i in range(n)]
    return pa.array(vals, type=typ, mask=None if mask is None else np.array(mask, dtype=bool))

class Boom:
    def __index__(self):
        raise RuntimeError("boom")
    def __float__(self):
        raise RuntimeError("boom")

class BadSeq(list):
    def __iter__(self):
        raise RuntimeError("bad iter")
    def __len__(self):
        return 3
    def __getitem__(self, i):
        raise RuntimeError("bad item")

class BadLen(list):
    def __len__(self):
        return -1

class IntSub(int):
    pass

class FloatSub(float):
    pass
"""


def worker_main(limits):
    """Reads one case per line, answers one JSON line per case."""
    import numpy as np  # noqa: F401  (the prelude's modules load before the limits)
    ns = {}
    try:
        import pyarrow as pa
        ns["pa"] = pa
    except ImportError:
        pass
    try:
        import polars as pl
        ns["pl"] = pl
    except ImportError:
        pass
    try:
        import pandas as pd
        ns["pd"] = pd
    except ImportError:
        pass
    exec(WORKER_PRELUDE, ns)
    # A small stack, as a host's threads may have; instrumented frames are several times larger.
    threading.stack_size((4 if UNDER_ASAN else 1) << 20)
    import rarare._yol as yol
    # Answers go to a copy of the standard output; whatever the library or Python code
    # writes to descriptor 1 itself goes nowhere.
    out = os.fdopen(os.dup(1), "w")
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    sys.stdout = open(os.devnull, "w")
    mem = limits["memory_mb"]
    if mem:
        resource.setrlimit(resource.RLIMIT_AS, (mem << 20, mem << 20))
    out.write(json.dumps({"ready": True}) + "\n")  # the wall limit starts after the imports
    out.flush()
    for line in sys.stdin:
        case = json.loads(line)
        used = resource.getrusage(resource.RUSAGE_SELF)
        cpu = int(used.ru_utime + used.ru_stime) + limits["cpu"]
        resource.setrlimit(resource.RLIMIT_CPU, (cpu, resource.RLIM_INFINITY))
        if case.get("thread"):
            box = []
            t = threading.Thread(target=lambda: box.append(run_case(yol, ns, case)))
            t.start()
            t.join()
            result = box[0] if box else "thread ended without a result"
        else:
            result = run_case(yol, ns, case)
        out.write(json.dumps({"result": result}) + "\n")
        out.flush()


def outcome_of(yol, step):
    """What one step ended in: its own answer, or the kind of exception it raised."""
    try:
        return step()
    except yol.YolError:
        return "yolerror"
    except SystemError as e:
        return f"SystemError: {e}"
    except Exception as e:
        return type(e).__name__


def run_case(yol, ns, case):
    kernel = []
    compiled = outcome_of(yol, lambda: kernel.append(yol.compile(case["lang"], case["src"])))
    if not kernel:
        return compiled
    k = kernel[0]
    values = []
    for expr in case["args"][:len(k.params)]:
        try:
            values.append(eval(expr, ns))
        except Exception:
            values.append(0)
    while len(values) < len(k.params):
        values.append(1)

    def run():
        result, _ = k.run(values, lambda _t: None, case["display"], inp=lambda: None)
        # Nested lists of a long frame are one Python list per index, as NumPy's tolist makes
        # them: past a million (an empty array can ask for that) they only take time.
        if hasattr(result, "tolist") and list_count(getattr(result, "shape", ())) <= 1_000_000:
            result.tolist()
        return "value"
    return outcome_of(yol, run)


class Worker:
    def __init__(self, opts, slot):
        self.opts, self.slot, self.proc = opts, slot, None
        self.errpath = pathlib.Path(opts.tmp) / f"worker{slot}.err"

    def start(self):
        env = dict(os.environ)
        env.setdefault("RARARE_THREADS", str(self.opts.threads))
        env.setdefault("POLARS_MAX_THREADS", "1")
        env.setdefault("ARROW_DEFAULT_MEMORY_POOL", "system")
        env.setdefault("OMP_NUM_THREADS", "1")
        limits = {"memory_mb": self.opts.memory_mb, "cpu": self.opts.cpu}
        if getattr(self, "err", None):
            self.err.close()
        self.err = open(self.errpath, "w+b")
        self.proc = subprocess.Popen(
            [sys.executable, __file__, "--worker", json.dumps(limits)], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self.err, env=env, cwd="/", start_new_session=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 300)
        if not ready or b"ready" not in self.proc.stdout.readline():
            self.err.seek(0)
            raise RuntimeError("the worker did not start: " + self.err.read()[-2000:].decode("utf-8", "replace"))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        self.proc = None

    def run(self, case):
        """The outcome of one case: {"kind": "pass"} or a failure with details."""
        if self.proc is None:
            self.start()
        self.err.seek(0)
        self.err.truncate()
        try:
            self.proc.stdin.write((json.dumps(case) + "\n").encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass
        ready, _, _ = select.select([self.proc.stdout], [], [], self.opts.wall)
        line = self.proc.stdout.readline() if ready else b""
        if line:
            try:
                result = json.loads(line)["result"]
            except (ValueError, KeyError):
                self.stop()
                return {"kind": "exit", "detail": "garbled answer " + repr(line[:200])}
            if result.startswith("SystemError"):
                return {"kind": "system-error", "detail": result}
            return {"kind": "pass", "detail": result}
        if not ready:
            self.stop()
            return {"kind": "hang", "detail": f"no answer in {self.opts.wall} s"}
        code = self.proc.wait()
        self.err.seek(0)
        # AddressSanitizer's memory map would push its own headline out of the tail.
        stderr = "\n".join(ln for ln in self.err.read().decode("utf-8", "replace").splitlines()
                           if not ln.startswith("\t0x"))[-3000:]
        self.proc = None
        if code < 0:
            name = signal.Signals(-code).name
            kind = {"SIGXCPU": "hang", "SIGKILL": "memory-out"}.get(name, "signal")  # SIGKILL: the OOM killer
            if any(t in stderr for t in ("Cannot allocate memory", "bad_alloc", "MemoryError",
                                         "hard rss limit exhausted")):
                kind = "memory-out"
            return {"kind": kind, "detail": name, "stderr": stderr}
        kind = "memory-out" if "MemoryError" in stderr or "bad_alloc" in stderr else "exit"
        return {"kind": kind, "detail": f"exit status {code}", "stderr": stderr}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=120, help="total time of the run")
    ap.add_argument("--cases", type=int, default=0, help="stop after this many cases (0: no count)")
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--seed", type=int, default=22)
    ap.add_argument("--start", type=int, default=0, help="first case number")
    ap.add_argument("--threads", type=int, default=2, help="RARARE_THREADS of each worker")
    ap.add_argument("--memory-mb", type=int, default=2048, help="address-space limit (0: none)")
    ap.add_argument("--cpu", type=int, default=30, help="CPU seconds per case")
    ap.add_argument("--wall", type=float, default=15, help="wall seconds per case")
    ap.add_argument("--repro", help="run one case given as a JSON line")
    ap.add_argument("--show", type=int, help="print case N of the seed and stop")
    ap.add_argument("--slow", type=float, default=0,
                    help="also print every passing case slower than this many seconds (0: none)")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    opts = ap.parse_args()
    if opts.worker:
        return worker_main(json.loads(opts.worker))
    j, apl = table_strings()
    corpora = {"j": j, "apl": apl}
    if opts.show is not None:
        print(case_json(gen_case(opts.seed, opts.show, corpora)))
        return 0
    import tempfile
    opts.tmp = tempfile.mkdtemp(prefix="rarare-fuzz-")
    if opts.repro:
        case = json.loads(opts.repro)
        w = Worker(opts, 0)
        outcome = w.run(case)
        w.stop()
        print(json.dumps(outcome))
        return 0 if outcome["kind"] == "pass" else 1

    deadline = time.monotonic() + opts.seconds
    lock = threading.Lock()
    state = {"next": opts.start, "ran": 0, "skipped": {}, "known": {}, "fail": [], "results": {},
             "slowest": (0.0, None)}

    def take():
        with lock:
            if time.monotonic() > deadline or (opts.cases and state["next"] >= opts.start + opts.cases):
                return None
            i = state["next"]
            state["next"] += 1
            return i

    def slot(n):
        try:
            work(n)
        except Exception as e:  # a fault of the driver must not pass as a clean run
            with lock:
                state["fail"].append((None, None, {"kind": "driver", "detail": repr(e)}))
            print(f"FAIL driver error in worker slot {n}: {e!r}", flush=True)

    def work(n):
        w = Worker(opts, n)
        while (i := take()) is not None:
            case = gen_case(opts.seed, i, corpora)
            fault = known_input(case)
            if fault:
                with lock:
                    state["skipped"][fault] = state["skipped"].get(fault, 0) + 1
                continue
            t0 = time.monotonic()
            outcome = w.run(case)
            took = time.monotonic() - t0
            if outcome["kind"] != "pass" and not known_outcome(case, outcome):
                # Again in a fresh worker: does the case fail on its own?
                w.stop()
                again = w.run(case)
                w.stop()
                outcome["alone"] = again["kind"] == outcome["kind"]
            with lock:
                state["ran"] += 1
                if outcome["kind"] == "pass" and took > state["slowest"][0]:
                    state["slowest"] = (took, i)
                if outcome["kind"] == "pass" and opts.slow and took > opts.slow:
                    print(f"SLOW case {i}: {took:.1f} s", flush=True)
                    print("  repro: python tests/fuzz/fuzz.py --repro " + shell_quote(case_json(case)), flush=True)
                if outcome["kind"] == "pass":
                    state["results"][outcome["detail"]] = state["results"].get(outcome["detail"], 0) + 1
                    continue
                fault = known_outcome(case, outcome)
                if fault:
                    state["known"][fault] = state["known"].get(fault, 0) + 1
                    continue
                state["fail"].append((i, case, outcome))
                report(i, case, outcome)
        w.stop()

    def report(i, case, outcome):
        alone = "" if outcome.get("alone", True) else "; passes in a fresh worker: it needs the cases before it"
        print(f"FAIL case {i}: {outcome['kind']} ({outcome['detail']}{alone})", flush=True)
        print("  repro: python tests/fuzz/fuzz.py --repro "
              + shell_quote(case_json(case)), flush=True)
        tail = outcome.get("stderr", "").strip().splitlines()[-4:]
        for t in tail:
            print("  | " + t[:300], flush=True)

    started = time.monotonic()
    threads = [threading.Thread(target=slot, args=(n,)) for n in range(opts.workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - started
    print(f"fuzz: seed {opts.seed}, cases {opts.start}..{state['next'] - 1}, "
          f"{state['ran']} run in {took:.0f} s on {opts.workers} workers; outcomes "
          + ", ".join(f"{k} {v}" for k, v in sorted(state["results"].items())))
    print(f"  slowest passing case {state['slowest'][1]}: {state['slowest'][0]:.1f} s")
    if opts.cases and state["next"] < opts.start + opts.cases:
        print(f"  the time bound of {opts.seconds:.0f} s ended the run before case {opts.start + opts.cases - 1}")
    for fault, n in sorted(state["skipped"].items()):
        print(f"  skipped {n} (known: {fault})")
    for fault, n in sorted(state["known"].items()):
        print(f"  known failure {n} (known: {fault})")
    case_fails = sum(1 for i, _, _ in state["fail"] if i is not None)  # driver faults ran no case
    print(f"{state['ran'] - case_fails} passed, {len(state['fail'])} failed")
    return 1 if state["fail"] else 0


def case_json(case):
    text = json.dumps(case, ensure_ascii=False)
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:  # a lone surrogate: keep the escapes
        text = json.dumps(case)
    return text


def shell_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


if __name__ == "__main__":
    sys.exit(main())
