"""A scalar function of an atom and an array: the atom beside an array of any
shape gives what the atom reshaped to that shape gives (the equal-shape route),
in values, element types, shapes and errors, at one and four threads."""
import json
import random

from helpers import OUTCOME_CHILD, outputs_at_thread_counts

J_ATOMS = ["3", "_2", "0", "1.5", "_0.25", "_", "__", "_.", "(0 * _1.5)", "12345678901234567890x", "1r3",
           "2j1", "'a'", "1", "0"]
APL_ATOMS = ["3", "¯2", "0", "1.5", "¯0.25", "(0×¯1.5)", "2J1", "'a'", "1"]
J_SHAPES = ["0", "1", "5", "2 3", "3 0", "1 1", "2 2 2", "0 4"]
APL_SHAPES = ["0", "1", "5", "2 3", "3 0", "2 2 2", "0 4"]
J_OPS = ["+", "-", "*", "%", "=", "<", ">:", "|", "<.", ">.", "^", "~:", "+.", "*."]
APL_OPS = ["+", "-", "×", "÷", "=", "<", "≥", "|", "⌊", "⌈", "*", "≠", "∨", "∧"]
J_VALUES = ["(i. 7)", "(_3.5 + i. 7)", "(7 $ 0 1 1)", "(7 $ 2 _ __ 0.5)", "(7 $ 3x 4r5)", "(7 $ 'ab')"]
APL_VALUES = ["(⍳7)", "(¯3.5+⍳7)", "(7⍴0 1 1)", "(7⍴2 0.5 ¯1)", "(7⍴'ab')"]

SCRIPT = OUTCOME_CHILD + r"""
cases = json.loads(CASES)
bad = []
for lang, atom_side, general in cases:
    a, b = outcome(lang, atom_side, []), outcome(lang, general, [])
    # An empty result's type follows the arguments' own types, which the
    # reshaped atom changes: only the shape is compared.
    if isinstance(a, list) and isinstance(b, list) and 0 in a[1]:
        a, b = a[1], b[1]
    if a != b:
        bad.append([atom_side, general, a, b])
print(json.dumps([len(cases), bad]))
"""


def cases():
    rng = random.Random(11)
    out = []
    for lang, atoms, shapes, ops, values, reshape in [
        ("j", J_ATOMS, J_SHAPES, J_OPS, J_VALUES, lambda s, v: f"({s} $ {v})"),
        ("apl", APL_ATOMS, APL_SHAPES, APL_OPS, APL_VALUES, lambda s, v: f"({s}⍴{v})"),
    ]:
        for _ in range(220):
            a, op, s, v = rng.choice(atoms), rng.choice(ops), rng.choice(shapes), rng.choice(values)
            arr = reshape(s, v)
            spread = reshape(s, a)
            # APL's one-element left side against an atom takes the atom's frame.
            if rng.random() < 0.5 or (lang == "apl" and s == "1"):
                out.append((lang, f"{a} {op} {arr}", f"{spread} {op} {arr}"))
            else:
                out.append((lang, f"{arr} {op} {a}", f"{arr} {op} {spread}"))
    return out


def test_atom_beside_array_gives_what_the_reshaped_atom_gives():
    script = SCRIPT.replace("CASES", repr(json.dumps(cases())))
    outs = outputs_at_thread_counts(script, counts=("1", "4"))
    for out in outs:
        n, bad = json.loads(out)
        assert n == 440 and bad == []
    assert outs[0] == outs[1]


def test_apl_one_element_array_beside_an_atom():
    # The one-element left side takes the right atom's frame; a one-element
    # right side takes the left's.
    import rarare._yol as y
    shown = lambda s: y.compile("apl", s).run([], None, True)[1]
    assert shown("⍴⍴(1 1⍴5)+3") == "0"
    assert shown("(1 1⍴5)+3") == "8"
    assert shown("⍴3+1 1⍴5") == "1 1"
    assert shown("⍴(1 1 1⍴5)×1⍴2") == "1"
