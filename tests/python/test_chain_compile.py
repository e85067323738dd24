"""Programs made of chains of named lines compile to the same statements as
before the inlining was made linear: the explain text and the run's value,
display or error are compared with the recorded ones in
data/chain_compile.json (`python tests/python/test_chain_compile.py` writes
that file from the build on PYTHONPATH)."""
import json
import os
import sys

import numpy as np
import pytest

import rarare._yol as yol

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDED = os.path.join(HERE, "data", "chain_compile.json")


def lines(*rows):
    return "\n".join(rows)


def dependent(n, fmt="a{i} =. a{j} + 1", first="a0 =. {{x}}", last="a{j} - 0.5"):
    return lines(first.format(), *(fmt.format(i=i, j=i - 1) for i in range(1, n)), last.format(j=n - 1))


PROGRAMS = {
    "j dependent": ("j", dependent(8)),
    "j independent": ("j", lines(*(f"a{i} =. {{x}} + {i}" for i in range(8)), "a0 * a7")),
    "j mixed": ("j", lines("a0 =. {x}", "b0 =. {y} * 2", "a1 =. a0 + b0", "b1 =. b0 - 1",
                           "a2 =. a1 * b1", "b2 =. b1 + 3", "a3 =. a2 - b2", "a3 * a0")),
    "j broken by a non-fusable verb": ("j", lines("a0 =. {x}", "a1 =. a0 + 1", "a2 =. %: a1",
                                                  "a3 =. a2 + 1", "a4 =. a3 * 2", "a5 =. a4 - 1", "a5")),
    "j redefined mid-chain": ("j", lines("a0 =. {x}", "a1 =. a0 + 1", "a2 =. a1 * 2",
                                         "a1 =. a2 - 3", "a3 =. a1 + a2", "a4 =. a3 * 2", "a4 + a1")),
    "j read twice": ("j", lines("a0 =. {x}", "a1 =. a0 + 1", "a2 =. a1 * a1", "a3 =. a2 - a1",
                                "a4 =. a3 + a3", "a4 % 2")),
    "j distinct constants": ("j", dependent(9, "a{i} =. a{j} + {i}")),
    "j hoisted inputs": ("j", lines("a0 =. {x}", "a1 =. (i. 6) + a0", "a2 =. a1 * i. 6",
                                    "a3 =. a2 - {y}", "a4 =. a3 + i. 6", "a4 * a0")),
    "apl hoisted every line": ("apl", dependent(12, "a{i}←a{j}+⍳6", "a0←{{x}}", "a{j}-0.5")),
    "j hoisted every line": ("j", dependent(12, "a{i} =. (i. 6) * a{j} - 1", "a0 =. {{x}}", "a{j} - 0.5")),
    "j hoisted beside a window": ("j", lines("a0 =. {x}", "a1 =. 3 +/\\ a0", "a2 =. a1 + # a0", "a3 =. a2 * i. 4",
                                             "a4 =. a3 + 3 +/\\ a0", "a5 =. 2 +/\\ a4 * i. 4",
                                             "a5 - 1")),
    "apl hoisted around a shared line": ("apl", lines("a0←{x}", "a1←a0+1", "a2←1+≢a1+1", "a3←a2×a1",
                                                      "a4←a3+⍳6", "a5←a4-a1", "a5×2")),
    "j hoisted around a shared line": ("j", lines("a0 =. {x}", "a1 =. a0 + 1", "a2 =. 1 + # a1 + 1",
                                                  "a3 =. a2 * a1", "a4 =. a3 + i. 6", "a5 =. a4 - a1", "a5 * 2")),
    "j folds and windows": ("j", lines("a0 =. {x}", "a1 =. +/\\ a0", "a2 =. a1 * 2",
                                       "a3 =. 3 +/\\ a2", "a4 =. a3 - 1", "+/ a4")),
    "j tally and reduce": ("j", lines("a0 =. {x} * 2", "a1 =. a0 - {y}", "a2 =. a1 + 1",
                                      "n =. # a2", "s =. +/ a2", "n , s")),
    "j many inputs read again": ("j", lines("a0 =. {x}", *(f"a{i} =. a{i - 1} + {i % 11}" for i in range(1, 25)),
                                            "a24 * 3")),
    "j long independent": ("j", lines(*(f"a{i} =. {{x}} * {i}" for i in range(30)), "a0 + a29")),
    "j sparse constant": ("j", lines("s =. $. 0 0 1 0 0 2", "a0 =. {x}", "a1 =. a0 + s", "a2 =. a1 * s",
                                     "a3 =. a2 + 0 0 1 0 0 2", "a3 - 1")),
    "j blocked by later statements": ("j", lines("a0 =. {x}", "a1 =. a0 + 1", "a2 =. a1 * 2", "b =. a2 - 1",
                                                 "b =. a2 + 1", "a3 =. a1 + b", "c =. 0 1 2", "c =. 7 (1}) c",
                                                 "a4 =. a3 * a2", "a4 , c")),
    "j explicit body": ("j", lines("f =: 3 : 0", "a0 =. y", "a1 =. a0 + 1", "a2 =. a1 * 2",
                                   "a3 =. a2 - 3", "a4 =. a3 + a2", ")", "f {x}")),
    "j error mid-chain": ("j", lines("a0 =. {x}", "a1 =. a0 + 1", "a2 =. a1 + 'c'", "a3 =. a2 * 2")),
    "j used by two later lines": ("j", lines("a0 =. {x}", "a1 =. a0 + 1", "a2 =. a1 * 2", "a3 =. a1 - a2",
                                             "a4 =. a3 + a1", "a4")),
    "j hoisted input holds an inlined chain": ("j", lines("a1 =. {x} + 1", "a2 =. a1 * 2",
                                                          "a3 =. (i. 6) + (+/ a2 - 1) + a2", "a4 =. a3 - 1",
                                                          "a4 * a2")),
    "j windows of two lengths": ("j", lines("a1 =. 3 +/\\ {x}", "a2 =. a1 * 2", "a3 =. (4 +/\\ a2) + 1",
                                            "a4 =. a3 - 1", "a4")),
    "j multiple assignment": ("j", lines("a0 =. 2 3 $ {x}", "a1 =. a0 + 1", "'p q' =. a1 * 2", "p - q")),
    "j chain read between other operands": ("j", dependent(12, "a{i} =. 3 - 2 * a{j}")),
    "j long chain with an error": ("j", lines("a0 =. {x}", *(f"a{i} =. a{i - 1} + {i % 3}" for i in range(1, 15)),
                                              "a15 =. a14 + 'c'", *(f"a{i} =. a{i - 1} * 2" for i in range(16, 30)),
                                              "a29 - 1")),
    "j read name assigned again far later": ("j", lines("a0 =. {x}", "a1 =. a0 + 1", "a2 =. a1 * 2", "b =. 5",
                                                        "c =. b + 1", "a0 =. 7", "a2 + a0 + c")),
    "j opaque verb far later": ("j", lines("g =: 3 : 'y * 2'", "a0 =. {x}", "a1 =. a0 + 1", "a2 =. a1 * 2",
                                           "b =. 5", "c =. b + 1", "d =. g c", "a2 + d")),
    "j name read again far later": ("j", lines("a0 =. {x}", "a1 =. a0 + 1", "a2 =. a1 * 2", "b =. 5",
                                               "c =. b + 1", "d =. c * a1", "a2 + d")),
    "j hoisted input then unrelated lines": ("j", lines("a0 =. {x}", "a1 =. (i. 6) + a0", "a2 =. a1 * 2", "b =. 1",
                                                        "c =. b + 2", "a3 =. a2 - c", "a3 + b")),
    "apl chain read between other operands": ("apl", dependent(12, "a{i}←3-2×a{j}", "a0←{{x}}", "a{j}-0.5")),
    "apl dependent": ("apl", dependent(8, "a{i}←a{j}+1", "a0←{{x}}", "a{j}-0.5")),
    "apl mixed": ("apl", lines("a0←{x}", "b0←{y}×2", "a1←a0+b0", "b1←b0-1", "a2←a1×b1",
                               "a3←a2⌈b1", "a3-a0")),
    "apl broken and redefined": ("apl", lines("a0←{x}", "a1←a0+1", "a2←*a1", "a3←a2×2",
                                              "a1←a3-1", "a4←a1+a3", "a4")),
    "apl dfn": ("apl", lines("f←{a0←⍵ ⋄ a1←a0+1 ⋄ a2←a1×2 ⋄ a2-a0}", "f {x}")),
}

def doubled(name, times):
    # name read 2^times times, in a balanced tree of +
    return name if times == 0 else f"({doubled(name, times - 1)}) + ({doubled(name, times - 1)})"


PROGRAMS.update({
    # the last line is read so often that copying it into its reader is
    # refused, after the lines before it were shared
    "j refused past the copied-node limit": ("j", lines("a0 =. {x}", "a1 =. a0 + 1", "a2 =. a1 * " + doubled("a0", 7),
                                                        "b =. 1", "(" + doubled("a2", 4) + ") * 2")),
    "apl hoisted every line, long": ("apl", dependent(20, "a{i}←a{j}+⍳6", "a0←{{x}}", "a{j}-0.5")),
    # a shared line read again where its hoisted input is read by name too
    "apl hoisted line read twice": ("apl", lines("a0←{x}", "a1←a0+⍳6", "a2←a1×a1", "a3←a2-⍳6", "a4←a3+a1",
                                                 "a4×2")),
    # a line that only names the shared chain of the line before
    "apl line renamed": ("apl", lines("a0←{x}", "a1←a0+⍳6", "a2←a1×2", "b←a2", "c←b-1", "d←c+b", "d")),
    "j hoisted every line with repeated constants": ("j", lines("a0 =. {x}", *(f"a{i} =. a{i - 1} + (i. 6) * {i % 4}"
                                                                             for i in range(1, 18)), "a17 * 2")),
})

ARGS = {"x": np.arange(6.0) - 2, "y": np.arange(6.0) * 0.5}


def random_chain(seed, lang):
    # lines that read earlier names through element-wise verbs, with now and
    # then a window, a running fold, a verb that ends a chain or a name
    # assigned again
    rng = np.random.default_rng(seed)
    j = lang == "j"
    dyads = ["+", "-", "*", "<.", ">.", "<"] if j else ["+", "-", "×", "⌊", "⌈", "<"]
    monads = ["-", "|", ">:", "*:"] if j else ["-", "|", "⌊"]
    breaks = ["%:", "^"] if j else ["*", "⍟"]
    names = []

    def operand():
        r = rng.random()
        if names and r < 0.6:
            return str(rng.choice(names))
        if r < 0.8:
            return str(rng.choice(["{x}", "{y}"]))
        return str(int(rng.integers(1, 4)))

    def expr():
        e = operand()
        for _ in range(int(rng.integers(1, 3))):
            e = f"{operand()} {rng.choice(dyads)} {e}" if j else f"{operand()}{rng.choice(dyads)}{e}"
        r = rng.random()
        if r < 0.15:
            e = f"{rng.choice(monads)} {e}" if j else f"{rng.choice(monads)}{e}"
        elif r < 0.22:
            e = f"{rng.choice(breaks)} {e}" if j else f"{rng.choice(breaks)}{e}"
        elif r < 0.28:
            e = f"+/\\ {e}" if j else f"+\\{e}"
        elif r < 0.34:
            e = f"{int(rng.integers(2, 4))} +/\\ {e}" if j else f"{int(rng.integers(2, 4))}+/{e}"
        return e

    rows = []
    for i in range(int(rng.integers(3, 9))):
        value = expr()
        if names and rng.random() < 0.12:
            name = str(rng.choice(names))
        else:
            name = f"a{i}"
            names.append(name)
        rows.append(f"{name} =. {value}" if j else f"{name}←{value}")
    last = expr()
    if rng.random() < 0.3:
        last = (f"+/ {last}" if rng.random() < 0.5 else f"# {last}") if j else f"+/{last}"
    rows.append(last)
    return lang, lines(*rows)


PROGRAMS.update({f"random {lang} {seed}": random_chain(seed, lang) for lang in ("j", "apl") for seed in range(15)})


def observed(lang, src):
    k = yol.compile(lang, src)
    out = {"explain": k.explain()}
    try:
        value, text = k.run([ARGS[p] for p in k.params], None, True)
    except yol.YolError as e:
        out["error"] = str(e)
        return out
    out["display"] = text
    out["value"] = [str(getattr(value, "dtype", type(value).__name__)),
                    repr(value.tolist() if hasattr(value, "tolist") else value)]
    return out


def recorded():
    with open(RECORDED, encoding="utf-8") as f:
        return json.load(f)


@pytest.mark.parametrize("name", sorted(PROGRAMS))
def test_compiles_as_recorded(name):
    lang, src = PROGRAMS[name]
    assert observed(lang, src) == recorded()[name]


@pytest.mark.parametrize("lang,fmt,first,last", [
    ("j", "a{i} =. a{j} + 1", "a0 =. {{x}}", "a{j} - 0.5"),
    ("apl", "a{i}←a{j}+1", "a0←{{x}}", "a{j}-0.5"),
])
def test_long_chains_run_whole(lang, fmt, first, last):
    # a long chain ends in one kernel of every line, the earlier lines kept as tallies
    src = dependent(60, fmt, first, last)
    k = yol.compile(lang, src)
    text = k.explain()
    assert "fused kernel (60 ops: " + " ".join(["+"] * 59) + " -; block 8192)" in text
    assert "fused kernel (58 ops: " + " ".join(["+"] * 58) + "; tally only; block 8192)" in text
    value = k.run([ARGS[p] for p in k.params], None, False)[0]
    assert value.tolist() == (ARGS["x"] + 58.5).tolist()


@pytest.mark.parametrize("lang,src,line", [
    ("j", lines("a0 =. 'abc'", "a1 =. - a0", "c =. 5 { i. 3", "a2 =. a1 + 1", "a2"), "  a1 =. - a0"),
    ("j", lines("a0 =. 'abc'", "a1 =. | a0", "c =. 5 { i. 3", "a2 =. a1 * 2", "a2"), "  a1 =. | a0"),
    ("j", lines("a0 =. 'abc'", "a1 =. a0 - 1", "c =. 5 { i. 3", "a2 =. a1 + 1", "a2"), "  a1 =. a0 - 1"),
    ("apl", lines("a0←'abc'", "a1←-a0", "c←(⍳3)[5]", "a2←a1+1", "a2"), "  a1←-a0"),
])
def test_an_inlined_line_fails_where_it_stands(lang, src, line):
    # the tally left in an inlined line's place runs the whole line, a monad at its root too
    with pytest.raises(yol.YolError) as e:
        yol.compile(lang, src).run([], None, False)
    assert str(e.value).splitlines()[1] == line


if __name__ == "__main__":
    with open(RECORDED, "w", encoding="utf-8") as f:
        json.dump({name: observed(*PROGRAMS[name]) for name in sorted(PROGRAMS)}, f,
                  ensure_ascii=False, indent=1, sort_keys=True)
        f.write("\n")
    sys.exit(0)
