"""Compress a file of any size into a VIZ stream.

    python examples/compress_file.py INPUT OUTPUT

A file with a size is mapped read-only with mmap and handed to encode() as a
buffer, so the kernel pages it in as the compressor reads it and no copy of
it is ever made in Python; the interpreter lock is released while it
compresses. A file whose size reads as 0 is read to its end instead, however
long it turns out to be: an empty file, and the files of /proc, whose size is
known only once they are read. So is a file whose file system maps nothing
(those of /sys). What stays in memory is the stream: its storage while it is
built, then the bytes object it is copied into, which is written out.

INPUT must be a file: a folder, a pipe or a device is refused with a hint
that fits it. OUTPUT is opened before the compression starts, so a path that
cannot be written fails at once; when anything fails after that, no partial
stream is left behind.

Exit status: 0 when OUTPUT is written; 2 when the command line is wrong or
the work fails (the number of arguments, an INPUT that is missing,
unreadable or not a file, an OUTPUT that cannot be written or is INPUT
itself), with a one-line message that names the path and no traceback.
"""

import errno
import mmap
import os
import stat
import sys
from collections.abc import Iterator
from contextlib import contextmanager, suppress
from typing import BinaryIO

import qel_lz77

USAGE = "usage: python examples/compress_file.py INPUT OUTPUT"

# What INPUT is when it is not a file, and what to do about it.
NOT_A_FILE = [
    (stat.S_ISDIR, "a folder, not a file (name a file in it)"),
    (stat.S_ISFIFO, "a pipe, which has no size to map (save its data to a file first)"),
    (stat.S_ISCHR, "a device, not a file (copy the part you need into a file first)"),
    (stat.S_ISBLK, "a device, not a file (copy the part you need into a file first)"),
    (stat.S_ISSOCK, "a socket, not a file"),
]


class Refused(ValueError):
    """An INPUT or OUTPUT that this does not take, with the reason."""


@contextmanager
def named(path: str) -> Iterator[None]:
    """Gives an OSError raised in the block the path it concerns, where it
    has none: the errors of read, write and mmap carry no file name."""
    try:
        yield
    except OSError as error:
        if error.filename is not None:
            raise
        raise OSError(error.errno, error.strerror, path) from error


def check_input(source: str) -> None:
    """Raises Refused when `source` is not a file. Asked of the path before
    it is opened: opening a named pipe waits for a writer."""
    mode = os.stat(source).st_mode
    for is_kind, hint in NOT_A_FILE:
        if is_kind(mode):
            raise Refused(f"{source}: {hint}")


def open_output(destination: str, source: os.stat_result) -> int:
    """Opens `destination` for writing and returns its descriptor, empty
    when it is a file. Raises Refused when it is the input file itself,
    which is left as it was: emptying it would lose the data to compress."""
    fd = os.open(destination, os.O_WRONLY | os.O_CREAT, 0o666)
    target = os.fstat(fd)
    if os.path.samestat(target, source):
        os.close(fd)
        raise Refused(f"{destination}: the same file as INPUT")
    if stat.S_ISREG(target.st_mode):
        os.ftruncate(fd, 0)
    return fd


def write_all(fd: int, data: bytes) -> None:
    """Writes all of `data`, however many writes that takes."""
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def encode_file(f: BinaryIO) -> bytes:
    """The stream of the open binary file `f`: mapped where it has a size
    and its file system maps it, read to its end otherwise."""
    fd = f.fileno()
    if os.fstat(fd).st_size > 0:
        try:
            mapped = mmap.mmap(fd, 0, access=mmap.ACCESS_READ)
        except OSError as error:
            if error.errno != errno.ENODEV:  # sysfs: a size, but no mapping
                raise
        else:
            with mapped:
                return qel_lz77.encode(mapped)
    # A size of 0 is an empty file's, and also that of a file whose length
    # is known only once it is read; mmap refuses both.
    return qel_lz77.encode(f.read())


def compress_file(source: str, destination: str) -> int:
    """Writes the stream of the file `source` to `destination`; returns its
    length. Raises Refused when `source` is not a file or `destination` is
    that file, and OSError, naming the path, when `source` cannot be read or
    `destination` written; then a file that `destination` names is removed,
    since its stream would be cut short."""
    check_input(source)
    with open(source, "rb") as f:
        fd = open_output(destination, os.fstat(f.fileno()))
        is_file = stat.S_ISREG(os.fstat(fd).st_mode)
        try:
            with named(destination):
                try:
                    with named(source):
                        stream = encode_file(f)
                    write_all(fd, stream)
                finally:
                    os.close(fd)
        except BaseException:
            if is_file:
                with suppress(OSError):
                    os.unlink(destination)
            raise
    return len(stream)


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(USAGE, file=sys.stderr)
        return 2
    try:
        length = compress_file(argv[1], argv[2])
    except Refused as error:
        print(error, file=sys.stderr)
        return 2
    except OSError as error:
        print(f"{error.filename}: {error.strerror}", file=sys.stderr)
        return 2
    print(f"{argv[2]}: {length} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
