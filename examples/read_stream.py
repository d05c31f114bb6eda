"""Read a VIZ stream back into the bytes it stands for.

    python examples/read_stream.py STREAM [OUTPUT]

writes the bytes of the stream in the file STREAM to OUTPUT (by default to
standard output), or names the offset of the first malformed token and
exits with status 1. It exits with status 2 when the command line is wrong
or the work fails (the number of arguments, a STREAM that cannot be read,
an OUTPUT that cannot be written or is STREAM itself), with a one-line
message that names the path and no traceback. OUTPUT is opened before the
stream is decoded, and when anything fails after that, no partial output is
left behind. It is written from the README's description of the stream
alone: the module itself only writes streams.

A stream is tokens back to back, told apart by bit 7 of their first byte:

    0kkkkkkk                a literal run: k bytes follow (0 means 128)
    1LLLLDDD DDDDDDDD       a back-reference: copy 16 - LLLL bytes
                            (3 to 15) from DDD DDDDDDDD bytes back
                            (3 to 2047, never below the length)
"""

import os
import stat
import sys
from collections.abc import Iterator
from contextlib import contextmanager, suppress


class StreamError(ValueError):
    """A malformed stream; offset is where the bad token starts."""

    def __init__(self, offset: int, problem: str) -> None:
        super().__init__(f"offset {offset}: {problem}")
        self.offset = offset


def read_stream(stream: bytes) -> bytes:
    """Returns the bytes that stream stands for, or raises StreamError."""
    out = bytearray()
    i = 0
    while i < len(stream):
        head = stream[i]
        if head < 0x80:
            count = head or 128
            if i + 1 + count > len(stream):
                raise StreamError(i, f"a literal run of {count} bytes, but "
                                     f"{len(stream) - i - 1} are left")
            out += stream[i + 1:i + 1 + count]
            i += 1 + count
            continue
        if i + 2 > len(stream):
            raise StreamError(i, "a back-reference without its second byte")
        length = 16 - ((head >> 3) & 0x0F)
        distance = ((head & 0x07) << 8) | stream[i + 1]
        if not 3 <= length <= 15:
            raise StreamError(i, f"a back-reference of length {length} (3 to 15)")
        if not length <= distance:
            raise StreamError(i, f"a back-reference of length {length} at distance "
                                 f"{distance}, which is below the length")
        if distance > len(out):
            raise StreamError(i, f"a back-reference {distance} bytes back, but only "
                                 f"{len(out)} bytes are written")
        start = len(out) - distance
        out += out[start:start + length]
        i += 2
    return bytes(out)


class Refused(ValueError):
    """An OUTPUT that this does not take, with the reason."""


@contextmanager
def named(path: str) -> Iterator[None]:
    """Gives an OSError raised in the block the path it concerns, where it
    has none: the errors of read and write carry no file name."""
    try:
        yield
    except OSError as error:
        if error.filename is not None:
            raise
        raise OSError(error.errno, error.strerror, path) from error


def open_output(destination: str, source: os.stat_result) -> int:
    """Opens `destination` for writing and returns its descriptor, empty
    when it is a file. Raises Refused when it is the stream's own file,
    which is left as it was."""
    fd = os.open(destination, os.O_WRONLY | os.O_CREAT, 0o666)
    target = os.fstat(fd)
    if os.path.samestat(target, source):
        os.close(fd)
        raise Refused(f"{destination}: the same file as STREAM")
    if stat.S_ISREG(target.st_mode):
        os.ftruncate(fd, 0)
    return fd


def write_all(fd: int, data: bytes) -> None:
    """Writes all of `data`, however many writes that takes. Written to
    the descriptor, never through sys.stdout, whose buffer would try again
    at exit after a failed write and print a second message."""
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def read_stream_file(source: str, destination: str | None) -> None:
    """Writes what the stream in the file `source` stands for to the file
    `destination`, or to standard output when it is None. Raises
    StreamError, Refused, or OSError naming the path; then a file that
    `destination` names is removed, since its data would be cut short."""
    with open(source, "rb") as f, named(source):
        stream = f.read()
        source_stat = os.fstat(f.fileno())
    if destination is None:
        fd, name, is_file = sys.stdout.fileno(), "standard output", False
    else:
        fd, name = open_output(destination, source_stat), destination
        is_file = stat.S_ISREG(os.fstat(fd).st_mode)
    try:
        with named(name):
            try:
                write_all(fd, read_stream(stream))
            finally:
                if destination is not None:
                    os.close(fd)
    except BaseException:
        if is_file and destination is not None:
            with suppress(OSError):
                os.unlink(destination)
        raise


def main(argv: list[str]) -> int:
    if len(argv) not in (2, 3):
        print("usage: python examples/read_stream.py STREAM [OUTPUT]", file=sys.stderr)
        return 2
    try:
        read_stream_file(argv[1], argv[2] if len(argv) == 3 else None)
    except StreamError as error:
        print(f"{argv[1]}: {error}", file=sys.stderr)
        return 1
    except Refused as error:
        print(error, file=sys.stderr)
        return 2
    except OSError as error:
        print(f"{error.filename}: {error.strerror}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
