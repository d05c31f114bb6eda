"""Test-side model of the compressed stream: a reader, a reference encoder and
a checker of the properties that every stream written by the encoder has.

The stream is a sequence of tokens, back to back:

  literal run     count byte k (1..127, or 0 for 128), then k input bytes
  back-reference  code byte 1 LLLL DDD and distance byte DDDDDDDD: length
                  16 - LLLL (3..15), distance DDD DDDDDDDD (3..2047)

Nothing here shares code with the extension module; the encoder below is a
direct transcription of the search and loop as described for the format, kept
simple rather than fast.
"""

from __future__ import annotations

import itertools
import math
from collections.abc import Iterable, Iterator, Sequence
from dataclasses import dataclass

MAX_DISTANCE = 2047
MIN_MATCH = 3
MATCH_LIMIT = 16  # exclusive: the longest back-reference is 15 bytes
MAX_LITERAL_RUN = 128


class StreamError(ValueError):
    """A byte string that is not a well-formed compressed stream."""


@dataclass(frozen=True)
class Literal:
    offset: int  # where the token starts in the stream
    data: bytes


@dataclass(frozen=True)
class BackReference:
    offset: int
    length: int
    distance: int


Token = Literal | BackReference


def tokens(stream: bytes) -> Iterator[Token]:
    """Splits a stream into its tokens. Raises StreamError for a token cut
    short by the end of the stream and for the length codes 0, 14 and 15,
    which stand for lengths 16, 2 and 1 and are never written."""
    i = 0
    while i < len(stream):
        head = stream[i]
        if head & 0x80 == 0:
            count = head or MAX_LITERAL_RUN
            if i + 1 + count > len(stream):
                raise StreamError(f"literal run at {i} needs {count} bytes, "
                                  f"{len(stream) - i - 1} left")
            yield Literal(i, stream[i + 1:i + 1 + count])
            i += 1 + count
        else:
            if i + 2 > len(stream):
                raise StreamError(f"back-reference at {i} has no distance byte")
            length_code = (head >> 3) & 0x0F
            if not 1 <= length_code <= 13:
                raise StreamError(f"code byte {head:#04x} at {i}: length code {length_code}")
            yield BackReference(i, 16 - length_code, ((head & 0x07) << 8) | stream[i + 1])
            i += 2


def read_stream(stream: bytes) -> bytes:
    """Reads a stream back into the data that it stands for. Besides the
    faults that tokens() rejects, a distance of 0, one that reaches before
    the start of the data, or one shorter than the length (a copy that would
    overlap its own output) raises StreamError."""
    out = bytearray()
    for token in tokens(stream):
        if isinstance(token, Literal):
            out += token.data
            continue
        if token.distance == 0 or token.distance > len(out):
            raise StreamError(f"back-reference at {token.offset}: distance {token.distance} "
                              f"with {len(out)} bytes read")
        if token.distance < token.length:
            raise StreamError(f"back-reference at {token.offset}: length {token.length} "
                              f"overlaps its source at distance {token.distance}")
        start = len(out) - token.distance
        out += out[start:start + token.length]
    return bytes(out)


def find_match(data: bytes, p: int) -> tuple[int, int]:
    """The match search at position p: (length, distance), or (0, 0).

    Candidate lengths are tried from 3 upward. The scan for a length starts
    at the match found for the length before (at the window start at first)
    and takes the lowest candidate c whose bytes agree with those at p and
    whose copy ends at or before p."""
    n = len(data)
    window_start = max(p - MAX_DISTANCE, 0)
    limit = min(MATCH_LIMIT, n - p + 1)
    if limit <= MIN_MATCH:
        return 0, 0
    best_length = best_distance = 0
    length = MIN_MATCH
    scan_start = window_start
    while p - scan_start >= length:
        # find() looks only inside data[scan_start:p], so c + length <= p.
        c = data.find(data[p:p + length], scan_start, p)
        if c < 0:
            break
        best_length, best_distance = length, p - c
        scan_start = c
        if length + 1 == limit:
            break
        length += 1
    return best_length, best_distance


def reference_encode(data: bytes) -> bytes:
    """The compressed stream of data, built position by position."""
    out = bytearray()
    pending = bytearray()

    def flush() -> None:
        if pending:
            out.append(len(pending))
            out.extend(pending)
            pending.clear()

    p = 0
    while p < len(data):
        length, distance = find_match(data, p)
        if length:
            flush()
            out.append(0x80 | ((16 - length) << 3) | (distance >> 8))
            out.append(distance & 0xFF)
            p += length
        else:
            pending.append(data[p])
            if len(pending) == MAX_LITERAL_RUN:
                out.append(0)
                out.extend(pending)
                pending.clear()
            p += 1
    flush()
    return bytes(out)


def literal_only_length(n: int) -> int:
    """The length of a stream of n bytes made of literal runs alone."""
    return n + math.ceil(n / MAX_LITERAL_RUN)


def check_stream_properties(data: bytes, stream: bytes) -> None:
    """Asserts the properties that every stream the encoder writes has."""
    toks = list(tokens(stream))
    read = 0  # input bytes that the tokens so far stand for
    for i, tok in enumerate(toks):
        if isinstance(tok, Literal):
            count_byte = stream[tok.offset]
            assert 0 <= count_byte <= 127, f"count byte {count_byte} at {tok.offset}"
            if len(tok.data) < MAX_LITERAL_RUN and i + 1 < len(toks):
                assert isinstance(toks[i + 1], BackReference), (
                    f"short run at {tok.offset} followed by another literal run")
            read += len(tok.data)
        else:
            code_byte = stream[tok.offset]
            assert 0x88 <= code_byte <= 0xEF, f"code byte {code_byte:#04x} at {tok.offset}"
            assert 3 <= tok.length <= 15
            assert tok.distance >= 3, f"distance {tok.distance} at {tok.offset}"
            assert tok.distance >= tok.length, f"overlapping copy at {tok.offset}"
            assert tok.distance <= MAX_DISTANCE
            assert tok.distance <= read, f"distance {tok.distance} before the start at {tok.offset}"
            read += tok.length

    if data:
        assert toks and isinstance(toks[0], Literal), "stream does not begin with a literal run"
        assert len(toks[0].data) >= min(3, len(data)), "first run holds fewer than 3 bytes"
    else:
        assert stream == b""

    assert read_stream(stream) == data, "stream does not read back to its input"

    bound = literal_only_length(len(data))
    assert len(stream) <= bound, f"stream of {len(stream)} bytes for {len(data)} input bytes"
    if all(isinstance(t, Literal) for t in toks):
        assert len(stream) == bound


def literal_runs(data: bytes) -> bytes:
    """data written as literal runs alone: full runs, then the rest."""
    out = bytearray()
    for i in range(0, len(data), MAX_LITERAL_RUN):
        chunk = data[i:i + MAX_LITERAL_RUN]
        out.append(len(chunk) % MAX_LITERAL_RUN)
        out += chunk
    return bytes(out)


def back_reference(length: int, distance: int) -> bytes:
    """The two bytes of one back-reference."""
    return bytes([0x80 | ((16 - length) << 3) | (distance >> 8), distance & 0xFF])


def de_bruijn(alphabet: Sequence[int], order: int = 3) -> Iterator[int]:
    """The de Bruijn sequence of the given order over alphabet, generated
    lazily. Any prefix of it holds no sequence of `order` symbols twice."""
    k = len(alphabet)
    a = [0] * (order + 1)

    def step(t: int, period: int) -> Iterator[int]:
        if t > order:
            if order % period == 0:
                yield from a[1:period + 1]
            return
        a[t] = a[t - period]
        yield from step(t + 1, period)
        for j in range(a[t - period] + 1, k):
            a[t] = j
            yield from step(t + 1, t)

    return (alphabet[i] for i in step(1, 1))


def filler(length: int, excluded: Iterable[int] = ()) -> bytes:
    """length bytes that hold none of the excluded byte values and no
    sequence of three bytes twice, so they never give a back-reference."""
    ex = set(excluded)
    out = bytes(itertools.islice(de_bruijn([b for b in range(256) if b not in ex]), length))
    assert len(out) == length
    assert len({out[i:i + 3] for i in range(length - 2)}) == max(length - 2, 0)
    return out


@dataclass(frozen=True)
class RunStream:
    """The stream of n copies of one byte value, in closed form: a head of
    tokens, then `repeats` back-references of length 15 at distance 2047,
    then a tail of at most one token."""
    head: bytes
    repeats: int
    tail: bytes

    def __len__(self) -> int:
        return len(self.head) + 2 * self.repeats + len(self.tail)

    def to_bytes(self) -> bytes:
        return self.head + back_reference(15, MAX_DISTANCE) * self.repeats + self.tail


def run_stream(n: int, value: int = 0) -> RunStream:
    """The stream of bytes([value]) * n, worked out token by token.

    In a run of one byte value every earlier position holds the same bytes,
    so the farthest copy starts at the window start W, and its length is
    limited by 15, by the bytes that remain, and by p - W (the copy must end
    at or before p). Once p - W is 2047 each step is a 15-byte copy at
    distance 2047 until fewer than 15 bytes remain."""
    head = bytearray()
    pending = 0
    p = 0
    repeats = 0
    while p < n:
        window_start = max(p - MAX_DISTANCE, 0)
        length = min(15, n - p, p - window_start)
        if length >= MIN_MATCH:
            if pending:
                head += literal_runs(bytes([value]) * pending)
                pending = 0
            if p - window_start == MAX_DISTANCE and length == 15:
                # steady state: jump over all whole 15-byte copies at once
                repeats = (n - p) // 15
                p += 15 * repeats
                break
            head += back_reference(length, p - window_start)
            p += length
        else:
            pending += 1
            p += 1
    tail = bytearray()
    remaining = n - p
    if remaining >= MIN_MATCH:
        tail += back_reference(remaining, MAX_DISTANCE)
    elif remaining:
        tail += literal_runs(bytes([value]) * remaining)
    else:
        tail += literal_runs(bytes([value]) * pending)
    return RunStream(bytes(head), repeats, bytes(tail))
