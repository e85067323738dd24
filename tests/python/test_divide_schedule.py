"""Matrix divide at any worker count and processor level: the panels, the
look-ahead of the next panel and the pieces of the other blocks give the bits
of reflection one column at a time."""
import os
import subprocess
import sys

import numpy as np

from helpers import outputs_at_thread_counts
from test_elimination import divide_answer, lstsq_by_steps


def schedule_systems():
    """(a, b or None for the inverse): sizes around the block and panel
    widths, few and many blocks after a panel, singular past the first
    panels, specials in b, huge and zero-heavy a."""
    rng = np.random.default_rng(406)
    u = lambda *shape: rng.uniform(-1, 1, shape)
    late = u(100, 100)
    late[:, 70] = late[:, 40]
    sparse = u(96, 96)
    sparse[rng.random((96, 96)) < 0.5] = 0.0
    sparse[rng.random((96, 96)) < 0.1] = -0.0
    b_specials = u(130, 12)
    b_specials[[0, 64, 129], [0, 7, 11]] = [np.nan, np.inf, -np.inf]
    return [
        (u(97, 97), u(97)),
        (u(128, 128), u(128, 2)),
        (u(129, 33), u(129, 8)),
        (u(180, 112), u(180, 9)),
        (u(161, 161), None),
        (u(210, 150), u(210, 40)),
        (late, u(100)),
        (sparse, u(96, 5)),
        (u(130, 130) * 1e150, b_specials),
        (u(144, 144), u(144, 144)),
    ]


SCRIPT = """
import rarare._yol as y
from test_divide_schedule import schedule_systems
from test_elimination import divide_answer
for a, b in schedule_systems():
    try:
        if b is None:
            r = y.compile("j", "%. {a}").run([a], None, False)[0]
        else:
            r = y.compile("j", "{b} %. {a}").run([b, a], None, False)[0]
        print(divide_answer(r.tolist()))
    except y.YolError as e:
        assert "singular" in str(e), e
        print("singular")
"""


def test_matrix_divide_schedule_is_the_steps_at_any_thread_count_and_level():
    with np.errstate(all="ignore"):
        want = [divide_answer(lstsq_by_steps(a, np.eye(len(a)) if b is None else b)) for a, b in schedule_systems()]
    assert want.count("singular") == 1
    script = "import sys; sys.path.insert(0, %r)\n" % os.path.dirname(__file__) + SCRIPT
    outs = outputs_at_thread_counts(script, ("1", "3", "4"))
    env = dict(os.environ, RARARE_THREADS="4", RIZEDA_ZIV_IDARO="baseline")
    outs.append(subprocess.run([sys.executable, "-c", script], env=env, check=True, capture_output=True,
                               text=True).stdout)
    for out in outs:
        assert out.split() == want
