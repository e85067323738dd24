"""Data interchange: NumPy's array interface, Arrow arrays, streams and tables in; Arrow vectors out."""
import ctypes
import gc
import json
import subprocess
import sys
import weakref

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import rarare._yol as y

from helpers import outputs_at_thread_counts

IDENTITY = y.compile("j", "{x}")


def back(value):
    """The value through the identity program: what the import made of it."""
    return IDENTITY.run([value], lambda s: None, False)[0]


def listed(value):
    r = back(value)
    return r.tolist() if isinstance(r, y.Value) else r


def refusal(value, kind=y.YolError):
    with pytest.raises(kind) as e:
        back(value)
    return str(e.value)


def address_of(value):
    """Where the exported values of a result live."""
    return pa.array(value).buffers()[1].address


# ---- C structures, for handing the import hand-made or patched structures

class ArrowArrayStruct(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int64) for n in ("length", "null_count", "offset", "n_buffers", "n_children")] + [
        (n, ctypes.c_void_p) for n in ("buffers", "children", "dictionary", "release", "private_data")]


GET = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
LAST_ERROR = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)
RELEASE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class StreamStruct(ctypes.Structure):
    _fields_ = [("get_schema", GET), ("get_next", GET), ("get_last_error", LAST_ERROR), ("release", RELEASE),
                ("private_data", ctypes.c_void_p)]


_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
STREAM_NAME = b"arrow_array_stream"


class Offers:
    """An object offering the given protocol methods and nothing else."""

    def __init__(self, **methods):
        for name, fn in methods.items():
            setattr(self, name, fn)


def patched(arrow_obj, **fields):
    """An object whose __arrow_c_array__ hands over arrow_obj's structures with some array fields changed."""
    def export():
        schema, array = arrow_obj.__arrow_c_array__()
        s = ArrowArrayStruct.from_address(_capsule_pointer(array, b"arrow_array"))
        for name, v in fields.items():
            setattr(s, name, v)
        return schema, array
    return Offers(__arrow_c_array__=export)


# ---- NumPy: element types

NUMPY_ACCEPTED = [
    # dtype, values, element type, borrowed (None: export copies, not observable)
    ("bool", [True, False, True], "boolean", None),
    ("int8", [-128, 5], "integer", False),
    ("int16", [-300, 7], "integer", False),
    ("int32", [-70000, 9], "integer", False),
    ("int64", [-(2**62), 11], "integer", True),
    ("uint8", [255, 1], "integer", False),
    ("uint16", [65535, 2], "integer", False),
    ("uint32", [2**32 - 1, 3], "integer", False),
    ("uint64", [2**63 - 1, 4], "integer", False),
    ("float32", [1.5, -0.25], "float", False),
    ("float64", [1.5, -0.25], "float", True),
    ("complex128", [1 + 2j, -3.5j], "complex", None),
]


@pytest.mark.parametrize("dtype, values, label, borrowed", NUMPY_ACCEPTED, ids=[c[0] for c in NUMPY_ACCEPTED])
def test_numpy_element_types(dtype, values, label, borrowed):
    x = np.array(values, dtype=dtype)
    v = back(x)
    assert (v.dtype, v.shape, v.tolist()) == (label, (2 if len(values) == 2 else 3,), values)
    if borrowed is not None:
        assert (address_of(v) == x.ctypes.data) is borrowed


UNSUPPORTED = "' as array data; that element type is not supported yet (supported: bool, 8/16/32/64-bit integers, " \
              "32/64-bit floats, complex128)"

NUMPY_REFUSED = [
    (np.array([1], np.float16), "cannot read an array of dtype '<f2" + UNSUPPORTED),
    (np.array([1], np.complex64), "cannot read an array of dtype '<c8" + UNSUPPORTED),
    (np.array([1], "datetime64[ns]"), "cannot read an array of dtype '<M8[ns]" + UNSUPPORTED),
    (np.array(["a"]), "cannot read an array of dtype '<U1" + UNSUPPORTED),
    (np.array([1], object), "this array's dtype is object: its memory holds pointers to Python objects, not numbers — "
                            "convert it to a numeric dtype first (e.g. numpy's .astype('int64') or .astype('float64'))"),
    (np.array([1], ">i8"), "array dtype '>i8' has the wrong byte order; byte-swapped data is not supported yet"),
    (np.array([1, 2**63], np.uint64), "the input holds 9223372036854775808, which does not fit a 64-bit signed integer; "
                                      "J has no unsigned 64-bit type — rescale or cast the column first"),
]


@pytest.mark.parametrize("x, message", NUMPY_REFUSED, ids=[str(x.dtype) for x, _ in NUMPY_REFUSED])
def test_numpy_refusals(x, message):
    assert refusal(x) == message


def test_bool_bytes_other_than_zero_and_one_are_true():
    assert listed(np.array([0, 1, 2], np.uint8).view(np.bool_)) == [False, True, True]


# ---- NumPy: layouts, views and alignment

NOT_CONTIGUOUS = "array is not contiguous (a transposed or sliced view?); make it contiguous first, e.g. numpy's .copy()"
C32 = np.arange(6.0).reshape(3, 2)


@pytest.mark.parametrize("x, layouts", [
    (C32, 0),
    (np.asfortranarray(C32), 1),
    (C32.T, 1),                                # a transposed C array is Fortran order
    (np.arange(6).reshape(3, 2), 0),
    (np.asfortranarray(np.arange(24).reshape(2, 3, 4)), 1),
], ids=["c", "fortran", "transposed", "c-int", "fortran-rank3"])
def test_c_and_fortran_order(x, layouts):
    before = y.layouts_made()
    v = back(x)
    # A Fortran-ordered import is borrowed as it lies; rows are made once, for the result.
    assert y.layouts_made() - before == layouts
    assert v.tolist() == x.tolist()


@pytest.mark.parametrize("source, expected", [
    ("1 + {x}", lambda a: 1 + a),
    ("{x} * 10", lambda a: a * 10),
    ("{x} - {x}", lambda a: a - a),
    ("{x} + |: |: {x}", lambda a: a + a),
], ids=["scalar-left", "scalar-right", "same-layout", "mixed-layout"])
def test_scalar_dyads_on_fortran_order(source, expected):
    a = np.asfortranarray(np.arange(6).reshape(3, 2))
    r = y.compile("j", source).run([a], lambda s: None, False)[0]
    assert r.tolist() == expected(np.arange(6).reshape(3, 2)).tolist()


@pytest.mark.parametrize("x", [np.arange(6)[::2], np.arange(6.0)[::-1], np.arange(12.0).reshape(3, 4)[:, 1:3]],
                         ids=["step", "reversed", "columns"])
def test_views_that_are_not_contiguous(x):
    assert refusal(x) == NOT_CONTIGUOUS


def test_alignment():
    raw = bytearray(8 * 5)
    misaligned = np.frombuffer(raw, np.float64, count=2, offset=1)
    assert refusal(misaligned) == ("array's memory is not aligned for its element type (a view into an offset buffer?); "
                                   "make an aligned copy first, e.g. numpy's .copy()")
    odd = np.frombuffer(bytes([0, 1, 2, 3]), np.int8, count=3, offset=1)
    assert listed(odd) == [1, 2, 3]


@pytest.mark.parametrize("x, expected", [
    (np.int64(5), 5), (np.int32(-4), -4), (np.uint8(200), 200), (np.bool_(True), True),
    (np.float32(0.5), 0.5), (np.array(7), 7), (np.array(2.5), 2.5), (np.array(1 - 1j), 1 - 1j),
], ids=repr)
def test_scalars_and_zero_rank_arrays(x, expected):
    r = back(x)
    assert r == expected and type(r) is type(expected)


def test_numpy_scalars_outlive_their_interface_dictionary():
    # A NumPy scalar's memory belongs to a temporary array that only its
    # interface dictionary holds; each item is read after the next is made.
    assert listed([np.int64(i) for i in range(200)]) == list(range(200))


class OnlyTheDictionary:
    """Memory that nothing but the interface dictionary keeps alive."""

    @property
    def __array_interface__(self):
        a = np.arange(1000, dtype=np.int64) * 3
        d = dict(a.__array_interface__)
        d["keep"] = a
        return d


def test_borrowed_memory_owned_by_the_dictionary_survives_it():
    v = back(OnlyTheDictionary())
    gc.collect()
    junk = [np.full(1000, -1, np.int64) for _ in range(50)]
    assert v.tolist() == list(range(0, 3000, 3))
    del junk


def test_borrowed_source_lives_as_long_as_the_array():
    x = np.arange(10.0) * 2
    alive = weakref.ref(x)
    v = back(x)
    del x
    gc.collect()
    assert alive() is not None
    assert v.tolist() == [2.0 * i for i in range(10)]
    del v
    gc.collect()
    assert alive() is None


def interface(**overrides):
    d = {"shape": (2,), "typestr": "<i8", "data": (8, False), "strides": None, "version": 3}
    d.update(overrides)
    return Offers(__array_interface__=d)


INTERFACE_CASES = [
    # a shape past the ceiling is refused before the (bogus) address is read
    (interface(shape=(2**32, 2)), y.YolError, "the input has shape 4294967296 2, more than the 4294967296 elements "
                                              "an array may hold"),
    (interface(shape=(2**40, 2**40, 2**40)), y.YolError, "the input has shape 1099511627776 1099511627776 "
                                                         "1099511627776, more than the 4294967296 elements an array "
                                                         "may hold"),
    (interface(shape=(3,), data=(0, False)), y.YolError, "array reports a null data pointer"),
    (interface(data=(8, False)), y.YolError, "array's data address points at memory that cannot be read"),
    (interface(data=(2**64 - 4096, False)), y.YolError, "array's data address points at memory that cannot be read"),
    (interface(typestr="<"), y.YolError, "unreadable dtype '<'"),
    (interface(typestr="|O"), y.YolError, "this array's dtype is object"),
    (interface(typestr="<i-8"), y.YolError, "cannot read an array of dtype '<i-8'"),
    (interface(data=None), y.YolError, "this array exposes its memory as a buffer object rather than an address; "
                                       "copy it first (e.g. numpy's .copy())"),
    (interface(data=(8,)), y.YolError, "this array exposes its memory as a buffer object"),
    (interface(shape="23"), TypeError, ""),
    (interface(shape=(-1,)), y.YolError, "the input's shape holds -1; a dimension cannot be negative"),
    (interface(shape=(3, -2**70)), y.YolError, "the input's shape holds -1180591620717411303424; a dimension "
                                               "cannot be negative"),
    (interface(shape=(2**64,)), y.YolError, "the input has a dimension of 18446744073709551616, more than the "
                                            "4294967296 elements an array may hold"),
    (interface(typestr=8), TypeError, ""),
    (interface(strides=(16,)), y.YolError, NOT_CONTIGUOUS),
    (Offers(__array_interface__={"typestr": "<i8"}), KeyError, ""),
]


@pytest.mark.parametrize("obj, kind, start", INTERFACE_CASES, ids=range(len(INTERFACE_CASES)))
def test_array_interface_checks(obj, kind, start):
    assert refusal(obj, kind).startswith(start)


def test_empty_shapes_read_no_memory():
    v = back(interface(shape=(0, 3), data=(0, False)))
    assert (v.shape, v.dtype) == ((0, 3), "integer")


def test_protocol_choice():
    class Raising:
        @property
        def __array_interface__(self):
            raise RuntimeError("no")

    with pytest.raises(TypeError, match="cannot pass a Raising to J/APL"):
        back(Raising())
    a = pa.array([1, 2])
    both = Offers(__arrow_c_array__=a.__arrow_c_array__, __arrow_c_stream__=lambda: 1 / 0)
    assert listed(both) == [1, 2]

    def fails():
        raise ValueError("producer failed")
    with pytest.raises(ValueError, match="producer failed"):
        back(Offers(__arrow_c_array__=fails, __arrow_c_stream__=pa.chunked_array([[1]]).__arrow_c_stream__))


# ---- Arrow arrays

ARROW_TYPES = [
    (pa.array([True, False, True]), [True, False, True]),
    (pa.array([-1, 2], pa.int8()), [-1, 2]),
    (pa.array([-1, 2], pa.int16()), [-1, 2]),
    (pa.array([-1, 2], pa.int32()), [-1, 2]),
    (pa.array([-1, 2**40], pa.int64()), [-1, 2**40]),
    (pa.array([255, 2], pa.uint8()), [255, 2]),
    (pa.array([65535, 2], pa.uint16()), [65535, 2]),
    (pa.array([2**32 - 1, 2], pa.uint32()), [2**32 - 1, 2]),
    (pa.array([2**63 - 1, 2], pa.uint64()), [2**63 - 1, 2]),
    (pa.array([0.5, 2], pa.float32()), [0.5, 2.0]),
    (pa.array([0.5, 2], pa.float64()), [0.5, 2.0]),
    (pa.array([1, 1700000000000], pa.timestamp("ms", tz="Europe/Paris")), [1, 1700000000000]),
    (pa.array([3, 4], pa.timestamp("ns")), [3, 4]),
    (pa.array([19000, -1], pa.date32()), [19000, -1]),
    (pa.array([86400000, 0], pa.date64()), [86400000, 0]),
    (pa.array([5, 6], pa.time32("s")), [5, 6]),
    (pa.array([5, 6], pa.time64("us")), [5, 6]),
    (pa.array([5, -6], pa.duration("ms")), [5, -6]),
]


@pytest.mark.parametrize("arr, values", ARROW_TYPES, ids=[str(a.type) for a, _ in ARROW_TYPES])
def test_arrow_types_with_and_without_nulls(arr, values):
    assert listed(arr) == values
    sliced = arr.slice(1)
    assert listed(sliced) == values[1:]
    with_null = pa.concat_arrays([arr, pa.nulls(1, arr.type)])
    assert refusal(with_null) == ("the input contains 1 null(s); J has no representation for missing values — fill "
                                  "or filter them first (e.g. pyarrow.compute.fill_null/drop_null)")


@pytest.mark.parametrize("arr", [pa.array([5, 6, 7, 8]), pa.array([0.5, 1.5, 2.5]),
                                 pa.array([1, 2, 3], pa.timestamp("us"))], ids=str)
def test_arrow_64_bit_columns_are_borrowed(arr):
    for part in (arr, arr.slice(1, 2)):
        expected = part.buffers()[1].address + part.offset * 8
        assert address_of(back(part)) == expected


def test_unknown_null_count_is_counted():
    assert listed(patched(pa.array([1, 2, 3]), null_count=-1)) == [1, 2, 3]
    with_nulls = pa.array([1, None, 3, None])
    assert refusal(patched(with_nulls, null_count=-1)).startswith("the input contains 2 null(s)")
    # the one null lies outside the window: nothing missing in the slice
    assert listed(pa.array([None, 1, 2]).slice(1)) == [1, 2]
    assert listed(patched(pa.array([None, 1, 2]).slice(1), null_count=-1)) == [1, 2]


def test_boolean_bits_honour_the_offset():
    bits = [bool(i % 3 == 0) for i in range(70)]
    arr = pa.array(bits)
    for start in (1, 7, 9, 64):
        assert listed(arr.slice(start)) == bits[start:]


def test_struct_children_honour_the_parent_offset():
    pairs = pa.StructArray.from_arrays([pa.array([1.0, 2, 3]), pa.array([4.0, 5, 6])], ["re", "im"])
    assert listed(pairs) == [1 + 4j, 2 + 5j, 3 + 6j]
    assert listed(pairs.slice(1)) == [2 + 5j, 3 + 6j]
    batch = pa.record_batch({"a": [1, 2, 3, 4], "b": [5, 6, 7, 8]})
    assert listed(batch.slice(1, 2)) == [[2, 6], [3, 7]]
    table_like = pa.StructArray.from_arrays([pa.array([1, 2, 3]), pa.array([4, 5, 6])], ["a", "b"])
    assert listed(table_like.slice(2)) == [[3, 6]]


def test_structure_length_comes_from_the_array():
    # a length shorter than the buffers: only that many elements are read
    assert listed(patched(pa.array([1, 2, 3, 4]), length=2)) == [1, 2]


# ---- structures that cannot be valid

libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
PAGE = 4096


@pytest.fixture
def before_a_hole():
    """place(data) copies the bytes so that they end where unmapped memory begins, or with protect=True
    where a mapped page that cannot be read begins (like the reserved tail of a malloc heap)."""
    maps = []

    def place(data, protect=False):
        pages = (len(data) + PAGE - 1) // PAGE + 1
        base = libc.mmap(None, pages * PAGE, 3, 0x22, -1, 0)  # read+write, private+anonymous
        assert base not in (None, ctypes.c_void_p(-1).value)
        if protect:
            assert libc.mprotect(ctypes.c_void_p(base + (pages - 1) * PAGE), PAGE, 0) == 0
            maps.append((base, pages * PAGE))
        else:
            libc.munmap(base + (pages - 1) * PAGE, PAGE)
            maps.append((base, (pages - 1) * PAGE))
        at = base + (pages - 1) * PAGE - len(data)
        ctypes.memmove(at, data, len(data))
        return pa.foreign_buffer(at, len(data))

    yield place
    for base, size in maps:
        libc.munmap(base, size)


def pairing(schema_of, arr):
    """The schema of one array handed over with the data of another."""
    return Offers(__arrow_c_array__=lambda: (schema_of.__arrow_c_array__()[0], arr.__arrow_c_array__()[1]))


WIDER_SCHEMA_CHILD = r"""
import numpy as np, pyarrow as pa, rarare._yol as y
f = y.compile("j", "{x}")
wide = pa.array([1.0]).__arrow_c_array__()[0]
for n in (10**7, 3 * 10**6, 10**7 + 4096):
    data = pa.array(np.ones(n, np.int8))
    class Paired:
        def __arrow_c_array__(self, requested_schema=None):
            return wide, data.__arrow_c_array__()[1]
    try:
        f.run([Paired()], None, False)
        print("read")
    except y.YolError as e:
        print(str(e).split(":")[0])
"""


def test_wider_schema_over_heap_memory_is_refused_every_time():
    # int8 data from the heap read under a float64 schema runs on past the buffer, where the heap's
    # reserved pages (mapped but unreadable) may lie; each fresh process places them anew
    for _ in range(3):
        out = subprocess.run([sys.executable, "-c", WIDER_SCHEMA_CHILD], capture_output=True, text=True)
        assert (out.returncode, out.stdout.split("\n")) == (0, ["Arrow data could not be read"] * 3 + [""]), out.stderr


def test_offsets_and_lengths_past_the_buffers(before_a_hole):
    past = "Arrow data could not be read: the array's offset and length reach past its "
    cases = [
        (patched(pa.array([1, 2, 3]), offset=2**40), past + "values buffer"),
        (patched(pa.array([1.5, None]), offset=2**40, length=1), past + "validity bitmap"),
        (patched(pa.array([1, 2, 3]), offset=2**61), "Arrow data could not be read: the array's offset and length "
                                                     "run past the end of memory in its values buffer"),
        (patched(pa.array([1, 2, 3]), offset=2**62, length=2**62), "Arrow data could not be read: the array's "
                                                                   "offset overflows"),
    ]
    # int8 data read under a float64 schema, and a bitmap of ten booleans under an int64 one
    int8s = pa.Array.from_buffers(pa.int8(), 4096, [None, before_a_hole(bytes(4096))])
    cases.append((pairing(pa.array([1.0]), int8s), past + "values buffer"))
    bits = pa.Array.from_buffers(pa.bool_(), 10, [None, before_a_hole(b"\xff\x03")])
    cases.append((pairing(pa.array([1]), bits), past + "values buffer"))
    for n in (4096, 1 << 18):  # a short read probed page by page, a long one looked up among the mappings
        guarded = pa.Array.from_buffers(pa.int8(), n, [None, before_a_hole(bytes(n), protect=True)])
        cases.append((pairing(pa.array([1.0]), guarded), past + "values buffer"))
    for obj, message in cases:
        assert refusal(obj).startswith(message)
    # the same memory read at its own type, to its last byte, is whole
    assert listed(int8s) == [0] * 4096
    assert listed(bits) == [1] * 10
    fits = pa.Array.from_buffers(pa.int64(), 3, [None, before_a_hole(np.array([4, 5, 6]).tobytes())])
    assert listed(fits) == [4, 5, 6] and listed(fits.slice(2)) == [6]


def test_capsule_checks():
    schema, array = pa.array([1]).__arrow_c_array__()
    assert refusal(Offers(__arrow_c_array__=lambda: (array, schema))) == \
        "expected an Arrow 'arrow_schema' capsule, got 'arrow_array'"
    schema, array = pa.array([1]).__arrow_c_array__()
    unnamed = _capsule_new(_capsule_pointer(schema, b"arrow_schema"), None, None)
    assert refusal(Offers(__arrow_c_array__=lambda: (unnamed, array))) == \
        "expected an Arrow 'arrow_schema' capsule, got an unnamed one"
    assert refusal(Offers(__arrow_c_array__=lambda: [schema, array]), TypeError) == \
        "'list' object is not an instance of 'tuple'"
    assert refusal(Offers(__arrow_c_array__=lambda: (schema, array, array)), ValueError) == \
        "expected tuple of length 2, but got tuple of length 3"
    assert refusal(Offers(__arrow_c_array__=lambda: (schema, 5)), TypeError) == \
        "'int' object is not an instance of 'PyCapsule'"
    assert refusal(Offers(__arrow_c_stream__=lambda: 5), TypeError) == "'int' object is not an instance of 'PyCapsule'"


class HandMadeStream:
    """A stream structure whose callbacks fail, or are missing."""

    def __init__(self, schema_code=None, last_error=None, released=False):
        self.releases = 0
        s = StreamStruct()
        if schema_code is not None:
            s.get_schema = GET(lambda stream, out: schema_code)
            s.get_next = GET(lambda stream, out: 0)
        if last_error is not None:
            self.text = ctypes.create_string_buffer(last_error)
            s.get_last_error = LAST_ERROR(lambda stream: ctypes.addressof(self.text))
        if not released:
            def release(stream):
                self.releases += 1
                ctypes.c_void_p.from_address(stream + StreamStruct.release.offset).value = None
            s.release = RELEASE(release)
        self.struct = s
        self.keep = (s.get_schema, s.get_next, s.get_last_error, s.release)

    def __arrow_c_stream__(self):
        return _capsule_new(ctypes.addressof(self.struct), STREAM_NAME, None)


@pytest.mark.parametrize("stream, message", [
    (HandMadeStream(schema_code=5, released=True), "the Arrow stream was already released"),
    (HandMadeStream(), "the Arrow stream has no reader callbacks"),
    (HandMadeStream(schema_code=22, last_error=b"no schema today"), "the Arrow stream failed: no schema today"),
    (HandMadeStream(schema_code=-7), "the Arrow stream failed with code -7"),
], ids=["released", "no-callbacks", "last-error", "code"])
def test_stream_failures(stream, message):
    assert refusal(stream) == message
    assert stream.releases == (0 if message.endswith("released") else 1)


# ---- chunks, batches and tables

def test_chunked_arrays_join_only_when_a_read_crosses_chunks():
    chunked = pa.chunked_array([[1, 2, 3], [4, 5]])
    before = y.joins_made()
    v = back(chunked)
    first = y.compile("j", "0 { {x}").run([chunked], lambda s: None, False)[0]
    assert (first, y.joins_made() - before) == (1, 0)
    assert v.tolist() == [1, 2, 3, 4, 5]
    assert y.joins_made() - before == 1
    assert listed(pa.chunked_array([[1.5]])) == [1.5]


@pytest.mark.parametrize("src, kind", [
    *((src, kind) for src in ['+/ {x}', '+/"1 {x}', '-/ {x}', '-/"1 {x}', '*/"1 {x}', '>./ {x}', '<./"1 {x}']
      for kind in ["int", "float", "bool"]),
    # Boolean or and and: the greatest and the least.
    *(("+./ {x}", "bool"), ("+./\"1 {x}", "bool"), ("*./ {x}", "bool"), ("*./\"1 {x}", "bool")),
])
def test_folds_of_tables_read_the_columns_where_they_lie(src, kind):
    # More rows than the stretch a fold reads at a time, and batches that cut across it.
    rng = np.random.default_rng(4)
    n = 30000
    made = {"int": lambda: rng.integers(-9, 10, n), "float": lambda: rng.uniform(-1, 1, n),
            "bool": lambda: rng.integers(0, 2, n).astype(bool)}[kind]
    cols = {c: made() for c in "abc"}
    table = pa.table(cols)
    frames = [pd.DataFrame(cols), table, pa.Table.from_batches(table.to_batches(max_chunksize=7001))]
    k = y.compile("j", src)
    want = k.run([np.asfortranarray(np.column_stack(list(cols.values())))], None, False)[0].tolist()
    for frame in frames:
        before = y.joins_made()
        got = k.run([frame], None, False)[0].tolist()
        assert (got, y.joins_made() - before) == (want, 0)


CHUNKED_FOLDS = r"""
import json, numpy as np, pyarrow as pa, polars as pl, rarare._yol as y
rng = np.random.default_rng(8)
SPECIAL = [np.nan, np.inf, -np.inf, -0.0, 0.0, 1e308, -1e-320]
bad = []
for case in range(90):
    n = [1, 2, 7, 63, 64, 65, 71, 1000, 4099, 30001, 70001][case % 11]
    x = rng.uniform(-2, 2, n) if case % 2 else rng.uniform(0.999, 1.001, n)
    if case % 3 == 0:
        x[rng.integers(0, n, 3)] = rng.choice(SPECIAL, 3)
    if case % 5 == 0:
        x[:] = -0.0
    cuts = np.sort(rng.integers(0, n + 1, int(rng.integers(1, 6))))
    parts = np.split(x, cuts)
    columns = [pa.chunked_array([pa.array(p) for p in parts], type=pa.float64()),
               pl.concat([pl.Series(p, dtype=pl.Float64) for p in parts], rechunk=False)]
    for src in ["+/ {x}", "*/ {x}", ">./ {x}"]:
        k = y.compile("j", src)
        def run(v):
            try:
                return repr(np.float64(k.run([v], None, False)[0]).tobytes())
            except y.YolError as e:
                return str(e).split("\n")[0]
        want = run(x)
        for c in columns:
            before = y.joins_made()
            got = run(c)
            joined = y.joins_made() - before
            plain = case % 3 != 0 and case % 5 != 0 and (src == "+/ {x}" or (src == "*/ {x}" and case % 2 == 0))
            if got != want or (joined and plain and 2 < n < 65536):
                bad.append([src, n, [len(p) for p in parts], got, want, joined])
for case in range(60):
    n = [2, 7, 63, 64, 65, 71, 1000, 4099, 30001, 70001][case % 10]
    x = rng.integers(-1000, 1000, n)
    if case % 3 == 0:  # past the bound of the sum; over 2^63 at times
        x[rng.integers(0, n, 2)] = rng.choice(np.array([2**61, -2**61, 2**62, 2**63 - 1, -2**63]), 2)
    cuts = np.sort(rng.integers(0, n + 1, int(rng.integers(1, 6))))
    parts = np.split(x, cuts)
    columns = [pa.chunked_array([pa.array(p) for p in parts], type=pa.int64()),
               pl.concat([pl.Series(p, dtype=pl.Int64) for p in parts], rechunk=False)]
    for src in ["+/ {x}", "<./ {x}", ">./ {x}"]:
        k = y.compile("j", src)
        want = repr(k.run([x], None, False)[0])
        for c in columns:
            before = y.joins_made()
            got = repr(k.run([c], None, False)[0])
            joined = y.joins_made() - before
            if got != want or (joined and 2 < n < 65536 and (case % 3 or src != "+/ {x}")):
                bad.append([src, n, [len(p) for p in parts], got, want, joined])
print(json.dumps(bad))
"""


def test_folds_of_chunked_lists_read_the_chunks_where_they_lie():
    # Too short for parallel chunks (or at one thread): float sums and products, integer sums,
    # least and greatest, the chunks folded in place as one slice, with the bits of the fold of
    # the joined list (NaN, infinities, -0, integers past the sum's bound and empty chunks among
    # them; a fold that fails, on a NaN or an overflow, takes the general path, which joins them),
    # at one and at four threads.
    for out in outputs_at_thread_counts(CHUNKED_FOLDS, ("1", "4")):
        assert json.loads(out) == []


# The start of a child script that compares a kernel's answers on a list and on its chunks.
CHUNKED_CHILD = r"""
import json, numpy as np, pyarrow as pa, polars as pl, rarare._yol as y
bad = []
def columns_of(parts, t, pt):
    return [pa.chunked_array([pa.array(p, type=t) for p in parts], type=t),
            pl.concat([pl.Series(p, dtype=pt) for p in parts], rechunk=False)]
def compare(k, x, parts, columns, answer, plain, src):
    # answer(k, v): the result to compare; plain(want): no join may be made
    want = answer(k, x)
    for c in columns:
        before = y.joins_made()
        got = answer(k, c)
        joined = y.joins_made() - before
        if got != want or (joined and len(parts) > 1 and not isinstance(want, str) and plain(want)):
            bad.append([src, len(x), [len(p) for p in parts], got, want, joined])
"""

CHUNKED_EXTREMES = CHUNKED_CHILD + r"""
rng = np.random.default_rng(10)
def parts_of(x):
    cuts = np.sort(rng.integers(0, len(x) + 1, int(rng.integers(1, 6))))
    return np.split(x, cuts) if rng.integers(0, 4) else np.split(x, np.arange(1, len(x)))
def answer(k, v):
    try:
        r = k.run([v], None, False)[0]
        return [type(r).__name__, repr(np.float64(r).tobytes()) if isinstance(r, float) else repr(r)]
    except y.YolError as e:
        return str(e).split("\n")[0]
def check(srcs, x, t, pt):
    parts = parts_of(x)
    columns = columns_of(parts, t, pt)
    # an integer product past the bound widens on the general path, which joins
    plain = lambda want: not (want[0] == "float" and t == pa.int64())
    for src in srcs:
        compare(y.compile("j", src), x, parts, columns, answer, plain, src)
SIZES = [1, 2, 7, 63, 64, 65, 71, 1000, 4099, 70001]
for case in range(40):
    n = SIZES[case % 10]
    x = rng.uniform(-2, 2, n)
    kind = case // 10
    if kind == 1:  # zeros of both signs and NaN: the lanes' order decides
        x = rng.choice(np.array([0.0, -0.0, np.nan]), n)
    elif kind == 2:
        x[rng.integers(0, n, 3)] = rng.choice(np.array([np.nan, np.inf, -np.inf, -0.0]), 3)
    elif kind == 3:
        x[:] = np.nan
    check(["<./ {x}", ">./ {x}"], x, pa.float64(), pl.Float64)
for case in range(30):
    n = SIZES[case % 10]
    x = rng.choice(np.array([1, 1, 1, -1, 2, -2, 3]), n)
    if case % 3 == 1:  # past the product's bound across a boundary
        x[rng.integers(0, n, 2)] = rng.choice(np.array([2**40, -2**40, 2**62, -2**63]), 2)
    if case % 3 == 2:
        x[rng.integers(0, n, 1)] = 0
    check(["*/ {x}"], x, pa.int64(), pl.Int64)
for case in range(30):
    n = SIZES[case % 10]
    x = rng.random(n) < [0.5, 0.01, 0.99][case % 3]
    check(["+/ {x}", "*/ {x}", "<./ {x}", ">./ {x}"], x, pa.bool_(), pl.Boolean)
print(json.dumps(bad))
"""


def test_extremes_products_and_boolean_folds_of_chunked_lists_read_the_chunks_where_they_lie():
    # Float least and greatest (zeros of both signs and NaN among them), integer products
    # (an overflow across a chunk boundary widens as the joined list's does) and Boolean folds:
    # the joined list's bits and type, and no join, at one and at four threads.
    for out in outputs_at_thread_counts(CHUNKED_EXTREMES, ("1", "4")):
        assert json.loads(out) == []


CHUNKED_SCANS = CHUNKED_CHILD + r"""
rng = np.random.default_rng(9)
SPECIAL = [np.nan, np.inf, -np.inf, -0.0, 0.0, 1e308, -1e-320]
SCANS = [("j", s) for s in ["+/\\ {x}", "*/\\ {x}", "<./\\ {x}", ">./\\ {x}", "-/\\ {x}", "+/\\. {x}", "-/\\. {x}",
                             "*/\\. {x}", ">./\\. {x}"]] + [("apl", s) for s in ["+\\{x}", "-\\{x}", "⌊\\{x}"]]
def answer(k, v):
    try:
        r = k.run([v], None, False)[0]
        a = np.array(r.tolist(), dtype=np.float64 if r.dtype == "float" else np.int64)
        return [r.dtype, repr(a.tobytes()), not np.isfinite(a).all()]
    except y.YolError as e:
        return str(e).split("\n")[0]
for case in range(48):
    n = [1, 2, 3, 7, 64, 65, 1000, 70001][case % 8]
    integers = case % 2 == 1
    if integers:
        x = rng.integers(-1000, 1000, n)
        if case % 3 == 0:  # past the bound of the sum and the product across a chunk boundary
            x[rng.integers(0, n, 2)] = rng.choice(np.array([2**61, -2**61, 2**62, 2**63 - 1, -2**63]), 2)
    else:
        x = rng.uniform(-2, 2, n) if case % 4 else rng.uniform(0.999, 1.001, n)
        if case % 3 == 0:
            x[rng.integers(0, n, 3)] = rng.choice(SPECIAL, 3)
        if case % 5 == 0:
            x[:] = -0.0
    cuts = np.sort(rng.integers(0, n + 1, int(rng.integers(1, 6))))
    parts = np.split(x, cuts)  # empty and one-element chunks among them
    if case % 7 == 0:
        parts = np.split(x, np.arange(1, n))
    columns = columns_of(parts, pa.int64(), pl.Int64) if integers else columns_of(parts, pa.float64(), pl.Float64)
    # a float scan that meets a NaN or an infinity may take the general path, which joins
    plain = lambda want: not want[2] and np.isfinite(x).all()
    for lang, src in SCANS:
        compare(y.compile(lang, src), x, parts, columns, answer, plain, src)
for n in [1, 2, 3, 65, 1000, 70001]:  # Booleans, scanned as integers
    x = rng.random(n) < 0.5
    parts = np.split(x, np.sort(rng.integers(0, n + 1, 3))) if n % 2 else np.split(x, np.arange(1, n))
    for lang, src in SCANS:
        compare(y.compile(lang, src), x, parts, columns_of(parts, pa.bool_(), pl.Boolean), answer,
                lambda want: True, src)
print(json.dumps(bad))
"""


def test_scans_of_chunked_lists_read_the_chunks_where_they_lie():
    # The running value crosses the chunk boundaries with the bits and type of the joined
    # list's scan (NaN, infinities, -0, an integer overflow that makes the whole scan float,
    # empty and one-element chunks), and no join is made unless the scan meets a NaN or an
    # infinity, at one and at four threads.
    for out in outputs_at_thread_counts(CHUNKED_SCANS, ("1", "4")):
        assert json.loads(out) == []


def test_folds_of_tables_that_overflow_take_the_general_path():
    big = 2**62
    t = pa.Table.from_batches([pa.record_batch({"a": [big, 1], "b": [big, 2]}), pa.record_batch({"a": [3], "b": [4]})])
    assert y.compile("j", '+/"1 {x}').run([t], None, False)[0].tolist() == [2.0 * big, 3, 7]
    assert y.compile("j", "+/ {x}").run([t], None, False)[0].tolist() == [big + 4, big + 6]


def test_tables_through_the_stream():
    t = pa.Table.from_batches([pa.record_batch({"a": [1, 2], "b": [3, 4], "c": [5, 6]}),
                               pa.record_batch({"a": [7], "b": [8], "c": [9]})])
    layouts = y.layouts_made()
    v = back(t)
    assert (v.shape, v.tolist()) == ((3, 3), [[1, 3, 5], [2, 4, 6], [7, 8, 9]])
    assert y.layouts_made() - layouts == 1
    assert listed(pa.table({"x": [1.5, 2.5]})) == [1.5, 2.5]


@pytest.mark.parametrize("columns, expected", [
    ({"x_re": [1.0, 2.0], "x_im": [3.0, 4.0]}, [1 + 3j, 2 + 4j]),
    ({"x_re": [1.0], "x_im": [2.0], "y_re": [3.0], "y_im": [4.0]}, [[1 + 2j, 3 + 4j]]),
    ({"x_re": [1.0], "y": [2.0], "x_im": [3.0]}, [[1.0, 2.0, 3.0]]),
    ({"_re": [1.0], "_im": [2.0]}, [1 + 2j]),
], ids=["pair", "two-pairs", "not-neighbours", "no-stem"])
def test_complex_column_pairs(columns, expected):
    assert listed(pa.record_batch(columns)) == expected


def test_empty_shapes_from_arrow():
    no_fields = pa.array([{}] * 5, pa.struct([]))
    assert back(no_fields).shape == (5, 0)
    schema = pa.schema([("a", pa.int64()), ("b", pa.string()), ("c", pa.float64())])
    assert back(pa.RecordBatchReader.from_batches(schema, [])).shape == (0, 3)
    assert back(pa.chunked_array([], pa.float64())).shape == (0,)


NESTED = "; J has no boxed/nested arrays at the data boundary yet — select the numeric columns, or encode it as numbers first"

TABLE_REFUSALS = [
    ({"a": pa.array([1]), "b": pa.array([1.5])},
     "columns disagree: 'a' is int64 but 'b' is float64; cast explicitly (e.g. a.cast(Float64)) — automatic promotion "
     "can silently damage values above 2^53"),
    ({"k": pa.array([True]), "z_re": pa.array([1.0]), "z_im": pa.array([2.0])},
     "columns disagree: 'k' is bool but 'z' is a _re/_im column pair; cast explicitly (e.g. k.cast(a struct of re/im, "
     "or a _re/_im column pair)) — automatic promotion can silently damage values above 2^53"),
    ({"u": pa.array([2**63], pa.uint64())}, "column 'u' holds 9223372036854775808, which does not fit a 64-bit signed "
                                            "integer; J has no unsigned 64-bit type — rescale or cast the column first"),
    ({"s": pa.array(["x"])}, "column 's' is a string column" + NESTED),
    ({"s": pa.array(["x"], pa.large_string())}, "column 's' is a string column" + NESTED),
    ({"d": pa.array(["x"]).dictionary_encode()}, "column 'd' is Dictionary(Int32, Utf8)" + NESTED),
    ({"l": pa.array([[1]])}, "column 'l' is a list column" + NESTED),
    ({"p": pa.array([1], pa.decimal128(10, 2))}, "column 'p' is decimal(10,2); decimal columns are not supported yet"),
    ({"h": pa.array(np.array([1], np.float16))}, "column 'h' is Float16; that Arrow type is not supported yet"),
    ({"n": pa.nulls(2)}, "column 'n' holds nothing but nulls; J has no representation for missing values — fill or "
                         "filter them first (e.g. pyarrow.compute.fill_null/drop_null)"),
    ({"a": pa.array([1, None])}, "column 'a' contains 1 null(s); J has no representation for missing values — fill "
                                 "or filter them first (e.g. pyarrow.compute.fill_null/drop_null)"),
    ({"c": pa.StructArray.from_arrays([pa.array([1.0, None]), pa.array([1.0, 2.0])], ["re", "im"])},
     "column 'c' has nulls in its re/im children; fill or filter them first"),
]


@pytest.mark.parametrize("columns, message", TABLE_REFUSALS, ids=range(len(TABLE_REFUSALS)))
def test_column_refusals(columns, message):
    assert refusal(pa.table(columns)) == message


@pytest.mark.parametrize("obj, methods", [
    (pd.Series([1.0, None]), "fillna/dropna"),
    (pd.DataFrame({"a": [1.0, None]}), "fillna/dropna"),
    (pl.Series([1.0, None]), "fill_null/drop_nulls"),
    (pa.chunked_array([[1.0, None]]), "pyarrow.compute.fill_null/drop_null"),
])
def test_null_refusals_name_the_producers_methods(obj, methods):
    assert refusal(obj).endswith(f"fill or filter them first (e.g. {methods})")


# ---- Polars and pandas

@pytest.mark.parametrize("obj, expected", [
    (pl.Series([1, 2, 3]), [1, 2, 3]),
    (pl.Series([0.5, 1.5]), [0.5, 1.5]),
    (pl.Series([True, False]), [True, False]),
    (pl.Series([1, 2], dtype=pl.Int16), [1, 2]),
    (pl.DataFrame({"a": [1, 2], "b": [3, 4]}), [[1, 3], [2, 4]]),
    (pl.DataFrame({"v_re": [1.0], "v_im": [-1.0]}), [1 - 1j]),
    (pd.DataFrame({"a": [1.5, 2.5], "b": [3.5, 4.5]}), [[1.5, 3.5], [2.5, 4.5]]),
    (pd.Series([7, 8]), [7, 8]),
], ids=["pl-int", "pl-float", "pl-bool", "pl-int16", "pl-frame", "pl-complex", "pd-frame", "pd-series"])
def test_polars_and_pandas(obj, expected):
    assert listed(obj) == expected


@pytest.mark.parametrize("obj, message", [
    (pl.Series([1, None]), "the input contains 1 null(s)"),
    (pl.Series("name", ["a"]), "column 'name' is a string column"),
    (pl.DataFrame({"a": [1], "b": ["x"]}), "column 'b' is a string column"),
    (pd.DataFrame({"a": [1], "b": [0.5]}), "columns disagree: 'a' is int64 but 'b' is float64"),
], ids=["null", "string", "frame-string", "frame-mixed"])
def test_polars_and_pandas_refusals(obj, message):
    assert refusal(obj).startswith(message)


def test_arrow_memory_is_released_with_the_last_array():
    gc.collect()
    base = pa.total_allocated_bytes()
    column = 8 * 100_000
    t = pa.table({"a": pa.array(range(100_000)), "b": pa.array(range(0, 200_000, 2))})  # in Arrow's pool
    v = back(t.column("a"))
    del t
    gc.collect()
    held = pa.total_allocated_bytes()
    assert held - base >= column  # column a is still borrowed
    assert v.tolist()[-1] == 99_999
    del v
    gc.collect()
    assert held - pa.total_allocated_bytes() >= column


# ---- export

def test_export_shares_integer_and_float_memory():
    x = np.arange(1_000_000, dtype=np.float64)
    v = back(x)
    exported = pa.array(v)
    assert exported.type == pa.float64() and exported.buffers()[1].address == x.ctypes.data
    del v, x
    gc.collect()
    assert exported[999_999].as_py() == 999_999.0
    owned = back([4, 5, 6])
    assert address_of(owned) == address_of(owned)  # the same buffer each time, not a copy


@pytest.mark.parametrize("value, arrow_type, expected", [
    ([True, False, True], pa.bool_(), [True, False, True]),
    ([1, 2, 3], pa.int64(), [1, 2, 3]),
    ([7], pa.int64(), [7]),
    ([1.5, -2.5], pa.float64(), [1.5, -2.5]),
    (np.array([], np.int64), pa.int64(), []),
    ([1 + 2j, 3 + 4j], pa.struct([pa.field("re", pa.float64(), False), pa.field("im", pa.float64(), False)]),
     [{"re": 1.0, "im": 2.0}, {"re": 3.0, "im": 4.0}]),
], ids=["bool", "int", "one", "float", "empty", "complex"])
def test_export_read_back(value, arrow_type, expected):
    v = back(value)
    a = pa.array(v)
    assert (a.type, a.to_pylist(), a.null_count, a.offset) == (arrow_type, expected, 0, 0)
    assert pl.Series(v).to_list() == expected


def test_export_of_a_chunked_column_joins_once():
    v = back(pa.chunked_array([[1, 2], [3]]))
    before = y.joins_made()
    assert pa.array(v).to_pylist() == [1, 2, 3] and pa.array(v).to_pylist() == [1, 2, 3]
    assert y.joins_made() - before == 1


def test_export_ignores_a_requested_schema():
    v = back([1, 2])
    schema, _ = pa.array([1.5]).__arrow_c_array__()
    s1, a1 = v.__arrow_c_array__(schema)
    assert pa.Array._import_from_c_capsule(s1, a1).to_pylist() == [1, 2]
    for value in ([1, 2], [0.5], [True], [1j]):
        back(value).__arrow_c_array__(requested_schema=None)  # capsules no consumer took release themselves


@pytest.mark.parametrize("value, message", [
    ([[1.5, 2.0], [3.0, 4.0]], "cannot export a rank-2 float result through Arrow yet; use .tolist(), or ravel the "
                               "result first"),
    ([["a", "b"], ["c", "d"]], "cannot export a rank-2 character result through Arrow yet; use .tolist(), or ravel "
                               "the result first"),
    ([1, "ab"], "cannot export a rank-1 boxed result through Arrow yet; use .tolist(), or ravel the result first"),
    (np.asfortranarray(C32), "cannot export a rank-2 float result through Arrow yet; use .tolist(), or ravel the "
                             "result first"),
], ids=["float-matrix", "char-table", "boxed", "fortran"])
def test_export_refusals(value, message):
    v = back(value)
    with pytest.raises(y.YolError) as e:
        v.__arrow_c_array__()
    assert str(e.value) == message


def test_export_refuses_exact_numbers():
    from fractions import Fraction
    v = back([Fraction(1, 3), 2])
    with pytest.raises(y.YolError) as e:
        pa.array(v)
    assert str(e.value) == ("Arrow has no carrier for rational values; use .tolist() for exact Python objects, or "
                            "convert with `_1 x:` for machine numbers")
    with pytest.raises(y.YolError, match="Arrow has no carrier for extended values"):
        back([2**70, 1]).__arrow_c_array__()


@pytest.mark.parametrize("value, text", [
    (pd.DataFrame({"a": [1.0, np.nan]}), "column 'a' contains 1 null(s); {} has no representation for missing values"),
    (pa.nulls(2), "the input holds nothing but nulls; {} has no representation for missing values"),
    (pa.array([2**63], pa.uint64()), "the input holds 9223372036854775808, which does not fit a 64-bit signed "
                                     "integer; {} has no unsigned 64-bit type"),
    (pa.array([[1], [2]]), "the input is a list column; {} has no boxed/nested arrays at the data boundary yet"),
])
def test_refusals_name_the_kernels_language(value, text):
    for lang, src, name in (("j", "{x}", "J"), ("apl", "{x}", "APL")):
        kernel = y.compile(lang, src)
        for call in (lambda: kernel.run([value], None, False), lambda: kernel.explain([value])):
            with pytest.raises(y.YolError) as e:
                call()
            assert str(e.value).startswith(text.format(name)), (lang, str(e.value))
