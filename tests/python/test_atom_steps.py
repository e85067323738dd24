"""Steps of power and agenda on atoms against the general route: a converging power over an atom
compares its atoms directly, as a one-atom list's loop compares the lists; an agenda reads an
atom index (a whole float too) directly, as it reads a one-atom list's."""
import pytest

from helpers import error_line, shown


def outcome(src):
    try:
        return shown("j", src)
    except Exception as e:  # noqa: BLE001 - the error line is the outcome
        return "error " + str(e).split("\n")[0]


CONVERGING = ["%:", "-:", "1 + %", "<.@-:", "2&*", "(-:`(1 + 3 * ])@.(2&|))^:(1 ~: ])", "2&o.", "*&0.5@>:",
              "1e_20&+", "-:^:(2\"_)", "%:^:(1.0\"_)", "*:^:(_1\"_)", "%:^:(0.5\"_)",
              "(-:`%:@.(0.0\"_))", "(-:`%:@.(2\"_))", "(%:`-:@.(0 < ]))^:(1 ~: <.)", "(* 1.0000000000001&-)"]
STARTS = ["2", "1", "0", "_7", "100", "27", "0.5", "_0.0", "1e300", "_", "__"]
# Loops that run to the step limit: one such case is enough.
ENDLESS = {("%:", "__"), ("*:^:(_1\"_)", "__"), ("%:^:(1.0\"_)", "__"), (CONVERGING[5], "_7"), ("1e_20&+", "0"), ("1e_20&+", "_0.0"), (CONVERGING[-1], "0.5")}


@pytest.mark.parametrize("u", CONVERGING)
def test_converging_atoms_match_as_one_atom_lists(u):
    for y0 in STARTS:
        if (u, y0) in ENDLESS:
            continue
        assert outcome(f"({u})^:_ ] {y0}") == outcome(f"{{. ({u})^:_ ] , {y0}"), (u, y0)
        assert outcome(f'({u})^:a: ] {y0}') == outcome(f'{{."1 ({u})^:a: ] , {y0}'), (u, y0)


def test_an_atom_loop_that_does_not_converge():
    assert error_line("j", ">:^:_ ] 0") == "domain error: the iteration did not converge"


@pytest.mark.parametrize("index", ["0.0", "1.0", "_1.0", "_0.0", "2.0", "_3.0", "0.5", "1e300", "_", "_.", "1.00000000000001",
                                   "0.99999999999999", "1", "0", "_2", "3"])
def test_an_atom_index_picks_as_a_one_atom_list_does(index):
    for y0 in ["5", "2.5", "'a'"]:
        atom = outcome(f"(-:`>:@.({index}\"_)) {y0}")
        listed = outcome(f"(-:`>:@.(({index}\"_) , 0:)) {y0}")
        assert atom == listed, (index, y0)


@pytest.mark.parametrize("u", ["(-:`(1 + 3 * ])@.(2&|))^:(1 ~: ])", "(-:`>:@.(2&|))", ">:^:(2\"_)", "*:^:(_1\"_)",
                               "(-:`>:`%:@.(3&|))", "(-:`>:@.(5\"_))", ">:^:(0.5\"_)", "(%:`-:@.(0 < ]))^:(1 ~: <.)"])
def test_counted_steps_on_atoms_match_one_atom_lists(u):
    for y0 in ["7", "0", "_3", "2.5", "1e300", "_"]:
        for n in ["0", "1", "5", "_1"]:
            assert outcome(f"({u})^:{n} ] {y0}") == outcome(f"{{. ({u})^:{n} ] , {y0}"), (u, y0, n)
