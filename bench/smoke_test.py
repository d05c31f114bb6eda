#!/usr/bin/env python3
"""The benchmark's smoke test (ctest, the preset "bench"): runs lz77_bench
for one round on a few KiB of each data set, checks its records' fields
(bench/run.py's own check), that every usable kernel was timed on every
data set and call size and that each record counts the window candidates
of its bytes as the stepwise search, worked out here on its own, passes
them over, then writes a results file as bench/run.py does and
has bench/report.py print it and draw its chart, and has bench/builds.py
time the same build twice, in one quick turn. The Python side is timed
in the same small way, with qel_lz77.encode where it is importable and
zlib standing in for it elsewhere: this tests the layout of the figures,
not their values.

Usage: smoke_test.py LZ77_BENCH WORK_DIR
"""

from __future__ import annotations

import importlib.util
import json
import subprocess
import sys
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import run  # noqa: E402
from bench_data import data_sets, write_data  # noqa: E402

SETTINGS = run.Settings(rounds=1, min_sample_ms=0.1, min_batch_ms=0.1, pause_ms=0,
                        reference_bytes=2048,
                        sizes={"random": 4096, "text": 8192, "binary": 4096, "zeros": 4096},
                        call_plan=((100, 1.0), (1024, 2.0)), thread_rounds=1,
                        thread_work_s=0.001)


def missing_tasks(records: list[run.Record], names: list[str]) -> list[str]:
    """The (record, group, kernel) triples that a run must hold and this
    one lacks: every usable kernel on every data set and call size, the
    mix of every kernel but the reference, the work alone, and every usable
    kernel's group loop."""
    machine = records[0]
    kernels = [k["name"] for k in machine["kernels"] if k["usable"]]
    have = {(r["record"], r["group"], r["kernel"]) for r in records[1:]}
    groups = [str(n) for n, _ in SETTINGS.call_plan]
    wanted = [("throughput", n, k) for n in names for k in [*kernels, "reference", "selected"]]
    wanted += [("call", g, k) for g in groups for k in [*kernels, "reference", "selected"]]
    wanted += [("mix", g, k) for g in groups for k in [*kernels, "selected", "work only"]]
    wanted += [("loop", "no pairs", k) for k in kernels]
    return [" ".join(t) for t in wanted if t not in have]


def stepwise_candidates(data: bytes) -> int:
    """The window candidates that the stepwise search passes over in a
    whole encoding of data: at each position that the encoder visits, the
    search for length 3, 4, ... scans from the window start, then from
    each match found, up to its first match; it ends at the length limit,
    or when a scan finds nothing after passing over every candidate that
    leaves room for its length. data.find(s, lo, p) is that scan: the
    lowest c >= lo with s at c and c + len(s) <= p."""
    total = position = 0
    while position < len(data):
        limit = min(16, len(data) - position + 1)
        window_start = max(0, position - 2047)
        start, length, best, end = window_start, 3, 0, window_start - 1
        while limit > 3 and position - start >= length:
            found = data.find(data[position:position + length], start, position)
            if found < 0:
                end = position - length
                break
            start, best, end = found, length, found
            if length + 1 == limit:
                break
            length += 1
        total += end - window_start + 1
        position += best or 1
    return total


def candidate_faults(records: list[run.Record], inputs: dict[str, bytes]) -> list[str]:
    """The records whose candidate count is not stepwise_candidates of the
    bytes they timed: the first timed_bytes of their data set, the text's
    for a call. The mix's work alone has none."""
    faults: list[str] = []
    counts: dict[tuple[str, int], int] = {}
    for r in records[1:]:
        if r["record"] == "loop":
            continue  # a group loop's own candidates, not the encoder's
        name = r["group"] if r["record"] == "throughput" else "text"
        key = (name, r["timed_bytes"])
        if key not in counts:
            counts[key] = stepwise_candidates(inputs[name][:r["timed_bytes"]])
        wanted = 0 if r["kernel"] == "work only" else counts[key]
        if r["candidates"] != wanted:
            faults.append(f"{r['record']} {r['kernel']} {r['group']}: {r['candidates']},"
                          f" not {wanted}")
    return faults


def main() -> None:
    binary, work = Path(sys.argv[1]), Path(sys.argv[2])
    samples = data_sets(SETTINGS.sizes)
    paths = write_data(samples, work / "data")
    records = run.run_cpp_bench(run.cpp_command(binary, SETTINGS, paths), SETTINGS.rounds)
    missing = missing_tasks(records, [s.name for s in samples])
    if missing:
        sys.exit("smoke_test.py: lz77_bench timed no " + ", ".join(missing))
    wrong = candidate_faults(records, {s.name: s.data for s in samples})
    if wrong:
        sys.exit("smoke_test.py: window candidates miscounted: " + "; ".join(wrong))

    encode = zlib.compress
    if importlib.util.find_spec("qel_lz77") is not None:
        import qel_lz77
        encode = qel_lz77.encode
    python = run.run_python_side(encode, None, samples, SETTINGS)
    machine = run.machine_description(run.load_average(), run.git_state())
    machine.update(load_after=run.load_average(), run_seconds=0.0)
    results = work / "results.json"
    results.write_text(json.dumps(run.results_document(SETTINGS, True, machine, samples, records,
                                                       python)))

    report = subprocess.run([sys.executable, str(HERE / "report.py"), str(results),
                             "--chart", str(work / "chart.png")],
                            capture_output=True, text=True)
    sys.stdout.write(report.stdout)
    if report.returncode != 0:
        sys.exit(f"smoke_test.py: report.py failed:\n{report.stderr}")
    for kernel in {r["kernel"] for r in records[1:]} - {"work only"}:
        if kernel not in report.stdout:
            sys.exit(f"smoke_test.py: the report names no kernel {kernel}")
    builds = subprocess.run([sys.executable, str(HERE / "builds.py"), "--quick", "--turns", "1",
                             "--rounds", "1", "--build-dir", str(work / "builds"),
                             f"one={binary}", f"two={binary}"], capture_output=True, text=True)
    sys.stdout.write(builds.stdout)
    if builds.returncode != 0 or "Speed of two over one" not in builds.stdout:
        sys.exit(f"smoke_test.py: builds.py failed:\n{builds.stderr}")
    print("smoke_test.py: lz77_bench's records and the reports agree")


if __name__ == "__main__":
    main()
