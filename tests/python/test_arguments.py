"""What encode() accepts and what it refuses."""

import array
import ctypes
import mmap
import sys
from collections.abc import Callable
from typing import Any

import pytest

import qel_lz77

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
