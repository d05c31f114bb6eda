"""The benchmark's data sets: random bytes, text, machine code and zeros,
the same bytes on every run of the same interpreter (bench/run.py,
bench/smoke_test.py)."""

from __future__ import annotations

import random
import sys
import sysconfig
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

MiB = 1 << 20
RANDOM_SEED = 20261220
# The machine-code sample starts this far into the shared library's file,
# past the headers and symbol tables, inside the code of common builds.
BINARY_OFFSET = 1 * MiB


@dataclass(frozen=True)
class Sample:
    """One data set: its bytes and where they come from."""
    name: str
    data: bytes
    origin: str


def text_sample(size: int) -> Sample:
    """The standard library's .py files, concatenated in sorted path order,
    cut to size bytes."""
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    files = sorted((p for p in stdlib.rglob("*.py")
                    if "site-packages" not in p.relative_to(stdlib).parts),
                   key=lambda p: p.relative_to(stdlib).as_posix())
    chunks: list[bytes] = []
    total = 0
    for path in files:
        if total >= size:
            break
        chunks.append(path.read_bytes())
        total += len(chunks[-1])
    return Sample("text", b"".join(chunks)[:size], f"{len(chunks)} stdlib .py files in sorted order")


def shared_library() -> Path:
    """libpython's shared library file where there is one, else the
    interpreter, which then holds the same code."""
    libdir, soname = sysconfig.get_config_var("LIBDIR"), sysconfig.get_config_var("INSTSONAME")
    if isinstance(libdir, str) and isinstance(soname, str) and (Path(libdir) / soname).is_file():
        return (Path(libdir) / soname).resolve()
    return Path(sys.executable).resolve()


def binary_sample(size: int) -> Sample:
    """size bytes of a shared library's file from BINARY_OFFSET on (earlier
    when the file is shorter): machine code, read as plain bytes."""
    path = shared_library()
    start = max(0, min(BINARY_OFFSET, path.stat().st_size - size))
    with path.open("rb") as f:
        f.seek(start)
        data = f.read(size)
    return Sample("binary", data, f"{path.name} from offset {start:#x}")


def data_sets(sizes: dict[str, int]) -> list[Sample]:
    return [Sample("random", random.Random(RANDOM_SEED).randbytes(sizes["random"]),
                   f"random.Random({RANDOM_SEED})"),
            text_sample(sizes["text"]), binary_sample(sizes["binary"]),
            Sample("zeros", bytes(sizes["zeros"]), "all zero bytes")]


def write_data(samples: Sequence[Sample], folder: Path) -> dict[str, Path]:
    """Writes each data set to folder/NAME.bin for the C++ benchmark."""
    folder.mkdir(parents=True, exist_ok=True)
    paths = {s.name: folder / f"{s.name}.bin" for s in samples}
    for s in samples:
        paths[s.name].write_bytes(s.data)
    return paths


