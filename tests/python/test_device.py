"""The GPU device on the machine's WebGPU adapter: the adapter list, fused map
and reduce chains run as shaders with the processor's answers, the refusals
the explain report shows, and arrays kept on the device."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import rarare._yol as yol

N = 600_000  # above the dispatch minimum of 2**19


def gpu_or_skip():
    if not any(f64 for _, _, _, f64 in yol.devices()):
        pytest.skip("no WebGPU adapter with f64 shaders here (install the wgpu package and a Vulkan driver, "
                    "for instance mesa-vulkan-drivers)")


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(7)
    x = np.round(rng.uniform(-50, 50, N), 2)
    y = np.round(rng.uniform(0.5, 9, N), 1)
    return {"x": x, "y": y, "i": rng.integers(-9, 9, N), "z": np.where(np.arange(N) % 7 == 0, 0.0, x)}


def kernel_lines(kernel, args):
    return ["[" + l.split("[", 1)[1] for l in kernel.explain(args).splitlines() if "[kernel" in l]


def args_for(k, data):
    return [data[p] for p in k.params]


def placement(k, data):
    lines = kernel_lines(k, args_for(k, data))
    assert len(lines) == 1, lines
    return lines[0][1:]


def values(v):
    return np.asarray(v.tolist() if hasattr(v, "tolist") else v)


def test_devices_lists_adapters():
    found = yol.devices()
    for entry in found:
        name, backend, kind, f64 = entry
        assert isinstance(name, str) and isinstance(backend, str) and isinstance(f64, bool)
        assert kind in ("other", "integrated GPU", "discrete GPU", "virtual GPU", "CPU")
    gpu_or_skip()


def test_deployed_kernel_describes_its_device():
    gpu_or_skip()
    k = yol.compile("j", "1").deploy(" GPU ")
    name, backend, kind, f64, precision = k.device
    assert f64 is True and precision == "f64" and (name, backend, kind, True) in yol.devices()
    assert k.deploy("gpu", "single").device[4] == "f32"
    assert f"device: {name} ({backend}, {kind}), computing in f64\n" in k.explain()


# Each row's chain runs on the device; results equal the processor's exactly,
# float sums within a tolerance (they group their terms differently).
CHAINS = [
    ("j", "(2 * {x}) + ({y} * {y}) - 1"),
    ("j", "({x} + {y}) * ({x} + {y})"),
    ("j", "({x} % {y}) - {x}"),
    ("j", "(% {y}) + 1"),
    ("j", "({x} < {y}) + {x}"),
    ("j", "({x} = {x}) * {y}"),
    ("j", "({x} >: {y}) - {y}"),
    ("j", "({x} <. {y}) + {x} >. {y}"),
    ("j", "(| - {x}) + -. {y}"),
    ("j", "(({x} ~: {y}) * {x}) + (({x} <: {y}) * {y}) + ({x} > {y}) * + {y}"),
    ("j", "(<: {x}) + (>: {y}) + (+: {x}) + -: {y}"),
    ("j", "(*: {x}) + 2.5"),
    ("j", "({i} + 0.5) * {x}"),
    ("apl", "(2 × {x}) + {y} × {y}"),
    ("apl", "({x} ⌈ {y}) - | {x}"),
    ("j", "+/ {x} * 2"),
    ("j", "+/ ({i} + 0.5) * 2"),
    ("j", ">./ {x} - {y}"),
    ("j", "<./ {x} * {y}"),
    ("apl", "⌈/ {x} + {y}"),
    ("apl", "+/ {y} - 1"),
    ("j", "*/ ({x} * 0) + 1"),
]


@pytest.mark.parametrize("lang, src", CHAINS)
def test_chains_run_on_the_device(lang, src, data):
    gpu_or_skip()
    k = yol.compile(lang, src)
    g = k.deploy("gpu")
    args = args_for(k, data)
    got = values(g.run(args, None, False)[0])
    want = values(k.run(args, None, False)[0])
    assert got.dtype == want.dtype and got.shape == want.shape
    if "+/" in src:
        np.testing.assert_allclose(got, want, rtol=1e-12)
    else:
        assert np.array_equal(got, want)
    assert placement(g, data) == "kernel ran; device: gpu]"


@pytest.mark.parametrize("lang, src", [
    ("j", "({x} | {y}) + 1"),
    ("apl", "({y} | {x}) + 1"),
    ("j", "({i} | {x}) + 0.5"),
])
def test_residue_on_the_device(lang, src, data):
    gpu_or_skip()
    k = yol.compile(lang, src)
    args = args_for(k, data)
    got = values(k.deploy("gpu").run(args, None, False)[0])
    want = values(k.run(args, None, False)[0])
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-9)
    assert placement(k.deploy("gpu"), data) == "kernel ran; device: gpu]"


def test_single_precision(data):
    gpu_or_skip()
    k = yol.compile("j", "({i} + 0.5) * 2")
    g = k.deploy("gpu", "f32")
    args = args_for(k, data)
    assert np.array_equal(values(g.run(args, None, False)[0]), values(k.run(args, None, False)[0]))
    assert placement(g, data) == "kernel ran; device: gpu]"
    s = yol.compile("j", "+/ {i} + 0.5")
    assert values(s.deploy("gpu", "f32").run([data["i"]], None, False)[0]) == values(s.run([data["i"]], None, False)[0])
    assert placement(s.deploy("gpu", "f32"), data) == "kernel ran; device: gpu]"
    # exp has a shader form only in f32
    e = yol.compile("j", "(^ {y}) + 1")
    np.testing.assert_allclose(values(e.deploy("gpu", "f32").run([data["y"]], None, False)[0]),
                               values(e.run([data["y"]], None, False)[0]), rtol=1e-5)


@pytest.mark.parametrize("lang, src, reason", [
    ("j", "(^ {y}) + 1", "`^` has no shader form here"),
    ("j", "+/\\ {x} * 2", "`a running fold` has no shader form here"),
    ("j", "({x} < {y}) * {x} < 2", "the chain's result is not a float array"),
    ("j", "({i} * 2) + {i}", "the chain computes in 64-bit integers"),
    ("j", "(% {z}) + 1", "the answer holds an infinity or a NaN, which the dialect's rules read"),
])
def test_refusals_in_the_report(lang, src, reason, data):
    gpu_or_skip()
    k = yol.compile(lang, src)
    g = k.deploy("gpu")
    args = args_for(k, data)
    assert placement(g, data).endswith(f"; device: cpu ({reason})]")
    assert np.array_equal(values(g.run(args, None, False)[0]), values(k.run(args, None, False)[0]))


def test_too_little_data():
    gpu_or_skip()
    g = yol.compile("j", "(2 * {x}) + 1").deploy("gpu")
    assert kernel_lines(g, [np.arange(10.0)]) == [
        "[kernel ran; device: cpu (there is too little data to pay for a dispatch)]"]


def test_past_the_adapter_limits():
    gpu_or_skip()
    x = np.ones(2**24 + 256)  # 65,537 workgroups of 256; 134,219,776 bytes in f64
    k = yol.compile("j", "(2 * {x}) + 1")
    [f64] = kernel_lines(k.deploy("gpu"), [x])
    assert f64.startswith("[kernel ran; device: cpu (the device refused: an input of 134219776 bytes is past "
                          "the adapter's limit of ")
    [f32] = kernel_lines(k.deploy("gpu", "f32"), [x])
    assert f32.startswith("[kernel ran; device: cpu (the device refused: 65537 workgroups are past the "
                          "adapter's limit of ")
    assert values(k.deploy("gpu").run([x], None, False)[0])[-1] == 3.0


def test_arrays_kept_on_the_device(data):
    gpu_or_skip()
    k = yol.compile("j", "(2 * {x}) + 1").deploy("gpu")
    d = k.upload(data["i"])
    assert d.resident and d.dtype == "float" and d.shape == (N,)
    assert repr(d) == f"<DeviceArray {N} $ float on {k.device[0]}>"
    assert k.deploy("gpu", "f32").upload(data["i"]).resident
    r = k.run([d], None, False, keep_on_device=True)[0]
    assert r.resident
    assert np.array_equal(values(r.download()), 2 * data["i"] + 1)
    assert np.array_equal(values(k.run([d], None, False)[0]), 2 * data["i"] + 1)
    with pytest.raises(yol.YolError, match="^only boolean, integer and float arrays can be uploaded$"):
        k.upload("abc")
    # A refusal names the kernel's language, as a run's does.
    for lang, src in [("j", "1 + {x}"), ("apl", "1 + {x}")]:
        with pytest.raises(yol.YolError, match=f"; {lang.upper()} has no unsigned 64-bit type"):
            yol.compile(lang, src).deploy("gpu").upload(np.array([2**63], dtype=np.uint64))


def run_isolated(env, code):
    full = dict(os.environ, **env)
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=full, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_no_library_means_no_gpu():
    out = run_isolated({"RARARE_WGPU_LIB": ""}, """
        import rarare._yol as y
        print(y.devices())
        try:
            y.compile("j", "1").deploy("gpu")
        except y.YolError as e:
            print(e)
        print(y.compile("j", "1 + 2").run([], None, False)[0])
    """)
    assert out == "[]\nno GPU adapter was found; yol.devices() lists what this machine offers\n3\n"


def test_an_adapter_without_f64():
    gpu_or_skip()
    out = run_isolated({"VK_ICD_FILENAMES": "/nonexistent/icd.json"}, """
        import numpy as np
        import rarare._yol as y
        if not y.devices():
            print("none")
            raise SystemExit
        k = y.compile("j", "(2 * {x}) + 1").deploy("gpu")
        print(k.device[3])
        for line in k.explain([np.arange(3.0)]).splitlines():
            if "[kernel" in line:
                print(line.split("[", 1)[1])
    """)
    if out == "none\n":
        pytest.skip("no adapter without f64 besides the f64 one here")
    assert out == ("False\nkernel ran; device: cpu (this adapter has no f64 in shaders; "
                   "pass precision=\"f32\" to run anyway)]\n")


LIBRARY_PROBLEMS = [
    # environment, code run before the import, what devices() and deploy("gpu") say (no library at
    # all: devices() is empty, printed as "[]")
    ({}, "sys.modules['wgpu'] = None",
     "[]\nthe wgpu-native library was not found; install it with pip install wgpu (or name the library in "
     "RARARE_WGPU_LIB)"),
    ({"RARARE_WGPU_LIB": "/nonexistent/libwgpu.so"}, "",
     "the wgpu-native library that RARARE_WGPU_LIB names could not be loaded: /nonexistent/libwgpu.so: cannot "
     "open shared object file: No such file or directory"),
    ({"RARARE_WGPU_LIB": "libm.so.6"}, "", "libm.so.6 is not a wgpu-native library (it has no wgpuGetVersion)"),
]


@pytest.mark.parametrize("env, before, message", LIBRARY_PROBLEMS, ids=range(len(LIBRARY_PROBLEMS)))
def test_library_problems_are_said_by_devices_and_deploy(env, before, message):
    env = {"RARARE_WGPU_LIB": None, **env}
    full = {k: v for k, v in dict(os.environ, **env).items() if v is not None}
    code = f"""
import sys
{before}
import rarare._yol as y
try:
    print(y.devices())
except y.YolError as e:
    print(e)
try:
    y.compile("j", "1").deploy("gpu")
except y.YolError as e:
    print(e)
print(y.compile("j", "1 + 2").run([], None, False)[0])
"""
    r = subprocess.run([sys.executable, "-c", code], env=full, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    first, _, deploy = message.rpartition("\n")
    assert r.stdout == f"{first or deploy}\n{deploy}\n3\n"
