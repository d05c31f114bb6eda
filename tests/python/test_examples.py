"""The examples in examples/ run and give what they say."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path
from types import ModuleType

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


# (example, its arguments, the one line it writes to standard error). In the
# arguments, {tmp} is a fresh folder, {input} a file in it, {pipe} a named
# pipe in it (as /dev/stdin is when data is piped in), {missing} a path that
# does not exist.
COMMAND_LINE_ERRORS = [
    pytest.param("compress_file.py", [], "usage: python examples/compress_file.py INPUT OUTPUT",
                 id="compress_file: no arguments"),
    pytest.param("compress_file.py", ["{missing}", "{tmp}/out"], "{missing}: No such file or directory",
                 id="compress_file: missing input"),
    pytest.param("compress_file.py", ["{pipe}", "{tmp}/out"],
                 "{pipe}: not a regular file, which mmap needs (save a pipe's data to a file first)",
                 id="compress_file: a pipe"),
    pytest.param("compress_file.py", ["{tmp}", "{tmp}/out"],
                 "{tmp}: not a regular file, which mmap needs (save a pipe's data to a file first)",
                 id="compress_file: a folder"),
    pytest.param("compress_file.py", ["{input}", "{missing}/out"],
                 "{missing}/out: No such file or directory", id="compress_file: output folder missing"),
    pytest.param("read_stream.py", [], "usage: python examples/read_stream.py STREAM [OUTPUT]",
                 id="read_stream: no arguments"),
    pytest.param("read_stream.py", ["{missing}"], "{missing}: No such file or directory",
                 id="read_stream: missing stream"),
    pytest.param("read_stream.py", ["{input}", "{missing}/out"],
                 "{missing}/out: No such file or directory", id="read_stream: output folder missing"),
]


@pytest.mark.parametrize(("name", "args", "message"), COMMAND_LINE_ERRORS)
def test_command_line_errors_exit_2_with_a_message(
        tmp_path: Path, name: str, args: list[str], message: str) -> None:
    (tmp_path / "input").write_bytes(qel_lz77.encode(b"xabcabc"))
    os.mkfifo(tmp_path / "pipe")
    paths = {key: str(tmp_path / key) for key in ("input", "pipe", "missing")}
    paths["tmp"] = str(tmp_path)
    # A timeout, since opening a named pipe waits for a writer that never comes.
    done = subprocess.run([sys.executable, str(EXAMPLES / name), *(a.format(**paths) for a in args)],
                          capture_output=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr.decode()) == (2, b"", message.format(**paths) + "\n")
    assert not (tmp_path / "out").exists()


def load_example(name: str) -> ModuleType:
    spec = importlib.util.spec_from_file_location(name.removesuffix(".py"), EXAMPLES / name)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


READ_STREAM = load_example("read_stream.py")
STDLIB_TEXT = b"".join(p.read_bytes() for p in sorted(Path(os.__file__).parent.glob("*.py"))[:40])


@pytest.mark.parametrize("data", [
    pytest.param(b"", id="empty"),
    pytest.param(b"xabcabc", id="xabcabc"),
    pytest.param(bytes(range(256)) * 3, id="runs of 128 and copies"),
    pytest.param(bytes(100_000), id="zeros"),
    pytest.param(os.urandom(20_000), id="random"),
    pytest.param(STDLIB_TEXT, id="standard library text"),
])
def test_stream_reader_reads_back_what_encode_wrote(data: bytes) -> None:
    assert READ_STREAM.read_stream(qel_lz77.encode(data)) == data


@pytest.mark.parametrize(("stream", "offset", "problem"), [
    pytest.param(b"\x05abc", 0, "literal run of 5 bytes, but 3 are left", id="literal run cut short"),
    pytest.param(b"\x00" + bytes(127), 0, "literal run of 128 bytes", id="count 0 is 128"),
    pytest.param(b"\x03abc\xe8", 4, "without its second byte", id="back-reference cut short"),
    pytest.param(b"\x03abc\x80\x03", 4, "length 16", id="length code 0"),
    pytest.param(b"\x03abc\xf0\x03", 4, "length 2", id="length code 14"),
    pytest.param(b"\x04abcd\xe8\x02", 5, "distance 2, which is below the length", id="overlapping copy"),
    pytest.param(b"\x03abc\xe8\x04", 4, "4 bytes back, but only 3", id="before the start"),
    pytest.param(b"\x03abc\xe8\x03\x01", 6, "literal run of 1 bytes, but 0", id="fault after a good token"),
])
def test_stream_reader_names_the_offset_of_a_malformed_token(
        stream: bytes, offset: int, problem: str) -> None:
    with pytest.raises(READ_STREAM.StreamError, match=f"^offset {offset}: .*{problem}") as caught:
        READ_STREAM.read_stream(stream)
    assert isinstance(caught.value, ValueError) and getattr(caught.value, "offset") == offset


def test_stream_reader_command(tmp_path: Path) -> None:
    data = b"xabcabc" * 100
    good, bad, output = tmp_path / "good.viz", tmp_path / "bad.viz", tmp_path / "out"
    good.write_bytes(qel_lz77.encode(data))
    bad.write_bytes(b"\x03abc\xe8")
    assert run_example("read_stream.py", str(good), str(output)) == ""
    assert output.read_bytes() == data
    failed = subprocess.run([sys.executable, str(EXAMPLES / "read_stream.py"), str(bad)],
                            capture_output=True, text=True)
    assert (failed.returncode, failed.stdout) == (1, "")
    assert failed.stderr == f"{bad}: offset 4: a back-reference without its second byte\n"
