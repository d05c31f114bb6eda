"""The examples in examples/ run and give what they say."""

import errno
import importlib.util
import os
import subprocess
import sys
from pathlib import Path
from types import ModuleType, SimpleNamespace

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
    pytest.param(b"", id="empty: read, since mmap refuses length 0"),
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


def load_example(name: str) -> ModuleType:
    spec = importlib.util.spec_from_file_location(name.removesuffix(".py"), EXAMPLES / name)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


READ_STREAM = load_example("read_stream.py")


def needs(*paths: str) -> pytest.MarkDecorator:
    """Skips a case on a machine without one of these paths (/proc, /dev/full)."""
    missing = [p for p in paths if not os.path.exists(p)]
    return pytest.mark.skipif(bool(missing), reason=f"no {', '.join(missing)} on this machine")


def case(name: str, args: list[str], message: str, *, id: str, stdout: str | None = None,
         paths: tuple[str, ...] = ()) -> object:
    return pytest.param(name, args, message, stdout, id=f"{name.removesuffix('.py')}: {id}",
                        marks=needs(*paths))


# (example, its arguments, the one line it writes to standard error, the
# file its standard output goes to). In the arguments, {tmp} is a fresh
# folder, {input} a file in it (a stream of a few bytes), {pipe} a named pipe
# in it (as /dev/stdin is when data is piped in), {missing} a path that does
# not exist. /proc/self/mem is a file whose read fails (address 0 is not
# mapped), after the output was opened; /dev/full is a device whose every
# write fails.
FAILURES = [
    case("compress_file.py", [], "usage: python examples/compress_file.py INPUT OUTPUT",
         id="no arguments"),
    case("compress_file.py", ["{missing}", "{tmp}/out"], "{missing}: {ENOENT}",
         id="missing input"),
    case("compress_file.py", ["{pipe}", "{tmp}/out"],
         "{pipe}: a pipe, which has no size to map (save its data to a file first)", id="a pipe"),
    case("compress_file.py", ["{tmp}", "{tmp}/out"], "{tmp}: a folder, not a file (name a file in it)",
         id="a folder"),
    case("compress_file.py", ["/dev/null", "{tmp}/out"],
         "/dev/null: a device, not a file (copy the part you need into a file first)", id="a device",
         paths=("/dev/null",)),
    case("compress_file.py", ["/proc/self/mem", "{tmp}/out"], "/proc/self/mem: {EIO}",
         id="a read fails", paths=("/proc/self/mem",)),
    case("compress_file.py", ["{input}", "{missing}/out"], "{missing}/out: {ENOENT}",
         id="output folder missing"),
    case("compress_file.py", ["{input}", "/dev/full"], "/dev/full: {ENOSPC}",
         id="a write fails", paths=("/dev/full",)),
    case("compress_file.py", ["{input}", "{tmp}/../{tmp_name}/input"],
         "{tmp}/../{tmp_name}/input: the same file as INPUT", id="output is the input"),
    case("read_stream.py", [], "usage: python examples/read_stream.py STREAM [OUTPUT]",
         id="no arguments"),
    case("read_stream.py", ["{missing}"], "{missing}: {ENOENT}", id="missing stream"),
    case("read_stream.py", ["{tmp}"], "{tmp}: {EISDIR}", id="a folder"),
    case("read_stream.py", ["/proc/self/mem", "{tmp}/out"], "/proc/self/mem: {EIO}",
         id="a read fails", paths=("/proc/self/mem",)),
    case("read_stream.py", ["{input}", "{missing}/out"], "{missing}/out: {ENOENT}",
         id="output folder missing"),
    case("read_stream.py", ["{input}", "/dev/full"], "/dev/full: {ENOSPC}",
         id="a write fails", paths=("/dev/full",)),
    case("read_stream.py", ["{input}"], "standard output: {ENOSPC}",
         id="a write to standard output fails", stdout="/dev/full", paths=("/dev/full",)),
    case("read_stream.py", ["{input}", "{input}"], "{input}: the same file as STREAM",
         id="output is the stream"),
]


@pytest.mark.parametrize(("name", "args", "message", "stdout"), FAILURES)
def test_failures_exit_2_with_a_message_that_names_the_path(
        tmp_path: Path, name: str, args: list[str], message: str, stdout: str | None) -> None:
    content = qel_lz77.encode(b"xabcabc")
    (tmp_path / "input").write_bytes(content)
    os.mkfifo(tmp_path / "pipe")
    paths = {key: str(tmp_path / key) for key in ("input", "pipe", "missing")}
    paths |= {"tmp": str(tmp_path), "tmp_name": tmp_path.name}
    # The C library's own wording of each error: glibc's and musl's differ.
    paths |= {name: os.strerror(getattr(errno, name)) for name in ("EIO", "ENOENT", "ENOSPC", "EISDIR")}
    with open(stdout or os.devnull, "wb") as out:
        # A timeout, since opening a named pipe waits for a writer that never comes.
        done = subprocess.run([sys.executable, str(EXAMPLES / name), *(a.format(**paths) for a in args)],
                              stdout=out if stdout else subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert (done.returncode, done.stdout or b"", done.stderr.decode()) == (2, b"", message.format(**paths) + "\n")
    # Nothing is left half-written, and an input named as the output is untouched.
    assert not (tmp_path / "out").exists()
    assert (tmp_path / "input").read_bytes() == content


def steady(text: bytes) -> bytes:
    """The lines of a /proc or /sys file that do not change from read to
    read: a core's clock in /proc/cpuinfo may."""
    return b"\n".join(line for line in text.split(b"\n") if b"MHz" not in line)


# Files whose size says nothing of their length: 0 for /proc/cpuinfo, a page
# for a /sys file, whose file system maps nothing.
@pytest.mark.parametrize("source", [
    pytest.param("/proc/cpuinfo", marks=needs("/proc/cpuinfo")),
    pytest.param("/sys/devices/system/cpu/online", marks=needs("/sys/devices/system/cpu/online")),
])
def test_compress_file_reads_a_file_whose_size_is_not_its_length(tmp_path: Path, source: str) -> None:
    destination = tmp_path / "out.viz"
    out = run_example("compress_file.py", source, str(destination))
    stream = destination.read_bytes()
    assert out == f"{destination}: {len(stream)} bytes\n"
    assert stream and steady(READ_STREAM.read_stream(stream)) == steady(Path(source).read_bytes())


def refuse(*args: object) -> None:
    raise AssertionError("the work started before the output was opened")


@pytest.mark.parametrize(("name", "attribute", "replacement"), [
    pytest.param("compress_file.py", "qel_lz77", SimpleNamespace(encode=refuse), id="compress_file"),
    pytest.param("read_stream.py", "read_stream", refuse, id="read_stream"),
])
def test_a_wrong_output_fails_before_the_work_starts(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str],
        name: str, attribute: str, replacement: object) -> None:
    example = load_example(name)
    monkeypatch.setattr(example, attribute, replacement)
    source = tmp_path / "input"
    source.write_bytes(qel_lz77.encode(b"xabcabc"))
    destination = tmp_path / "missing" / "out"
    assert example.main([name, str(source), str(destination)]) == 2
    assert capsys.readouterr().err == f"{destination}: {os.strerror(errno.ENOENT)}\n"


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
