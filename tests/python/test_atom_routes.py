"""The short routes of loop bodies against the general ones they stand in for:
scalar functions of two atoms and of one integer atom, computed power counts
and agenda indices that are atoms, and executed text that names nothing."""
import json
import random

import pytest

import rarare._yol as y
from helpers import outputs_at_thread_counts


def shown(src):
    return y.compile("j", src).run([], None, True)[1]


def j_atom(v):
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, int):
        return str(v).replace("-", "_")
    return repr(v).replace("+", "").replace("-", "_").replace("inf", "_")


INT_EDGES = [0, 1, -1, 2, -2, 7, -7, 2**31, 2**53, 2**53 + 1, -(2**53) - 1, 2**62, 2**63 - 1, -(2**63)]
FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 2.5, 1e-300, 1e300, 3.0, 3.0 + 3e-15, 3.0 - 3e-15, 1 + 1e-13, 2.0**53, float("inf"), float("-inf")]


def pairs():
    rng = random.Random(7)
    vals = INT_EDGES + FLOATS + [True, False] + [rng.randint(-50, 50) for _ in range(6)]
    out = [(a, b) for a in vals for b in vals]
    rng.shuffle(out)
    return out[:400]


@pytest.mark.parametrize("op", ["+", "-", "*", "<.", ">.", "|", "=", "~:", "<", "<:", ">", ">:", "%"])
def test_two_atoms_give_what_one_item_lists_give(op):
    # A one-item list takes the whole-array route: the same values, types and errors.
    lines = []
    for a, b in pairs():
        x, yy = j_atom(a), j_atom(b)
        lines.append(f"({x}) {op} {yy}")
    for src in lines:
        general = src.replace(f") {op} ", f") {op} ,")
        try:
            got = shown(f"(3!:0 r) ; r =. {src}")
        except y.YolError as e:
            got = "error " + str(e).split("\n")[0]
        try:
            want = shown(f"(3!:0 r) ; r =. {{. {general}")
        except y.YolError as e:
            want = "error " + str(e).split("\n")[0]
        assert got == want, src


@pytest.mark.parametrize("op", [">:", "<:", "-", "-.", "+:", "-:", "*:", "*", "|"])
def test_one_atom_gives_what_a_one_item_list_gives(op):
    for v in INT_EDGES + FLOATS + [3, -5, 3037000499, 3037000500, -3037000500, 2**62 + 1]:
        a = j_atom(v)
        assert shown(f"(3!:0 r) ; r =. {op} {a}") == shown(f"(3!:0 r) ; r =. {{. {op} , {a}"), (op, v)


@pytest.mark.parametrize("src, general", [
    ("(>:^:(2&|)) 7", "(>:^:(,@(2&|))) 7"),
    ("(>:^:(2&|))\"0 i. 6", "(>:^:(,@(2&|)))\"0 i. 6"),
    ("(+:^:(_1 + 0 * ])) 8", "(+:^:(,@(_1 + 0 * ]))) 8"),
    ("(>:^:(0 = 1&|)) 2.5", "(>:^:(,@(0 = 1&|))) 2.5"),
    ("#@((-:`(1 + 3 * ])@.(2&|))^:(1 ~: ])^:a:)\"0 >: i. 30",
     "#@((-:`(1 + 3 * ])@.(,@(2&|)))^:(,@(1 ~: ]))^:a:)\"0 >: i. 30"),
    ("(-`+:`*:@.(3&|))\"0 i. 7", "(-`+:`*:@.(,@(3&|)))\"0 i. 7"),
    ("(-`+:@.(_1 + 2&|))\"0 i. 4", "(-`+:@.(,@(_1 + 2&|)))\"0 i. 4"),
    # a tolerance set by fit reaches the atoms
    ("(3 =!.1e_11 ] 3.00000000002) , (3 <!.1e_11 ] 3.00000000002) , 3 <!.1e_11 ] 3.000000001",
     "(3 =!.1e_11 ] ,3.00000000002) , (3 <!.1e_11 ] ,3.00000000002) , 3 <!.1e_11 ] ,3.000000001"),
])
def test_atom_counts_and_indices_match_one_item_lists(src, general):
    assert shown(src) == shown(general)


def test_an_agenda_index_past_the_gerund_is_the_same_error():
    with pytest.raises(y.YolError) as a:
        shown("(-`+:@.(5&+)) 3")
    with pytest.raises(y.YolError) as b:
        shown("(-`+:@.(,@(5&+))) 3")
    assert str(a.value).split("\n")[0] == str(b.value).split("\n")[0]


# Executed text without a letter is compiled once a thread; a text with a
# letter (here a comment) is compiled every time against the names in force.
@pytest.mark.parametrize("text", ["'1 2 3'", "'_3.5e2 4j1'", "'2 + 3'", "'1 2 3 + 4'", "''", "'  '",
                                  "'1 (2 3'", "'+/ 1 2'", "'2 ^ 70'", "'1r2'", "'16b1f'"])
def test_executed_text_kept_or_not_gives_the_same(text):
    def result(src):
        try:
            return shown(src)
        except y.YolError as e:
            return "error " + str(e).split("\n")[0]

    kept = result(f"(\". {text}) ; (\". {text}) ; \". {text}")
    fresh = result(f"(\". {text}, ' NB.') ; (\". {text}, ' NB.') ; \". {text}, ' NB.'")
    assert kept.replace(" NB.", "") == fresh.replace(" NB.", "")


def test_executed_text_follows_the_rules_of_its_run():
    # The same text under two index origins, in turn on one thread.
    for origin in (1, 0, 1):
        got = y.compile("apl", "⍎'⍳3'", index_origin=origin).run([], None, False)[0].tolist()
        assert got == [origin, origin + 1, origin + 2]


def test_executed_digits_in_cells_agree_at_one_and_four_threads():
    script = (
        "import rarare._yol as y, json\n"
        "src = \"isNarc =: (= +/@(] ^ #)@(\\\".\\\"0@\\\":))\\\"0\\n(#~ isNarc) i. 2000\"\n"
        "a = y.compile('j', src).run([], None, False)[0].tolist()\n"
        "b = y.compile('j', src.replace('\\\".\\\"0', '\\\".@(,&\\' NB.\\')\\\"0')).run([], None, False)[0].tolist()\n"
        "print(json.dumps([a, b]))\n"
    )
    outs = outputs_at_thread_counts(script, ("1", "4"))
    for out in outs:
        a, b = json.loads(out)
        assert a == b == [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 153, 370, 371, 407, 1634]
    assert outs[0] == outs[1]


# Atoms of every type, NaN and the integer limits among them, under the scalar functions
# of two atoms and of one: each against the one-item list it stands for (values, types,
# errors), in a fresh interpreter at one and four workers.
EVERY_TYPE_CHILD = r'''
import json, random
import rarare._yol as y

def shown(src):
    try:
        return y.compile("j", src).run([], None, True)[1]
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]

atoms = ["0", "1", "_1", "7", "9223372036854775807", "_9223372036854775808", "4503599627370496",
         "0.0", "_0.0", "2.5", "_", "__", "_.", "1e300", "3x", "_12x", "1r3", "1j2", "0j_1",
         "'a'", "(<1)"]
rng = random.Random(11)
atoms += [str(rng.randint(-99, 99)).replace("-", "_") for _ in range(3)]
bad = []
for op in ["+", "-", "*", "%", "<.", ">.", "|", "=", "<", ">:"]:
    for a in atoms:
        for b in atoms:
            got = shown(f"(3!:0 r) ; r =. ({a}) {op} {b}")
            want = shown(f"(3!:0 r) ; r =. {{. ({a}) {op} ,{b}")
            if got != want:
                bad.append([a, op, b, got, want])
for op in [">:", "<:", "-", "-.", "+:", "-:", "*:", "*", "|", "%"]:
    for a in atoms:
        got = shown(f"(3!:0 r) ; r =. {op} {a}")
        want = shown(f"(3!:0 r) ; r =. {{. {op} ,{a}")
        if got != want:
            bad.append([op, a, got, want])
print(json.dumps(bad))
'''


def test_atoms_of_every_type_give_what_one_item_lists_give_at_one_and_four_threads():
    outs = outputs_at_thread_counts(EVERY_TYPE_CHILD, ("1", "4"))
    assert json.loads(outs[0]) == []
    assert outs[0] == outs[1]
