"""The power inside a fused chain gives the bits, types and errors of the same steps run one by
one (each primitive on its own, unfused): exponents held at 2, 0.5, whole ones and others, and an
exponent list, over bases of every kind (signed zeros, infinities, NaN, subnormals, negatives,
the whole range), in J and APL, folded and not, at 1 and 4 threads and at several levels."""
import json

import numpy as np
import pytest

import rarare._yol as yol
from helpers import output_at

SCRIPT = r"""
import json, math
import numpy as np
import rarare._yol as yol

def run(lang, src, *args):
    try:
        r = yol.compile(lang, src).run(list(args), None, False)[0]
    except yol.YolError as e:
        return "error: " + str(e).splitlines()[0]
    r = np.asarray(r)
    return (str(r.dtype), r.tobytes().hex() if r.dtype.kind != "c" else
            (r.real.tobytes() + r.imag.tobytes()).hex())

rng = np.random.default_rng(3)
n = 20_000  # three blocks
sign = rng.choice([-1.0, 1.0], n)
wide = np.exp2(rng.uniform(-1000, 1000, n))
near = rng.uniform(0.25, 4, n)
specials = np.array([0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, 2.0**-1022, 1e308, 1.0, -1.0,
                     1.0 + 2.0**-52, 3.0, -7.0])
bases = {
    "positive": np.where(np.arange(n) % 2 == 0, wide, near),
    "signed": sign * np.where(np.arange(n) % 3 == 0, wide, near),
    "zeros": np.where(np.arange(n) % 97 == 0, 0.0, sign * near),
    "specials": np.concatenate([near[:n - 13], specials]),
}
exponents = ["2", "0.5", "3", "_3", "1", "64", "_64", "65", "0", "0.3", "_1.5", "100.0"]
out = {}
step = lambda lang: ("{x} * 1", "{x} ^ ", "+/ 1 * {x}") if lang == "j" else ("{x} × 1", "{x} * ", "+/ 1 × {x}")
for lang in ("j", "apl"):
    first, power, fold = step(lang)
    for bname, xs in bases.items():
        inner = yol.compile(lang, first).run([xs], None, False)[0]
        for e in exponents:
            e = e if lang == "j" else e.replace("_", "¯")
            chain = "(" + first + ") " + power[4:] + e
            alone = run(lang, power + e, inner)
            out[lang, bname, e] = run(lang, chain, xs) == alone
            # Folded: the fused sum of the same values (a fused sum adds in its own order), or
            # where the chain leaves the values to the primitives, their sum; on two blocks,
            # which both sums take on one thread.
            part = xs[:12_000] * 1.0
            values = run(lang, power + e, part)
            if not isinstance(values, str):
                v = yol.compile(lang, power + e).run([part], None, False)[0]
                values = (run(lang, fold, v), run(lang, "+/ {x}", v))
            got = run(lang, "+/ " + chain, xs[:12_000])
            out[lang, bname, e, "+/"] = got == values if isinstance(values, str) else got in values
    # An exponent list: mixed, and one value throughout.
    mixed = rng.choice([2.0, 0.5, 3.0, -2.0, 0.3, -1.5, 7.25], n)
    for yname, ys in (("mixed", mixed), ("all 3", np.full(n, 3.0))):
        for bname in ("positive", "signed"):
            xs = bases[bname]
            inner = yol.compile(lang, first).run([xs], None, False)[0]
            chain = "(" + first + ") " + power[4:] + "{y} * 1" if lang == "j" else "(" + first + ") " + power[4:] + "{y} × 1"
            out[lang, bname, yname] = run(lang, chain, xs, ys) == run(lang, power + "{y}", inner, ys)
print(json.dumps({" ".join(k): v for k, v in out.items() if not v}))
"""


@pytest.mark.parametrize("threads,level", [("1", None), ("4", None), ("1", "baseline"), ("4", "v3")])
def test_fused_power_is_the_power_step_by_step(threads, level):
    assert json.loads(output_at(SCRIPT, threads, level)) == {}


# The chains the power now joins, with the exponent as a constant or a list.
@pytest.mark.parametrize("src", ["+/ ({x} - {y}) ^ 2", "({x} * {y}) ^ 0.5", "1 + ({x} - {y}) ^ 3", "({x} + 1) ^ {y}"])
def test_power_joins_the_chain(src):
    assert "fused kernel (" in yol.compile("j", src).explain()
