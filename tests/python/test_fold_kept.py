"""The results the folds keep: float atoms gathered as plain floats until a result of another
kind arrives, then every result framed together: value, type and display."""
import numpy as np
import pytest

import rarare._yol as y


def run(src):
    r, d = y.compile("j", src).run([], None, True)
    if hasattr(r, "tolist"):
        return (str(r.dtype), tuple(r.shape), r.tolist()), d
    return r, d


F = "float"
SQRT3, SQRT6 = 3 ** 0.5, 6 ** 0.5

CASES = [
    # every kept result a float atom
    ("%: F:. + 1 2 3", (F, (2,), [SQRT3, SQRT6]), "1.73205 2.44949"),
    ("] F:. (+ %) 1 2 4", (F, (2,), [3.0, 4 + 1 / 3]), "3 4.33333"),
    ("0 %: F:: + 1 2 3", (F, (3,), [SQRT3, 5 ** 0.5, SQRT6]), "1.73205 2.23607 2.44949"),
    # a float atom, then an integer atom: one float list
    ("(3 : 'if. y > 4 do. y else. %: y end.') F:. + 1 2 3", (F, (2,), [SQRT3, 6.0]), "1.73205 6"),
    # a float atom, then a list: framed with fills
    ("(3 : 'if. y > 4 do. y , y else. %: y end.') F:. + 1 2 3", (F, (2, 2), [[SQRT3, 0.0], [6.0, 6.0]]),
     "1.73205 0\n      6 6"),
    # a list first, then float atoms
    ("(3 : 'if. y < 4 do. y , y else. %: y end.') F:. + 1 2 3", (F, (2, 2), [[3.0, 3.0], [SQRT6, 0.0]]),
     "      3 3\n2.44949 0"),
    # the single-result forms keep the last
    ("%: F.. + 1 2 3", SQRT6, "2.44949"),
    ("%: F.: + 1 2 3", SQRT6, "2.44949"),
    # stop requests drop float results as they drop others
    ("%: F:. (+ [ _1 Z: (3 = ])) 1 2 3", (F, (1,), [SQRT3]), "1.73205"),
]


@pytest.mark.parametrize("src, value, display", CASES)
def test_fold_kept(src, value, display):
    got, shown = run(src)
    if isinstance(value, tuple):
        assert got[:2] == value[:2]
        assert np.allclose(got[2], value[2], rtol=1e-15, atol=0)
    else:
        assert got == pytest.approx(value)
    assert shown == display
