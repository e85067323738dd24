"""Kernel, Value and DeviceArray: running, callbacks, interrupts, deploying, uploading."""
import inspect
import os
import signal
import subprocess
import time

import numpy as np
import pytest

import rarare._yol as y

from helpers import alarm_interrupt  # noqa: F401 (a fixture)


def quiet(_text):
    pass


def run(src, *values, want_display=True, **kw):
    return y.compile("j", src).run(list(values), quiet, want_display, **kw)


def runs(lang, src, **kw):
    try:
        y.compile(lang, src).run([], quiet, False, **kw)
    except y.YolError as e:
        return "is not supported yet" not in str(e)
    return True


# How a program prints a text and reads a line, in the first language that
# can do it yet.
PRINTERS = [("j", "echo '{}'"), ("apl", "\u2395\u2190'{}'")]
READERS = [("j", "1!:1 ] 1"), ("apl", "\u235e")]


def speaker():
    for lang, form in PRINTERS:
        if runs(lang, form.format("a")):
            return lang, form.format
    pytest.fail("no front end prints")


def listener(lang):
    for l, src in READERS:
        if l == lang and runs(lang, src, inp=lambda: "x"):
            return src
    pytest.fail(f"the {lang} front end does not read input")


# ---- run

@pytest.mark.parametrize("src, result, display", [
    ("1+2", 3, "3"),
    ("a =. 5", None, None),
    ("a =. 5\na + 1", 6, "6"),
    ("''", "", None),
    ("'abc'", "abc", "abc"),
    ("%4", 0.25, "0.25"),
])
def test_run_result_and_display(src, result, display):
    assert run(src) == (result, display)
    assert run(src, want_display=False) == (result, None)


def test_run_values_in_parameter_order():
    k = y.compile("j", "{b} - {a} * {b}")
    assert k.params == ["b", "a"]
    assert k.run([10, 2], quiet, False) == (-10, None)
    assert k.run((10, 3), quiet, False, False, None) == (-20, None)
    assert k.run(values=[1, 1], out=quiet, want_display=False)[0] == 0


@pytest.mark.parametrize("params, given, text", [
    ("1", [1], "this program takes no arguments, and was given 1"),
    ("{x}", [], "this program takes one value for each of x, and was given 0"),
    ("{x}+{y}", [1], "this program takes one value for each of x, y, and was given 1"),
])
def test_run_value_count(params, given, text):
    with pytest.raises(y.YolError) as e:
        y.compile("j", params).run(given, quiet, False)
    assert str(e.value) == "value error: " + text


@pytest.mark.parametrize("call", [
    lambda k: k.run("12", quiet, False),
    lambda k: k.run(5, quiet, False),
    lambda k: k.run([1], quiet, 1),
    lambda k: k.run([1], quiet, False, None),
    lambda k: k.run([1], quiet),
    lambda k: k.run([1], quiet, False, bogus=1),
])
def test_run_argument_errors(call):
    with pytest.raises(TypeError):
        call(y.compile("j", "{x}"))


def test_run_accepts_numpy_bool():
    assert y.compile("j", "1+2").run([], quiet, np.bool_(True)) == (3, "3")


def test_run_error_rendered():
    with pytest.raises(y.YolError) as e:
        run("{a} + {b}", [1, 2], [1, 2, 3])
    assert str(e.value) == ("length error: arguments do not agree: left shape 2, right shape 3\n"
                            "  {a} + {b}\n  ^^^^^^^^^\nnote: frames first differ at axis 0: 2 vs 3")


def test_run_conversion_failure_stops_before_the_run():
    with pytest.raises(TypeError, match="cannot pass a set"):
        run("{x} + {y}", 1, {1})


def test_kernel_is_reusable_and_shared():
    k = y.compile("j", "{x} * 2")
    d = k.deploy("cpu")
    assert [k.run([i], quiet, False)[0] for i in range(5)] == [0, 2, 4, 6, 8]
    assert d.run([21], quiet, False)[0] == 42


def test_docstrings():
    assert inspect.signature(y.Kernel.run).parameters.keys() == {
        "self", "values", "out", "want_display", "keep_on_device", "inp"}
    assert y.Kernel.run.__doc__.startswith("Run with positional values (one per parameter).")
    assert y.Kernel.deploy.__doc__.startswith("A copy of this kernel placed on a device.")
    assert y.Kernel.device.__doc__ == "What this kernel is deployed on, or None for the plain CPU path."
    assert y.Value.depth.__doc__.startswith("How deeply the value nests")
    assert y.DeviceArray.resident.__doc__ == "True while this array's buffer is still the device's own."
    assert y.DeviceArray.download.__doc__ == "The value as ordinary Python data."


# ---- callbacks

def test_out_receives_each_text():
    lang, say = speaker()
    texts = []
    y.compile(lang, say("a") + "\n" + say("b")).run([], texts.append, True)
    assert "".join(texts).split() == ["a", "b"]
    assert all(type(t) is str for t in texts)


def test_out_raises_once_and_is_raised_at_the_end():
    lang, say = speaker()
    calls = []

    def out(text):
        calls.append(text)
        raise ValueError("first")

    k = y.compile(lang, say("a") + "\n" + say("b"))
    with pytest.raises(ValueError, match="first"):
        k.run([], out, True)
    assert len(calls) == 1 and calls[0].strip() == "a"


def test_out_error_replaces_the_program_error():
    lang, say = speaker()

    def out(text):
        raise ValueError("out")

    with pytest.raises(ValueError, match="out"):
        y.compile(lang, say("a") + "\nundefined_name").run([], out, False)


def test_inp_answers_and_refusals():
    lang, _ = speaker()
    src = listener(lang)
    k = y.compile(lang, src)
    assert k.run([], quiet, False, inp=lambda: "line")[0] == "line"
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'"):
        k.run([], quiet, False, inp=lambda: 5)
    with pytest.raises(y.YolError, match="the input has ended: there is no line to read"):
        k.run([], quiet, False, inp=lambda: None)
    with pytest.raises(y.YolError, match="this run has no input source attached"):
        k.run([], quiet, False)


def test_inp_error_wins_over_out_error():
    lang, say = speaker()
    src = listener(lang)

    def out(text):
        raise ValueError("out")

    def inp():
        raise KeyError("inp")

    with pytest.raises(KeyError):
        y.compile(lang, say("a") + "\n" + src).run([], out, False, inp=inp)


def test_keyboard_interrupt_in_out_stops_the_run():
    lang, say = speaker()
    calls = []

    def out(text):
        calls.append(text)
        if text.strip() == "a":
            signal.raise_signal(signal.SIGINT)

    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        src = "\n".join([say("a")] + [say("b")] * 3)
        with pytest.raises(KeyboardInterrupt):
            y.compile(lang, src).run([], out, False)
    finally:
        signal.signal(signal.SIGINT, old)
    assert not any("b" in t for t in calls)


# ---- interrupts

# A loop that only the definition's step limit ends, after a second or more.
LOOP = "f =: 3 : 0\nwhile. 1 do. y =. y + 1 end.\n)\nf {x}"


def test_signal_handler_stops_a_long_loop(alarm_interrupt):
    k = y.compile("j", LOOP)
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        k.run([1], quiet, False)
    assert time.monotonic() - start < 0.5
    with pytest.raises(y.YolError, match="branched more than 4194304 times"):
        k.run([1], quiet, False)  # uninterrupted, the step limit ends it


def test_sigint_from_outside_stops_a_long_loop():
    old = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        k = y.compile("j", LOOP)
        killer = subprocess.Popen(["sh", "-c", f"sleep 0.1; kill -INT {os.getpid()}"])
        start = time.monotonic()
        try:
            with pytest.raises(KeyboardInterrupt):
                k.run([1], quiet, False)
        finally:
            killer.wait()
        assert time.monotonic() - start < 1.0
    finally:
        signal.signal(signal.SIGINT, old)


def test_other_exception_of_a_signal_handler_is_raised(alarm_interrupt):
    def handler(signum, frame):
        raise LookupError("from the handler")

    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    with pytest.raises(LookupError, match="from the handler"):
        y.compile("j", LOOP).run([1], quiet, False)


# ---- explain

def test_explain():
    k = y.compile("j", "1 + {x}")
    plain = k.explain()
    assert isinstance(plain, str) and "parameters: x" in plain
    assert "device: cpu" not in plain
    assert "device: cpu" in k.deploy("cpu").explain()
    assert k.explain([2]) != plain
    with pytest.raises(TypeError, match="cannot pass a set"):
        k.explain([{1}])
    with pytest.raises(TypeError):
        k.explain("2")


# ---- deploy, upload, device arrays

@pytest.mark.parametrize("place", ["gpu", "GPU", "  GpU \t", "default"])
def test_deploy_gpu_spellings(place):
    if not y.devices():
        with pytest.raises(y.YolError) as e:
            y.compile("j", "1").deploy(place)
        assert str(e.value) == "no GPU adapter was found; yol.devices() lists what this machine offers"
    else:
        assert y.compile("j", "1").deploy(place).device == y.compile("j", "1").deploy("gpu").device


@pytest.mark.parametrize("place, precision, text", [
    ("tpu", None, "unknown device: \"tpu\" (expected 'gpu' or 'cpu')"),
    (" TPU ", "bogus", "unknown device: \"tpu\" (expected 'gpu' or 'cpu')"),
    ("cpu", "f16", "unknown precision: \"f16\" (expected 'f64' or 'f32')"),
    ("cpu", " F1\"6 ", "unknown precision: \" F1\\\"6 \" (expected 'f64' or 'f32')"),
])
def test_deploy_refused(place, precision, text):
    with pytest.raises(y.YolError) as e:
        y.compile("j", "1").deploy(place, precision)
    assert str(e.value) == text


@pytest.mark.parametrize("place, precision", [
    ("cpu", None), (" CPU ", None), ("cpu", "f32"), ("cpu", " SINGLE "), ("cpu", "double"), ("cpu", "float")])
def test_deploy_cpu(place, precision):
    k = y.compile("j", "{x} + 1")
    d = k.deploy(place, precision)
    assert isinstance(d, y.Kernel) and d is not k
    assert d.device == ("cpu", "", "CPU", True, "f64")
    assert d.params == ["x"]
    assert d.run([1], quiet, True) == (2, "2")
    assert k.device is None


def test_deploy_argument_errors():
    with pytest.raises(TypeError):
        y.compile("j", "1").deploy(1)
    with pytest.raises(TypeError):
        y.compile("j", "1").deploy("cpu", 32)


def test_keep_on_device_needs_a_deployed_kernel():
    with pytest.raises(y.YolError) as e:
        run("1+2", keep_on_device=True)
    assert str(e.value) == "this kernel is not deployed on a device"
    with pytest.raises(y.YolError, match="^this kernel is not deployed on a device$"):
        run("a =. 1", keep_on_device=True)


def test_keep_on_device_on_the_processor():
    k = y.compile("j", "{x} * 2").deploy("cpu")
    r, d = k.run([[1.5, 2]], quiet, True, True)
    assert isinstance(r, y.DeviceArray)
    assert d == "3 4"
    assert (r.shape, r.dtype, r.resident, len(r)) == ((2,), "float", False, 2)
    assert r.download().tolist() == [3.0, 4.0]
    assert repr(r) == "<DeviceArray 2 $ float on cpu>"
    assert k.run([r], quiet, False)[0].tolist() == [6.0, 8.0]
    assert y.compile("j", "a =. 1").deploy("cpu").run([], quiet, True, True) == (None, None)


def test_upload():
    with pytest.raises(y.YolError) as e:
        y.compile("j", "1").upload(object())  # refused before the value is looked at
    assert str(e.value) == "this kernel is not deployed on a device"
    k = y.compile("j", "{x} + 1").deploy("cpu")
    table = k.upload([[1, 2, 3], [4, 5, 6]])
    assert repr(table) == "<DeviceArray 2 3 $ integer on cpu>"
    assert (table.shape, table.dtype, len(table), table.resident) == ((2, 3), "integer", 2, False)
    assert table.download().tolist() == [[1, 2, 3], [4, 5, 6]]
    scalar = k.upload(2.5)
    assert repr(scalar) == "<DeviceArray  $ float on cpu>"
    assert (scalar.shape, len(scalar), scalar.download()) == ((), 1, 2.5)
    assert k.run([scalar], quiet, False)[0] == 3.5
    with pytest.raises(TypeError, match="cannot pass a set"):
        k.upload({1})
    assert table != k.upload([[1, 2, 3], [4, 5, 6]])  # equality is identity


# ---- Value

def test_value_members():
    v = run("{x}", [[1, 2, 3], [4, 5, 6]])[0]
    assert isinstance(v, y.Value)
    assert (v.shape, v.dtype, v.depth, len(v)) == ((2, 3), "integer", 1, 2)
    assert v.tolist() == [[1, 2, 3], [4, 5, 6]]
    assert repr(v) == "1 2 3\n4 5 6"
    assert str(v) == repr(v)
    assert run("{x}", [])[0].shape == (0,)
    assert len(run("{x}", [[], [], []])[0]) == 3


def test_value_repr_matches_run_display():
    for src in ["{x}", "<\"0 {x}", "{x} % 3"]:
        r, d = run(src, [1, 2, 3])
        assert repr(r) == d


def test_value_equality():
    a = run("{x}", [1, 2])[0]
    b = run("{x}", [1, 2])[0]
    f = run("{x}", [1.0, 2.0])[0]
    assert a == b and not (a != b)
    assert a != f and not (a == f)  # same numbers, other element type
    assert a != [1, 2] and not (a == [1, 2])
    assert [1, 2] != a
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        a >= b
    with pytest.raises(TypeError):
        hash(a)


def test_value_cannot_be_made_or_changed():
    v = run("{x}", [1, 2])[0]
    with pytest.raises(AttributeError):
        v.shape = (3,)
    with pytest.raises(TypeError):
        type(v)()
