"""Folds and scans of complex columns, and difference folds of any column, that arrive in
chunks: read where the chunks lie, with the bits and type of the same list joined."""
import json

from helpers import outputs_at_thread_counts

CHILD = r"""
import json, numpy as np, pyarrow as pa, polars as pl, rarare._yol as y
rng = np.random.default_rng(12)
bad = []
def parts_of(x):
    # empty and one-element chunks among them
    if rng.integers(0, 5) == 0:
        return np.split(x, np.arange(1, len(x)))
    return np.split(x, np.sort(rng.integers(0, len(x) + 1, int(rng.integers(1, 6)))))
def complex_columns(parts):
    def struct(p):
        return pa.StructArray.from_arrays([pa.array(p.real), pa.array(p.imag)], names=["re", "im"])
    frames = [pl.DataFrame({"re": p.real, "im": p.imag}).to_struct("z") for p in parts]
    return [pa.chunked_array([struct(p) for p in parts], type=struct(parts[0]).type),
            pl.concat(frames, rechunk=False)]
def plain_columns(parts, t, pt):
    return [pa.chunked_array([pa.array(p, type=t) for p in parts], type=t),
            pl.concat([pl.Series(p, dtype=pt) for p in parts], rechunk=False)]
def answer(k, v):
    try:
        r = k.run([v], None, False)[0]
    except y.YolError as e:
        return str(e).split("\n")[0]
    if isinstance(r, (complex, float, int)):
        return [type(r).__name__, repr(np.asarray(r).tobytes())]
    kind = {"complex": np.complex128, "float": np.float64}.get(r.dtype, np.int64)
    return [r.dtype, list(r.shape), repr(np.array(r.tolist(), dtype=kind).tobytes())]
def compare(lang, src, x, parts, columns, strict):
    # strict: no join may be made (a fold or scan that meets a NaN takes the general path, which joins)
    k = y.compile(lang, src)
    want = answer(k, x)
    for c in columns:
        before = y.joins_made()
        got = answer(k, c)
        joined = y.joins_made() - before
        if got != want or (joined and strict and len(parts) > 1):
            bad.append([lang, src, len(x), [len(p) for p in parts], got, want, joined])
SIZES = [1, 2, 3, 7, 63, 64, 65, 71, 1000, 4099, 70001]
FOLDS = [("j", s) for s in ["+/ {x}", "*/ {x}", "-/ {x}", "+/\\ {x}", "*/\\ {x}", "-/\\ {x}", "+/\\. {x}",
                             "-/\\. {x}", "(+/\\)\"1 {x}", "+/\\\"1 {x}", "+/\"1 {x}"]] + \
        [("apl", s) for s in ["+/{x}", "×/{x}", "-/{x}", "+\\{x}", "×\\{x}", "-\\{x}", "+⍀{x}", "+\\⍤1⊢{x}"]]
CX_SPECIAL = np.array([complex(np.nan, 1), complex(np.inf, 0), complex(-np.inf, np.inf), complex(0, -np.inf),
                       complex(-0.0, -0.0), complex(0.0, -0.0), complex(1e308, 1e308)])
for case in range(44):
    n = SIZES[case % 11]
    kind = case // 11
    near_one = np.exp(1j * rng.uniform(-0.1, 0.1, n)) * rng.uniform(0.999, 1.001, n)
    x = rng.uniform(-2, 2, n) + 1j * rng.uniform(-2, 2, n) if kind == 0 else near_one
    if kind == 2:
        x[rng.integers(0, n, 3)] = rng.choice(CX_SPECIAL, 3)
    if kind == 3:
        x[:] = rng.choice(CX_SPECIAL[4:6], n)
    parts = parts_of(x)
    for lang, src in FOLDS:
        products = "*" in src or "×" in src
        compare(lang, src, x, parts, complex_columns(parts), kind in (1, 3) or (kind == 0 and not products))
for case in range(33):  # differences of floats, integers and Booleans
    n = SIZES[case % 11]
    kind = case // 11
    if kind == 0:
        x = rng.uniform(-2, 2, n)
        x[rng.integers(0, n, 2)] = rng.choice(np.array([np.nan, np.inf, -np.inf, -0.0]), 2)
        columns = plain_columns(parts := parts_of(x), pa.float64(), pl.Float64)
    elif kind == 1:
        x = rng.integers(-1000, 1000, n)
        if case % 2:  # past the bound across a chunk boundary
            x[rng.integers(0, n, 2)] = rng.choice(np.array([2**62, -2**62, 2**63 - 1, -2**63]), 2)
        columns = plain_columns(parts := parts_of(x), pa.int64(), pl.Int64)
    else:
        x = rng.random(n) < 0.5
        columns = plain_columns(parts := parts_of(x), pa.bool_(), pl.Boolean)
    for lang, src in [("j", "-/ {x}"), ("apl", "-/{x}")]:
        compare(lang, src, x, parts, columns, kind == 2 or (kind == 1 and case % 2 == 0))
print(json.dumps(bad))
"""


def test_complex_and_difference_folds_of_chunked_lists_read_the_chunks_where_they_lie():
    # Sums, products and differences, their scans both ways and under rank 1, of complex
    # lists in chunks (NaN parts, complex infinities, zeros of both signs, values whose long
    # products stay finite), and difference folds of float, integer and Boolean lists in
    # chunks (NaN, infinities, an overflow across a boundary): the joined list's bits, type
    # and shape, and no join where the typed route answers, at one and at four threads.
    for out in outputs_at_thread_counts(CHILD, ("1", "4")):
        assert json.loads(out) == []


TABLES = r"""
import json, numpy as np, pyarrow as pa, rarare._yol as y
rng = np.random.default_rng(13)
bad = []
SCANS = [("j", s) for s in ["+/\\ {x}", "*/\\ {x}", "-/\\ {x}", ">./\\ {x}", "+/\\. {x}", "-/\\. {x}", "<./\\. {x}",
                             "+/\\\"1 {x}", "-/\\\"1 {x}", "(*/\\)\"1 {x}", "(<./\\.)\"1 {x}", "(+/\\)\"2 {x}"]] + \
        [("apl", s) for s in ["+\\{x}", "-\\{x}", "×\\{x}", "⌈\\{x}", "+⍀{x}", "-⍀{x}", "+\\⍤1⊢{x}", "⊢{x}"]]
def answer(k, v):
    try:
        r = k.run([v], None, False)[0]
    except y.YolError as e:
        return str(e).split("\n")[0]
    kind = {"complex": np.complex128, "float": np.float64}.get(r.dtype, np.int64)
    return [r.dtype, list(r.shape), repr(np.array(r.tolist(), dtype=kind).tobytes())]
for case in range(40):
    n = [1, 2, 3, 17, 64, 1000, 5000, 40001][case % 8]
    c = [1, 2, 3, 5][case % 4]
    kind = ["float", "int", "bool", "complex"][case // 2 % 4]
    special = case % 5 == 0
    if kind == "float":
        m = rng.uniform(-2, 2, (n, c)) if case % 3 else rng.uniform(0.999, 1.001, (n, c))
        if special:
            m.flat[rng.integers(0, n * c, 3)] = rng.choice(np.array([np.nan, np.inf, -np.inf, -0.0]), 3)
    elif kind == "int":
        m = rng.integers(-1000, 1000, (n, c))
        if special:  # past the bounds of the sum and the product
            m.flat[rng.integers(0, n * c, 2)] = rng.choice(np.array([2**62, -2**62, 2**63 - 1]), 2)
    elif kind == "bool":
        m = rng.random((n, c)) < 0.5
    else:
        m = np.exp(1j * rng.uniform(-0.1, 0.1, (n, c))) * rng.uniform(0.999, 1.001, (n, c))
        if special:
            m.flat[rng.integers(0, n * c, 2)] = np.array([complex(np.nan, 1), complex(np.inf, -np.inf)])
    if kind == "complex":
        cols = {f"c{j}_{p}": getattr(m[:, j], {"re": "real", "im": "imag"}[p]) for j in range(c) for p in ("re", "im")}
    else:
        cols = {f"c{j}": m[:, j] for j in range(c)}
    table = pa.table(cols)
    cuts = sorted(set(rng.integers(1, n + 1, int(rng.integers(1, 5))).tolist()) | {n})
    batches = [b for lo, hi in zip([0] + cuts, cuts) for b in table.slice(lo, hi - lo).to_batches()]
    frames = [table, pa.Table.from_batches(batches, schema=table.schema)]
    for lang, src in SCANS:
        k = y.compile(lang, src)
        want = answer(k, np.ascontiguousarray(m if c > 1 else m[:, 0]))  # one column comes in as a list
        for f in frames:
            before = y.joins_made()
            got = answer(k, f)
            joined = y.joins_made() - before
            # the answer of ⊢ alone is read whole on its way out
            if got != want or (joined and not special and src != "⊢{x}"):
                bad.append([lang, src, kind, n, c, got, want, joined])
print(json.dumps(bad))
"""


def test_scans_of_tables_in_batches_read_the_columns_where_they_lie():
    # Scans down the columns and across the rows of tables in one batch and in several
    # (float, integer, Boolean and complex columns; NaN, infinities, -0 and integers past
    # the bounds among them): the row-major table's values, type and shape, and no join
    # where the typed scan answers, at one and at four threads.
    for out in outputs_at_thread_counts(TABLES, ("1", "4")):
        assert json.loads(out) == []
