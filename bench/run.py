#!/usr/bin/env python3
"""Throughput, stream ratio and call cost of qel_lz77 against its stepwise
reference search, zlib and lz4.

    python bench/run.py [--quick] [--chart PATH] [--installed | --module-path DIR]

It builds two things with CMake under build/bench (it installs nothing):
the C++ benchmark binary, which times the encoder with the stepwise
reference search and with each vector kernel, and the module itself from
this tree's sources, so that the figures belong to the code beside this
script and not to whichever qel_lz77 the interpreter happens to find.
`--installed` times the module that `import qel_lz77` finds instead, and
`--module-path DIR` the one in DIR.

It prints figures and draws them (bench/throughput.png); it never judges
them. MB/s is 10^6 input bytes per second; ratio is stream bytes over input
bytes, so smaller is better.
"""

from __future__ import annotations

import argparse
import importlib
import importlib.util
import json
import os
import platform
import random
import shutil
import statistics
import struct
import subprocess
import sys
import sysconfig
import threading
import time
import zlib
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from pathlib import Path
from types import ModuleType
from typing import Any

ROOT = Path(__file__).resolve().parent.parent
MiB = 1 << 20
RANDOM_SEED = 20261220
CALL_BYTES = 100
THREAD_COUNTS = (1, 2, 4)

Compressor = Callable[[bytes], bytes]


@dataclass(frozen=True)
class Settings:
    samples: int
    min_sample_s: float
    call_batches: int
    min_batch_s: float
    reference_bytes: int
    thread_rounds: int
    thread_work_s: float
    # Runs of the C++ benchmark, each its own process: the stepwise search's
    # speed moves with where the loader puts code and data.
    cpp_processes: int


FULL = Settings(samples=7, min_sample_s=0.1, call_batches=31, min_batch_s=0.01,
                reference_bytes=256 * 1024, thread_rounds=5, thread_work_s=0.4, cpp_processes=3)
QUICK = Settings(samples=3, min_sample_s=0.03, call_batches=11, min_batch_s=0.005,
                 reference_bytes=64 * 1024, thread_rounds=3, thread_work_s=0.15, cpp_processes=1)


@dataclass(frozen=True)
class Figure:
    mb_per_s: float
    ratio: float


# --- what the run needs ---------------------------------------------------

def check_requirements(want_chart: bool) -> tuple[ModuleType | None, bool]:
    """Returns lz4.block (or None) and whether matplotlib is there; says
    what is missing. Nothing is installed here."""
    missing = []
    lz4_block: ModuleType | None = None
    try:
        lz4_block = importlib.import_module("lz4.block")
    except ImportError:
        missing.append("lz4")
    has_matplotlib = importlib.util.find_spec("matplotlib") is not None
    if not has_matplotlib and want_chart:
        missing.append("matplotlib")
    if missing:
        print(f"missing: {', '.join(missing)} -- pip install {' '.join(missing)}"
              f" (or pip install -r bench/requirements.txt); running without them\n")
    if shutil.which("cmake") is None:
        sys.exit("bench/run.py: cmake is not on PATH; it builds the benchmark and the module")
    return lz4_block, has_matplotlib


def run_checked(command: Sequence[str | os.PathLike[str]], what: str) -> None:
    result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        sys.exit(f"bench/run.py: {what} failed: {' '.join(map(str, command))}")


def cmake_generator() -> list[str]:
    return ["-G", "Ninja"] if shutil.which("ninja") else []


def build_cpp_bench(build_dir: Path) -> Path:
    """Configures and builds the C++ benchmark in Release; returns its path."""
    run_checked(["cmake", "-S", ROOT, "-B", build_dir, *cmake_generator(),
                 "-DCMAKE_BUILD_TYPE=Release", "-DQEL_LZ77_BUILD_BENCH=ON"],
                "configuring the C++ benchmark")
    run_checked(["cmake", "--build", build_dir, "--target", "lz77_bench"],
                "building the C++ benchmark")
    return build_dir / "bench" / "lz77_bench"


def build_module(build_dir: Path, site_dir: Path) -> None:
    """Builds the extension module from this tree as `pip install .` would
    (its CMake path under scikit-build-core, Release) and stages it in
    site_dir, without touching the interpreter's site-packages."""
    run_checked(["cmake", "-S", ROOT, "-B", build_dir, *cmake_generator(),
                 "-DCMAKE_BUILD_TYPE=Release", "-DSKBUILD=ON",
                 f"-DPython_EXECUTABLE={sys.executable}"],
                "configuring the module (try --installed or --module-path)")
    run_checked(["cmake", "--build", build_dir, "--target", "qel_lz77"], "building the module")
    run_checked(["cmake", "--install", build_dir, "--prefix", site_dir], "staging the module")


CppRecord = dict[str, Any]


def run_cpp_bench(command: Sequence[str | os.PathLike[str]], processes: int) -> tuple[
        CppRecord, dict[tuple[str, str, bool], CppRecord], dict[str, CppRecord]]:
    """Runs the C++ benchmark `processes` times and merges its records: each
    figure is the median over the processes, and "spread" holds the
    lowest and the highest."""
    runs: list[list[CppRecord]] = []
    for _ in range(processes):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            sys.stderr.write(result.stderr)
            sys.exit("bench/run.py: the C++ benchmark failed")
        runs.append([json.loads(line) for line in result.stdout.splitlines()
                     if line.startswith("{")])
    machine = next(r for r in runs[0] if r["record"] == "machine")

    def merged(kind: str, key: Callable[[CppRecord], Any], figure: str) -> dict[Any, CppRecord]:
        groups: dict[Any, list[CppRecord]] = {}
        for records in runs:
            for r in records:
                if r["record"] == kind:
                    groups.setdefault(key(r), []).append(r)
        out = {}
        for k, group in groups.items():
            values = [r[figure] for r in group]
            out[k] = {**group[0], figure: statistics.median(values),
                      "spread": (min(values), max(values)),
                      "same_stream": all(r.get("same_stream", True) for r in group)}
        return out

    throughput = merged("throughput", lambda r: (r["data"], r["kernel"], r["prefix"]), "mb_per_s")
    calls = merged("call", lambda r: r["kernel"], "us_per_call")
    return machine, throughput, calls


def import_module(module_dir: Path | None) -> ModuleType:
    if module_dir is not None:
        sys.path.insert(0, str(module_dir))
    module = importlib.import_module("qel_lz77")
    where = Path(module.__file__ or "?").resolve()
    if module_dir is not None and where.parent != module_dir.resolve():
        sys.exit(f"bench/run.py: qel_lz77 came from {where}, not from {module_dir}")
    return module


# --- the data sets ----------------------------------------------------------

def elf_text_section(path: Path) -> tuple[int, int] | None:
    """(file offset, size) of the .text section of a 64-bit little-endian
    ELF file, or None."""
    with path.open("rb") as f:
        head = f.read(64)
        if len(head) < 64 or head[:4] != b"\x7fELF" or head[4] != 2 or head[5] != 1:
            return None
        (section_offset,) = struct.unpack_from("<Q", head, 0x28)
        entry_size, count, names_index = struct.unpack_from("<HHH", head, 0x3A)
        f.seek(section_offset)
        table = f.read(entry_size * count)
        sections = [struct.unpack_from("<IIQQQQ", table, i * entry_size) for i in range(count)]
        if names_index >= count:
            return None
        f.seek(sections[names_index][4])
        names = f.read(sections[names_index][5])
    for name, _type, _flags, _addr, offset, size in sections:
        if names[name:names.index(b"\0", name)] == b".text":
            return offset, size
    return None


def binary_sample(size: int) -> tuple[bytes, str]:
    """size bytes of machine code: libpython's .text section where there is
    a shared libpython, else the interpreter's own."""
    candidates = []
    libdir, ldlibrary = sysconfig.get_config_var("LIBDIR"), sysconfig.get_config_var("LDLIBRARY")
    if libdir and ldlibrary:
        candidates.append(Path(libdir) / ldlibrary)
    candidates.append(Path(sys.executable))
    for path in candidates:
        path = path.resolve()
        if not path.is_file() or path.stat().st_size < size:
            continue
        text = elf_text_section(path)
        start = text[0] if text else 0
        start = max(0, min(start, path.stat().st_size - size))
        with path.open("rb") as f:
            f.seek(start)
            data = f.read(size)
        where = ".text" if text and start == text[0] else "bytes"
        return data, f"{path.name} {where} from offset {start:#x}"
    path = Path(sys.executable).resolve()
    data = path.read_bytes()
    return data, f"{path.name}, whole file (shorter than {size} bytes)"


def text_sample(size: int) -> tuple[bytes, str]:
    """The standard library's .py files, concatenated in sorted path order,
    cut to size bytes."""
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    files = sorted((p for p in stdlib.rglob("*.py")
                    if "site-packages" not in p.relative_to(stdlib).parts),
                   key=lambda p: p.relative_to(stdlib).as_posix())
    chunks, total, used = [], 0, 0
    for path in files:
        if total >= size:
            break
        chunk = path.read_bytes()
        chunks.append(chunk)
        total += len(chunk)
        used += 1
    return b"".join(chunks)[:size], f"{used} stdlib .py files in sorted order"


def data_sets() -> dict[str, tuple[bytes, str]]:
    return {
        "random": (random.Random(RANDOM_SEED).randbytes(MiB), f"random.Random({RANDOM_SEED})"),
        "text": text_sample(2 * MiB),
        "binary": binary_sample(2 * MiB),
        "zeros": (bytes(2 * MiB), "all zero bytes"),
    }


# --- timing -------------------------------------------------------------------

def repeats_for(fn: Compressor, data: bytes, min_sample_s: float) -> int:
    """How many calls make a sample of at least min_sample_s (after one
    call that warms up)."""
    fn(data)
    start = time.perf_counter()
    fn(data)
    first = time.perf_counter() - start
    return 1 if first >= min_sample_s else int(min_sample_s / max(first, 1e-9)) + 1


def interleaved_seconds(fns: Sequence[Compressor], data: bytes, samples: int,
                        min_sample_s: float) -> list[float]:
    """Seconds per call of each fn on data: the median of `samples`
    samples, each of which repeats the call for at least min_sample_s. The
    samples of the fns take turns, so that a change in the machine's speed
    during the run (other loads, clock) falls on all of them alike."""
    repeats = [repeats_for(fn, data, min_sample_s) for fn in fns]
    per_call: list[list[float]] = [[] for _ in fns]
    for _ in range(samples):
        for fn, count, times_of_fn in zip(fns, repeats, per_call):
            start = time.perf_counter()
            for _ in range(count):
                fn(data)
            times_of_fn.append((time.perf_counter() - start) / count)
    return [statistics.median(t) for t in per_call]


def thread_round(encode: Compressor, copies: Sequence[bytes], repeats: int) -> float:
    """Aggregate MB/s of one thread per copy, each encoding its own copy
    `repeats` times at once: all bytes over the time from the first start
    to the last end."""
    threads = len(copies)
    barrier = threading.Barrier(threads)
    spans: list[tuple[float, float]] = [(0.0, 0.0)] * threads

    def work(index: int) -> None:
        barrier.wait()
        start = time.perf_counter()
        for _ in range(repeats):
            encode(copies[index])
        spans[index] = (start, time.perf_counter())

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    wall = max(end for _, end in spans) - min(start for start, _ in spans)
    return threads * repeats * len(copies[0]) / wall / 1e6


def thread_scaling(encode: Compressor, data: bytes, counts: Sequence[int], rounds: int,
                   repeats: int) -> tuple[dict[int, float], dict[int, float]]:
    """Median aggregate MB/s for each thread count, and the median over
    rounds of each count's figure over the single thread's of the same
    round. Every round runs every count in turn."""
    copies = [bytes(bytearray(data)) for _ in range(max(counts))]
    figures: dict[int, list[float]] = {t: [] for t in counts}
    for _ in range(rounds):
        for t in counts:
            figures[t].append(thread_round(encode, copies[:t], repeats))
    base = figures[counts[0]]
    aggregate = {t: statistics.median(v) for t, v in figures.items()}
    scaling = {t: statistics.median(a / b for a, b in zip(v, base)) for t, v in figures.items()}
    return aggregate, scaling


# --- output -------------------------------------------------------------------

def table(header: Sequence[str], rows: Sequence[Sequence[str]], gaps: Sequence[int] = ()) -> str:
    """Left-aligned first column, right-aligned others; a rule before each
    row index in gaps."""
    widths = [max(len(row[i]) for row in [header, *rows]) for i in range(len(header))]

    def line(row: Sequence[str]) -> str:
        cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
        return "  ".join(cells).rstrip()

    rule = "  ".join("-" * w for w in widths)
    out = [line(header), rule]
    for i, row in enumerate(rows):
        if i in gaps:
            out.append(rule)
        out.append(line(row))
    return "\n".join(out)


def mbps(value: float | None) -> str:
    if value is None:
        return "-"
    if value >= 100:
        return f"{value:.0f}"
    return f"{value:.1f}" if value >= 10 else f"{value:.2f}"


def times(a: float | None, b: float | None) -> str:
    return f"{a / b:.2f}x" if a is not None and b is not None and b > 0 else "-"


def cpu_model() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def load_average() -> str:
    try:
        return f"{os.getloadavg()[0]:.2f}"
    except OSError:
        return "unknown"


def git_state() -> str:
    try:
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
        # The files that decide the figures; the chart is rewritten by every run.
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--", "src",
                                "tests/reference", "CMakeLists.txt", "bench/CMakeLists.txt",
                                "bench/lz77_bench.cpp", "bench/run.py"],
                               capture_output=True, text=True, check=True).stdout.strip()
        branch = subprocess.run(["git", "-C", ROOT, "rev-parse", "--abbrev-ref", "HEAD"],
                                capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "not a git checkout"
    return f"{branch} {head}" + (", with uncommitted changes to the benchmarked code" if dirty else "")


def draw_chart(path: Path, names: Sequence[str], series: dict[str, list[float | None]],
               title: str) -> None:
    """Grouped bars: one group per data set (names), one bar per series."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(12, 6), dpi=110)
    count = len(series)
    width = 0.8 / count
    palette = plt.get_cmap("tab10")
    for i, (label, values) in enumerate(series.items()):
        xs = [j + (i - (count - 1) / 2) * width for j in range(len(names))]
        heights = [v if v is not None else 0.0 for v in values]
        bars = ax.bar(xs, heights, width * 0.92, label=label, color=palette(i % 10))
        for bar, value in zip(bars, values):
            if value:
                ax.annotate(mbps(value), (bar.get_x() + bar.get_width() / 2, value),
                            xytext=(0, 2), textcoords="offset points", ha="center",
                            va="bottom", rotation=90, fontsize=7)
    ax.set_yscale("log")
    ax.set_ylim(top=ax.get_ylim()[1] * 4)
    ax.set_xticks(range(len(names)), names)
    ax.set_ylabel("MB/s (10^6 input bytes per second, log scale)")
    ax.set_title(title, fontsize=10)
    ax.grid(axis="y", which="major", alpha=0.3)
    ax.legend(fontsize=8, ncols=4, loc="upper left")
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path)
    plt.close(fig)


# --- the run --------------------------------------------------------------------

def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="fewer and shorter samples, a 64 KiB reference prefix")
    parser.add_argument("--chart", type=Path, default=ROOT / "bench" / "throughput.png",
                        help="where to write the chart (default bench/throughput.png)")
    parser.add_argument("--no-chart", action="store_true", help="draw no chart")
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build" / "bench",
                        help="CMake build tree (default build/bench)")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--installed", action="store_true",
                        help="time the qel_lz77 that `import qel_lz77` finds")
    source.add_argument("--module-path", type=Path, metavar="DIR",
                        help="time the qel_lz77 in DIR")
    parser.add_argument("--reference-bytes", type=int, default=None,
                        help="prefix on which the reference search is timed (0: all)")
    return parser.parse_args(argv)


def main(argv: Sequence[str] | None = None) -> None:
    began = time.perf_counter()
    load_before = load_average()
    args = parse_args(argv)
    settings = QUICK if args.quick else FULL
    reference_bytes = settings.reference_bytes if args.reference_bytes is None else args.reference_bytes
    lz4_block, has_matplotlib = check_requirements(not args.no_chart)

    build_dir: Path = args.build_dir.resolve()
    bench_binary = build_cpp_bench(build_dir)
    if args.installed:
        module = import_module(None)
        module_source = "--installed: the one `import qel_lz77` finds"
    elif args.module_path is not None:
        if not args.module_path.is_dir():
            sys.exit(f"bench/run.py: --module-path {args.module_path} is not a directory")
        module = import_module(args.module_path)
        module_source = "--module-path"
    else:
        site_dir = build_dir / "site"
        build_module(build_dir / "module", site_dir)
        module = import_module(site_dir)
        module_source = "built from this tree by bench/run.py"
    encode: Compressor = module.encode

    data = data_sets()
    data_dir = build_dir / "data"
    data_dir.mkdir(parents=True, exist_ok=True)
    files = {}
    for name, (content, _) in data.items():
        files[name] = data_dir / f"{name}.bin"
        files[name].write_bytes(content)
    call_input = data["text"][0][:CALL_BYTES]
    call_file = data_dir / f"call{CALL_BYTES}.bin"
    call_file.write_bytes(call_input)

    machine, cpp, cpp_calls = run_cpp_bench(
        [bench_binary, "--samples", str(settings.samples),
         "--min-sample-ms", str(settings.min_sample_s * 1000),
         "--reference-bytes", str(reference_bytes), "--calls", f"call={call_file}",
         *(f"{name}={path}" for name, path in files.items())],
        settings.cpp_processes)

    cores = os.cpu_count()
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None
    print("qel_lz77 benchmark")
    print(f"  machine   {cpu_model()}; os.cpu_count() = {cores}, "
          f"os.sched_getaffinity = {usable} cores")
    print(f"  load      {load_before} (1-minute load average at the start; other work on"
          " the machine moves the figures)")
    print(f"  python    {platform.python_implementation()} {platform.python_version()} "
          f"on {platform.system()} {platform.machine()}")
    print(f"  tree      {ROOT} ({git_state()})")
    print(f"  module    {module.__file__} ({module_source})")
    shown_binary = bench_binary.relative_to(ROOT) if bench_binary.is_relative_to(ROOT) else bench_binary
    print(f"  C++       {shown_binary}, g++ {machine['compiler']}, CMake Release; AVX2 usable: {machine['avx2']}; "
          f"lz77_compress selects {machine['selected_large']} (and {machine['selected_small']} "
          f"for {CALL_BYTES} bytes)")
    print(f"  timing    {'--quick: ' if args.quick else ''}median of {settings.samples} samples"
          f" of >= {settings.min_sample_s * 1000:.0f} ms each; MB/s = 10^6 input bytes/s;"
          " ratio = stream bytes / input bytes")
    print("  data      " + "\n            ".join(
        f"{name:<7} {len(content):>8} bytes: {how}" for name, (content, how) in data.items()))
    print()

    # The rows of the throughput table, in order.
    compressors: list[tuple[str, Compressor]] = [("qel_lz77.encode", encode)]
    compressors += [(f"zlib level {level}", lambda b, level=level: zlib.compress(b, level))
                    for level in (1, 6, 9)]
    if lz4_block is not None:
        compressors += [("lz4.block", lz4_block.compress),
                        ("lz4.block high_compression",
                         lambda b: lz4_block.compress(b, mode="high_compression"))]
    figures: dict[str, dict[str, Figure]] = {label: {} for label, _ in compressors}
    for name, (content, _) in data.items():
        fns = [fn for _, fn in compressors]
        seconds = interleaved_seconds(fns, content, settings.samples, settings.min_sample_s)
        for (label, fn), t in zip(compressors, seconds):
            figures[label][name] = Figure(len(content) / t / 1e6, len(fn(content)) / len(content))

    reference_label = ("reference search (C++, first "
                       f"{reference_bytes // 1024} KiB)" if reference_bytes else "reference search (C++)")
    cpp_rows = [(reference_label, "reference", True)]
    kernels = ["selected", "avx2", "sse2", "neon", "scalar"]
    for kernel in kernels:
        label = (f"lz77_compress (C++, selects {machine['selected_large']})"
                 if kernel == "selected" else f"{kernel} kernel (C++)")
        cpp_rows.append((label, kernel, False))
    for label, kernel, on_prefix in cpp_rows:
        row: dict[str, Figure] = {}
        for name, (content, _) in data.items():
            record = cpp.get((name, kernel, on_prefix and 0 < reference_bytes < len(content)))
            if record is not None:
                row[name] = Figure(record["mb_per_s"], record["ratio"])
        if row:
            figures[label] = row

    names = list(data)
    order = ["qel_lz77.encode", cpp_rows[0][0], *(label for label, _ in compressors[1:]),
             *(label for label, _, _ in cpp_rows[1:])]
    order = [label for label in order if label in figures]
    peers_end = 2 + len(compressors) - 1
    print("Throughput, median MB/s (higher is faster)")
    print(table(["", *names],
                [[label, *(mbps(figures[label][n].mb_per_s) if n in figures[label] else "-"
                           for n in names)] for label in order],
                gaps=[peers_end]))
    print("(the C++ rows below the rule are informative: the encoder with each kernel,"
          " no Python call around it)")
    if settings.cpp_processes > 1:
        spreads = []
        for name, (content, _) in data.items():
            record = cpp.get((name, "reference", 0 < reference_bytes < len(content)))
            if record is not None:
                low, high = record["spread"]
                spreads.append(f"{name} {mbps(low)}-{mbps(high)}")
        print(f"(C++ figures: median of {settings.cpp_processes} processes; the reference"
              f" search's lowest-highest MB/s over them: {', '.join(spreads)})")
    print()
    print("Stream ratio, stream bytes / input bytes (lower is smaller)")
    print(table(["", *names],
                [[label, *(f"{figures[label][n].ratio:.4f}" if n in figures[label] else "-"
                           for n in names)] for label in order[:peers_end]]))
    if reference_bytes:
        print(f"(the reference search's ratio is over its {reference_bytes // 1024} KiB prefix)")
    mismatched = sorted({f"{r['kernel']} on {r['data']}" for r in cpp.values() if not r["same_stream"]})
    if mismatched:
        print("NOTE: streams differ from lz77_compress's for: " + ", ".join(mismatched))
    else:
        print("(every C++ kernel, the reference included, gave the same stream as lz77_compress)")
    print()

    # Cost of one short call.
    call_fns: list[tuple[str, Compressor]] = [
        ("qel_lz77.encode", encode),
        ("zlib.compress level 6", lambda b: zlib.compress(b, 6)),
        ("zlib.compress level 1", lambda b: zlib.compress(b, 1)),
    ]
    if lz4_block is not None:
        call_fns.append(("lz4.block.compress", lz4_block.compress))
    call_seconds = interleaved_seconds([fn for _, fn in call_fns], call_input,
                                       settings.call_batches, settings.min_batch_s)
    call_us = {label: t * 1e6 for (label, _), t in zip(call_fns, call_seconds)}
    call_rows = [[label, f"{us:.3f}"] for label, us in call_us.items()]
    cpp_call_labels = {"reference": "lz77_compress_with(reference) (C++)",
                       "selected": "lz77_compress (C++)", "avx2": "avx2 kernel (C++)",
                       "sse2": "sse2 kernel (C++)", "neon": "neon kernel (C++)",
                       "scalar": "scalar kernel (C++)"}
    for kernel in cpp_call_labels:
        if kernel in cpp_calls:
            call_rows.append([cpp_call_labels[kernel], f"{cpp_calls[kernel]['us_per_call']:.3f}"])
    print(f"Cost per call, {CALL_BYTES}-byte input (the first {CALL_BYTES} bytes of the text),"
          f" median µs per call of {settings.call_batches} batches")
    print(table(["", "µs/call"], call_rows, gaps=[len(call_fns)]))
    print("(the Python rows include the call from Python; the C++ rows include the output"
          " allocation but no Python)")
    print()

    # Threads.
    text = data["text"][0]
    one_thread = figures["qel_lz77.encode"]["text"].mb_per_s
    repeats = max(1, round(settings.thread_work_s * one_thread * 1e6 / len(text)))
    aggregate, scaling = thread_scaling(encode, text, THREAD_COUNTS, settings.thread_rounds,
                                        repeats)
    print(f"Threads: qel_lz77.encode on the text, each thread its own copy, {repeats} encodes"
          f" each; aggregate MB/s, median of {settings.thread_rounds} rounds"
          f" (os.cpu_count() = {cores}, usable = {usable})")
    print(table(["threads", "MB/s", "vs 1 thread"],
                [[str(t), mbps(v), f"{scaling[t]:.2f}x"] for t, v in aggregate.items()]))
    print("(each round runs 1, 2 and 4 threads in turn; 'vs 1 thread' is the median over"
          " rounds of the ratio within a round)")
    print()

    # The figures the targets ask for.
    def mb(label: str, name: str) -> float | None:
        figure = figures.get(label, {}).get(name)
        return figure.mb_per_s if figure else None

    def cpp_selected_on_reference_bytes(name: str) -> float | None:
        record = cpp.get((name, "selected", 0 < reference_bytes < len(data[name][0])))
        return record["mb_per_s"] if record else None

    ref, enc, zlib6 = cpp_rows[0][0], "qel_lz77.encode", "zlib level 6"
    target_rows = [
        [f"encode vs reference, {n}", times(mb(enc, n), mb(ref, n)),
         f"lz77_compress on the reference's bytes: "
         f"{times(cpp_selected_on_reference_bytes(n), mb(ref, n))}",
         "at least 15x" if n == "random" else "at least 12x"]
        for n in ("random", "text", "binary")]
    target_rows += [
        [f"encode vs zlib level 6, {n}", times(mb(enc, n), mb(zlib6, n)),
         f"encode {mbps(mb(enc, n))}, zlib-6 {mbps(mb(zlib6, n))} MB/s", "at least 1.2x"]
        for n in ("text", "binary")]
    for level, target in ((6, "above 1x"), (1, "")):
        zlib_us = call_us[f"zlib.compress level {level}"]
        target_rows.append(
            [f"{CALL_BYTES}-byte call, zlib level {level} / encode", times(zlib_us, call_us[enc]),
             f"encode {call_us[enc]:.3f}, zlib-{level} {zlib_us:.3f} µs", target])
    if "reference" in cpp_calls and "selected" in cpp_calls:
        selected_us = cpp_calls["selected"]["us_per_call"]
        reference_us = cpp_calls["reference"]["us_per_call"]
        target_rows.append(
            [f"{CALL_BYTES}-byte call, C++ reference / lz77_compress",
             times(reference_us, selected_us),
             f"lz77_compress {selected_us:.3f}, reference {reference_us:.3f} µs", "at least 1x"])
    target_rows += [
        ["2 threads vs 1 thread", f"{scaling[2]:.2f}x",
         f"{mbps(aggregate[2])} vs {mbps(aggregate[1])} MB/s",
         "at least 1.8x where 2 cores are free"],
        ["4 threads vs 1 thread", f"{scaling[4]:.2f}x",
         f"{mbps(aggregate[4])} vs {mbps(aggregate[1])} MB/s", ""],
    ]
    print("Figures for the targets (encode = qel_lz77.encode on the whole data set)")
    print(table(["", "measured", "detail", "target"], target_rows))
    print()

    if not args.no_chart and has_matplotlib:
        prefix_note = (f" (reference search timed on a {reference_bytes // 1024} KiB prefix)"
                       if reference_bytes else "")
        draw_chart(args.chart, [f"{n} ({len(data[n][0]) // MiB} MiB)" for n in names],
                   {label: [mb(label, n) for n in names] for label in order[:peers_end]},
                   f"Median throughput, {cpu_model()}, Python {platform.python_version()}"
                   + prefix_note)
        print(f"chart: {args.chart}")
    print(f"load average after the run: {load_average()}")
    print(f"run time: {time.perf_counter() - began:.0f} s")


if __name__ == "__main__":
    main()
