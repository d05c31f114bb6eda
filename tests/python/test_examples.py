"""The examples in examples/ run and give what they say."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import qel_lz77

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def run_example(name: str, *args: str) -> str:
    done = subprocess.run([sys.executable, str(EXAMPLES / name), *args],
                          capture_output=True, text=True, check=True)
    return done.stdout


def test_sample_prints_the_stream() -> None:
    out = run_example("sample.py")
    assert out.startswith("input:  ") and "\nstream: " in out


@pytest.mark.parametrize("content", [
    pytest.param(b"", id="empty: mmap refuses length 0"),
    pytest.param(b"xabcabc", id="small"),
    # Several pages, so the mapping's length and the file's agree past one page.
    pytest.param(os.urandom(5000) + b"abcd" * 30000 + bytes(70000), id="mixed 195 kB"),
])
def test_compress_file_through_mmap(tmp_path: Path, content: bytes) -> None:
    source, destination = tmp_path / "input", tmp_path / "input.viz"
    source.write_bytes(content)
    out = run_example("compress_file.py", str(source), str(destination))
    stream = destination.read_bytes()
    assert stream == qel_lz77.encode(content)
    assert out == f"{destination}: {len(stream)} bytes\n"
