#!/usr/bin/env python3
"""Data sets of different compressibility for the kernel choice: this
machine's compressed files, images, shared libraries and documentation, a
CSV table, text, and mixtures of random and compressible bytes, each of a
fixed size, with the figure of the choice's sample beside each.

    python bench/mixed_data.py FOLDER [--kib KIB]

Writes FOLDER/NAME.bin for every set and prints one line per set: its
name, its size, Σp² of its first 4 KiB (the sum over the byte values of the
square of each value's share: 1/256 for uniform bytes, 1 for one value
repeated) and where it comes from. `lz77_bench` takes the files as they
are named (`NAME=FOLDER/NAME.bin`). The machine's files are picked as
bench/files.py picks them, in the order of their path's SHA-256, so the
same machine with the same packages gives the same sets; the generated
ones are seeded.
"""

from __future__ import annotations

import argparse
import base64
import collections
import random
import sys
from collections.abc import Callable
from pathlib import Path

from bench_data import RANDOM_SEED, binary_sample, text_sample
from files import Category, sample_files

KiB = 1 << 10
SAMPLE_BYTES = 4 * KiB


def sum_of_squares(data: bytes) -> float:
    """Σp² of the byte values of `data`."""
    counts = collections.Counter(data)
    return sum(c * c for c in counts.values()) / (len(data) ** 2) if data else 1.0


def files_of(category: Category, size: int) -> bytes:
    """The category's files, each cut to a quarter of `size`, joined and
    cut to `size` (short where the machine has fewer bytes)."""
    return b"".join(data for _, data in sample_files(category, size, max(size // 4, 1)))[:size]


def csv_table(size: int, rng: random.Random) -> bytes:
    """A table of dates, identifiers, prices and counts, as an export gives."""
    rows = ["date,id,region,price,quantity,status"]
    regions = ["north", "south", "east", "west", "central"]
    states = ["shipped", "pending", "returned"]
    total = 0
    while total < size:
        row = (f"2026-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d},{rng.randint(10**6, 10**7)},"
               f"{rng.choice(regions)},{rng.uniform(1, 500):.2f},{rng.randint(1, 40)},"
               f"{rng.choice(states)}")
        rows.append(row)
        total += len(row) + 1
    return "\n".join(rows).encode()[:size]


def interleaved(a: bytes, b: bytes, block: int, size: int) -> bytes:
    """Blocks of `block` bytes of a and b in turn."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += (a if (i // block) % 2 == 0 else b)[i:i + block]
        i += block
    return bytes(out[:size])


def data_sets(size: int) -> dict[str, tuple[Callable[[], bytes], str]]:
    """name -> (the set's bytes, where they come from)."""
    rng = random.Random(RANDOM_SEED + 1)
    noise = rng.randbytes(size)
    text = text_sample(size).data
    half = size // 2
    return {
        "man-gz": (lambda: files_of(Category("man", ("/usr/share/man",), (".gz",)), size),
                   "gzipped man pages"),
        "archives": (lambda: files_of(Category("archives", ("/usr/lib", "/usr/share", "/root"),
                                               (".whl", ".zip", ".xz", ".bz2")), size),
                     "wheels, zip, xz and bzip2 files"),
        "images": (lambda: files_of(Category("images", ("/usr/share", "/usr/lib", "/root"),
                                             (".png", ".jpg", ".jpeg")), size),
                   "PNG and JPEG files"),
        "libraries": (lambda: files_of(Category("libraries", ("/usr/lib",), (".so",)), size),
                      "shared libraries, a quarter each at most"),
        "libpython": (lambda: binary_sample(size).data, "libpython's machine code"),
        "docs": (lambda: files_of(Category("docs", ("/usr/share/common-licenses",
                                                    "/usr/share/doc"), ("copyright", ".txt",
                                                                        ".md", ".html")), size),
                 "licences and documentation, plain text"),
        "csv": (lambda: csv_table(size, rng), "a generated CSV table"),
        "text": (lambda: text, "the standard library's .py files"),
        "random": (lambda: noise, "random bytes"),
        "random-7bit": (lambda: bytes(b & 0x7F for b in noise), "random bytes of 128 values"),
        "hex": (lambda: noise[:half].hex().encode()[:size], "random bytes in hexadecimal"),
        "base64": (lambda: base64.b64encode(noise)[:size], "random bytes in base64"),
        "text-then-random": (lambda: text[:SAMPLE_BYTES] + noise[:size - SAMPLE_BYTES],
                             "4 KiB of text, then random bytes"),
        "random-then-text": (lambda: noise[:SAMPLE_BYTES] + text[:size - SAMPLE_BYTES],
                             "4 KiB of random bytes, then text"),
        "half-random": (lambda: noise[:half] + text[:size - half], "random bytes, then text"),
        "interleaved": (lambda: interleaved(text, noise, 4 * KiB, size),
                        "4 KiB blocks of text and random bytes in turn"),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=Path)
    parser.add_argument("--kib", type=int, default=256, help="each set's size (default 256)")
    args = parser.parse_args()
    args.folder.mkdir(parents=True, exist_ok=True)
    for name, (make, origin) in data_sets(args.kib * KiB).items():
        data = make()
        if not data:
            print(f"{name:<18} none on this machine", file=sys.stderr)
            continue
        (args.folder / f"{name}.bin").write_bytes(data)
        print(f"{name:<18} {len(data):>8}  {sum_of_squares(data[:SAMPLE_BYTES]):.4f}  {origin}")


if __name__ == "__main__":
    main()
