"""compile and compile_parts: arguments, the language, the dialect settings, errors."""
import inspect
import os
import subprocess
import sys

import numpy as np
import pytest

import rarare._yol as y

SETTINGS = [
    ("nested_model", "floating", "grounded"),
    ("first_disclose", "up-is-first", "up-is-mix"),
    ("index_form", "scalar-per-axis", "axis-vectors"),
    ("partition", "flags", "counts"),
    ("depth_sign", "unsigned", "signed"),
    ("dfn_result", "last-sentence", "first-non-assignment"),
    ("default_arg", "eager", "lazy"),
    ("complex_order", "real-then-imaginary", "magnitude-then-angle"),
    ("order_domain", "total", "numeric"),
    ("nested_grade", "apl2", "total-order"),
    ("lookup_left", "any-rank", "major-cells"),
    ("axis_counts", "per-axis", "leading"),
    ("axis_order", "ascending", "as-written"),
    ("unique_mask", "elements", "major-cells"),
    ("expansion", "boolean", "counts"),
    ("where_rank", "flattened", "by-rank"),
    ("format_spec", "plain", "padded"),
    ("gcd_rule", "tolerant", "exact"),
    ("near_count", "absolute", "tolerant"),
    ("floor_rule", "shift", "scaled"),
    ("encode_digits", "tolerant", "exact"),
    ("inner_each", "on-fold", "on-pair"),
    ("control_strictness", "lenient", "strict"),
]

NOTE = "note: rarare implements the APL2/ISO line, which is the one its oracle verifies"
REFUSED = {
    "nested_model": "a grounded nested array model",
    "default_arg": "a lazy \u237a\u2190 default",
    "complex_order": "grading complex values by magnitude and angle",
}

OPTIONAL = ["index_origin", "comparison_tolerance"] + [s[0] for s in SETTINGS] + ["trains", "extensions"]


def run(kernel, *values):
    return kernel.run(list(values), lambda s: None, True)


def test_compile_and_run():
    k = y.compile("j", "{x} + {y} * 2")
    assert isinstance(k, y.Kernel)
    assert k.params == ["x", "y"]
    assert k.device is None
    assert run(k, 1, 2) == (5, "5")
    assert y.compile("j", "1+2").params == []


def test_signatures():
    assert list(inspect.signature(y.compile).parameters) == ["lang", "source"] + OPTIONAL
    assert list(inspect.signature(y.compile_parts).parameters) == ["lang", "parts", "names"] + OPTIONAL
    for fn in (y.compile, y.compile_parts):
        params = list(inspect.signature(fn).parameters.values())
        assert all(p.default is None for p in params[len(params) - len(OPTIONAL):])
        assert not fn.__doc__


@pytest.mark.parametrize("lang", ["j", "J"])
def test_language_accepted(lang):
    assert run(y.compile(lang, "1+2")) == (3, "3")


@pytest.mark.parametrize("lang", [" j", "j ", "", "k", "apl2"])
def test_language_refused(lang):
    with pytest.raises(TypeError) as e:
        y.compile(lang, "1")
    assert str(e.value) == 'unknown language: "%s"' % lang


def test_apl_is_a_known_language():
    # The language is accepted; what the compile entry answers is its own.
    for lang in ("apl", "APL"):
        try:
            y.compile(lang, "1")
        except y.YolError:
            pass


@pytest.mark.parametrize("kwargs, exc, text, param", [
    (dict(lang=1, source="1"), TypeError, "'int' object is not an instance of 'str'", "lang"),
    (dict(lang="j", source=None), TypeError, "'None' is not an instance of 'str'", "source"),
    (dict(lang="j", source=b"1"), TypeError, "'bytes' object is not an instance of 'str'", "source"),
    (dict(lang="j", source="1", index_origin=1.0), TypeError,
     "'float' object cannot be interpreted as an integer", "index_origin"),
    (dict(lang="j", source="1", index_origin=2 ** 63), OverflowError, None, "index_origin"),
    (dict(lang="j", source="1", comparison_tolerance="x"), TypeError, None, "comparison_tolerance"),
    (dict(lang="j", source="1", partition=3), TypeError, "'int' object is not an instance of 'str'", "partition"),
    (dict(lang="j", source="1", trains=1), TypeError, "'int' object is not an instance of 'bool'", "trains"),
    (dict(lang="j", source="1", extensions="j_unicode_strings"), TypeError,
     "'str' object is not an instance of 'Sequence'", "extensions"),
    (dict(lang="j", source="1", extensions=5), TypeError, "'int' object is not an instance of 'Sequence'",
     "extensions"),
    (dict(lang="j", source="1", extensions=[1]), TypeError, "'int' object is not an instance of 'str'",
     "extensions"),
    (dict(lang="j", source="\ud800"), UnicodeEncodeError, None, "source"),
])
def test_conversion_errors(kwargs, exc, text, param):
    with pytest.raises(exc) as e:
        y.compile(**kwargs)
    if text is not None:
        assert str(e.value) == text
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_conversion_order():
    # The first failing conversion in parameter order wins; the language comes after all of them.
    with pytest.raises(TypeError) as e:
        y.compile("nope", "1", index_origin=1.0, trains=1)
    assert e.value.__notes__ == ["while processing 'index_origin'"]
    with pytest.raises(TypeError, match="unknown language"):
        y.compile("nope", "1", partition="bogus", extensions=["bogus"])


@pytest.mark.parametrize("call", [
    lambda: y.compile("j"),
    lambda: y.compile("j", "1", bogus=1),
    lambda: y.compile("j", "1", lang="j"),
    lambda: y.compile("j", "1", *([None] * 28)),
    lambda: y.compile_parts("j", ["1"]),
])
def test_binding_errors(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("value", [True, False, np.bool_(True)])
def test_trains_accepted(value):
    y.compile("j", "1", trains=value)


@pytest.mark.parametrize("value", [0, 5, -3, True])
def test_index_origin_accepted(value):
    # J always runs at origin 0, whatever is given.
    assert run(y.compile("j", "1+2", index_origin=value)) == (3, "3")


@pytest.mark.parametrize("value", [0, 0.0, -0.0, 1e-10, np.float64(1e-12)])
def test_tolerance_accepted(value):
    y.compile("j", "1", comparison_tolerance=value)


@pytest.mark.parametrize("value", [float("nan"), float("inf"), float("-inf"), -1e-9])
def test_tolerance_refused(value):
    with pytest.raises(y.YolError) as e:
        y.compile("j", "1", comparison_tolerance=value)
    assert str(e.value) == "domain error: the comparison tolerance must be a finite value at or above zero"


@pytest.mark.parametrize("name, first, second", SETTINGS, ids=[s[0] for s in SETTINGS])
def test_setting_spellings(name, first, second):
    y.compile("j", "1", **{name: first})
    y.compile("j", "1", **{name: None})
    if name in REFUSED:
        for lang in ("j", "apl"):
            with pytest.raises(y.YolError) as e:
                y.compile(lang, "1", **{name: second})
            assert str(e.value) == ("not supported yet: " + REFUSED[name] +
                                    " (the reading of another APL dialect) is not supported yet\n" + NOTE)
    else:
        y.compile("j", "1", **{name: second})


@pytest.mark.parametrize("name, value, shown", [
    ("nested_model", "Floating", '"Floating"'),
    ("partition", "flags ", '"flags "'),
    ("gcd_rule", 'ex"act', '"ex\\"act"'),
    ("near_count", "abs\nolute", '"abs\\nolute"'),
    ("floor_rule", "tab\there\\", '"tab\\there\\\\"'),
    ("inner_each", "\u0301x\x07", '"\\u{301}x\\u{7}"'),
    ("control_strictness", "", '""'),
])
def test_setting_refused(name, value, shown):
    first, second = next((f, s) for n, f, s in SETTINGS if n == name)
    with pytest.raises(y.YolError) as e:
        y.compile("j", "1", **{name: value})
    assert str(e.value) == (f"unknown {name}: {shown} (this dialect setting is one of: {first}, {second})")


def test_setting_order():
    # Extensions are read first, then the settings in table order.
    with pytest.raises(y.YolError, match="^unknown extension"):
        y.compile("j", "1", nested_model="x", extensions=["bogus"])
    with pytest.raises(y.YolError, match="^unknown depth_sign"):
        y.compile("j", "1", control_strictness="x", depth_sign="x")
    # A recognised but refused spelling only fails in the compile entry, after every setting is read.
    with pytest.raises(y.YolError, match="^unknown partition"):
        y.compile("j", "1", nested_model="grounded", partition="x")
    # The tolerance is tested before the refused alternatives.
    with pytest.raises(y.YolError, match="^domain error"):
        y.compile("j", "1", nested_model="grounded", comparison_tolerance=-1.0)


@pytest.mark.parametrize("ext", [
    [], ["j_unicode_strings"], ("J_Unicode_Strings",), [" rarare_j_unicode_strings "],
    ["j_unicode_strings,RARARE_J_UNICODE_STRINGS"], ["", "   ", "j_unicode_strings|"],
])
def test_extensions_accepted(ext):
    y.compile("j", "1", extensions=ext)


@pytest.mark.parametrize("ext, name", [(["bogus"], "bogus"), (["j_unicode_strings, x\"y"], 'x\\"y'),
                                       (["j_unicode_string"], "j_unicode_string")])
def test_extensions_refused(ext, name):
    with pytest.raises(y.YolError) as e:
        y.compile("j", "1", extensions=ext)
    assert str(e.value) == f'unknown extension: "{name}" (this build has: j_unicode_strings)'


def test_extensions_against_environment():
    # An empty list means no extension even where the environment switches one on; None follows it.
    code = ("import rarare._yol as y\n"
            "f = lambda **kw: y.compile('j', \"'\u00e9'\", **kw).run([], print, False)[0]\n"
            "print(ascii([f(), f(extensions=[]), f(extensions=['j_unicode_strings'])]))\n")
    env = dict(os.environ, RARARE_J_UNICODE_STRINGS=" Yes ")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    assert out.stdout.strip() == ascii(["\u00e9", "\u00c3\u00a9", "\u00e9"])


def test_compile_parts():
    k = y.compile_parts("j", ["1+", ""], ["x"])
    assert k.params == ["x"]
    assert run(k, 2) == run(y.compile("j", "1+{x}"), 2) == (3, "3")
    k = y.compile_parts("j", ("", "+", ""), ("x", "x"))
    assert k.params == ["x"]
    assert run(k, 4) == (8, "8")
    k = y.compile_parts("j", ["{b} + ", ""], ["a"])  # braces in a piece are no hole
    assert k.params == ["a"]


@pytest.mark.parametrize("parts, names", [(["1"], ["x"]), (["1", "2", "3"], ["x"]), ([], [])])
def test_compile_parts_count(parts, names):
    with pytest.raises(y.YolError) as e:
        y.compile_parts("j", parts, names)
    assert str(e.value) == "N parts need N-1 holes"


def test_compile_parts_count_comes_after_language_and_dialect():
    with pytest.raises(TypeError, match="unknown language"):
        y.compile_parts("k", ["1"], ["x"])
    with pytest.raises(y.YolError, match="^unknown partition"):
        y.compile_parts("j", ["1"], ["x"], partition="x")


@pytest.mark.parametrize("value, param", [("12", "parts"), (None, "parts"), ([1], "parts")])
def test_compile_parts_conversions(value, param):
    with pytest.raises(TypeError) as e:
        y.compile_parts("j", value, [])
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_compile_error_rendering():
    with pytest.raises(y.YolError) as e:
        y.compile("j", "1 + )")
    assert str(e.value) == "parse error: this `)` has no opening `(`\n  1 + )\n      ^"
    # compile_parts renders against the joined text, each hole as {name}.
    with pytest.raises(y.YolError) as e:
        y.compile_parts("j", ["(1 + ", " ) )"], ["abc"])
    lines = str(e.value).split("\n")
    assert lines[1] == "  (1 + {abc} ) )"
    assert lines[2] == "  " + " " * lines[1][2:].rindex(")") + "^"
