"""What the installed module shows to Python, the dynamic linker and mypy."""

import importlib.machinery
import inspect
import shutil
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path
from typing import Any

import pytest

import qel_lz77

MODULE_FILE = Path(qel_lz77.__file__)


def test_module_attributes() -> None:
    assert qel_lz77.__name__ == "qel_lz77"
    # The module definition gives no docstring. CPython then sets __doc__ to
    # None; PyPy leaves the module type's own docstring showing through.
    if sys.implementation.name == "pypy":
        assert qel_lz77.__doc__ == type(qel_lz77).__doc__
    else:
        assert qel_lz77.__doc__ is None
    assert qel_lz77.encode.__doc__ == "VIZ compression algorithm"
    assert [name for name in dir(qel_lz77) if not name.startswith("__")] == ["encode"]


def test_signature_from_the_docstring() -> None:
    # The signature block sits at the head of the docstring; the interpreter
    # strips it from __doc__ and gives it to inspect.
    assert str(inspect.signature(qel_lz77.encode)) == "(data, /)"
    assert qel_lz77.encode.__text_signature__ == "($module, data, /)"


@pytest.mark.parametrize(("args", "message"), [
    pytest.param((), "encode() takes exactly 1 argument (0 given)", id="no argument"),
    pytest.param((b"a", b"b"), "encode() takes exactly 1 argument (2 given)", id="two arguments"),
])
def test_parser_errors_name_the_function(args: tuple[object, ...], message: str) -> None:
    encode: Any = qel_lz77.encode
    with pytest.raises(TypeError) as caught:
        encode(*args)
    assert str(caught.value) == message


def test_refused_by_an_isolated_subinterpreter() -> None:
    # Single-phase initialisation: an interpreter with its own lock refuses
    # the module at import, and says so.
    interpreters: Any = pytest.importorskip("concurrent.interpreters", reason="Python 3.14 and later")
    interpreter = interpreters.create()
    try:
        with pytest.raises(interpreters.ExecutionFailed,
                           match="module qel_lz77 does not support loading in subinterpreters"):
            interpreter.exec("import qel_lz77")
    finally:
        interpreter.close()


def test_installed_as_one_loadable_file() -> None:
    # The interpreter loads an extension module under its own suffixes alone.
    suffix = MODULE_FILE.name.removeprefix("qel_lz77")
    assert suffix in importlib.machinery.EXTENSION_SUFFIXES
    # CPython with its lock takes the stable ABI: one file for 3.11 and every
    # later CPython. A free-threaded one (before 3.15) or another interpreter
    # takes the module built for its own.
    if sys.implementation.name == "cpython" and not sysconfig.get_config_var("Py_GIL_DISABLED"):
        assert suffix == ".abi3.so"
    site_dirs = {Path(sysconfig.get_paths()[key]).resolve() for key in ("platlib", "purelib")}
    assert MODULE_FILE.parent.resolve() in site_dirs


def test_exports_only_the_init_function() -> None:
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    listing = subprocess.run([nm, "-D", "--defined-only", str(MODULE_FILE)],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines() if line.strip()] == ["PyInit_qel_lz77"]


ACCEPTED = """\
    from array import array
    from qel_lz77 import encode

    a: bytes = encode(b"abcabc")
    b: bytes = encode(bytearray(b"abc"))
    c: bytes = encode(memoryview(b"abc")[1:])
    d: bytes = encode("abcé")
    e: bytes = encode(array("H", [1, 2]))
    print(a.hex(), b + c, d.startswith(b"\\x01"), e)
"""

# Each line must draw an error of its own.
REFUSED = """\
    from qel_lz77 import encode

    encode(1)
    encode(None)
    encode(data=b"abc")
    encode(b"a", b"b")
    n: int = encode(b"abc")
    s: str = encode("abc")
"""


def test_mypy_sees_the_signature(tmp_path: Path) -> None:
    pytest.importorskip("mypy")
    (tmp_path / "accepted.py").write_text(textwrap.dedent(ACCEPTED))
    (tmp_path / "refused.py").write_text(textwrap.dedent(REFUSED))
    # Run outside the source tree so that mypy reads the installed types.
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--python-version", "3.11",
         "accepted.py", "refused.py"],
        cwd=tmp_path, capture_output=True, text=True)
    errors = [line for line in done.stdout.splitlines() if ": error:" in line]
    assert not [e for e in errors if e.startswith("accepted.py")], done.stdout
    refused_lines = {int(e.split(":")[1]) for e in errors if e.startswith("refused.py")}
    expected_lines = {i for i, line in enumerate(textwrap.dedent(REFUSED).splitlines(), 1)
                      if line and not line.startswith("from")}
    assert refused_lines == expected_lines, done.stdout
