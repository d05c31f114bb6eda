"""encode() without the interpreter lock: the lock stays off on a
free-threaded interpreter, and one object shared by many threads gives exact
streams and keeps its count of exports. The sharing test runs everywhere;
only free-threaded, where views are taken truly at once, can it fail: a
bytes object there takes its view with no critical section, and a bytearray
or memoryview whose section were dropped would lose updates of its count."""

import os
import subprocess
import sys
import sysconfig
import threading
from collections.abc import Callable
from typing import Any

import pytest

import qel_lz77

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


@pytest.mark.skipif(not FREE_THREADED, reason="needs a free-threaded interpreter")
def test_import_keeps_the_lock_off() -> None:
    # A module that does not declare it runs without the lock turns it back
    # on at import, with a RuntimeWarning; -W makes that warning an error.
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}
    script = ("import sys; before = sys._is_gil_enabled(); import qel_lz77; "
              "print(before, sys._is_gil_enabled())")
    done = subprocess.run([sys.executable, "-W", "error::RuntimeWarning", "-c", script],
                          capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["False", "False"]


THREADS = 16
CALLS = 300
# Short calls, so that the threads take and release views as often as they can.
PAYLOAD = b"abcdefgh" * 64 + bytes(range(256)) * 4


TEXT = "żółw🐢 abc" * 100
Factory = Callable[[], tuple[Any, bytes, Callable[[], None]]]


def shared_bytes() -> tuple[Any, bytes, Callable[[], None]]:
    return PAYLOAD, PAYLOAD, lambda: None


def shared_str() -> tuple[Any, bytes, Callable[[], None]]:
    # A fresh str, whose UTF-8 form the first calls make and keep at once.
    text = TEXT[:-1] + TEXT[-1]
    return text, TEXT.encode(), lambda: None


def shared_bytearray() -> tuple[Any, bytes, Callable[[], None]]:
    data = bytearray(PAYLOAD)
    return data, PAYLOAD, lambda: assert_no_exports(data)


def shared_memoryview() -> tuple[Any, bytes, Callable[[], None]]:
    base = bytearray(PAYLOAD)
    view = memoryview(base)

    def check() -> None:
        # release() fails with views of the memoryview still counted, and
        # with SystemError when the count went below zero.
        view.release()
        assert_no_exports(base)

    return view, PAYLOAD, check


def assert_no_exports(data: bytearray) -> None:
    """The bytearray's count of exports is exactly zero: it resizes with no
    view held (so not above zero), and not with one held (so not below)."""
    data.append(0)
    del data[-1:]
    with memoryview(data):
        with pytest.raises(BufferError):
            data.append(0)
    assert bytes(data) == PAYLOAD


@pytest.mark.parametrize("make", [shared_bytes, shared_str, shared_bytearray, shared_memoryview],
                         ids=["bytes", "str", "bytearray", "memoryview"])
def test_one_object_shared_by_many_threads(make: Factory) -> None:
    data, raw, check_afterwards = make()
    expected = qel_lz77.encode(raw)
    barrier = threading.Barrier(THREADS)
    # Each thread goes on calling until every thread has made CALLS calls, so
    # that all of them call at once for a while however they are scheduled.
    done = [threading.Event() for _ in range(THREADS)]
    wrong: list[object] = []

    def work(i: int) -> None:
        barrier.wait()
        calls = 0
        while calls < CALLS or not all(event.is_set() for event in done):
            try:
                stream = qel_lz77.encode(data)
            except Exception as error:  # noqa: BLE001 - any error is the finding
                wrong.append(error)
                break
            if stream != expected:
                wrong.append(stream[:16])
                break
            calls += 1
            if calls == CALLS:
                done[i].set()
        done[i].set()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []
    check_afterwards()
