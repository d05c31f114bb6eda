"""Compress a file of any size into a VIZ stream without reading it into memory.

    python examples/compress_file.py INPUT OUTPUT

The input is mapped read-only with mmap and handed to encode() as a buffer,
so the kernel pages it in as the compressor reads it and no copy of it is
ever made in Python; the interpreter lock is released while it compresses.
What stays in memory is the stream: its storage while it is built, then the
bytes object it is copied into, which is written out.

INPUT must be a regular file: a pipe or a terminal cannot be mapped (save
its data to a file first). An empty file cannot be mapped either; its stream
is empty, and that is what this writes. Do not shorten INPUT while it is
compressed: a read of a mapped page past the file's new end kills the
process with SIGBUS, as it would any reader of the mapping.

Exit status: 0 when OUTPUT is written; 2 when the command line is wrong (the
number of arguments, an INPUT that is missing, unreadable or not a regular
file, an OUTPUT that cannot be written), with a message and no traceback.
"""

import mmap
import os
import stat
import sys

import qel_lz77

USAGE = "usage: python examples/compress_file.py INPUT OUTPUT"


class NotRegularFile(ValueError):
    """The input is a pipe, a directory, a device: nothing that mmap maps."""


def compress_file(source: str, destination: str) -> int:
    """Writes the stream of the file `source` to `destination`; returns its
    length. Raises NotRegularFile when `source` is not a regular file, and
    OSError when it cannot be read or `destination` cannot be written."""
    # Asked of the path before it is opened: opening a named pipe waits for
    # a writer.
    if not stat.S_ISREG(os.stat(source).st_mode):
        raise NotRegularFile(f"{source}: not a regular file, which mmap needs "
                             "(save a pipe's data to a file first)")
    with open(source, "rb") as f:
        if os.fstat(f.fileno()).st_size == 0:
            stream = b""  # mmap refuses a length of 0; the stream of nothing is empty
        else:
            with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
                stream = qel_lz77.encode(mapped)
    with open(destination, "wb") as out:
        out.write(stream)
    return len(stream)


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(USAGE, file=sys.stderr)
        return 2
    try:
        length = compress_file(argv[1], argv[2])
    except NotRegularFile as error:
        print(error, file=sys.stderr)
        return 2
    except OSError as error:
        print(f"{error.filename}: {error.strerror}", file=sys.stderr)
        return 2
    print(f"{argv[2]}: {length} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
