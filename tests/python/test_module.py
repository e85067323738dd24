"""The _yol module: registration, YolError, the classes and the informational functions."""
import inspect
import os
import subprocess
import sys

import pytest

import rarare._yol as y

NAMES = [
    "__version__", "YolError", "Kernel", "Value", "DeviceArray", "compile", "compile_parts",
    "devices", "extensions", "joins_made", "layouts_made",
]

CLASSES = [y.Kernel, y.Value, y.DeviceArray]


def test_version_and_all():
    assert y.__version__ == "0.4.99"
    assert y.__all__ == NAMES
    assert y.__doc__ == ""
    for name in NAMES:
        assert hasattr(y, name)


def test_yol_error_type():
    assert y.YolError.__mro__ == (y.YolError, Exception, BaseException, object)
    assert y.YolError.__module__ == "_yol"
    assert y.YolError.__name__ == "YolError"
    assert y.YolError.__doc__ == "A rarare compile or run error."


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_registration(cls):
    assert cls.__module__ == "rarare._yol"
    assert cls.__qualname__ == cls.__name__
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        cls()


def test_class_docstrings():
    assert y.Kernel.__doc__ == ("A compiled program. Immutable and shareable; default values live on the\n"
                                "Python side.")
    assert y.Value.__doc__ == ("A non-scalar result or a rational infinity: shape, dtype, list conversion, "
                               "J/APL-style repr.")
    assert y.DeviceArray.__doc__.startswith("An array whose elements are resident on a device.\n\n"
                                            "It reads as an ordinary value \u2014 shape")


def test_informational_functions():
    assert isinstance(y.devices(), list)
    assert y.extensions() == [(
        "j_unicode_strings", "RARARE_J_UNICODE_STRINGS",
        "a J quoted literal holds Unicode characters instead of bytes")]
    for counter in (y.joins_made, y.layouts_made):
        value = counter()
        assert type(value) is int and value >= 0


@pytest.mark.parametrize("fn", ["devices", "extensions", "joins_made", "layouts_made"])
def test_informational_functions_take_no_arguments(fn):
    with pytest.raises(TypeError):
        getattr(y, fn)(1)
    with pytest.raises(TypeError):
        getattr(y, fn)(x=1)


def test_text_signatures():
    assert y.devices.__text_signature__ == "()"
    assert y.devices.__doc__ == ("Every adapter this machine offers, as (name, backend, kind, has f64).\n"
                                 "Empty where there is no GPU adapter or no wgpu-native library, which is\n"
                                 "not an error; a YolError says why when the library cannot be loaded or is\n"
                                 "not a version this build works with.")
    params = list(inspect.signature(y.compile).parameters)
    assert params[:4] == ["lang", "source", "index_origin", "comparison_tolerance"]
    assert len(params) == 29 and params[-2:] == ["trains", "extensions"]
    assert list(inspect.signature(y.compile_parts).parameters)[:3] == ["lang", "parts", "names"]
    assert y.compile.__doc__ is None


def test_fresh_process_counters_and_extensions_ignore_environment():
    code = ("import rarare._yol as y; print(y.joins_made(), y.layouts_made(), len(y.extensions()))")
    for env_value in ("1", "0"):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                             env={**os.environ, "RARARE_J_UNICODE_STRINGS": env_value})
        assert out.stdout.split() == ["0", "0", "1"]


@pytest.mark.parametrize("lang, shown", [
    ("k", '"k"'),
    ("", '""'),
    (" j", '" j"'),
    ('a"b\\c\n', '"a\\"b\\\\c\\n"'),
])
def test_unknown_language(lang, shown):
    with pytest.raises(TypeError) as info:
        y.compile(lang, "1")
    assert str(info.value) == "unknown language: " + shown
    with pytest.raises(TypeError) as info:
        y.compile_parts(lang, ["1"], [])
    assert str(info.value) == "unknown language: " + shown


def test_compile_argument_binding():
    with pytest.raises(TypeError, match="missing required argument 'source'"):
        y.compile("j")
    with pytest.raises(TypeError, match="invalid keyword argument"):
        y.compile("j", "1", bogus=1)
    with pytest.raises(TypeError, match="given by name"):
        y.compile("j", "1", source="2")
    with pytest.raises(TypeError, match="at most 29"):
        y.compile(*(["j"] * 30))


def test_compile_str_conversion_notes():
    with pytest.raises(TypeError) as info:
        y.compile(1, "1")
    assert str(info.value) == "'int' object is not an instance of 'str'"
    assert info.value.__notes__ == ["while processing 'lang'"]
    with pytest.raises(TypeError) as info:
        y.compile("j", None)
    assert str(info.value) == "'None' is not an instance of 'str'"
    assert info.value.__notes__ == ["while processing 'source'"]
    # A conversion failure comes before the language check.
    with pytest.raises(TypeError) as info:
        y.compile("k", 5)
    assert info.value.__notes__ == ["while processing 'source'"]


def test_yol_error_pickles_through_the_package():
    import concurrent.futures
    import multiprocessing
    import pickle

    e = y.YolError("domain error", 3)
    e.note = "kept"
    back = pickle.loads(pickle.dumps(e))
    assert type(back) is y.YolError and back.args == ("domain error", 3) and back.note == "kept"
    assert y.YolError.__module__ == "_yol"

    class Own(y.YolError):
        pass
    assert Own("x").__reduce__()[:2] == (Own, ("x",))  # a subclass pickles by its own class

    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        failed = pool.submit(y.compile, "j", "1 +)").exception(timeout=120)
    with pytest.raises(y.YolError) as here:
        y.compile("j", "1 +)")
    assert type(failed) is y.YolError and str(failed) == str(here.value)
