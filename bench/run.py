#!/usr/bin/env python3
"""Throughput, stream ratio and call cost of qel_lz77: every match search
kernel against the AVX2 kernel of release 0.1.0, and the module beside zlib
and lz4.

    python bench/run.py [--quick] [--chart PATH | --no-chart]
                        [--installed | --module-path DIR]

It builds the C++ benchmark (bench/lz77_bench.cpp, CMake option
QEL_LZ77_BUILD_BENCH) and the module from this tree (pip, into a folder
under build/bench; nothing is installed), then prints:

- the C++ encoder with each kernel of the library's table, the stepwise
  reference search and the encoder's own selection, as MB/s and as a speed
  ratio to the baseline kernel: the AVX2 kernel of release 0.1.0, kept in
  the benchmark unchanged (avx2-0.1.0), where AVX2 runs;
- short calls of 100 bytes and 4 KiB, alone and mixed with other work;
- qel_lz77.encode beside zlib and lz4 on the same data, and thread scaling.

Every comparison comes from paired rounds: each round takes one sample of
every contender in turn, and each sample of a contender is taken right
next to one of the baseline (avx2-0.1.0; encode for its peers), so that the load
of a shared machine falls on both sides of a ratio alike. Before every
sample the core does about 20 ms of scalar work: a core that lowers its
clock for wide vector instructions needs milliseconds to raise it again.
A ratio is shown as the median over the rounds and, in brackets, the
lowest and highest.

It measures and prints; what the figures mean is for the README.
"""

from __future__ import annotations

import argparse
import functools
import importlib
import importlib.util
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import sysconfig
import threading
import time
import zlib
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from types import ModuleType
from typing import Any

from verdict import verdict_lines

ROOT = Path(__file__).resolve().parent.parent
KiB = 1 << 10
MiB = 1 << 20
RANDOM_SEED = 20261220
# The machine-code sample starts this far into the shared library's file,
# past the headers and symbol tables, inside the code of common builds.
BINARY_OFFSET = 1 * MiB
# The AVX2 kernel as release 0.1.0 shipped it (bench/lz77_bench_avx2_0_1_0.cpp),
# so that changes to today's kernels and to their scan show against it.
BASELINE = "avx2-0.1.0"
THREAD_COUNTS = (1, 2, 4)

Compressor = Callable[[bytes], bytes]
Record = dict[str, Any]


@dataclass(frozen=True)
class Settings:
    rounds: int
    min_sample_ms: float  # throughput samples
    min_batch_ms: float  # short calls and mixed workloads
    pause_ms: float
    reference_bytes: int
    sizes: dict[str, int]  # data set sizes
    call_plan: tuple[tuple[int, float], ...]  # (bytes, µs of other work)
    thread_rounds: int
    thread_work_s: float


FULL = Settings(rounds=9, min_sample_ms=50, min_batch_ms=10, pause_ms=20,
                reference_bytes=128 * KiB,
                sizes={"random": MiB, "text": 2 * MiB, "binary": 2 * MiB, "zeros": 2 * MiB},
                call_plan=((100, 5.0), (4 * KiB, 50.0)), thread_rounds=5, thread_work_s=0.4)
QUICK = Settings(rounds=3, min_sample_ms=20, min_batch_ms=5, pause_ms=20,
                 reference_bytes=8 * KiB,
                 sizes={"random": 64 * KiB, "text": 128 * KiB, "binary": 128 * KiB,
                        "zeros": 128 * KiB},
                 call_plan=((100, 5.0), (4 * KiB, 50.0)), thread_rounds=2, thread_work_s=0.1)


@dataclass(frozen=True)
class Sample:
    """One data set: its bytes and where they come from."""
    name: str
    data: bytes
    origin: str

    @property
    def title(self) -> str:
        size = len(self.data)
        return f"{self.name} {size // MiB} MiB" if size % MiB == 0 else f"{self.name} {size // KiB} KiB"


@dataclass(frozen=True)
class Spread:
    """Median, lowest and highest of a list of figures."""
    median: float
    low: float
    high: float

    @staticmethod
    def of(values: Iterable[float]) -> Spread:
        values = list(values)
        return Spread(statistics.median(values), min(values), max(values))


# --- the machine --------------------------------------------------------------

def cpuinfo_fields() -> dict[str, str]:
    """The fields of the first processor in /proc/cpuinfo (empty elsewhere)."""
    fields: dict[str, str] = {}
    try:
        text = Path("/proc/cpuinfo").read_text()
    except OSError:
        return fields
    for line in text.split("\n\n")[0].splitlines():
        key, _, value = line.partition(":")
        fields[key.strip()] = value.strip()
    return fields


def processor_name(fields: dict[str, str]) -> str:
    """Model name with family and model numbers, e.g. "Intel(R) Xeon(R)
    Processor @ 2.00GHz, family 6 model 85"."""
    name = fields.get("model name") or platform.processor() or platform.machine()
    if "cpu family" in fields and "model" in fields:
        name += f", family {fields['cpu family']} model {fields['model']}"
    return name


def processor_details(fields: dict[str, str]) -> str:
    """Vendor, stepping, the AVX-512 subsets and whether a hypervisor runs
    the machine, from the flags the kernel reports."""
    flags = fields.get("flags", "").split()
    wide = [f for f in flags if f.startswith("avx512") or f in ("avx2", "avx_vnni")]
    parts = [fields.get("vendor_id", "?"), f"stepping {fields.get('stepping', '?')}",
             " ".join(wide) or "no AVX2"]
    if "hypervisor" in flags:
        parts.append("under a hypervisor")
    return "; ".join(parts)


def usable_cores() -> str:
    cores = os.cpu_count()
    if not hasattr(os, "sched_getaffinity"):
        return f"{cores} cores"
    usable = sorted(os.sched_getaffinity(0))
    return f"{cores} cores, {len(usable)} usable by this process ({compact_list(usable)})"


def compact_list(numbers: Sequence[int]) -> str:
    """[9, 10, 11, 14] -> "9-11,14"."""
    runs: list[list[int]] = []
    for n in numbers:
        if runs and n == runs[-1][-1] + 1:
            runs[-1].append(n)
        else:
            runs.append([n])
    return ",".join(f"{r[0]}-{r[-1]}" if len(r) > 1 else str(r[0]) for r in runs)


def load_average() -> str:
    try:
        return f"{os.getloadavg()[0]:.2f}"
    except OSError:
        return "unknown"


def git_state() -> str:
    """Branch and commit, and whether the code that decides the figures has
    uncommitted changes (the chart is rewritten by every run)."""
    def git(*args: str) -> str:
        return subprocess.run(["git", "-C", str(ROOT), *args], capture_output=True, text=True,
                              check=True).stdout.strip()
    try:
        head = git("rev-parse", "--short", "HEAD")
        branch = git("rev-parse", "--abbrev-ref", "HEAD")
        dirty = git("status", "--porcelain", "--", "src", "tests/reference", "CMakeLists.txt",
                    "bench/CMakeLists.txt", "bench/lz77_bench.cpp", "bench/run.py")
    except (OSError, subprocess.CalledProcessError):
        return "not a git checkout"
    return f"{branch} {head}" + (", with uncommitted changes to the benchmarked code" if dirty else "")


# --- the data sets ------------------------------------------------------------

def random_sample(size: int) -> Sample:
    return Sample("random", random.Random(RANDOM_SEED).randbytes(size), f"random.Random({RANDOM_SEED})")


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
    return [random_sample(sizes["random"]), text_sample(sizes["text"]),
            binary_sample(sizes["binary"]), Sample("zeros", bytes(sizes["zeros"]), "all zero bytes")]


def write_data(samples: Sequence[Sample], folder: Path) -> dict[str, Path]:
    """Writes each data set to folder/NAME.bin for the C++ benchmark."""
    folder.mkdir(parents=True, exist_ok=True)
    paths = {}
    for sample in samples:
        paths[sample.name] = folder / f"{sample.name}.bin"
        paths[sample.name].write_bytes(sample.data)
    return paths


# --- building -----------------------------------------------------------------

def run_checked(command: Sequence[str | os.PathLike[str]], what: str) -> None:
    result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        sys.exit(f"bench/run.py: {what} failed: {' '.join(map(str, command))}")


def build_cpp_bench(build_dir: Path) -> Path:
    """Configures and builds the C++ benchmark in Release; returns its path."""
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    run_checked(["cmake", "-S", ROOT, "-B", build_dir, *generator, "-DCMAKE_BUILD_TYPE=Release",
                 "-DQEL_LZ77_BUILD_BENCH=ON"], "configuring the C++ benchmark")
    run_checked(["cmake", "--build", build_dir, "--target", "lz77_bench", "-j4"],
                "building the C++ benchmark")
    return build_dir / "bench" / "lz77_bench"


def build_module(build_dir: Path, site_dir: Path) -> None:
    """Builds the module from this tree through its own build backend, as
    `pip install .` does, into site_dir instead of site-packages."""
    run_checked([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--upgrade",
                 "--target", site_dir, f"--config-settings=build-dir={build_dir}", ROOT],
                "building the module (or use --installed)")


def import_module(module_dir: Path | None) -> ModuleType:
    """Imports qel_lz77, from module_dir first when given, and makes sure
    it is the one there."""
    if module_dir is not None:
        sys.path.insert(0, str(module_dir))
    module = importlib.import_module("qel_lz77")
    where = Path(module.__file__ or "?").resolve()
    if module_dir is not None and where.parent != module_dir.resolve():
        sys.exit(f"bench/run.py: qel_lz77 came from {where}, not from {module_dir}")
    return module


def module_under_test(args: argparse.Namespace) -> tuple[ModuleType, str]:
    """The module to time, and how it was found."""
    if args.installed:
        return import_module(None), "--installed: the one `import qel_lz77` finds"
    if args.module_path is not None:
        return import_module(args.module_path), "--module-path"
    site_dir = args.build_dir / "site"
    build_module(args.build_dir / "module", site_dir)
    return import_module(site_dir), "built from this tree by bench/run.py"


# --- the C++ benchmark --------------------------------------------------------

def cpp_command(binary: Path, settings: Settings, paths: dict[str, Path]) -> list[str]:
    plan = ",".join(f"{n}:{us:g}" for n, us in settings.call_plan)
    return [str(binary), "--rounds", str(settings.rounds),
            "--min-sample-ms", str(settings.min_sample_ms),
            "--min-batch-ms", str(settings.min_batch_ms), "--pause-ms", str(settings.pause_ms),
            "--reference-bytes", str(settings.reference_bytes), "--baseline", BASELINE,
            "--calls", str(paths["text"]), "--call-plan", plan,
            *(f"{name}={path}" for name, path in paths.items())]


def run_cpp_bench(command: Sequence[str]) -> list[Record]:
    """Runs the C++ benchmark and returns its records, one per JSON line."""
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        sys.exit("bench/run.py: the C++ benchmark failed")
    return [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]


def records_of(records: Iterable[Record], kind: str) -> list[Record]:
    return [r for r in records if r["record"] == kind]


# --- timing in Python ---------------------------------------------------------

def scalar_pause(seconds: float) -> None:
    """The interpreter's own loop until `seconds` have passed: scalar work
    that keeps the core busy at its scalar clock."""
    deadline = time.perf_counter() + seconds
    while time.perf_counter() < deadline:
        pass


def python_work(steps: int) -> int:
    """Python-level work of a fixed size: `steps` turns of a small loop."""
    acc = 0
    for i in range(steps):
        acc = (acc * 31 + i) & 0xFFFF  # small ints: every turn costs the same
    return acc


def python_work_steps_per_us(pause_s: float) -> float:
    """Turns of python_work per µs, the median of seven timed runs."""
    rates = []
    for _ in range(7):
        scalar_pause(pause_s)
        start = time.perf_counter()
        python_work(2000)
        rates.append(2000 / ((time.perf_counter() - start) * 1e6))
    return statistics.median(rates)


@dataclass
class Task:
    """One contender of a group: `run` is one iteration. A task with a
    base is sampled as a pair with it, back to back."""
    label: str
    run: Callable[[], object]
    base: Task | None = None
    iterations: int = 1
    seconds: list[float] = field(default_factory=list)  # per iteration, one per round
    base_seconds: list[float] = field(default_factory=list)  # the base's, next to each


def sample(task: Task, iterations: int) -> float:
    """Seconds per iteration over `iterations` iterations in a row."""
    run = task.run
    start = time.perf_counter()
    for _ in range(iterations):
        run()
    return (time.perf_counter() - start) / iterations


def iterations_for(task: Task, min_s: float, pause_s: float) -> int:
    """Iterations that make a sample of at least min_s, from a trial that
    grows fourfold until it lasts a quarter of that."""
    scalar_pause(pause_s)
    trial = 1
    each = sample(task, trial)
    while each * trial < min_s / 4:
        trial *= 4
        each = sample(task, trial)
    return max(1, int(min_s / max(each, 1e-9)) + 1)


def paused_sample(task: Task, pause_s: float) -> float:
    scalar_pause(pause_s)
    return sample(task, task.iterations)


def paired_rounds(tasks: Sequence[Task], rounds: int, min_s: float, pause_s: float) -> None:
    """Fills every task's seconds with one sample per round. In round r the
    tasks take turns from task r mod count on; a task with a base is
    sampled next to it, the base first in every other turn. Every sample
    starts after a scalar pause."""
    for task in tasks:
        task.iterations = iterations_for(task, min_s, pause_s)
    for r in range(rounds):
        for i in range(len(tasks)):
            task = tasks[(r + i) % len(tasks)]
            if task.base is None:
                task.seconds.append(paused_sample(task, pause_s))
                continue
            base_first = (r + i) % 2 == 0
            first = paused_sample(task.base if base_first else task, pause_s)
            second = paused_sample(task if base_first else task.base, pause_s)
            task.seconds.append(second if base_first else first)
            task.base_seconds.append(first if base_first else second)


def peers(lz4_block: ModuleType | None, encode: Compressor) -> list[tuple[str, Compressor]]:
    """qel_lz77.encode, then zlib at levels 1, 6 and 9, then lz4 where it
    is installed."""
    out: list[tuple[str, Compressor]] = [("qel_lz77.encode", encode)]
    out += [(f"zlib level {level}", lambda b, level=level: zlib.compress(b, level))
            for level in (1, 6, 9)]
    if lz4_block is not None:
        out += [("lz4 block", lz4_block.compress),
                ("lz4 high compression", lambda b: lz4_block.compress(b, mode="high_compression"))]
    return out


def time_compressors(compressors: Sequence[tuple[str, Compressor]], data: bytes,
                     settings: Settings, min_ms: float, paired: bool) -> list[Task]:
    """Times each compressor on data; with `paired`, every one after the
    first is sampled next to the first."""
    tasks = [Task(label, functools.partial(fn, data)) for label, fn in compressors]
    for task in tasks[1:] if paired else []:
        task.base = tasks[0]
    paired_rounds(tasks, settings.rounds, min_ms / 1000, settings.pause_ms / 1000)
    return tasks


@dataclass(frozen=True)
class PeerFigures:
    input_bytes: dict[str, int]  # data set -> its size
    seconds: dict[str, dict[str, Spread]]  # label -> data set -> seconds per call
    ratio: dict[str, dict[str, float]]  # label -> data set -> stream bytes / input bytes
    vs_encode: dict[str, dict[str, Spread]]  # label -> data set -> encode's speed over it

    def mb_per_s(self, label: str, name: str) -> float:
        return self.input_bytes[name] / self.seconds[label][name].median / 1e6


def time_peers(compressors: Sequence[tuple[str, Compressor]], samples: Sequence[Sample],
               settings: Settings) -> PeerFigures:
    seconds: dict[str, dict[str, Spread]] = {label: {} for label, _ in compressors}
    ratio: dict[str, dict[str, float]] = {label: {} for label, _ in compressors}
    vs_encode: dict[str, dict[str, Spread]] = {label: {} for label, _ in compressors}
    for s in samples:
        tasks = time_compressors(compressors, s.data, settings, settings.min_sample_ms, True)
        for (label, fn), task in zip(compressors, tasks):
            seconds[label][s.name] = Spread.of(task.seconds)
            ratio[label][s.name] = len(fn(s.data)) / len(s.data)
            if task.base is not None:
                # encode's speed over the peer's: the inverse of the pair's ratio.
                vs_encode[label][s.name] = Spread.of(t / b for b, t in
                                                     zip(task.base_seconds, task.seconds))
    return PeerFigures({s.name: len(s.data) for s in samples}, seconds, ratio, vs_encode)


def time_python_calls(compressors: Sequence[tuple[str, Compressor]], text: bytes,
                      settings: Settings) -> dict[int, dict[str, Spread]]:
    """µs per call of each compressor on the first bytes of the text, for
    each size of the call plan."""
    out: dict[int, dict[str, Spread]] = {}
    for size, _ in settings.call_plan:
        tasks = time_compressors(compressors, text[:size], settings, settings.min_batch_ms, False)
        out[size] = {t.label: Spread.of(s * 1e6 for s in t.seconds) for t in tasks}
    return out


@dataclass(frozen=True)
class MixFigures:
    work_us: Spread  # the Python work alone
    call_us: Spread  # the call alone
    mix_us: Spread  # the call, then the work
    excess_us: Spread  # per round: mix - call - work


def time_python_mix(encode: Compressor, data: bytes, work_us: float, steps_per_us: float,
                    settings: Settings) -> MixFigures:
    """encode(data) followed by about work_us of Python-level work, against
    the two alone, in paired rounds."""
    steps = max(1, round(work_us * steps_per_us))
    tasks = [Task("work", lambda: python_work(steps)), Task("call", lambda: encode(data)),
             Task("mix", lambda: (encode(data), python_work(steps)))]
    paired_rounds(tasks, settings.rounds, settings.min_batch_ms / 1000, settings.pause_ms / 1000)
    work, call, mix = ([s * 1e6 for s in t.seconds] for t in tasks)
    return MixFigures(Spread.of(work), Spread.of(call), Spread.of(mix),
                      Spread.of(m - c - w for m, c, w in zip(mix, call, work)))


def thread_round(encode: Compressor, copies: Sequence[bytes], repeats: int) -> float:
    """Aggregate MB/s of one thread per copy, each encoding its own copy
    `repeats` times at once: all bytes over the time from the first start
    to the last end."""
    barrier = threading.Barrier(len(copies))
    spans: list[tuple[float, float]] = [(0.0, 0.0)] * len(copies)

    def work(index: int) -> None:
        barrier.wait()
        start = time.perf_counter()
        for _ in range(repeats):
            encode(copies[index])
        spans[index] = (start, time.perf_counter())

    workers = [threading.Thread(target=work, args=(i,)) for i in range(len(copies))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    wall = max(end for _, end in spans) - min(start for start, _ in spans)
    return len(copies) * repeats * len(copies[0]) / wall / 1e6


def thread_scaling(encode: Compressor, data: bytes, settings: Settings,
                   one_thread_mb_s: float) -> tuple[int, dict[int, Spread], dict[int, Spread]]:
    """Aggregate MB/s for each thread count, and per round each count's
    figure over the single thread's. Every round runs every count in turn,
    each after a scalar pause. Returns the encodes per thread too."""
    repeats = max(1, round(settings.thread_work_s * one_thread_mb_s * 1e6 / len(data)))
    copies = [bytes(bytearray(data)) for _ in range(max(THREAD_COUNTS))]
    figures: dict[int, list[float]] = {t: [] for t in THREAD_COUNTS}
    for _ in range(settings.thread_rounds):
        for t in THREAD_COUNTS:
            scalar_pause(settings.pause_ms / 1000)
            figures[t].append(thread_round(encode, copies[:t], repeats))
    base = figures[THREAD_COUNTS[0]]
    aggregate = {t: Spread.of(v) for t, v in figures.items()}
    scaling = {t: Spread.of(a / b for a, b in zip(v, base)) for t, v in figures.items()}
    return repeats, aggregate, scaling


# --- printing -----------------------------------------------------------------

def table(header: Sequence[str], rows: Sequence[Sequence[str]]) -> str:
    """Left-aligned first column, right-aligned others."""
    widths = [max(len(row[i]) for row in [header, *rows]) for i in range(len(header))]

    def line(row: Sequence[str]) -> str:
        cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
        return "  ".join(cells).rstrip()

    return "\n".join([line(header), "  ".join("-" * w for w in widths), *map(line, rows)])


def mbps(value: float) -> str:
    if value >= 100:
        return f"{value:.0f}"
    return f"{value:.1f}" if value >= 10 else f"{value:.2f}"


def ratio_text(s: Spread) -> str:
    return f"{s.median:.2f}x ({s.low:.2f}-{s.high:.2f})"


def us_text(s: Spread) -> str:
    digits = 3 if s.median < 10 else 1
    return f"{s.median:.{digits}f} ({s.low:.{digits}f}-{s.high:.{digits}f})"


def kernel_label(kernel: str, machine: Record) -> str:
    if kernel == "selected":
        return f"selected ({machine['selected_large']})"
    return kernel


def print_header(fields: dict[str, str], module: ModuleType, how: str, machine: Record,
                 samples: Sequence[Sample], settings: Settings, args: argparse.Namespace,
                 start: tuple[str, str]) -> None:
    """What ran where; start is the load average and git state when the run
    began."""
    load_before, tree = start
    kernels = ", ".join(k["name"] + ("" if k["usable"] else " (not usable here)")
                        for k in machine["kernels"])
    print("qel_lz77 benchmark" + (" (--quick: small data sets, few rounds)" if args.quick else ""))
    print(f"  processor  {processor_name(fields)}")
    print(f"             {processor_details(fields)}")
    print(f"  cores      {usable_cores()}; load average {load_before} at the start")
    print(f"  python     {platform.python_implementation()} {platform.python_version()} "
          f"on {platform.system()} {platform.machine()}")
    print(f"  tree       {ROOT} ({tree})")
    print(f"  module     {module.__file__} ({how})")
    print(f"  C++        g++ {machine['compiler']}, Release; kernels: {kernels}; lz77_compress "
          f"selects {machine['selected_large']} for 1 MiB, {machine['selected_small']} for 100 bytes")
    print(f"  method     {settings.rounds} paired rounds; {machine['pause_ms']:g} ms of scalar work"
          f" before every sample; samples of >= {settings.min_sample_ms:g} ms (short calls"
          f" >= {settings.min_batch_ms:g} ms)")
    print("             figures are medians over the rounds; (a-b) is the lowest-highest;"
          " MB/s = 10^6 input bytes/s")
    for s in samples:
        print(f"  data       {s.name:<7} {len(s.data):>8} bytes: {s.origin}")
    print()


def throughput_row(records: Sequence[Record], kernel: str, prefix: bool) -> dict[str, Record]:
    return {r["group"]: r for r in records if r["kernel"] == kernel and r["prefix"] == prefix}


def mb_cell(record: Record | None) -> str:
    return mbps(record["timed_bytes"] / record["seconds"][0] / 1e6) if record else "-"


def ratio_cell(record: Record | None) -> str:
    return ratio_text(Spread(*record["vs_baseline"])) if record and record["vs_baseline"] else "-"


def kernel_rows(records: Sequence[Record], machine: Record, names: Sequence[str],
                settings: Settings, cell: Callable[[Record | None], str]) -> list[list[str]]:
    """One row per kernel, the reference on its prefix, one cell per data set."""
    rows = []
    for kernel in dict.fromkeys(r["kernel"] for r in records):
        row = throughput_row(records, kernel, kernel == "reference")
        label = kernel_label(kernel, machine)
        if kernel == "reference":
            label += f" (first {settings.reference_bytes // KiB} KiB)"
        rows.append([label, *(cell(row.get(n)) for n in names)])
    return rows


def print_kernels(records: Sequence[Record], machine: Record, names: Sequence[str],
                  settings: Settings) -> None:
    """The C++ kernels: MB/s, then speed relative to the baseline."""
    baseline = machine["baseline"]
    print("C++ encoder with each match search kernel: MB/s")
    print(table(["", *names], kernel_rows(records, machine, names, settings, mb_cell)))
    print()
    print(f"C++ encoder with each kernel: speed relative to {baseline}, paired per round")
    print(table(["", *names], kernel_rows(records, machine, names, settings, ratio_cell)))
    print(f"(the reference is paired with {baseline} on the same prefix)")
    different = sorted({f"{r['kernel']} on {r['group']}" for r in records if not r["same_stream"]})
    print("NOTE: streams differ from lz77_compress's for " + ", ".join(different) if different
          else "(every kernel wrote the same stream as lz77_compress)")
    print()


def print_cpp_calls(calls: Sequence[Record], mix: Sequence[Record], machine: Record) -> None:
    """Short calls per kernel, alone and within the mixed workload: µs, and
    the paired speed relative to the baseline."""
    baseline = machine["baseline"]
    print("C++ short calls on the first bytes of the text: µs per call, and speed relative to"
          f" {baseline}, paired per round")
    print(call_table(calls, machine, lambda r: f"{r['group']} B"))
    print()
    print("C++ mixed workload: one call, then a fixed amount of scalar work; µs per iteration,"
          f" and speed relative to {baseline}, paired per round")
    print(call_table(mix, machine, lambda r: f"{r['group']} B + {work_only_us(mix, r):.1f} µs"))
    print("('work only' is the scalar work alone, as timed; it is a fixed number of steps, so"
          " a clock lowered by the call lengthens it)")
    print()


def work_only_us(mix: Sequence[Record], record: Record) -> float:
    """The measured median µs of the work alone in record's group."""
    work = find_record(mix, record["group"], "work only")
    return float(work["seconds"][0] * 1e6 if work else record["work_us"])


def call_table(records: Sequence[Record], machine: Record, title: Callable[[Record], str]) -> str:
    """One row per kernel, two columns (µs, speed) per call size."""
    groups = list(dict.fromkeys(r["group"] for r in records))
    header = [""]
    for group in groups:
        header += [title(next(r for r in records if r["group"] == group)), "speed"]
    rows = []
    for kernel in dict.fromkeys(r["kernel"] for r in records):
        row = [kernel_label(kernel, machine)]
        for group in groups:
            row += call_cells(find_record(records, group, kernel), kernel != "work only")
        rows.append(row)
    return table(header, rows)


def find_record(records: Sequence[Record], group: str, kernel: str) -> Record | None:
    return next((r for r in records if r["group"] == group and r["kernel"] == kernel), None)


def call_cells(record: Record | None, with_ratio: bool) -> list[str]:
    if record is None:
        return ["-", "-"]
    us = us_text(Spread(*(x * 1e6 for x in record["seconds"])))
    return [us, ratio_cell(record) if with_ratio else "-"]


def print_peers(figures: PeerFigures, names: Sequence[str]) -> None:
    labels = list(figures.seconds)
    print("qel_lz77.encode and its peers, called from Python: MB/s")
    print(table(["", *names], [[label, *(mbps(figures.mb_per_s(label, n)) for n in names)]
                               for label in labels]))
    print()
    print("Stream ratio, stream bytes / input bytes (lower is smaller)")
    print(table(["", *names], [[label, *(f"{figures.ratio[label][n]:.4f}" for n in names)]
                               for label in labels]))
    print()
    print("Speed of qel_lz77.encode relative to each peer, paired per round")
    print(table(["encode vs", *names], [[label, *(ratio_text(figures.vs_encode[label][n])
                                                  for n in names)] for label in labels[1:]]))
    print()


def print_python_calls(calls: dict[int, dict[str, Spread]], mixes: dict[int, MixFigures]) -> None:
    labels = list(next(iter(calls.values())))
    sizes = list(calls)
    print("Short calls from Python, the first bytes of the text: µs per call")
    print(table(["", *(f"{n} bytes" for n in sizes)],
                [[label, *(us_text(calls[n][label]) for n in sizes)] for label in labels]))
    print()
    print("Mixed workload in Python: qel_lz77.encode, then Python-level work (the module's"
          " selected kernel), µs per iteration")
    rows = [["work alone", *(us_text(mixes[n].work_us) for n in sizes)],
            ["call alone", *(us_text(mixes[n].call_us) for n in sizes)],
            ["call, then work", *(us_text(mixes[n].mix_us) for n in sizes)],
            ["excess: mix - call - work", *(us_text(mixes[n].excess_us) for n in sizes)]]
    print(table(["", *(f"{n} B + ~{us:g} µs" for n, us in mixes_plan(mixes))], rows))
    print("(the excess, per round, is what the call costs the code around it beyond its own time)")
    print()


def mixes_plan(mixes: dict[int, MixFigures]) -> list[tuple[int, float]]:
    return [(n, round(m.work_us.median)) for n, m in mixes.items()]


def print_threads(repeats: int, aggregate: dict[int, Spread], scaling: dict[int, Spread]) -> None:
    print(f"Threads: qel_lz77.encode on the text, each thread its own copy, {repeats} encodes"
          f" each; aggregate MB/s ({usable_cores()})")
    print(table(["threads", "MB/s", "vs 1 thread, paired"],
                [[str(t), mbps(aggregate[t].median), ratio_text(scaling[t])] for t in aggregate]))
    print()


# --- the chart ----------------------------------------------------------------

def draw_bars(ax: Any, titles: Sequence[str], series: dict[str, list[float]],
              errors: dict[str, list[tuple[float, float]]] | None = None) -> None:
    """Grouped bars on ax: one group per data set, one bar per series, with
    the value above each bar and, when given, lowest-highest error bars."""
    import matplotlib.pyplot as plt

    width = 0.8 / max(1, len(series))
    palette = plt.get_cmap("tab10")
    for i, (label, values) in enumerate(series.items()):
        xs = [j + (i - (len(series) - 1) / 2) * width for j in range(len(titles))]
        yerr = None
        if errors is not None:
            yerr = [[v - lo for v, (lo, _) in zip(values, errors[label])],
                    [hi - v for v, (_, hi) in zip(values, errors[label])]]
        bars = ax.bar(xs, values, width * 0.92, label=label, color=palette(i % 10), yerr=yerr,
                      capsize=2, error_kw={"elinewidth": 0.8})
        tops = [hi for _, hi in errors[label]] if errors is not None else values
        for bar, value, top in zip(bars, values, tops):
            ax.annotate(f"{value:.2f}" if errors is not None else mbps(value),
                        (bar.get_x() + bar.get_width() / 2, top), xytext=(0, 3),
                        textcoords="offset points", ha="center", va="bottom", rotation=90,
                        fontsize=7)
    ax.set_xticks(range(len(titles)), titles)
    ax.grid(axis="y", which="major", alpha=0.3)
    ax.legend(fontsize=7, ncols=3, loc="upper left")


def kernel_series(records: Sequence[Record], machine: Record, names: Sequence[str]) -> tuple[
        dict[str, list[float]], dict[str, list[tuple[float, float]]]]:
    """Each vector kernel's and the selection's paired speed relative to the
    baseline, per data set, with the lowest and highest."""
    series: dict[str, list[float]] = {}
    errors: dict[str, list[tuple[float, float]]] = {}
    for kernel in dict.fromkeys(r["kernel"] for r in records):
        if kernel in ("reference", "scalar"):
            continue
        row = throughput_row(records, kernel, False)
        if all(n in row and row[n]["vs_baseline"] for n in names):
            label = kernel_label(kernel, machine)
            series[label] = [row[n]["vs_baseline"][0] for n in names]
            errors[label] = [(row[n]["vs_baseline"][1], row[n]["vs_baseline"][2]) for n in names]
    return series, errors


def draw_chart(path: Path, samples: Sequence[Sample], peer_figures: PeerFigures,
               records: Sequence[Record], machine: Record, title: str) -> None:
    """Left: MB/s of the module and its peers; right: each kernel's speed
    relative to the baseline."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = [s.name for s in samples]
    titles = [s.title for s in samples]
    fig, (left, right) = plt.subplots(1, 2, figsize=(15, 6), dpi=100,
                                      gridspec_kw={"width_ratios": [3, 2]})
    draw_bars(left, titles, {label: [peer_figures.mb_per_s(label, n) for n in names]
                             for label in peer_figures.seconds})
    left.set_yscale("log")
    left.set_ylim(top=left.get_ylim()[1] * 6)
    left.set_ylabel("MB/s (10^6 input bytes per second, log scale)")
    left.set_title("qel_lz77.encode and its peers, from Python", fontsize=10)
    series, errors = kernel_series(records, machine, names)
    draw_bars(right, titles, series, errors)
    right.axhline(1.0, color="grey", linewidth=0.8)
    right.set_ylim(0, right.get_ylim()[1] * 1.25)
    right.set_ylabel(f"speed relative to {machine['baseline']} (paired; lowest-highest)")
    right.set_title("C++ encoder, match search kernels", fontsize=10)
    fig.suptitle(title, fontsize=11)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path)
    plt.close(fig)


def chart_title(fields: dict[str, str]) -> str:
    hypervisor = ", under a hypervisor" if "hypervisor" in fields.get("flags", "").split() else ""
    return f"{processor_name(fields)}{hypervisor}; Python {platform.python_version()}"


# --- the run ------------------------------------------------------------------

def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="small data sets and few rounds, to check that everything runs")
    parser.add_argument("--chart", type=Path, default=ROOT / "bench" / "throughput.png",
                        help="where to write the chart (default bench/throughput.png)")
    parser.add_argument("--no-chart", action="store_true", help="draw no chart")
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build" / "bench",
                        help="build folder (default build/bench)")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--installed", action="store_true",
                        help="time the qel_lz77 that `import qel_lz77` finds")
    source.add_argument("--module-path", type=Path, metavar="DIR", help="time the qel_lz77 in DIR")
    args = parser.parse_args(argv)
    args.build_dir = args.build_dir.resolve()
    return args


def optional_modules(want_chart: bool) -> tuple[ModuleType | None, bool]:
    """lz4.block (or None) and whether matplotlib is there; says what is
    missing. Nothing is installed here."""
    missing = []
    try:
        lz4_block: ModuleType | None = importlib.import_module("lz4.block")
    except ImportError:
        lz4_block = None
        missing.append("lz4")
    has_matplotlib = importlib.util.find_spec("matplotlib") is not None
    if want_chart and not has_matplotlib:
        missing.append("matplotlib")
    if missing:
        print(f"missing: {', '.join(missing)} (pip install -r bench/requirements.txt);"
              " running without them\n")
    if shutil.which("cmake") is None:
        sys.exit("bench/run.py: cmake is not on PATH; it builds the benchmark")
    return lz4_block, has_matplotlib


def run_python_side(encode: Compressor, lz4_block: ModuleType | None, samples: Sequence[Sample],
                    settings: Settings) -> tuple[PeerFigures, dict[int, dict[str, Spread]],
                                                 dict[int, MixFigures]]:
    """The peers on every data set, the short calls and the mixed workload."""
    compressors = peers(lz4_block, encode)
    peer_figures = time_peers(compressors, samples, settings)
    text = next(s.data for s in samples if s.name == "text")
    calls = time_python_calls(compressors, text, settings)
    steps_per_us = python_work_steps_per_us(settings.pause_ms / 1000)
    mixes = {n: time_python_mix(encode, text[:n], us, steps_per_us, settings)
             for n, us in settings.call_plan}
    return peer_figures, calls, mixes


def main(argv: Sequence[str] | None = None) -> None:
    began, start = time.perf_counter(), (load_average(), git_state())
    args = parse_args(argv)
    settings = QUICK if args.quick else FULL
    lz4_block, has_matplotlib = optional_modules(not args.no_chart)
    samples = data_sets(settings.sizes)
    paths = write_data(samples, args.build_dir / "data")
    binary = build_cpp_bench(args.build_dir / "cpp")
    module, how = module_under_test(args)

    records = run_cpp_bench(cpp_command(binary, settings, paths))
    machine = records_of(records, "machine")[0]
    fields = cpuinfo_fields()
    names = [s.name for s in samples]
    print_header(fields, module, how, machine, samples, settings, args, start)
    print_kernels(records_of(records, "throughput"), machine, names, settings)
    print("\n".join(verdict_lines(records_of(records, "throughput"), machine)), end="\n\n")
    print_cpp_calls(records_of(records, "call"), records_of(records, "mix"), machine)

    peer_figures, calls, mixes = run_python_side(module.encode, lz4_block, samples, settings)
    print_peers(peer_figures, names)
    print_python_calls(calls, mixes)
    text = next(s.data for s in samples if s.name == "text")
    print_threads(*thread_scaling(module.encode, text, settings,
                                  peer_figures.mb_per_s("qel_lz77.encode", "text")))

    if has_matplotlib and not args.no_chart:
        draw_chart(args.chart, samples, peer_figures, records_of(records, "throughput"), machine,
                   chart_title(fields))
        print(f"chart: {args.chart}")
    print(f"load average after the run: {load_average()}; run time"
          f" {time.perf_counter() - began:.0f} s")


if __name__ == "__main__":
    main()
