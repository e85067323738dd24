"""The typed folds against the general fold: insert, scans and windows of the scalar functions on
random shapes and element types give what the item-by-item fold of the same function under a rank
wrapper gives (exactly for integers, Booleans, <. and >.; floats and complex numbers within 1e-9 of
the magnitude, since their sums and products are regrouped), at one and at four threads."""
import json

from helpers import outputs_at_thread_counts

SCRIPT = r'''
import json, numpy as np, rarare._yol as y
rng = np.random.default_rng(11)
def val(src, a):
    r = y.compile("j", src).run([a], None, False)[0]
    return np.asarray(r.tolist() if hasattr(r, "tolist") else r)
bad = []
forms = [("{f}/ {{x}}", "{f}\"0/ {{x}}"), ("{f}/\"1 {{x}}", "{f}\"0/\"1 {{x}}"),
         ("{f}/\\ {{x}}", "{f}\"0/\\ {{x}}"), ("{f}/\\. {{x}}", "{f}\"0/\\. {{x}}"),
         ("{k} {f}/\\ {{x}}", "{k} {f}\"0/\\ {{x}}")]
for case in range(150):
    kind = ["bool", "int", "float", "complex"][case % 4]
    shape = tuple(int(d) for d in rng.integers(1, 7, rng.integers(1, 4)))
    if case % 10 == 0:
        shape = (int(rng.integers(60, 3000)),)
    if kind == "bool":
        a = rng.integers(0, 2, shape).astype(bool)
    elif kind == "int":
        a = rng.integers(-50, 50, shape)
    elif kind == "float":
        a = rng.uniform(-2, 2, shape)
    else:
        a = rng.uniform(-2, 2, shape) + 1j * rng.uniform(-2, 2, shape)
    ops = ["+", "-", "*"] + ([] if kind == "complex" else ["<.", ">."])
    if shape[0] > 100:
        ops = [o for o in ops if o != "*"] + (["*"] if kind == "bool" else [])
    for f in ops:
        for typed, general in forms:
            k = int(rng.integers(-3, shape[0] + 2))
            if "{k}" in typed and (k == 0 or shape[0] > 400):
                continue
            if "\\" in typed and "{k}" not in typed and shape[0] > 400:
                continue
            t, g = typed.format(f=f, k=k), general.format(f=f, k=k)
            try:
                got, want = val(t, a), val(g, a)
            except Exception as e:
                bad.append([t, kind, list(shape), "error " + str(e).split("\n")[0]])
                continue
            exact = kind in ("bool", "int") or f in ("<.", ">.")
            scale = max(1.0, float(np.abs(want).max())) if want.size else 1.0
            same = got.shape == want.shape and (np.array_equal(got, want) if exact else
                                                 np.allclose(got, want, rtol=0, atol=1e-9 * scale))
            if not same:
                bad.append([t, kind, list(shape), str(got)[:80], str(want)[:80]])
print(json.dumps(bad))
'''


def test_typed_folds_match_the_general_fold():
    for out in outputs_at_thread_counts(SCRIPT, ("1", "4")):
        assert json.loads(out) == []
