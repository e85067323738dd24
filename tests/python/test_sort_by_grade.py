"""a[⍋a] and a[⍒a] answered by sorting: the same values, bits and errors as
the grade followed by the selection."""
import numpy as np
import pytest

import rarare._yol as y


def out(_):
    pass


def run(src, args, **kw):
    return y.compile("apl", src, **kw).run(args, out, False)[0]


def as_np(v):
    return np.array(v.tolist() if hasattr(v, "tolist") else list(v))


FLOATS = np.array([3.0, -0.0, np.nan, 0.0, -1.0, np.inf, -np.inf, 2.0, np.nan, 0.0, 1.0 + 1e-15, 1.0])
def with_close_classes():
    """Random floats with values close to others (classes kept in argument
    order), duplicates among them, and a chain that is not a class."""
    x = np.random.default_rng(5).uniform(-1e3, 1e3, 3000)
    b = x[:40].copy()
    x[100:140] = b * (1 + 3e-15)
    x[200:220] = b[:20]
    x[300:320] = b[:20] * (1 - 2e-15)
    return x


CHAIN = np.array([1.0, 1.0 + 0.6e-14, 1.0 + 1.2e-14, 5.0, 1.0 + 0.6e-14, np.nan, -0.0, 0.0])

CASES = [
    (with_close_classes(), {}),
    (np.concatenate([with_close_classes(), CHAIN]), {}),
    (FLOATS, {}),
    (FLOATS, {"comparison_tolerance": 0.0}),
    (FLOATS, {"index_origin": 0}),
    (np.array([1.0, 1.0 + 1e-15, 0.5, 1.0 - 1e-15, -0.0, 0.0]), {}),  # tolerantly equal neighbours
    (np.random.default_rng(3).integers(-50, 50, 300), {}),
    (np.random.default_rng(4).uniform(-1, 1, 3000), {}),
    (np.array([True, False, True]), {}),
]


@pytest.mark.parametrize("x, kw", CASES)
@pytest.mark.parametrize("g", ["⍋", "⍒"])
def test_matches_grade_then_select(x, kw, g):
    o = kw.get("index_origin", 1)
    grade = as_np(run(g + "{x}", [x], **kw))
    want = as_np(run("{x}[{y}]", [x, grade], **kw))
    for src in ("{⍵[" + g + "⍵]} {x}", "{x}[" + g + "{x}]"):
        got = as_np(run(src, [x], **kw))
        assert got.dtype == want.dtype and np.array_equal(got, want, equal_nan=want.dtype.kind == "f")
        if want.dtype.kind == "f":
            assert np.array_equal(np.signbit(got), np.signbit(want))
    assert grade.min() == o


@pytest.mark.parametrize("src, args, text", [
    ("{⍵[⍋⍵]} 'hello'", [], "ehllo"),
    ("{⍵[⍒⍵]} 'hello'", [], "ollhe"),
])
def test_characters(src, args, text):
    assert run(src, args) == text


@pytest.mark.parametrize("src, args, message", [
    ("{⍵[⍋⍵]} {x}", [np.arange(6.0).reshape(2, 3)], "rank error"),
    ("{⍵[⍋⍵]} 5", [], "a grade needs an array, not a scalar"),
])
def test_errors_as_before(src, args, message):
    with pytest.raises(y.YolError, match=message):
        run(src, args)
