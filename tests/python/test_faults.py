"""encode() under threads, memory pressure and size: the interpreter lock,
allocation failures, leaks, and an input past 2 GiB."""

import ctypes
import json
import queue
import random
import signal
import subprocess
import sys
import sysconfig
import textwrap
import threading
import time
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any

import pytest

import qel_lz77
from viz_stream import reference_encode, run_stream


FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))

# On CPython with the interpreter lock, a thread that holds the lock keeps it
# until it waits on something (a sleep, a lock, I/O, a call that releases it)
# or until another thread has waited a whole switch interval for it. With
# the interval longer than any test, a thread that runs Python code without
# waiting holds the lock from one line to the next, however the machine
# schedules it; that is what makes the tests below exact. PyPy gives its
# lock up at points of its own, and a free-threaded build has none.
LOCK_KEPT = sys.implementation.name == "cpython" and not FREE_THREADED
LONG_SWITCH_INTERVAL = 1000.0  # seconds


@contextmanager
def lock_kept_between_waits() -> Iterator[None]:
    """Within the block no thread is made to give up the interpreter lock
    (where LOCK_KEPT): each keeps it until it waits."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(LONG_SWITCH_INTERVAL)
    try:
        yield
    finally:
        sys.setswitchinterval(interval)


# Data without repeats makes the search scan the whole window at every
# position, the slowest case: tens of milliseconds a MiB.
RANDOM = random.Random(1).randbytes(1 << 20)


def run_script(script: str, env: dict[str, str] | None = None, timeout: float = 120) -> dict:
    """Runs script in a fresh interpreter and returns the JSON it prints."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                          text=True, timeout=timeout, env=env)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr}"
    return json.loads(done.stdout.splitlines()[-1])


def test_other_threads_run_during_encode() -> None:
    # The main thread calls encode until a counter thread has counted during
    # one of its calls, while it reads the count just before and just after
    # each call and waits on nothing else. The counter sleeps between counts,
    # which gives the lock back to a call that is returning. Were the lock
    # held through the call, no count could fall between the two reads:
    # where LOCK_KEPT, the main thread is never made to give the lock up
    # between them.
    count = 0
    stop = threading.Event()

    def counter() -> None:
        nonlocal count
        while not stop.is_set():
            count += 1
            time.sleep(0.0001)

    thread = threading.Thread(target=counter)
    data = RANDOM[:1 << 18]
    calls, counted = 0, 0
    with lock_kept_between_waits():
        thread.start()
        deadline = time.monotonic() + 60
        try:
            while counted == 0 and time.monotonic() < deadline:
                before = count
                qel_lz77.encode(data)
                counted = count - before
                calls += 1
        finally:
            stop.set()
            thread.join()
    assert counted > 0, f"no count during any of {calls} calls"


def test_concurrent_calls_get_their_own_results() -> None:
    # Each thread calls again and again until every thread has made a call,
    # so that each call overlaps the others' however the threads are
    # scheduled; every stream must be the one its input gives alone.
    shared = RANDOM[:60_000]
    inputs: list[Any] = [
        shared,
        shared,  # the same object on two threads at once
        bytes(3_000_000),
        b"abcabcabd" * 20_000,
        bytearray(random.Random(2).randbytes(40_000) * 3),
        "żółw🐢" * 20_000,
        memoryview(RANDOM)[1000:50_000],
    ]
    alone = [qel_lz77.encode(x) for x in inputs]
    barrier = threading.Barrier(len(inputs))
    called = [threading.Event() for _ in inputs]
    wrong: list[str] = []

    def encode_until_all_have_called(i: int) -> None:
        barrier.wait()
        calls = 0
        while True:
            right = qel_lz77.encode(inputs[i]) == alone[i]
            calls += 1
            called[i].set()
            if not right:
                wrong.append(f"input {i}, call {calls}")
                return
            if all(event.is_set() for event in called):
                return

    with ThreadPoolExecutor(len(inputs)) as pool:
        list(pool.map(encode_until_all_have_called, range(len(inputs))))
    assert wrong == []


def test_bytearray_cannot_be_resized_while_encoded() -> None:
    # A worker calls encode on the bytearray again and again and counts the
    # calls that have returned. Each resize is tried between two probes that
    # tell whether a call holds its view; when both find one and no call
    # returned from the first probe to the second, one call held its view
    # through the resize, which must have been refused. Each resize is tried
    # until it has been so, however the calls and the resizes fall. Where
    # LOCK_KEPT the first such try is the one: the main thread keeps the
    # lock from its first probe on, and a call gives its view back only once
    # it has the lock.
    source = RANDOM
    data = bytearray(source)
    streams = {qel_lz77.encode(source)}  # of every content the data had
    results: list[bytes] = []
    returned = 0
    stop = threading.Event()

    def encode_until_stopped() -> None:
        nonlocal returned
        while not stop.is_set():
            results.append(qel_lz77.encode(data))
            returned += 1
            time.sleep(0)  # a module that kept the lock through its calls gets a failure, not a hang

    def view_held() -> bool:
        # Growing the bytearray to 2**62 bytes fails either way: with
        # BufferError while a view of it is held, with MemoryError otherwise,
        # where PyPy's drops the last byte (8.0: a change caught below).
        try:
            data.__imul__(2**62 // max(len(data), 1))
        except BufferError:
            return True
        except MemoryError:
            pass
        return False

    worker = threading.Thread(target=encode_until_stopped)

    def restart() -> None:
        # The data changed without a view held: put it back with the worker
        # stopped, which a call of the changed data may have preceded.
        nonlocal worker
        stop.set()
        worker.join()
        streams.add(qel_lz77.encode(bytes(data)))
        data[:] = source
        stop.clear()
        worker = threading.Thread(target=encode_until_stopped)
        worker.start()

    resizes: list[Callable[[], object]] = [
        lambda: data.append(0), lambda: data.extend(b"xyz"), lambda: data.__iadd__(b"x"),
        data.clear, data.pop, lambda: data.__delitem__(slice(0, 10)),
    ]
    allowed: list[int] = []  # resizes that went through under a held view
    tries = [0] * len(resizes)
    with lock_kept_between_waits():
        worker.start()
        deadline = time.monotonic() + 60
        try:
            for i, resize in enumerate(resizes):
                while True:
                    assert worker.is_alive() and time.monotonic() < deadline, \
                        f"resize {i} never tried under a held view, in {tries[i]} tries"
                    # Only plain calls from the first probe to the second,
                    # nothing that might wait (an import reads files without
                    # the lock).
                    before = returned
                    if view_held():
                        tries[i] += 1
                        try:
                            resize()
                            refused = False
                        except BufferError:
                            refused = True
                        if view_held() and returned == before:
                            if not refused:
                                allowed.append(i)
                            break
                    else:
                        time.sleep(0)  # lets the worker take the lock and call
                    if len(data) != len(source):
                        restart()
            alive = worker.is_alive()
        finally:
            stop.set()
            worker.join()

    assert allowed == [], f"resizes allowed with a view held throughout, in {tries} tries"
    assert alive, "the worker stopped before all resizes were tried"
    assert results and all(r in streams for r in results)
    data.append(0)  # the view is gone once the call has returned
    assert len(data) == len(source) + 1


# The pattern that the README gives for Ctrl-C: the work on a worker thread,
# the main thread waiting on its future. (Not Thread.join(timeout): on 3.11
# and 3.12 an interrupted join marks the worker stopped, and the process then
# exits without waiting for it.) The worker calls encode until the main
# thread has taken the KeyboardInterrupt, so SIGINT always comes during a
# call; it then writes the stream of its last call.
CTRL_C_PROGRAM = """
import os, signal, sys, threading
from concurrent.futures import ThreadPoolExecutor
import qel_lz77

# Python installs no KeyboardInterrupt handler when the process starts with
# SIGINT ignored (started with `&` from a script, nohup, a job runner).
signal.signal(signal.SIGINT, signal.default_int_handler)
source, output = sys.argv[1], sys.argv[2]
with open(source, "rb") as f:
    data = f.read()
entered = threading.Event()
interrupted = threading.Event()

def compress_and_write():
    entered.set()
    stream = qel_lz77.encode(data)
    while not interrupted.is_set():
        stream = qel_lz77.encode(data)
    with open(output, "wb") as f:
        f.write(stream)

future = ThreadPoolExecutor(max_workers=1).submit(compress_and_write)
entered.wait()
try:
    # Inside the try: the signal may come as soon as the line is out.
    print("calling", flush=True)
    future.result()
except KeyboardInterrupt:
    # The test sends SIGINT again until it reads the next line.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    print("interrupted; written:", os.path.exists(output), flush=True)
    interrupted.set()
    raise
"""


def test_ctrl_c_during_a_call_on_a_worker(tmp_path: Path) -> None:
    # Ctrl-C reaches the main thread while the worker is inside encode, and
    # the process still waits for the worker's stream before it exits.
    source, output = tmp_path / "input", tmp_path / "output"
    source.write_bytes(RANDOM)
    # The with-block closes the pipes and waits for the program.
    with subprocess.Popen([sys.executable, "-c", CTRL_C_PROGRAM, str(source), str(output)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as program:
        stdout, stderr = program.stdout, program.stderr
        assert stdout is not None and stderr is not None
        lines: queue.Queue[str] = queue.Queue()

        def read_lines() -> None:
            for text in stdout:
                lines.put(text)

        reader = threading.Thread(target=read_lines)
        reader.start()
        try:
            assert lines.get(timeout=120) == "calling\n"
            # Again until it is taken: a signal that comes just as the main
            # thread starts to wait can be taken only when the wait ends (seen
            # on free-threaded 3.13), and this wait ends only after it is taken.
            line = ""
            for _ in range(60):
                program.send_signal(signal.SIGINT)
                try:
                    line = lines.get(timeout=1)
                    break
                except queue.Empty:
                    continue
            assert line == "interrupted; written: False\n"
            program.wait(timeout=120)
        finally:
            program.kill()
            reader.join()
        errors = stderr.read()
    assert output.read_bytes() == qel_lz77.encode(RANDOM), errors


def test_growth_failure_raises_memory_error() -> None:
    # With the address space capped a little above what the process already
    # holds, the stream of a large input cannot grow. Each failed call must
    # free what it had grown: a later call that needs most of the headroom
    # still succeeds under the same cap.
    outcome = run_script("""
        import json, resource, qel_lz77

        def vm_size():
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024

        big = bytes(192 << 20)     # a stream of about 26 MB
        medium = bytes(32 << 20)   # a stream of about 4.3 MB
        medium_length = len(qel_lz77.encode(medium))
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (vm_size() + (16 << 20), hard))
        # An allocation past the cap fails wherever the cap takes; under an
        # emulator that ignores it (qemu-user), it succeeds.
        try:
            past_cap = bytearray(64 << 20)
            cap_takes = False
            del past_cap
        except MemoryError:
            cap_takes = True
        failures = []
        for _ in range(3 if cap_takes else 0):
            try:
                qel_lz77.encode(big)
                failures.append(None)
            except MemoryError as error:
                failures.append(type(error).__name__)
        medium_after = len(qel_lz77.encode(medium)) == medium_length
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(json.dumps({"cap_takes": cap_takes, "failures": failures,
                          "medium_after": medium_after, "big_after": len(qel_lz77.encode(big))}))
    """)
    if not outcome.pop("cap_takes"):
        pytest.skip("the address-space cap (RLIMIT_AS) does not take here, as under qemu-user")
    assert outcome == {"failures": ["MemoryError"] * 3, "medium_after": True,
                       "big_after": len(run_stream(192 << 20))}


@pytest.mark.skipif(sys.implementation.name != "cpython",
                    reason="_testcapi and its allocator hooks are CPython's; PyPy builds no _testcapi")
def test_allocation_failures_raise_memory_error() -> None:
    # Makes every allocation from the start-th on fail, for start = 0, 1, 2,
    # ..., until a call gets through. An empty input allocates nothing; a
    # non-empty one allocates its result, so that is where it fails.
    outcome = run_script("""
        import json, _testcapi, qel_lz77

        def attempt(start, argument):
            _testcapi.set_nomemory(start, 0)
            try:
                return qel_lz77.encode(argument)
            finally:
                _testcapi.remove_mem_hooks()

        def sweep(make, raw):
            expected = qel_lz77.encode(raw)
            failures = 0
            while failures < 100:
                argument = make()  # a fresh object each time: a str caches its UTF-8 form
                try:
                    result = attempt(failures, argument)
                except MemoryError:
                    failures += 1
                    continue
                return {"failures": failures, "right": result == expected}

        print(json.dumps({
            "empty": sweep(lambda: b"", b""),
            "small": sweep(lambda: bytes(b"abcabc"), b"abcabc"),
            "large": sweep(lambda: bytes(1 << 20), bytes(1 << 20)),
            "str": sweep(lambda: "\\u00e9" * 1000 + "abc", ("\\u00e9" * 1000 + "abc").encode()),
        }))
    """)
    assert all(o["right"] for o in outcome.values()), outcome
    for case in ("small", "large", "str"):
        assert outcome[case]["failures"] > outcome["empty"]["failures"], outcome


NULL_DATA = (ctypes.c_char * 16).from_address(0)


@pytest.mark.parametrize(("argument", "error"), [
    pytest.param(b"abcabcabc" * 1000, None, id="bytes"),
    pytest.param(bytearray(b"abcabcabc" * 1000), None, id="bytearray"),
    pytest.param(memoryview(b"abcabcabc" * 1000), None, id="memoryview"),
    pytest.param("abcé" * 1000, None, id="str"),
    pytest.param("abc\udc80", UnicodeEncodeError, id="str with a lone surrogate"),
    pytest.param(memoryview(b"abcabcabc" * 1000)[::2], BufferError, id="strided memoryview"),
    pytest.param(NULL_DATA, BufferError, id="null data pointer"),
])
@pytest.mark.skipif(not hasattr(sys, "getrefcount"),
                    reason="sys.getrefcount is CPython's; PyPy has none")
def test_no_reference_leak(argument: Any, error: type[BaseException] | None) -> None:
    def call() -> None:
        if error is None:
            qel_lz77.encode(argument)
        else:
            with pytest.raises(error):
                qel_lz77.encode(argument)

    call()  # a str caches its UTF-8 form on first use
    before = sys.getrefcount(argument)
    for _ in range(1000):
        call()
    assert sys.getrefcount(argument) == before
    if isinstance(argument, bytearray):
        argument.append(0)  # every view has been released
    if isinstance(argument, memoryview):
        argument.release()


@pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"),
                    reason="sys.gettotalrefcount exists only in debug builds of the interpreter")
def test_total_reference_count_stays_flat() -> None:
    # The interpreter-wide count catches a reference lost or kept through the
    # interpreter's functions to any object, not only to the argument: a
    # result built and dropped, a view never released, an exception. (The
    # module's own inline increments under the limited API are not counted;
    # it makes none.)
    encode: Callable[..., bytes] = qel_lz77.encode
    data = b"abcabcabc" * 1000
    calls: list[tuple[tuple[Any, ...], type[BaseException] | None]] = [
        ((data,), None),
        ((bytearray(data),), None),
        ((memoryview(data)[10:],), None),
        (("abcé" * 1000,), None),
        ((b"",), None),
        (("abc\udc80",), UnicodeEncodeError),
        ((memoryview(data)[::2],), BufferError),
        ((NULL_DATA,), BufferError),
        ((None,), TypeError),
        ((), TypeError),
        ((data, data), TypeError),
    ]

    def run(rounds: int) -> None:
        for _ in range(rounds):
            for args, error in calls:
                try:
                    encode(*args)
                except BaseException as caught:
                    if type(caught) is not error:
                        raise
                else:
                    assert error is None, f"{args!r} did not raise {error}"

    run(100)  # warm up: caches, the str's UTF-8 form, interned names
    before = sys.gettotalrefcount()  # type: ignore[attr-defined]
    run(3000)
    growth = sys.gettotalrefcount() - before  # type: ignore[attr-defined]
    # One reference lost per call would add 33000; a few stray ones come from
    # the interpreter's own caches.
    assert abs(growth) < 100, growth


def test_no_memory_leak_over_many_calls() -> None:
    # The output storage comes from malloc/realloc, which tracemalloc does
    # not see, so this watches the resident size of a fresh process; its
    # Python objects are counted with sys.getallocatedblocks() where the
    # interpreter has it (CPython; PyPy has none, and gives None here).
    outcome = run_script("""
        import ctypes, json, qel_lz77, sys

        def rss():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * 4096

        data = bytes(512 << 10) + bytes(range(256)) * 8
        strided = memoryview(data)[::2]
        null_data = (ctypes.c_char * 16).from_address(0)

        def calls(n):
            for _ in range(n):
                qel_lz77.encode(data)
                for bad in (strided, null_data, "\\udc80"):
                    try:
                        qel_lz77.encode(bad)
                    except (BufferError, UnicodeEncodeError):
                        pass

        blocks = getattr(sys, "getallocatedblocks", None)
        calls(100)
        rss_before, blocks_before = rss(), blocks and blocks()
        calls(2000)
        print(json.dumps({"rss_growth": rss() - rss_before,
                          "block_growth": blocks and blocks() - blocks_before}))
    """)
    # A leak of the storage alone would be 2000 * 128 KiB = 250 MiB.
    assert outcome["rss_growth"] < 16 << 20, outcome
    if hasattr(sys, "getallocatedblocks"):
        assert outcome["block_growth"] < 100, outcome


@pytest.mark.parametrize("n", [*range(0, 40), 127, 128, 129, *range(2040, 2070), 4989, 5000, 7000])
def test_run_stream_formula(n: int) -> None:
    # The closed form used for the input past 2 GiB below, checked against
    # the reference encoder where that is quick.
    assert run_stream(n, 0x5A).to_bytes() == reference_encode(b"\x5a" * n)


@pytest.mark.slow
@pytest.mark.core
def test_input_past_2_gib() -> None:
    n = 2**31 + 5
    stream = qel_lz77.encode(bytes(n))
    expected = run_stream(n)
    assert len(stream) == len(expected) == 286_331_162
    assert expected.tail == bytes.fromhex("e7 ff")  # the last copy: 4 bytes at distance 2047
    assert stream == expected.to_bytes()
