"""Read a VIZ stream back into the bytes it stands for.

    python examples/read_stream.py STREAM [OUTPUT]

writes the bytes of the stream in the file STREAM to OUTPUT (by default to
standard output), or names the offset of the first malformed token and
exits with status 1. It exits with status 2 when the command line is wrong
(the number of arguments, a STREAM that cannot be read, an OUTPUT that
cannot be written), with a message and no traceback. It is written from the README's description of the
stream alone: the module itself only writes streams.

A stream is tokens back to back, told apart by bit 7 of their first byte:

    0kkkkkkk                a literal run: k bytes follow (0 means 128)
    1LLLLDDD DDDDDDDD       a back-reference: copy 16 - LLLL bytes
                            (3 to 15) from DDD DDDDDDDD bytes back
                            (3 to 2047, never below the length)
"""

import sys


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


def main(argv: list[str]) -> int:
    if len(argv) not in (2, 3):
        print("usage: python examples/read_stream.py STREAM [OUTPUT]", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            stream = f.read()
        data = read_stream(stream)
        if len(argv) == 3:
            with open(argv[2], "wb") as f:
                f.write(data)
    except StreamError as error:
        print(f"{argv[1]}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{error.filename}: {error.strerror}", file=sys.stderr)
        return 2
    if len(argv) == 2:
        sys.stdout.buffer.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
