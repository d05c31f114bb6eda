#!/usr/bin/env python3
"""Measures qel_lz77: every match search kernel against the AVX2 kernel of
release 0.1.0, short calls and mixed workloads, the module beside zlib and
lz4, and thread scaling; writes every sample into one results file, then
has bench/report.py print its tables and draw the chart.

    python bench/run.py [--quick] [--results PATH] [--chart PATH | --no-chart]
                        [--installed | --module-path DIR]

It builds the C++ benchmark (bench/lz77_bench.cpp, the CMake preset
"bench") and the module from this tree (pip, into a folder under
build/bench; nothing is installed). The results file (default
build/bench/results.json) holds the machine's description, the commit,
the settings, the data sets and every sample of every contender;
`python bench/report.py PATH` redraws the tables and the chart from it.

Every comparison comes from paired rounds: each round takes one sample of
every contender in turn, and each sample of a contender is taken right
next to one of the baseline (avx2-0.1.0; encode for its peers), so that the
load of a shared machine falls on both sides of a ratio alike. Before every
sample the core does about 20 ms of scalar work: a core that lowers its
clock for wide vector instructions needs milliseconds to raise it again.
"""

from __future__ import annotations

import argparse
import dataclasses
import functools
import importlib
import json
import os
import platform
import statistics
import subprocess
import sys
import time
import tomllib
import zlib
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from pathlib import Path
from types import ModuleType
from typing import Any

import report
from bench_data import Sample, data_sets, write_data
from report import RESULTS_FORMAT
from sampling import (Task, paired_rounds, python_work, python_work_steps_per_us, scalar_pause,
                      thread_round)

ROOT = Path(__file__).resolve().parent.parent
KiB = 1 << 10
MiB = 1 << 20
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


# --- the machine --------------------------------------------------------------

def cpuinfo_fields() -> dict[str, str]:
    """The fields of the first processor in /proc/cpuinfo (empty elsewhere)."""
    try:
        text = Path("/proc/cpuinfo").read_text()
    except OSError:
        return {}
    pairs = (line.partition(":") for line in text.split("\n\n")[0].splitlines())
    return {key.strip(): value.strip() for key, _, value in pairs}


def processor() -> Record:
    """Model name with family and model numbers ("Intel(R) Xeon(R) Processor
    @ 2.00GHz, family 6 model 85"), vendor, stepping, the wide vector flags
    the kernel reports, and whether a hypervisor runs the machine."""
    fields = cpuinfo_fields()
    name = fields.get("model name") or platform.processor() or platform.machine()
    if "cpu family" in fields and "model" in fields:
        name += f", family {fields['cpu family']} model {fields['model']}"
    flags = fields.get("flags", "").split()
    return {"name": name, "vendor": fields.get("vendor_id", "?"),
            "stepping": fields.get("stepping", "?"), "hypervisor": "hypervisor" in flags,
            "vector_flags": [f for f in flags if f.startswith("avx512") or f in ("avx2", "avx_vnni")]}


def usable_cores() -> Record:
    usable = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    return {"count": os.cpu_count(), "usable": usable}


def load_average() -> float | None:
    try:
        return os.getloadavg()[0]
    except OSError:
        return None


def git_state() -> Record:
    """Branch and commit, and whether the code that decides the figures has
    uncommitted changes."""
    def git(*args: str) -> str:
        return subprocess.run(["git", "-C", str(ROOT), *args], capture_output=True, text=True,
                              check=True).stdout.strip()
    try:
        return {"commit": git("rev-parse", "HEAD"), "branch": git("rev-parse", "--abbrev-ref", "HEAD"),
                "dirty": bool(git("status", "--porcelain", "--", "src", "tests/reference",
                                  "CMakeLists.txt", "CMakePresets.json", "bench"))}
    except (OSError, subprocess.CalledProcessError):
        return {"commit": None, "branch": None, "dirty": None}


def project_version() -> str:
    """The release that the tree is, as pyproject.toml names it (the one
    place that does)."""
    with open(ROOT / "pyproject.toml", "rb") as f:
        return str(tomllib.load(f)["project"]["version"])


def machine_description(load_before: float | None, tree: Record) -> Record:
    return {"processor": processor(), "cores": usable_cores(), "load_before": load_before,
            "python": f"{platform.python_implementation()} {platform.python_version()}",
            "system": f"{platform.system()} {platform.machine()}", "root": str(ROOT), "tree": tree,
            "version": project_version()}


@dataclass(frozen=True)
class RunStart:
    """When a run began, the load then and the tree it ran from."""
    began: float
    load_before: float | None
    tree: Record

    @staticmethod
    def now() -> RunStart:
        return RunStart(time.perf_counter(), load_average(), git_state())

    def machine(self) -> Record:
        """The machine's description at the end of the run."""
        machine = machine_description(self.load_before, self.tree)
        machine.update(load_after=load_average(),
                       run_seconds=round(time.perf_counter() - self.began, 1))
        return machine


def write_results(path: Path, results: Record) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(results, indent=1) + "\n")
    print(f"results: {path}", file=sys.stderr)


# --- building -----------------------------------------------------------------

def run_checked(command: Sequence[str | os.PathLike[str]], what: str, **env: str) -> str:
    result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True,
                            env={**os.environ, **env})
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        sys.exit(f"bench/run.py: {what} failed: {' '.join(map(str, command))}")
    return result.stdout


def build_cpp_bench(build_dir: Path) -> Path:
    """Configures the preset "bench" in build_dir and builds the benchmark;
    returns its path. scripts/cmake-tools.sh first makes sure of a cmake
    recent enough for the presets (installing it into this interpreter's
    environment when the system's is older)."""
    tools = run_checked(["bash", ROOT / "scripts" / "cmake-tools.sh"], "finding cmake",
                        PYTHON=sys.executable)
    cmake = tools.strip().splitlines()[-1]
    run_checked([cmake, "--preset", "bench", "-B", build_dir], "configuring the C++ benchmark")
    run_checked([cmake, "--build", build_dir, "--target", "lz77_bench", "-j4"],
                "building the C++ benchmark")
    return build_dir / "bench" / "lz77_bench"


def module_under_test(args: argparse.Namespace) -> tuple[ModuleType, str]:
    """The module to time, and how it was found: the one `import qel_lz77`
    finds, the one in --module-path, or one built from this tree through its
    own build backend, as `pip install .` does, into build/bench/site."""
    folder, how = args.module_path, "--module-path"
    if args.installed:
        folder, how = None, "--installed: the one `import qel_lz77` finds"
    elif folder is None:
        folder, how = args.build_dir / "site", "built from this tree by bench/run.py"
        run_checked([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--upgrade",
                     "--target", folder, f"--config-settings=build-dir={args.build_dir / 'module'}",
                     ROOT], "building the module (or use --installed)")
    if folder is not None:
        sys.path.insert(0, str(folder))
    module = importlib.import_module("qel_lz77")
    where = Path(module.__file__ or "?").resolve()
    if folder is not None and where.parent != folder.resolve():
        sys.exit(f"bench/run.py: qel_lz77 came from {where}, not from {folder}")
    return module, how


# --- the C++ benchmark --------------------------------------------------------

def cpp_command(binary: Path, settings: Settings, paths: dict[str, Path]) -> list[str]:
    plan = ",".join(f"{n}:{us:g}" for n, us in settings.call_plan)
    return [str(binary), "--rounds", str(settings.rounds),
            "--min-sample-ms", str(settings.min_sample_ms),
            "--min-batch-ms", str(settings.min_batch_ms), "--pause-ms", str(settings.pause_ms),
            "--reference-bytes", str(settings.reference_bytes), "--baseline", BASELINE,
            "--calls", str(paths["text"]), "--call-plan", plan,
            *(f"{name}={path}" for name, path in paths.items())]


# The fields of each kind of record that lz77_bench prints and the report reads.
RECORD_FIELDS: dict[str, dict[str, Any]] = {
    "machine": {"compiler": str, "processor": str, "clock_hz": float, "kernels": list,
                "baseline": str, "selected_large": str, "selected_small": str,
                "work_steps_per_us": float, "pause_ms": float, "rounds": int},
    "task": {"group": str, "kernel": str, "timed_bytes": int, "prefix": bool, "work_us": float,
             "stream_bytes": int, "rounds": int, "iterations": int, "samples": list,
             "baseline_samples": list, "seconds": list, "vs_baseline": (list, type(None)),
             "same_stream": bool, "candidates": int, "clock_hz": float,
             "cycles_per_32": (list, type(None)), "clock_after_hz": list},
}


def spread_differs(spread: Sequence[float], values: Sequence[float]) -> bool:
    """True unless `spread` is the median, lowest and highest of the
    non-empty `values`, to lz77_bench's nine digits."""
    ordered = sorted(values)
    wanted = [statistics.median(ordered), ordered[0], ordered[-1]]
    return len(spread) != 3 or any(abs(a - b) > 1e-6 * abs(b) for a, b in zip(spread, wanted))


def cycle_faults(r: Record, what: str) -> list[str]:
    """A task's "clock_after_hz" holds one clock per sample; its
    "cycles_per_32" is null for a mixed workload or a task with no
    candidates, else the spread of its samples in cycles per 32
    candidates, each at the clock right after it."""
    if len(r["clock_after_hz"]) != len(r["samples"]):
        return [f"{what}: {len(r['clock_after_hz'])} clocks for {len(r['samples'])} samples"]
    if r["record"] == "mix" or r["candidates"] == 0:
        return [] if r["cycles_per_32"] is None else [f"{what}: cycles_per_32 is not null"]
    per_32 = [s * hz * 32 / r["candidates"] for s, hz in zip(r["samples"], r["clock_after_hz"])]
    if r["cycles_per_32"] is None or spread_differs(r["cycles_per_32"], per_32):
        return [f"{what}: samples {r['samples']} do not give cycles_per_32 {r['cycles_per_32']}"]
    return []


def record_faults(records: Sequence[Record], rounds: int) -> list[str]:
    """What is wrong with lz77_bench's records: one machine record first,
    then tasks of the four kinds, each with its fields of the right types,
    one sample per round, "seconds" the median, lowest and highest of the
    samples, and "cycles_per_32" the same in cycles per 32 candidates."""
    kinds = [r.get("record") for r in records]
    faults = [] if kinds[:1] == ["machine"] and kinds.count("machine") == 1 else [
        f"not one machine record first: {kinds[:3]}"]
    for r in records:
        kind = "machine" if r.get("record") == "machine" else "task"
        what = f"{r.get('record')} {r.get('kernel', '')} {r.get('group', '')}".rstrip()
        if kind == "task" and r.get("record") not in ("throughput", "call", "mix", "loop"):
            faults.append(f"unknown record {what}")
        wrong = [name for name, types in RECORD_FIELDS[kind].items()
                 if not isinstance(r.get(name), types)
                 and not (types is float and isinstance(r.get(name), int))]
        faults += [f"{what}: field {name} is {r.get(name)!r}" for name in wrong]
        if kind == "task" and not wrong:
            if len(r["samples"]) != rounds or spread_differs(r["seconds"], r["samples"]):
                faults.append(f"{what}: samples {r['samples']} do not give seconds {r['seconds']}")
            else:
                faults += cycle_faults(r, what)
    return faults


def run_cpp_bench(command: Sequence[str], rounds: int) -> list[Record]:
    """Runs the C++ benchmark and returns its records, one per JSON line,
    after checking them."""
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        sys.exit("bench/run.py: the C++ benchmark failed")
    records = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
    faults = record_faults(records, rounds)
    if faults:
        sys.exit("bench/run.py: lz77_bench's records are wrong:\n  " + "\n  ".join(faults))
    return records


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


def compressor_records(compressors: Sequence[tuple[str, Compressor]], tasks: Sequence[Task],
                       data: bytes, group: str) -> list[Record]:
    """One record per compressor from its sampled task on data."""
    return [{"group": group, "label": task.label, "input_bytes": len(data),
             "stream_bytes": len(fn(data)), "iterations": task.iterations,
             "samples": task.seconds, "base_samples": task.base_seconds}
            for (_, fn), task in zip(compressors, tasks)]


def time_compressors(compressors: Sequence[tuple[str, Compressor]], data: bytes, group: str,
                     settings: Settings) -> list[Record]:
    """Samples each compressor on data, every one after the first next to
    the first; one record per compressor."""
    tasks = [Task(label, functools.partial(fn, data)) for label, fn in compressors]
    for task in tasks[1:]:
        task.base = tasks[0]
    paired_rounds(tasks, settings.rounds, settings.min_sample_ms / 1000, settings.pause_ms / 1000)
    return compressor_records(compressors, tasks, data, group)


def time_short_call(compressors: Sequence[tuple[str, Compressor]], data: bytes, work_us: float,
                    steps_per_us: float, settings: Settings) -> tuple[list[Record], Record]:
    """One short call of each compressor on data, and the first one's call
    followed by about work_us of Python-level work against the work alone,
    all in the same rounds: the records of the calls, and of the mixed
    workload, whose call alone is the first compressor's samples. Sampled
    together, the two tables show the same call at the same times, and a
    change in the speed of a shared machine cannot set them apart."""
    steps = max(1, round(work_us * steps_per_us))
    calls = [Task(label, functools.partial(fn, data)) for label, fn in compressors]
    encode = compressors[0][1]
    work = Task("work", lambda: python_work(steps))
    mix = Task("mix", lambda: (encode(data), python_work(steps)))
    paired_rounds([*calls, work, mix], settings.rounds, settings.min_batch_ms / 1000,
                  settings.pause_ms / 1000)
    return (compressor_records(compressors, calls, data, str(len(data))),
            {"bytes": len(data), "work_us_planned": work_us, "work": work.seconds,
             "call": calls[0].seconds, "mix": mix.seconds})


def thread_scaling(encode: Compressor, data: bytes, settings: Settings) -> Record:
    """Aggregate MB/s for each thread count, per round; every round runs
    every count in turn, each after a scalar pause."""
    start = time.perf_counter()
    encode(data)
    one_s = time.perf_counter() - start
    repeats = max(1, round(settings.thread_work_s / max(one_s, 1e-9)))
    copies = [bytes(bytearray(data)) for _ in range(max(THREAD_COUNTS))]
    figures: dict[str, list[float]] = {str(t): [] for t in THREAD_COUNTS}
    for _ in range(settings.thread_rounds):
        for t in THREAD_COUNTS:
            scalar_pause(settings.pause_ms / 1000)
            figures[str(t)].append(thread_round(encode, copies[:t], repeats))
    return {"bytes": len(data), "repeats": repeats, "mb_per_s": figures}


def run_python_side(encode: Compressor, lz4_block: ModuleType | None, samples: Sequence[Sample],
                    settings: Settings) -> Record:
    """The peers on every data set, the short calls, the mixed workload and
    the threads."""
    compressors = peers(lz4_block, encode)
    text = next(s.data for s in samples if s.name == "text")
    steps_per_us = python_work_steps_per_us(settings.pause_ms / 1000)
    short = [time_short_call(compressors, text[:n], us, steps_per_us, settings)
             for n, us in settings.call_plan]
    return {
        "peers": [r for s in samples for r in time_compressors(compressors, s.data, s.name,
                                                               settings)],
        "calls": [r for calls, _ in short for r in calls],
        "mix": [mix for _, mix in short],
        "threads": thread_scaling(encode, text, settings)}


# --- the run ------------------------------------------------------------------

def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="small data sets and few rounds, to check that everything runs")
    parser.add_argument("--results", type=Path, default=None,
                        help="where to write the results (default BUILD_DIR/results.json)")
    parser.add_argument("--chart", type=Path, default=ROOT / "bench" / "throughput.png",
                        help="where the report draws the chart (default bench/throughput.png)")
    parser.add_argument("--no-chart", action="store_true", help="draw no chart")
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build" / "bench",
                        help="build folder (default build/bench)")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--installed", action="store_true",
                        help="time the qel_lz77 that `import qel_lz77` finds")
    source.add_argument("--module-path", type=Path, metavar="DIR", help="time the qel_lz77 in DIR")
    args = parser.parse_args(argv)
    args.build_dir = args.build_dir.resolve()
    args.results = args.results or args.build_dir / "results.json"
    return args


def lz4_or_none() -> ModuleType | None:
    try:
        return importlib.import_module("lz4.block")
    except ImportError:
        print("missing: lz4 (pip install -r bench/requirements.txt); running without it",
              file=sys.stderr)
        return None


def results_document(settings: Settings, quick: bool, machine: Record, samples: Sequence[Sample],
                     cpp: Sequence[Record], python: Record | None, **extra: Any) -> Record:
    return {"format": RESULTS_FORMAT, "quick": quick, "settings": dataclasses.asdict(settings),
            "machine": machine, "baseline": BASELINE,
            "data": [{"name": s.name, "bytes": len(s.data), "origin": s.origin} for s in samples],
            "cpp": list(cpp), "python": python, **extra}


def main(argv: Sequence[str] | None = None) -> None:
    start = RunStart.now()
    args = parse_args(argv)
    settings = QUICK if args.quick else FULL
    lz4_block = lz4_or_none()
    samples = data_sets(settings.sizes)
    paths = write_data(samples, args.build_dir / "data")
    binary = build_cpp_bench(args.build_dir / "cpp")
    module, how = module_under_test(args)
    print("measuring: the C++ kernels, then the module from Python", file=sys.stderr)
    records = run_cpp_bench(cpp_command(binary, settings, paths), settings.rounds)
    python = run_python_side(module.encode, lz4_block, samples, settings)
    results = results_document(settings, args.quick, start.machine(), samples, records, python,
                               module={"file": module.__file__, "how": how})
    write_results(args.results, results)

    report.main([str(args.results), *(["--no-chart"] if args.no_chart else
                                      ["--chart", str(args.chart)])])


if __name__ == "__main__":
    main()
