"""Exact streams for inputs whose stream is known byte for byte."""

import pytest

import qel_lz77
from viz_stream import back_reference, check_stream_properties, filler, literal_runs


def h(text: str) -> bytes:
    return bytes.fromhex(text)


def seq(first: int, last: int) -> bytes:
    """The byte values first to last, inclusive."""
    return bytes(range(first, last + 1))


def window_edge(repeated: bytes, gap: int) -> bytes:
    """repeated, gap bytes that can never give a back-reference, repeated."""
    return repeated + filler(gap, excluded=repeated) + repeated


def five_thousand_copies() -> bytes:
    """The stream of 5000 copies of one byte, token by token: every copy
    starts at the window start, so the distance is the position until it
    reaches 2047 at position 2049; the last copy, at 4989, has 11 bytes."""
    stream = h("03 5a 5a 5a")
    position = 3
    for length in (3, 6, 12):
        stream += back_reference(length, position)
        position += length
    while position < 2049:
        stream += back_reference(15, position)
        position += 15
    while position < 4989:
        stream += back_reference(15, 2047)
        position += 15
    assert position == 4989
    return stream + back_reference(11, 2047)


DIGITS15 = b"0123456789ABCDE"
DIGITS16 = b"0123456789ABCDEF"
ALPHA15 = b"ABCDEFGHIJKLMNO"
LONG_LITERALS = filler(65028)
EDGE_300 = window_edge(b"XYZ", 297)
EDGE_2047 = window_edge(b"XYZ", 2044)
EDGE_2048 = window_edge(b"XYZ", 2045)
EDGE_LONGEST = window_edge(ALPHA15, 2032)

GOLDEN = [
    # literal runs alone
    ("empty", b"", b""),
    ("one byte", b"A", h("01 41")),
    ("zero byte is data", b"\x00", h("01 00")),
    ("two bytes", b"AB", h("02 41 42")),
    ("three bytes", b"abc", h("03 61 62 63")),
    ("five bytes, abcab", b"abcab", h("05 61 62 63 61 62")),
    ("run of 127", seq(0x00, 0x7E), h("7f") + seq(0x00, 0x7E)),
    ("full run", seq(0x00, 0x7F), h("00") + seq(0x00, 0x7F)),
    ("full run then one", seq(0x00, 0x80), h("00") + seq(0x00, 0x7F) + h("01 80")),
    ("full run then 127", seq(0x00, 0xFE), h("00") + seq(0x00, 0x7F) + h("7f") + seq(0x80, 0xFE)),
    ("two full runs", seq(0x00, 0xFF), h("00") + seq(0x00, 0x7F) + h("00") + seq(0x80, 0xFF)),
    # back-references
    ("shortest with a copy", b"abcabc", h("03 61 62 63 e8 03")),
    ("run flushed before copy", b"xabcabc", h("04 78 61 62 63 e8 03")),
    ("last two bytes literal", b"abcabcab", h("03 61 62 63 e8 03 02 61 62")),
    ("farther copy wins", b"abcabcabc", h("03 61 62 63 e8 03 e8 06")),
    ("farthest of three", b"abcXabcYabc", h("04 61 62 63 58 e8 04 01 59 e8 08")),
    ("longer beats farther", b"abcdQabcdeRabcde", h("05 61 62 63 64 51 e0 05 02 65 52 d8 06")),
    ("no copy into itself", b"ababababab", h("04 61 62 61 62 e0 04 02 61 62")),
    ("one value, eight times", b"AAAAAAAA", h("03 41 41 41 e8 03 02 41 41")),
    ("one value, 64 times", b"A" * 64, h("03 41 41 41 e8 03 d0 06 a0 0c 88 18 88 27 b0 36")),
    ("15-byte copy ends input", DIGITS15 * 2, h("0f") + DIGITS15 + h("88 0f")),
    ("length stops at 15", DIGITS16 * 2, h("10") + DIGITS16 + h("88 10 01 46")),
    ("127 then copy", seq(0x00, 0x7E) + h("00 01 02"), h("7f") + seq(0x00, 0x7E) + h("e8 7f")),
    ("full run then copy", seq(0x00, 0x7F) + h("00 01 02"), h("00") + seq(0x00, 0x7F) + h("e8 80")),
    ("full run, one, copy", seq(0x00, 0x80) + h("00 01 02"),
     h("00") + seq(0x00, 0x7F) + h("01 80 e8 81")),
    # the window's edge
    ("distance 300", EDGE_300, literal_runs(EDGE_300[:300]) + h("e9 2c")),
    ("distance 2047", EDGE_2047, literal_runs(EDGE_2047[:2047]) + h("ef ff")),
    ("one past the window", EDGE_2048, literal_runs(EDGE_2048)),
    ("longest and farthest", EDGE_LONGEST, literal_runs(EDGE_LONGEST[:2047]) + h("8f ff")),
    ("5000 copies of one byte", b"Z" * 5000, five_thousand_copies()),
    # a literal-only stream that fills the first storage step exactly, and one byte more
    ("65027 literals", LONG_LITERALS[:65027], literal_runs(LONG_LITERALS[:65027])),
    ("65028 literals", LONG_LITERALS, literal_runs(LONG_LITERALS)),
]


@pytest.mark.parametrize(("data", "expected"), [pytest.param(d, e, id=i) for i, d, e in GOLDEN])
def test_golden_stream(data: bytes, expected: bytes) -> None:
    stream = qel_lz77.encode(data)
    assert stream == expected
    check_stream_properties(data, stream)


@pytest.mark.parametrize(("n", "stream_length", "last_run"), [(65027, 65536, 3), (65028, 65537, 4)])
def test_literal_only_stream_length(n: int, stream_length: int, last_run: int) -> None:
    stream = qel_lz77.encode(LONG_LITERALS[:n])
    assert len(stream) == stream_length
    # 508 full runs, then the last run
    assert stream[-last_run - 1] == last_run
    assert all(stream[i * 129] == 0 for i in range(508))
