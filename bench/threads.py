#!/usr/bin/env python3
"""Thread scaling of qel_lz77: aggregate throughput of 1 to 8 threads (as
many as this process may use) calling encode at once, on inputs of 256 B,
4 KiB, 64 KiB and 1 MiB, with each thread on its own copy of the input, with
all of them on one shared bytes object, and with all of them on one shared
bytearray; for the installed module or for several builds side by side.

    python bench/threads.py [--rounds N] [--seconds S | --calls N] [--sizes BYTES ...]
                            [--threads N ...] [--objects KIND ...] [--build LABEL=FILE ...]

Run it with the interpreter to measure, after installing the module there
(pip install .), or name the module files of builds to compare with
--build (each loaded from its file, all in this one process); pin it to the
cores it may use, e.g. `taskset -c 0-7`. It prints the interpreter
(free-threaded or not, and whether the lock is on), the processor, the load
average before and after, and a Markdown table.

Every round runs every build on every kind of object at every thread count,
starting one contender later each round, each sample after about 20 ms of
scalar work (a core that lowered its clock for wide vector instructions
needs that long to raise it again). A figure is the median over the rounds;
a speed-up is the median of each round's figure over the same round's one
thread of the same build and object, so that the load of a shared machine
falls on both sides alike. Beside a shared object's speed-up stands, at the
most threads, its ratio to the speed-up of own copies, and beside a later
build's one-thread figure its speed over the first build's on the same
object: each the median of a round's ratio over the same round's.
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import platform
import random
import statistics
import sys
import sysconfig
import time
from collections.abc import Callable, Sequence
from pathlib import Path
from types import ModuleType
from typing import Any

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


Encode = Callable[[Any], bytes]


def inputs_for(kind: str, data: bytes, threads: int) -> list[Any]:
    """One input per thread: a copy each, or one shared object of a type."""
    if kind == "own copy":
        return [bytes(bytearray(data)) for _ in range(threads)]
    shared = {"one shared bytes": bytes(bytearray(data)), "one shared bytearray": bytearray(data)}[kind]
    return [shared] * threads


OBJECTS = ("own copy", "one shared bytes", "one shared bytearray")


def repeats_for(encode: Encode, data: bytes, seconds: float) -> int:
    """How many calls on `data` keep one thread busy for about `seconds`."""
    calls, start = 0, time.perf_counter()
    while time.perf_counter() - start < 0.05:
        encode(data)
        calls += 1
    return max(1, round(calls * seconds / (time.perf_counter() - start)))


Figures = dict[tuple[str, str], dict[int, list[float]]]


def scaling(builds: dict[str, Encode], data: bytes, counts: Sequence[int], kinds: Sequence[str],
            rounds: int, calls: int | None, seconds: float) -> Figures:
    """(build, object) -> thread count -> MB/s of each round. Each round
    takes every contender's samples at every count in turn, from one
    contender later than the round before."""
    contenders = [(label, kind) for label in builds for kind in kinds]
    inputs = {c: {t: inputs_for(c[1], data, t) for t in counts} for c in contenders}
    repeats = {label: calls or repeats_for(encode, data, seconds) for label, encode in builds.items()}
    figures: Figures = {c: {t: [] for t in counts} for c in contenders}
    for r in range(rounds):
        for i in range(len(contenders)):
            label, kind = contenders[(r + i) % len(contenders)]
            for t in counts:
                scalar_pause(PAUSE_S)
                figures[(label, kind)][t].append(
                    thread_round(builds[label], inputs[(label, kind)][t], repeats[label]))
    return figures


def speedups(per_round: dict[int, list[float]], counts: Sequence[int]) -> dict[int, list[float]]:
    """Each round's figure over the same round's one thread, per count."""
    base = per_round[counts[0]]
    return {t: [a / b for a, b in zip(per_round[t], base)] for t in counts}


def load_builds(specs: Sequence[str]) -> dict[str, ModuleType]:
    """label -> the module of each LABEL=FILE, or the installed module."""
    if not specs:
        import qel_lz77
        return {"installed": qel_lz77}
    builds: dict[str, ModuleType] = {}
    for entry in specs:
        label, sep, file = entry.partition("=")
        if not sep:
            raise SystemExit(f"--build {entry}: LABEL=FILE expected")
        builds[label] = load_module(file)
    return builds


def load_module(file: str) -> ModuleType:
    """The module qel_lz77 from its file, outside sys.modules: the
    interpreter keeps extension modules by file and name, so builds from
    two files load side by side."""
    spec = importlib.util.spec_from_file_location("qel_lz77", file)
    if spec is None or spec.loader is None:
        raise SystemExit(f"{file}: not a module file")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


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


def paired(mine: Sequence[float], theirs: Sequence[float]) -> str:
    """The median of each round's ratio of two figures."""
    return f"{statistics.median(a / b for a, b in zip(mine, theirs)):.2f}"


def table_rows(figures: Figures, size: int, counts: Sequence[int], several: bool) -> list[list[str]]:
    rows = []
    first = next(iter(figures))[0]
    for (label, kind), per_round in figures.items():
        ratios = speedups(per_round, counts)
        cells = [f"{statistics.median(per_round[counts[0]]):.0f}"]
        if several:
            cells[0] += "" if label == first else f" ({paired(per_round[counts[0]], figures[(first, kind)][counts[0]])})"
        cells += [f"{statistics.median(per_round[t]):.0f} ({statistics.median(ratios[t]):.2f}x)"
                  for t in counts[1:]]
        own = figures.get((label, "own copy"))
        if kind != "own copy" and own is not None and len(counts) > 1:
            cells.append(paired(ratios[counts[-1]], speedups(own, counts)[counts[-1]]))
        else:
            cells.append("")
        rows.append([size_text(size), *([label] if several else []), kind, *cells])
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="rounds per size (default 5)")
    parser.add_argument("--seconds", type=float, default=0.2,
                        help="work per thread and sample, in seconds (default 0.2)")
    parser.add_argument("--calls", type=int, help="calls per thread and sample, instead of --seconds")
    parser.add_argument("--sizes", type=int, nargs="+", default=list(SIZES), metavar="BYTES",
                        help="input sizes (default 256 4096 65536 1048576)")
    parser.add_argument("--threads", type=int, nargs="+", metavar="N",
                        help="thread counts, the first the base (default 1 2 4 8, as many as the process may use)")
    parser.add_argument("--objects", nargs="+", choices=OBJECTS, default=list(OBJECTS), metavar="KIND",
                        help="'own copy', 'one shared bytes', 'one shared bytearray' (default all)")
    parser.add_argument("--build", action="append", default=[], metavar="LABEL=FILE",
                        help="a build's module file to measure (repeatable; default the installed module)")
    args = parser.parse_args()

    modules = load_builds(args.build)
    builds = {label: module.encode for label, module in modules.items()}
    counts = args.threads or thread_counts()
    load_before = load()
    rows = []
    for size in args.sizes:
        figures = scaling(builds, sample_input(size), counts, args.objects, args.rounds,
                          args.calls, args.seconds)
        rows += table_rows(figures, size, counts, len(builds) > 1)

    print(f"qel_lz77 thread scaling: {interpreter()}")
    for label, module in modules.items():
        print(f"module {label}: {module.__file__}")
    print(f"processor: {processor()}; {counts[-1]} thread{'s' if counts[-1] > 1 else ''} at most, "
          f"{len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else '?'} cores usable, "
          f"{os.cpu_count()} on the machine")
    print(f"load average (1, 5, 15 min): {load_before} before, {load()} after")
    work = f"{args.calls} calls" if args.calls else f"{args.seconds} s of work"
    print(f"MB/s of all threads together, and in brackets over one thread; "
          f"median of {args.rounds} rounds, {work} per thread and sample; the last column: "
          f"a shared object's speed-up at {counts[-1]} threads over that of own copies"
          + (f"; beside one thread's figure of a later build, its speed over {next(iter(builds))}'s"
             if len(builds) > 1 else ""))
    print()
    header = ["input", *(["build"] if len(builds) > 1 else []), "object",
              *(f"{t} thread{'s' if t > 1 else ''}" for t in counts), "vs own copies"]
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join([*["---"] * (len(header) - len(counts) - 1), *["---:"] * (len(counts) + 1)]) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
