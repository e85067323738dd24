import json

import pytest

from helpers import output_at

# Complex + - * of lists long enough for the output to be stored past the
# cache, against the same sentence on halves short enough not to be, bit for
# bit: random parts with NaN, infinities, -0, huge and tiny magnitudes, a list
# beside an atom, under APL (a NaN result is a value) and J (an error).
SCRIPT = r'''
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(11)
n = 10**6
def parts(k):
    v = rng.uniform(-4, 4, k) * 10.0 ** rng.integers(-3, 4, k)
    odd = rng.random(k) < 0.02
    v[odd] = rng.choice([np.nan, np.inf, -np.inf, -0.0, 0.0, 1e308, -1e308, 5e-324, 1e-300], odd.sum())
    return v
def cx(k):
    return parts(k) + 1j * parts(k)
def run(lang, src, args):
    try:
        r = y.compile(lang, src).run(args, None, False)[0]
    except y.YolError as e:
        return "error " + str(e).split("\n")[0]
    return np.asarray(r.tolist() if hasattr(r, "tolist") else r).view(np.uint64).tobytes().hex()
out = []
x, z = cx(n), cx(n)
h = n // 2
for lang, ops in (("apl", "+-×"), ("j", "+-*")):
    for f in ops:
        src = "{x} %s {y}" % f
        for a, b in ((x, z), (x, z[:1].reshape(())), (x[:1].reshape(()), z)):
            ah = (a[:h], a[h:]) if a.ndim else (a, a)
            bh = (b[:h], b[h:]) if b.ndim else (b, b)
            whole = run(lang, src, [a, b])
            halves = [run(lang, src, [ah[i], bh[i]]) for i in (0, 1)]
            if whole.startswith("error"):
                out.append(whole == next(r for r in halves if r.startswith("error")))
            else:
                out.append(whole == halves[0] + halves[1])
    # J's NaN rule on lists free of NaN-making pairs gives values: those are compared too.
    x = np.where(np.isfinite(x), x, 1.5)
    z = np.where(np.isfinite(z), z, -2.5)
print(json.dumps(out))
'''


@pytest.mark.parametrize("level", ["baseline", "v2", "v3"])
def test_streamed_complex_outputs_keep_their_bits(level):
    outs = [output_at(SCRIPT, t, level) for t in ("1", "4")]
    got = json.loads(outs[0])
    assert all(got) and len(got) == 18 and outs[0] == outs[1]
