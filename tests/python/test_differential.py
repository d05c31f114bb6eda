"""encode() against the reference encoder on generated inputs that repeat a
lot, and the reader's own handling of streams the encoder never writes."""

import itertools
import sys
import sysconfig
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import qel_lz77
from viz_stream import (StreamError, check_stream_properties, de_bruijn, read_stream,
                        reference_encode)

# Lengths at which the format changes behaviour: the shortest copy, the
# longest copy and one past it, the longest literal run and one past it.
EDGE_LENGTHS = [1, 2, 3, 4, 5, 14, 15, 16, 17, 127, 128, 129, 130]
# Bytes that never hold a sequence of three twice; slices of it serve as
# fresh data that only repeats where a strategy repeats it on purpose.
FRESH = bytes(itertools.islice(de_bruijn(range(256)), 40000))

lengths = st.one_of(st.sampled_from(EDGE_LENGTHS), st.integers(1, 40))


def fresh(offset: int, n: int) -> bytes:
    return FRESH[offset:offset + n]


@st.composite
def small_alphabet(draw: st.DrawFn) -> bytes:
    alphabet = draw(st.lists(st.integers(0, 255), min_size=1, max_size=4, unique=True))
    n = draw(st.integers(0, 1200))
    picks = draw(st.lists(st.integers(0, len(alphabet) - 1), min_size=n, max_size=n))
    return bytes(alphabet[i] for i in picks)


@st.composite
def periodic(draw: st.DrawFn) -> bytes:
    period = draw(st.one_of(st.integers(1, 40), st.sampled_from(EDGE_LENGTHS),
                            st.integers(2040, 2050)))
    if period <= 40 and draw(st.booleans()):
        block = draw(st.binary(min_size=period, max_size=period))
    else:
        block = fresh(draw(st.integers(0, 30000)), period)
    total = draw(st.integers(1, max(1500, 2 * period + 40)))
    data = bytearray((block * (total // period + 1))[:total])
    for where, value in draw(st.lists(st.tuples(st.integers(0, total - 1), st.integers(0, 255)),
                                      max_size=6)):
        data[where] = value
    return bytes(data)


@st.composite
def runs(draw: st.DrawFn) -> bytes:
    values = st.one_of(st.sampled_from(b"\x00\xffAB"), st.integers(0, 255))
    pieces = draw(st.lists(st.tuples(values, lengths), min_size=1, max_size=24))
    return b"".join(bytes([value]) * length for value, length in pieces)


@st.composite
def far_repeat(draw: st.DrawFn) -> bytes:
    """A block, then bytes up to 2045..2049 bytes past the block's start,
    then the block again (and maybe a third time at the same distance)."""
    block = draw(st.one_of(st.binary(min_size=3, max_size=20),
                           st.sampled_from([b"XYZ", b"ABCDEFGHIJKLMNO", b"ABCDEFGHIJKLMNOP"])))
    distance = draw(st.integers(2045, 2049))
    rnd = draw(st.randoms(use_true_random=False))
    gap = distance - len(block)
    if draw(st.booleans()):
        between = rnd.randbytes(gap)
    else:
        between = fresh(draw(st.integers(0, 30000)), gap)
    prefix = draw(st.binary(max_size=200))
    copies = draw(st.integers(2, 3))
    suffix = draw(st.binary(max_size=30))
    return prefix + (block + between) * (copies - 1) + block + suffix


@st.composite
def spliced(draw: st.DrawFn) -> bytes:
    """Fresh stretches, runs and copies of earlier stretches, of lengths
    near the edges, so literal runs of 127, 128 and 129 bytes end right at a
    back-reference."""
    data = bytearray()
    offset = draw(st.integers(0, 30000))
    for _ in range(draw(st.integers(1, 12))):
        kind = draw(st.sampled_from(["fresh", "run", "copy"]))
        n = draw(lengths)
        if kind == "fresh" or not data:
            data += fresh(offset, n)
            offset += n
        elif kind == "run":
            data += bytes([draw(st.integers(0, 255))]) * n
        else:
            back = draw(st.integers(1, min(len(data), 2050)))
            start = len(data) - back
            data += data[start:start + n]
    return bytes(data)


def mixture() -> st.SearchStrategy[bytes]:
    part = st.one_of(small_alphabet(), periodic(), runs(), spliced())
    return st.lists(part, min_size=2, max_size=4).map(lambda parts: b"".join(parts)[:4096])


def long_mixture() -> st.SearchStrategy[bytes]:
    """Many parts back to back, up to 64 KB: the window is full at most
    positions, and repeats lie anywhere in it."""
    part = st.one_of(small_alphabet(), periodic(), runs(), spliced(), far_repeat(),
                     st.binary(max_size=3000))
    return st.lists(part, min_size=8, max_size=60).map(lambda parts: b"".join(parts)[:65536])


STRATEGIES = {
    "small_alphabet": small_alphabet(),
    "periodic": periodic(),
    "runs": runs(),
    "far_repeat": far_repeat(),
    "spliced": spliced(),
    "mixture": mixture(),
    "any_bytes": st.integers(0, 600).flatmap(lambda n: st.binary(min_size=n, max_size=n)),
}


@pytest.mark.core
@pytest.mark.parametrize("kind", STRATEGIES)
@given(data=st.data())
def test_encode_matches_reference(kind: str, data: st.DataObject) -> None:
    x = data.draw(STRATEGIES[kind], label=kind)
    stream = qel_lz77.encode(x)
    assert stream == reference_encode(x)
    check_stream_properties(x, stream)


# Each example is up to 64 KB, so fewer of them cover as much ground.
@pytest.mark.core
@settings(max_examples=100)
@given(x=long_mixture())
def test_encode_matches_reference_on_long_inputs(x: bytes) -> None:
    stream = qel_lz77.encode(x)
    assert stream == reference_encode(x)
    check_stream_properties(x, stream)


def real_files() -> list[Path]:
    """Text and machine code as users have them: the standard library's
    sources and the interpreter's own binary."""
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    library = Path(sysconfig.get_config_var("LIBDIR") or "") / (
        sysconfig.get_config_var("LDLIBRARY") or "")
    candidates = [stdlib / "typing.py", stdlib / "pydoc_data" / "topics.py",
                  library, Path(sys.executable)]
    return [path for path in candidates if path.is_file()]


@pytest.mark.core
@pytest.mark.parametrize("path", real_files(), ids=lambda path: path.name)
def test_encode_matches_reference_on_real_files(path: Path) -> None:
    data = path.read_bytes()
    # A slice from the middle, where a binary is code rather than headers.
    middle = max(0, len(data) // 2 - 131072)
    sample = data[middle:middle + 262144]
    stream = qel_lz77.encode(sample)
    assert stream == reference_encode(sample)
    check_stream_properties(sample, stream)


def h(text: str) -> bytes:
    return bytes.fromhex(text)


@pytest.mark.parametrize("stream", [
    pytest.param(h("03 61 62 63 80 03"), id="length code 0"),
    pytest.param(h("03 61 62 63 f0 03"), id="length code 14"),
    pytest.param(h("03 61 62 63 f8 03"), id="length code 15"),
    pytest.param(h("03 61 62 63 e8 00"), id="distance 0"),
    pytest.param(h("03 61 62 63 e8 04"), id="distance before the start"),
    pytest.param(h("01 61 ef ff"), id="distance 2047 after one byte"),
    pytest.param(h("03 61 62 63 e0 03"), id="copy overlaps its source"),
    pytest.param(h("05 61 62"), id="literal run cut short"),
    pytest.param(h("00") + bytes(127), id="full run cut short"),
    pytest.param(h("03 61 62 63 e8"), id="back-reference cut short"),
])
def test_reader_rejects(stream: bytes) -> None:
    with pytest.raises(StreamError):
        read_stream(stream)


@pytest.mark.parametrize(("data", "stream"), [
    pytest.param(b"abc", h("01 61 02 62 63"), id="short run followed by a run"),
    pytest.param(b"abcabd", h("03 61 62 63 e8 03"), id="reads back to other data"),
])
def test_property_check_rejects(data: bytes, stream: bytes) -> None:
    with pytest.raises(AssertionError):
        check_stream_properties(data, stream)
