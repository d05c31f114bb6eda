"""What encode() accepts and what it refuses."""

import array
import ctypes
import mmap
import random
import sys
from collections.abc import Callable
from typing import Any

import pytest

import qel_lz77
from viz_stream import reference_encode

SAMPLE = b"xabcabc, abcabc; \x00\xff abcabc abcabcabc"


def anonymous_mmap(data: bytes) -> mmap.mmap:
    m = mmap.mmap(-1, len(data))
    m.write(data)
    return m


ushorts = array.array("H", range(0, 60000, 7))
sliced = memoryview(b"0123" + SAMPLE + b"4567")[4:-4]

# (argument, the bytes that it stands for)
ACCEPTED = [
    pytest.param(SAMPLE, SAMPLE, id="bytes"),
    pytest.param(bytearray(SAMPLE), SAMPLE, id="bytearray"),
    pytest.param(memoryview(SAMPLE), SAMPLE, id="memoryview"),
    pytest.param(sliced, SAMPLE, id="memoryview sliced"),
    pytest.param(memoryview(SAMPLE[:30]).cast("B", shape=[5, 6]), SAMPLE[:30], id="memoryview 2-D"),
    pytest.param(ushorts, ushorts.tobytes(), id="array of H"),
    pytest.param(anonymous_mmap(SAMPLE), SAMPLE, id="mmap"),
    pytest.param("xabcabc, abcabc", b"xabcabc, abcabc", id="str ascii"),
    pytest.param("é", "é".encode(), id="str one non-ascii"),
    pytest.param("żółw żółw żółw 🐢🐢", "żółw żółw żółw 🐢🐢".encode(), id="str non-ascii"),
    pytest.param(b"", b"", id="empty bytes"),
    pytest.param("", b"", id="empty str"),
    pytest.param(bytearray(), b"", id="empty bytearray"),
]


@pytest.mark.parametrize(("argument", "raw"), ACCEPTED)
def test_argument_gives_result_of_equal_bytes(argument: Any, raw: bytes) -> None:
    result = qel_lz77.encode(argument)
    assert type(result) is bytes
    assert result == qel_lz77.encode(raw)


def test_small_results() -> None:
    # The results that the table above compares against, pinned.
    assert qel_lz77.encode("é") == bytes.fromhex("02 c3 a9")
    assert qel_lz77.encode(bytearray(b"A")) == qel_lz77.encode(memoryview(b"A")) == b"\x01A"


# A free-threaded build compresses an exact bytes argument of up to 4096
# bytes from a copy of its own (src/module.cpp), and a bytearray from its
# buffer: both sides of that length, with the first 16 bytes repeated every
# 1000 so that back-references read them.
@pytest.mark.parametrize("length", [1, 4095, 4096, 4097])
def test_bytes_near_the_copy_limit(length: int) -> None:
    data = bytearray(random.Random(length).randbytes(length))
    for start in range(1000, length - 16, 1000):
        data[start:start + 16] = data[:16]
    stream = qel_lz77.encode(bytes(data))
    assert stream == reference_encode(bytes(data))
    assert stream == qel_lz77.encode(data)


encode: Callable[..., bytes] = qel_lz77.encode

# (call, the exception it raises). The parser's exceptions: a buffer that is
# not contiguous is refused by the exporter with BufferError.
REFUSED = [
    pytest.param(lambda: encode("a\udc80b"), UnicodeEncodeError, id="lone surrogate"),
    pytest.param(lambda: encode(memoryview(SAMPLE)[::2]), BufferError, id="strided memoryview"),
    pytest.param(lambda: encode(memoryview(SAMPLE)[::-1]), BufferError, id="reversed memoryview"),
    pytest.param(lambda: encode(None), TypeError, id="None"),
    pytest.param(lambda: encode(3), TypeError, id="int"),
    pytest.param(lambda: encode([97, 98, 99]), TypeError, id="list"),
    pytest.param(lambda: encode(), TypeError, id="no argument"),
    pytest.param(lambda: encode(b"a", b"b"), TypeError, id="two arguments"),
    pytest.param(lambda: encode(data=b"a"), TypeError, id="keyword argument"),
]


@pytest.mark.parametrize(("call", "error"), REFUSED)
def test_refused_argument(call: Callable[[], object], error: type[BaseException]) -> None:
    with pytest.raises(BaseException) as caught:
        call()
    assert caught.type is error


@pytest.mark.parametrize("length", [0, 8])
def test_null_data_pointer(length: int) -> None:
    array = (ctypes.c_char * length).from_address(0)
    if sys.implementation.name == "pypy":
        # PyPy's ctypes makes no array at address 0: from_address(0) gives a
        # fresh zeroed one, an ordinary buffer, so ctypes cannot make a view
        # with a null data pointer there.
        assert ctypes.addressof(array) != 0
        assert qel_lz77.encode(array) == qel_lz77.encode(bytes(length))
    else:
        # CPython's ctypes exports the view with a null data pointer, which
        # the call refuses after parsing, whatever the length.
        with pytest.raises(BufferError):
            qel_lz77.encode(array)


class _TypeSlot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]


class _TypeSpec(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("basicsize", ctypes.c_int),
                ("itemsize", ctypes.c_int), ("flags", ctypes.c_uint),
                ("slots", ctypes.POINTER(_TypeSlot))]


_GETBUFFER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p, ctypes.c_int)
_PY_BF_GETBUFFER = 1  # the slot's number in typeslots.h


def exporter_type(address: int | None, length: int) -> Any:
    """A type whose instances export a view of `length` bytes at `address`,
    whatever the two are: a buffer exporter written in C that reports what it
    likes. The view is filled by PyBuffer_FillInfo, which takes a reference to
    the exporter until the view is released."""
    fill_info = ctypes.pythonapi.PyBuffer_FillInfo
    fill_info.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_void_p,
                          ctypes.c_ssize_t, ctypes.c_int, ctypes.c_int]
    fill_info.restype = ctypes.c_int

    @_GETBUFFER
    def getbuffer(exporter: object, view: int, flags: int) -> int:
        return int(fill_info(view, exporter, address, length, 1, flags))

    slots = (_TypeSlot * 2)((_PY_BF_GETBUFFER, ctypes.cast(getbuffer, ctypes.c_void_p)), (0, None))
    spec = _TypeSpec(b"test_arguments.Exporter", 0, 0, 0, slots)
    from_spec = ctypes.pythonapi.PyType_FromSpec
    from_spec.argtypes = [ctypes.POINTER(_TypeSpec)]
    from_spec.restype = ctypes.py_object
    made = from_spec(ctypes.byref(spec))
    made.keep_alive = (getbuffer, slots, spec)  # the type points into all three
    return made


ABC = ctypes.create_string_buffer(b"abc", 3)


@pytest.mark.skipif(sys.implementation.name != "cpython",
                    reason="ctypes reaches the interpreter's C API (ctypes.pythonapi) on CPython alone")
@pytest.mark.parametrize(("address", "length", "result"), [
    pytest.param(ctypes.addressof(ABC), 3, b"\x03abc", id="three bytes"),
    pytest.param(ctypes.addressof(ABC), 0, b"", id="empty"),
    pytest.param(ctypes.addressof(ABC), -1, BufferError, id="length -1"),
    pytest.param(ctypes.addressof(ABC), -sys.maxsize - 1, BufferError, id="the least length"),
    pytest.param(None, -1, BufferError, id="no data pointer, length -1"),
])
def test_view_as_its_exporter_reports_it(
        address: int | None, length: int, result: bytes | type[BaseException]) -> None:
    exporter = exporter_type(address, length)()
    references = sys.getrefcount(exporter)
    if isinstance(result, bytes):
        assert qel_lz77.encode(exporter) == result
    else:
        with pytest.raises(result):
            qel_lz77.encode(exporter)
    # Every way out releases the view, which gives the exporter back.
    assert sys.getrefcount(exporter) == references
