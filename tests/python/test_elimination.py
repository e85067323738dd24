"""Determinants and matrix divide against elimination and reflection done
step by step over the whole matrix (every sum in row order, no fused
multiply-add): the panelled routes must give the same bits."""
import numpy as np
import pytest

import rarare._yol as y
from helpers import outputs_at_thread_counts


def det_by_steps(a):
    a = np.array(a, dtype=float)
    n = len(a)
    det = 1.0
    for i in range(n):
        col = np.abs(a[i:, i])
        p = i
        best = col[0]
        for r in range(1, len(col)):  # the first strictly larger magnitude
            if col[r] > best:
                best, p = col[r], i + r
        if a[p, i] == 0.0:
            return 0.0
        if p != i:
            a[[i, p]] = a[[p, i]]
            det = -det
        piv = a[i, i]
        with np.errstate(all="ignore"):
            det = det * piv
        if i + 1 == n:
            return det
        with np.errstate(all="ignore"):
            f = a[i + 1:, i] / piv
            live = f != 0.0
            a[i + 1:, i:][live] = a[i + 1:, i:][live] - a[i, i:][None, :] * f[live][:, None]
    return det


def row_sums(start, terms):
    """Sums down the rows of each column, in row order from start."""
    return np.add.accumulate(np.vstack([np.full((1, terms.shape[1]), start), terms]), axis=0)[-1]


def lstsq_by_steps(a0, b0):
    """The solution, or None where a column is dependent or a pivot is small."""
    a = np.array(a0, dtype=float).copy()
    b = np.array(b0, dtype=float).reshape(len(a), -1).copy()
    m, n = a.shape
    tau = 1e-13 * np.abs(a).max()
    w = np.hstack([a, b])
    with np.errstate(all="ignore"):
        for u in range(n):
            cu = w[u:, u]
            sigma = np.sqrt(row_sums(-0.0, (cu * cu)[:, None])[0])
            if not tau < sigma:
                return None
            alpha = -sigma if cu[0] > 0 else sigma
            v = cu.copy()
            v[0] = v[0] - alpha
            f = row_sums(0.0, (v * v)[:, None])[0]
            if not f > 0:
                continue
            c = w[u:, u:]
            s = row_sums(0.0, v[:, None] * c)
            g = (s + s) / f
            w[u:, u:] = c - v[:, None] * g[None, :]
        k = b.shape[1]
        if k and not (tau < np.abs(np.diag(w[:n, :n]))).all():
            return None
        x = np.zeros((n, k))
        for i in reversed(range(n)):  # every column at once, each in its own order
            t = w[i, n:].copy()
            for q in range(i + 1, n):
                t = t - w[i, q] * x[q]
            x[i] = t / w[i, i]
    return x


def bits(v):
    return np.asarray(v, dtype=float).tobytes()


def run(src, *args):
    r = y.compile("j", src).run(list(args), None, False)[0]
    return r.tolist() if hasattr(r, "tolist") else r


def special_square(n, rng):
    a = rng.uniform(-1, 1, (n, n))
    a[rng.random((n, n)) < 0.15] = 0.0  # zero factors skip their steps
    a[rng.random((n, n)) < 0.03] = -0.0
    a[:, 3] = a[:, 5]  # equal magnitudes: the first one is the pivot
    return a


@pytest.mark.parametrize("n", [3, 31, 32, 33, 70, 130])
def test_determinant_is_the_step_by_step_value(n):
    rng = np.random.default_rng(n)
    a = rng.uniform(-1, 1, (n, n)) + (n % 3) * np.eye(n)
    assert bits(run("-/ . * {a}", a)) == bits(det_by_steps(a))
    s = special_square(n, rng) if n > 5 else a
    assert bits(run("-/ . * {a}", s)) == bits(det_by_steps(s))


@pytest.mark.parametrize("fill", [np.inf, -np.inf, np.nan, 1e300])
def test_determinant_with_specials_is_the_step_by_step_value(fill):
    rng = np.random.default_rng(7)
    a = rng.uniform(-1, 1, (45, 45))
    a[rng.integers(0, 45, 3), rng.integers(0, 45, 3)] = fill
    want = det_by_steps(a)
    got = run("-/ . * {a}", a)
    assert bits(got) == bits(want) or (np.isnan(got) and np.isnan(want))


def test_determinant_of_integers_and_singular_panels():
    rng = np.random.default_rng(3)
    a = rng.integers(-3, 4, (40, 40))
    a[:, 35] = a[:, 2]  # singular past the first panel
    assert run("-/ . * {a}", a) == det_by_steps(a) == 0.0
    b = rng.integers(-3, 4, (40, 40))
    assert bits(run("-/ . * {a}", b)) == bits(det_by_steps(b))


def det_matrices():
    """Matrices around the panel, strip, tile and vector widths, each of one
    kind in turn: uniform; small integers (ties for the pivot, zero factors,
    converted from integers); mostly zeros with negative zeros; a few NaN and
    infinite entries; zeros below and left of n // 3 with infinities above
    and right of it (a step of factor 0 taken would give NaN); a zero column
    near the end (a zero pivot past the first panel); huge entries."""
    rng = np.random.default_rng(2026)
    out = []
    sizes = [3, 4, 7, 8, 12, 15, 16, 17, 24, 31, 32, 33, 47, 48, 49, 63, 64, 65, 96, 97, 129, 150, 200, 257, 300, 800]
    for i, n in enumerate(sizes):
        for kind in (i % 7, (i + 3) % 7):
            a = rng.uniform(-1, 1, (n, n))
            if kind == 1:
                a = rng.integers(-2, 3, (n, n))
            elif kind == 2:
                a[rng.random((n, n)) < 0.6] = 0.0
                a[rng.random((n, n)) < 0.1] = -0.0
            elif kind == 3:
                a[rng.integers(0, n, 2), rng.integers(0, n, 2)] = [np.inf, np.nan]
                a[rng.integers(0, n), rng.integers(0, n)] = -np.inf
            elif kind == 4:
                b = n // 3
                a[b:, :b] = 0.0
                a[:b, b:][rng.random((b, n - b)) < 0.1] = np.inf
            elif kind == 5:
                a[:, n - 2] = 0.0
            elif kind == 6:
                a *= 1e300
            out.append(a)
    return out


def det_answer(d):
    return "nan" if np.isnan(d) else np.float64(d).tobytes().hex()


DET_SCRIPT = """
import rarare._yol as y
from test_elimination import det_matrices, det_answer, det_frame
k = y.compile("j", "-/ . * {a}")
for a in det_matrices():
    print(det_answer(k.run([a], None, False)[0]))
for d in k.run([det_frame()], None, False)[0].tolist():
    print(det_answer(d))
"""


def det_frame():
    """The matrices of 300 rows side by side in a frame: their eliminations
    share the pool."""
    return np.stack([a for a in det_matrices() if len(a) == 300] * 2)


def test_determinant_is_the_steps_at_any_thread_count_and_level():
    import os
    import subprocess
    import sys
    want = []
    with np.errstate(all="ignore"):
        for a in list(det_matrices()) + list(det_frame()):
            want.append(det_answer(det_by_steps(a)))
    assert "nan" in want and det_answer(0.0) in want
    assert det_answer(np.inf) in want or det_answer(-np.inf) in want
    script = "import sys; sys.path.insert(0, %r)\n" % os.path.dirname(__file__) + DET_SCRIPT
    outs = outputs_at_thread_counts(script, ("1", "3", "4"))
    env = dict(os.environ, RARARE_THREADS="4", RIZEDA_ZIV_IDARO="baseline")
    outs.append(subprocess.run([sys.executable, "-c", script], env=env, check=True, capture_output=True,
                               text=True).stdout)
    for out in outs:
        assert out.split() == want


@pytest.mark.parametrize("m,n,k", [(5, 3, 1), (40, 17, 3), (60, 60, 9), (90, 33, 1), (33, 33, 0)])
def test_matrix_divide_is_the_step_by_step_reflection(m, n, k):
    rng = np.random.default_rng(m * n + k)
    a = rng.uniform(-1, 1, (m, n))
    a[rng.random((m, n)) < 0.1] = 0.0
    b = rng.uniform(-1, 1, (m, max(k, 1)))
    if k:
        assert bits(run("{b} %. {a}", b, a)) == bits(lstsq_by_steps(a, b))
    else:  # the inverse: the identity as the right side
        assert bits(run("%. {a}", a)) == bits(lstsq_by_steps(a, np.eye(m)))


@pytest.mark.parametrize("form", ["fortran", "ints", "huge", "inf", "nan"])
def test_inverse_of_any_layout_is_the_step_by_step_reflection(form):
    rng = np.random.default_rng(len(form))
    a = rng.uniform(-1, 1, (70, 45))
    if form == "fortran":
        a = np.asfortranarray(a)
    elif form == "ints":
        a = rng.integers(-3, 4, (70, 45))
    elif form == "huge":
        a = a * 1e300
    elif form in ("inf", "nan"):
        a[5, 7] = np.inf if form == "inf" else np.nan
    try:
        got = divide_answer(run("%. {a}", a))
    except y.YolError as e:
        assert "singular" in str(e)
        got = "singular"
    want = divide_answer(np.full((a.shape[1], a.shape[0]), np.nan) if form == "nan"
                         else lstsq_by_steps(a, np.eye(len(a))))
    assert got == want


def test_matrix_divide_of_a_zero_column_past_a_panel_is_singular():
    a = np.random.default_rng(1).uniform(-1, 1, (40, 30))
    a[:, 20] = 0.0
    with pytest.raises(y.YolError, match="singular"):
        run("{b} %. {a}", np.ones(40), a)


def divide_systems():
    """(a, b or None for the inverse) on random systems: square, tall, many
    right-hand sides, singular and nearly so, huge, tiny and special entries."""
    rng = np.random.default_rng(2024)
    u = lambda *shape: rng.uniform(-1, 1, shape)
    near = u(120, 120)
    near[:, 90] = near[:, 7] + 1e-9 * u(120)
    dup = u(100, 100)
    dup[:, 60] = dup[:, 3]
    huge, over = u(90, 90) * np.logspace(140, 150, 90), u(60, 60)
    over[rng.integers(0, 60, 3), rng.integers(0, 60, 3)] = 1e300
    tiny = u(90, 90) * 1e-150
    inf_a = u(50, 50)
    inf_a[4, 9] = np.inf
    specials_b = u(110, 19)
    specials_b[[3, 50, 70], [0, 5, 18]] = [np.nan, np.inf, -np.inf]
    return [
        (u(200, 200), u(200)),
        (u(161, 161), u(161, 37)),
        (u(300, 70), u(300, 5)),
        (u(257, 130), u(257, 64)),
        (u(150, 150), None),
        (u(140, 120), None),
        (near, u(120, 3)),
        (dup, u(100)),
        (huge, u(90, 9)),
        (over, u(60, 2)),
        (tiny, u(90, 17)),
        (inf_a, u(50)),
        (u(110, 110), specials_b),
    ]


def divide_answer(r):
    """The bits of a result, NaNs made one, or "singular"."""
    if r is None:
        return "singular"
    r = np.array(r, dtype=float)
    r[np.isnan(r)] = np.nan
    return r.tobytes().hex()


DIVIDE_SCRIPT = """
import numpy as np
import rarare._yol as y
from test_elimination import divide_systems, divide_answer
for a, b in divide_systems():
    try:
        if b is None:
            r = y.compile("j", "%. {a}").run([a], None, False)[0]
        else:
            r = y.compile("j", "{b} %. {a}").run([b, a], None, False)[0]
        print(divide_answer(r.tolist() if hasattr(r, "tolist") else r))
    except y.YolError as e:
        assert "singular" in str(e), e
        print("singular")
"""


def test_matrix_divide_is_the_step_by_step_reflection_at_any_thread_count():
    import os
    script = "import sys; sys.path.insert(0, %r)\n" % os.path.dirname(__file__) + DIVIDE_SCRIPT
    want = [divide_answer(lstsq_by_steps(a, np.eye(len(a)) if b is None else b)) for a, b in divide_systems()]
    assert "singular" in want and want.count("singular") < len(want) - 5
    for out in outputs_at_thread_counts(script, ("1", "4")):
        assert out.split() == want
