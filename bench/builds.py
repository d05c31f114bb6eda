#!/usr/bin/env python3
"""Two or more builds of lz77_bench in turn on the same data sets: each
kernel's cycles per 32 window candidates and speed relative to the AVX2
kernel of release 0.1.0 in every build, and each later build's speed over
the first's.

    python bench/builds.py [--quick] [--turns N] [--rounds N] [--kernels NAME,...]
                           [--results PATH] LABEL=LZ77_BENCH LABEL=LZ77_BENCH ...
    python bench/builds.py --report PATH

Every build carries the same frozen 0.1.0 kernel, so its paired ratio to
that kernel compares builds across runs: a later build's speed over the
first is the median of its ratios over the median of the first's. The
builds take turns, the first of them one later from turn to turn, each
turn running every build for --rounds paired rounds, so that a change in
the load of a shared machine falls on all of them alike. The data sets
are bench/run.py's (bench_data.py), written into BUILD_DIR/data.

This is a benchmark: it prints figures and never judges them.
"""

from __future__ import annotations

import argparse
import json
import statistics
import sys
from collections import defaultdict
from collections.abc import Sequence
from pathlib import Path
from typing import Any

import run
from bench_data import data_sets, write_data
from report import Spread, figure, ghz, print_machine_lines, ratio_text, table

KERNELS = "avx512bw-vbmi,avx512bw,avx512bw-words,avx512vbmi,avx512vl,avx2,sse2,neon,selected"
Record = dict[str, Any]


def run_turns(builds: dict[str, str], paths: dict[str, Path], args: argparse.Namespace
              ) -> dict[str, list[Record]]:
    """label -> the throughput records of all its turns."""
    records: dict[str, list[Record]] = {label: [] for label in builds}
    labels = list(builds)
    for turn in range(args.turns):
        for i in range(len(labels)):
            label = labels[(turn + i) % len(labels)]
            command = [builds[label], "--rounds", str(args.rounds), "--baseline", run.BASELINE,
                       "--kernels", args.kernels,
                       "--min-sample-ms", str(args.settings.min_sample_ms),
                       "--pause-ms", str(args.settings.pause_ms),
                       *(f"{name}={path}" for name, path in paths.items())]
            records[label] += [r for r in run.run_cpp_bench(command, args.rounds)
                               if r["record"] == "throughput" and not r["prefix"]]
        print(f"turn {turn + 1} of {args.turns} done", file=sys.stderr)
    return records


def pooled(records: Sequence[Record]) -> dict[tuple[str, str], dict[str, list[float]]]:
    """(kernel, data set) -> its samples of every turn: speeds over the
    baseline, cycles per 32 candidates, clocks after and MB/s."""
    out: dict[tuple[str, str], dict[str, list[float]]] = defaultdict(lambda: defaultdict(list))
    for r in records:
        figures = out[(r["kernel"], r["group"])]
        figures["vs"] += r["vs_baseline_rounds"] or [1.0] * len(r["samples"])
        figures["cycles"] += [s * hz * 32 / r["candidates"]
                              for s, hz in zip(r["samples"], r["clock_after_hz"])]
        figures["clock"] += r["clock_after_hz"]
        figures["mb_per_s"] += [r["timed_bytes"] / s / 1e6 for s in r["samples"]]
    return out


def median_of(figures: dict[tuple[str, str], dict[str, list[float]]], kernel: str, group: str,
              name: str) -> float | None:
    """The median of one kind of figure of a kernel on a data set, or None
    where the build did not time it."""
    values = figures.get((kernel, group), {}).get(name)
    return statistics.median(values) if values else None


def text_of(value: float | None, form: str = "figure") -> str:
    """A figure as `form` ("figure", "ghz" or "ratio") shows it; "-" for None."""
    if value is None:
        return "-"
    if form == "ghz":
        return ghz(value)
    return f"{value:.2f}x" if form == "ratio" else figure(value)


def print_report(results: Record) -> None:
    m, s = results["machine"], results["settings"]
    labels = list(results["builds"])
    runs = {label: pooled(results["records"][label]) for label in labels}
    first = runs[labels[0]]
    groups = list(dict.fromkeys(g for _, g in first))
    kernels = list(dict.fromkeys(k for k, _ in first))
    print("lz77_bench builds in turn")
    print()
    print_machine_lines(m)
    for label, path in results["builds"].items():
        print(f"- {label}: {path}")
    print(f"- method: {s['turns']} turns of {s['rounds']} paired rounds per build, the builds in"
          f" turn; {s['turns'] * s['rounds']} rounds per build; medians, (a-b) the lowest-highest")
    print()
    print("Core cycles per 32 window candidates, each sample at the clock right after it, median, "
          + " → ".join(labels) + ":")
    print()
    print(table(["kernel", *groups], [
        [k, *(" → ".join(text_of(median_of(runs[b], k, g, "cycles")) for b in labels)
              for g in groups)] for k in kernels]))
    print()
    print(f"Speed relative to `{run.BASELINE}`, paired per round (its own MB/s in its rows):")
    print()
    rows = []
    for k in kernels:
        for b in labels:
            figures = runs[b]
            if k == run.BASELINE:
                rows.append([f"{k}, MB/s", b, *(text_of(median_of(figures, k, g, "mb_per_s"))
                                                for g in groups)])
            else:
                rows.append([k, b, *(ratio_text(Spread.of(figures[(k, g)]["vs"]))
                                     if (k, g) in figures else "-" for g in groups)])
    print(table(["kernel", "build", *groups], rows))
    print()
    for b in labels[1:]:
        print(f"Speed of {b} over {labels[0]}: the median of its ratios to `{run.BASELINE}` over"
              f" the median of {labels[0]}'s:")
        print()
        def over(k: str, g: str, b: str = b) -> str:
            later, earlier = median_of(runs[b], k, g, "vs"), median_of(first, k, g, "vs")
            return text_of(later / earlier if later and earlier else None, "ratio")

        print(table(["kernel", *groups], [[k, *(over(k, g) for g in groups)]
                                          for k in kernels if k != run.BASELINE]))
        print()
    print("The clock right after the samples, median, " + " / ".join(labels) + ":")
    print()
    print(table(["kernel", *groups], [
        [k, *(" / ".join(text_of(median_of(runs[b], k, g, "clock"), "ghz") for b in labels)
              for g in groups)] for k in kernels]))


def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("builds", nargs="*", metavar="LABEL=LZ77_BENCH",
                        help="a build of lz77_bench under its label; two or more")
    parser.add_argument("--quick", action="store_true",
                        help="bench/run.py's small data sets and short samples, to check"
                             " that everything runs")
    parser.add_argument("--turns", type=int, default=5, help="turns (default 5)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds per turn (default 3)")
    parser.add_argument("--kernels", default=KERNELS,
                        help=f"the kernels to time, where a build has them (default {KERNELS})")
    parser.add_argument("--build-dir", type=Path, default=run.ROOT / "build" / "bench",
                        help="where the data sets go (default build/bench)")
    parser.add_argument("--results", type=Path, default=None,
                        help="where to write the results (default BUILD_DIR/builds.json)")
    parser.add_argument("--report", type=Path, metavar="PATH",
                        help="print the tables of a results file again; measure nothing")
    args = parser.parse_args(argv)
    args.results = args.results or args.build_dir / "builds.json"
    return args


def main(argv: Sequence[str] | None = None) -> None:
    args = parse_args(argv)
    if args.report:
        print_report(json.loads(args.report.read_text()))
        return
    builds = dict(entry.partition("=")[::2] for entry in args.builds)
    if len(builds) < 2 or not all(builds.values()):
        sys.exit("bench/builds.py: give two or more LABEL=LZ77_BENCH")
    start = run.RunStart.now()
    args.settings = run.QUICK if args.quick else run.FULL
    samples = data_sets(args.settings.sizes)
    paths = write_data(samples, args.build_dir / "data")
    records = run_turns(builds, paths, args)
    results = {"machine": start.machine(), "builds": builds,
               "settings": {"turns": args.turns, "rounds": args.rounds, "kernels": args.kernels},
               "records": records}
    run.write_results(args.results, results)
    print_report(results)


if __name__ == "__main__":
    main()
