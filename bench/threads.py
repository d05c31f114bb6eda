#!/usr/bin/env python3
"""Thread scaling of the installed qel_lz77: aggregate throughput of 1 to 8
threads (as many as this process may use) calling encode at once, on inputs
of 256 B, 4 KiB, 64 KiB and 1 MiB, with each thread on its own copy of the
input and with all of them on one shared object.

    python bench/threads.py [--rounds N] [--seconds S] [--sizes BYTES ...]

Run it with the interpreter to measure, after installing the module there
(pip install .); pin it to the cores it may use, e.g. `taskset -c 0-7`. It
prints the interpreter (free-threaded or not, and whether the lock is on),
the processor, the load average before and after, and a Markdown table.

Every round runs every thread count in turn, each after about 20 ms of
scalar work (a core that lowered its clock for wide vector instructions
needs that long to raise it again). A figure is the median over the rounds;
a speed-up is the median of each round's figure over the same round's one
thread, so that the load of a shared machine falls on both sides alike.
"""

from __future__ import annotations

import argparse
import os
import platform
import random
import statistics
import sys
import sysconfig
import time
from collections.abc import Callable, Sequence
from pathlib import Path

import qel_lz77
from sampling import scalar_pause, thread_round

KiB = 1 << 10
SIZES = (256, 4 * KiB, 64 * KiB, 1024 * KiB)
THREADS = (1, 2, 4, 8)
PAUSE_S = 0.02
RANDOM_SEED = 20261221


def sample_input(size: int) -> bytes:
    """Text-like data: words drawn from a small vocabulary with spaces and
    line breaks, so that the search finds matches at every distance."""
    rnd = random.Random(RANDOM_SEED)
    words = ["".join(rnd.choice("etaoinshrdlucmfwyp") for _ in range(rnd.randint(2, 9)))
             for _ in range(400)]
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(words).encode() + (b"\n" if rnd.random() < 0.08 else b" ")
    return bytes(out[:size])


def repeats_for(data: bytes, seconds: float) -> int:
    """How many calls on `data` keep one thread busy for about `seconds`."""
    calls, start = 0, time.perf_counter()
    while time.perf_counter() - start < 0.05:
        qel_lz77.encode(data)
        calls += 1
    return max(1, round(calls * seconds / (time.perf_counter() - start)))


def scaling(data: bytes, counts: Sequence[int], shared: bool, rounds: int,
            seconds: float) -> dict[int, tuple[float, float]]:
    """Per thread count: median MB/s and median speed-up over one thread."""
    copies = [bytes(bytearray(data)) for _ in range(max(counts))]
    repeats = repeats_for(data, seconds)
    figures: dict[int, list[float]] = {t: [] for t in counts}
    for _ in range(rounds):
        for t in counts:
            scalar_pause(PAUSE_S)
            figures[t].append(thread_round(qel_lz77.encode, [data] * t if shared else copies[:t], repeats))
    base = figures[counts[0]]
    return {t: (statistics.median(v), statistics.median(a / b for a, b in zip(v, base)))
            for t, v in figures.items()}


def thread_counts() -> list[int]:
    """1, 2, 4, 8, up to the cores this process may use (and that count)."""
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    counts = [t for t in THREADS if t <= usable]
    if usable < THREADS[-1] and usable not in counts:
        counts.append(usable)
    return counts


def processor() -> str:
    fields: dict[str, str] = {}
    try:
        for line in Path("/proc/cpuinfo").read_text().split("\n\n")[0].splitlines():
            key, _, value = line.partition(":")
            fields[key.strip()] = value.strip()
    except OSError:
        pass
    name = fields.get("model name") or platform.processor() or platform.machine()
    if "cpu family" in fields and "model" in fields:
        name += f", family {fields['cpu family']} model {fields['model']}"
    if "hypervisor" in fields.get("flags", "").split():
        name += ", under a hypervisor"
    return name


def interpreter() -> str:
    free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
    is_gil_enabled: Callable[[], bool] = getattr(sys, "_is_gil_enabled", lambda: True)
    kind = "free-threaded" if free_threaded else "with the interpreter lock"
    lock = "on" if is_gil_enabled() else "off"
    return f"{platform.python_implementation()} {platform.python_version()}, {kind} (lock {lock} at run time)"


def load() -> str:
    return " ".join(f"{x:.2f}" for x in os.getloadavg()) if hasattr(os, "getloadavg") else "?"


def size_text(size: int) -> str:
    for unit, name in ((KiB * KiB, "MiB"), (KiB, "KiB")):
        if size >= unit:
            return f"{size // unit} {name}"
    return f"{size} B"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="rounds per size (default 5)")
    parser.add_argument("--seconds", type=float, default=0.2,
                        help="work per thread and sample, in seconds (default 0.2)")
    parser.add_argument("--sizes", type=int, nargs="+", default=list(SIZES), metavar="BYTES",
                        help="input sizes (default 256 4096 65536 1048576)")
    args = parser.parse_args()

    counts = thread_counts()
    load_before = load()
    rows = []
    for size in args.sizes:
        data = sample_input(size)
        for shared in (False, True):
            result = scaling(data, counts, shared, args.rounds, args.seconds)
            cells = [f"{result[counts[0]][0]:.0f}"]
            cells += [f"{mb_s:.0f} ({ratio:.2f}x)" for mb_s, ratio in
                      (result[t] for t in counts[1:])]
            rows.append([size_text(size), "one shared" if shared else "own copy", *cells])

    print(f"qel_lz77 thread scaling: {interpreter()}")
    print(f"module: {qel_lz77.__file__}")
    print(f"processor: {processor()}; {len(counts) and counts[-1]} threads at most, "
          f"{os.cpu_count()} cores on the machine")
    print(f"load average (1, 5, 15 min): {load_before} before, {load()} after")
    print(f"MB/s of all threads together, and in brackets over one thread; "
          f"median of {args.rounds} rounds, {args.seconds} s of work per thread and sample")
    print()
    header = ["input", "object", *(f"{t} thread{'s' if t > 1 else ''}" for t in counts)]
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join(["---", "---", *["---:"] * len(counts)]) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
