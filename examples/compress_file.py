"""Compress a file of any size into a VIZ stream without reading it into memory.

    python examples/compress_file.py INPUT OUTPUT

The input is mapped read-only with mmap and handed to encode() as a buffer,
so the kernel pages it in as the compressor reads it and no copy of it is
ever made in Python; the interpreter lock is released while it compresses.
What stays in memory is the stream: its storage while it is built, then the
bytes object it is copied into, which is written out.
"""

import mmap
import sys

import qel_lz77


def compress_file(source: str, destination: str) -> int:
    """Writes the stream of the file `source` to `destination`; returns its length."""
    with open(source, "rb") as f:
        # mmap refuses a file of length 0; its stream is empty.
        if f.seek(0, 2) == 0:
            stream = b""
        else:
            with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
                stream = qel_lz77.encode(mapped)
    with open(destination, "wb") as out:
        out.write(stream)
    return len(stream)


def main() -> None:
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} INPUT OUTPUT")
    length = compress_file(sys.argv[1], sys.argv[2])
    print(f"{sys.argv[2]}: {length} bytes")


if __name__ == "__main__":
    main()
