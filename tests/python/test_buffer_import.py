"""A NumPy array is read through its buffer where that gives what its interface mapping gives."""
import gc
import sys

import numpy as np
import pyarrow as pa
import pytest

import rarare._yol as y

IDENTITY = y.compile("j", "{x}")


class Mapping:
    """Only the interface mapping of an array: the reader the buffer path must agree with."""

    def __init__(self, a):
        self.a = a
        self.__array_interface__ = a.__array_interface__


def outcome(value):
    try:
        r = IDENTITY.run([value], lambda s: None, False)[0]
    except Exception as e:  # noqa: BLE001 - the error is part of the outcome
        return type(e), str(e)
    if isinstance(r, y.Value):
        return r.shape, r.dtype, r.tolist()
    return type(r), r


def big_endian():
    return np.arange(3, dtype=">f8")


def unaligned():
    return np.frombuffer(bytes(17), np.float64, count=2, offset=1)


def read_only():
    a = np.arange(4, dtype=np.int64)
    a.flags.writeable = False
    return a


ARRAYS = {
    "f8": lambda: np.arange(5) * 0.5,
    "i8": lambda: np.arange(-2, 3),
    "longlong": lambda: np.arange(3, dtype=np.longlong),
    "i1 i2 i4": lambda: np.array([[-1, 2], [3, -4]], np.int16),
    "i1": lambda: np.array([-128, 127], np.int8),
    "i4": lambda: np.array([-(2**31), 7], np.int32),
    "u1 u2 u4": lambda: np.array([255, 65535], np.uint32),
    "u2": lambda: np.array([65535], np.uint16),
    "u8": lambda: np.array([2**63 - 1, 0], np.uint64),
    "u8 too big": lambda: np.array([2**63], np.uint64),
    "bool": lambda: np.array([True, False, True]),
    "f4": lambda: np.array([0.5, -2], np.float32),
    "c16": lambda: np.array([1 - 2j, 3j]),
    "c8": lambda: np.array([1j], np.complex64),
    "f2": lambda: np.array([1.5], np.float16),
    "longdouble": lambda: np.array([1.5], np.longdouble),
    "object": lambda: np.array([1, None], object),
    "bytes": lambda: np.array([b"ab"]),
    "datetime": lambda: np.array(["2020-01-01"], "datetime64[D]"),
    "record": lambda: np.zeros(2, "i4,f8"),
    "big-endian": big_endian,
    "unaligned": unaligned,
    "read-only": read_only,
    "0-d": lambda: np.array(2.5),
    "0-d int": lambda: np.array(7),
    "empty": lambda: np.zeros((0, 3)),
    "empty sliced": lambda: np.ones((4, 6))[:, 2:2],
    "table": lambda: np.arange(6.0).reshape(2, 3),
    "rank 3": lambda: np.arange(24).reshape(2, 3, 4),
    "fortran": lambda: np.asfortranarray(np.arange(6.0).reshape(3, 2)),
    "transposed": lambda: np.arange(6.0).reshape(3, 2).T,
    "strided": lambda: np.arange(10.0)[::2],
    "reversed": lambda: np.arange(4)[::-1],
    "column slice": lambda: np.ones((4, 6))[:, 2:3],
    "one row, odd stride": lambda: np.arange(12.0).reshape(3, 4)[::2][:1],
}


@pytest.mark.parametrize("make", ARRAYS.values(), ids=ARRAYS.keys())
def test_buffer_reads_as_the_mapping_does(make):
    assert outcome(make()) == outcome(Mapping(make()))


def test_borrowed_buffer_is_given_back():
    x = np.arange(1000.0)
    before = sys.getrefcount(x)
    r = IDENTITY.run([x], lambda s: None, False)[0]
    assert sys.getrefcount(x) > before
    assert pa.array(r).buffers()[1].address == x.ctypes.data  # read in place, not copied
    del r
    gc.collect()
    assert sys.getrefcount(x) == before


class Relabelled(np.ndarray):
    """A subclass whose own interface mapping is the one to read."""

    @property
    def __array_interface__(self):
        d = dict(super().__array_interface__)
        d["typestr"] = ">f8"
        return d


class WithArrow(np.ndarray):
    def __arrow_c_array__(self, requested_schema=None):
        return pa.array([7, 8]).__arrow_c_array__()


def test_subclasses_are_asked_for_their_protocols():
    base = np.arange(3.0)
    assert outcome(base.view(Relabelled))[1].startswith("array dtype '>f8' has the wrong byte order")
    assert outcome(base.view(WithArrow)) == ((2,), "integer", [7, 8])


def test_fraction_registration_is_seen_after_a_conversion():
    """The Fraction test of a NumPy array is remembered, and forgotten when
    the ABC registry changes: a registered ndarray is then read as a Fraction."""
    import subprocess
    import textwrap

    code = textwrap.dedent("""
        import fractions
        import numpy as np
        import rarare._yol as y
        k = y.compile("j", "{x}")
        a = np.arange(3.0)
        assert k.run([a], print, False)[0].tolist() == [0.0, 1.0, 2.0]
        fractions.Fraction.register(np.ndarray)
        try:
            k.run([a], print, False)
        except AttributeError as e:
            print("fraction", "numerator" in str(e))
    """)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "fraction True"
