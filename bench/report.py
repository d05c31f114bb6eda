#!/usr/bin/env python3
"""Prints the tables of a benchmark results file as Markdown, in the layout
the docs take unchanged, and draws the chart.

    python bench/report.py RESULTS [--chart PATH | --no-chart]

RESULTS is the file that bench/run.py writes (build/bench/results.json by
default). Nothing is measured here, so tables and chart can be redrawn
from a saved run. Medians, lowest and highest are taken here from the
samples in the file; a speed ratio is formed within each pair of samples
and shown as the median over the rounds with the lowest and highest in
brackets. MB/s is 10^6 input bytes per second.
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import statistics
import sys
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from verdict import verdict_lines

ROOT = Path(__file__).resolve().parent.parent
# The layout of the results files that bench/run.py writes and this reads.
RESULTS_FORMAT = "qel_lz77 bench results 1"
KiB = 1 << 10
MiB = 1 << 20
Record = dict[str, Any]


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


# --- text of figures ----------------------------------------------------------

def figure(value: float) -> str:
    """Three significant digits, or the whole number from 100 on."""
    if value >= 100:
        return f"{value:.0f}"
    return f"{value:.1f}" if value >= 10 else f"{value:.2f}"


def ratio_text(s: Spread) -> str:
    return f"{s.median:.2f}x ({s.low:.2f}-{s.high:.2f})"


def us_text(s: Spread) -> str:
    """A signed figure's range reads "a to b"."""
    if s.low < 0:
        return f"{signed(s.median)} ({signed(s.low)} to {signed(s.high)})"
    return f"{figure(s.median)} ({figure(s.low)}-{figure(s.high)})"


def signed(value: float) -> str:
    return ("-" if value < 0 else "") + figure(abs(value))


def size_text(n: int) -> str:
    """4096 -> "4 KiB", 2097152 -> "2 MiB", 100 -> "100 B"."""
    for unit, name in ((MiB, "MiB"), (KiB, "KiB")):
        if n >= unit and n % unit == 0:
            return f"{n // unit} {name}"
    return f"{n} B"


def table(header: Sequence[str], rows: Sequence[Sequence[str]]) -> str:
    """A Markdown table with its columns padded to one width."""
    widths = [max(len(row[i]) for row in [header, *rows]) for i in range(len(header))]

    def line(row: Sequence[str]) -> str:
        return "|" + "|".join(f" {cell.ljust(w)} " for cell, w in zip(row, widths)) + "|"

    return "\n".join([line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|",
                      *map(line, rows)])


# --- the C++ records ----------------------------------------------------------

def records_of(results: Record, kind: str) -> list[Record]:
    return [r for r in results["cpp"] if r["record"] == kind]


def cpp_machine(results: Record) -> Record:
    return records_of(results, "machine")[0]


def selected_label(results: Record, kind: str) -> str:
    """"selected", with the kernels that lz77_compress chose for the sizes
    of the records of `kind` (the choice depends on the size)."""
    chosen = "/".join(dict.fromkeys(r["selects"] for r in records_of(results, kind)
                                    if r["kernel"] == "selected" and "selects" in r))
    return f"selected ({chosen or cpp_machine(results)['selected_large']})"


def kernel_label(kernel: str, results: Record) -> str:
    if kernel == "selected":
        return selected_label(results, "throughput")
    if kernel == "reference":
        return f"stepwise reference ({size_text(results['settings']['reference_bytes'])})"
    return kernel


def throughput_rows(results: Record) -> dict[str, dict[str, Record]]:
    """kernel -> data set -> its throughput record; the reference's is the
    one on the prefix, every other kernel's the one on the whole data set."""
    rows: dict[str, dict[str, Record]] = {}
    for r in records_of(results, "throughput"):
        if r["prefix"] == (r["kernel"] == "reference"):
            rows.setdefault(r["kernel"], {})[r["group"]] = r
    return rows


def mb_per_s(record: Record) -> float:
    return float(record["timed_bytes"] / statistics.median(record["samples"]) / 1e6)


def vs_baseline(record: Record) -> Spread | None:
    """The paired speed over the baseline: its seconds over the kernel's;
    1 for the baseline itself, None where there is no baseline."""
    if not record["baseline_samples"]:
        return Spread(*record["vs_baseline"]) if record["vs_baseline"] else None
    return Spread.of(b / t for b, t in zip(record["baseline_samples"], record["samples"]))


def ratio_cell(record: Record | None) -> str:
    spread = vs_baseline(record) if record else None
    return ratio_text(spread) if spread else "-"


def print_header(results: Record) -> None:
    """What ran where, as a Markdown list."""
    m, cpp, s = results["machine"], cpp_machine(results), results["settings"]
    cpu, cores, tree = m["processor"], m["cores"], m["tree"]
    usable = cores["usable"]
    flags = " ".join(cpu["vector_flags"]) or "no AVX2"
    state = "not a git checkout" if tree["commit"] is None else (
        f"{tree['branch']} {tree['commit'][:7]}"
        + (", with uncommitted changes to the benchmarked code" if tree["dirty"] else ""))
    kernels = ", ".join(k["name"] + ("" if k["usable"] else " (not usable here)")
                        for k in cpp["kernels"])
    print("qel_lz77 benchmark" + (" (--quick: small data sets, few rounds)" if results["quick"]
                                  else ""))
    print()
    print(f"- processor: {cpu['name']}; {cpu['vendor']}, stepping {cpu['stepping']}; {flags}"
          + ("; under a hypervisor" if cpu["hypervisor"] else ""))
    print(f"- cores: {cores['count']}, {len(usable)} usable by this run ({compact_list(usable)});"
          f" load average {load_text(m['load_before'])} at the start,"
          f" {load_text(m['load_after'])} at the end;"
          f" run time {m['run_seconds']:.0f} s")
    print(f"- python: {m['python']} on {m['system']}")
    print(f"- tree: {m['root']} ({state})" + (f", version {m['version']}" if "version" in m else ""))
    if results.get("module"):
        print(f"- module: {results['module']['file']} ({results['module']['how']})")
    if "clock_hz" in cpp:
        print(f"- core clock: {ghz(cpp['clock_hz'])} at the start of the C++ benchmark, by a chain"
              " of dependent adds (one per cycle) timed against the steady clock")
    print(f"- C++: {cpp['compiler']}, Release; kernels: {kernels}; lz77_compress selects"
          f" {cpp['selected_large']} for 1 MiB of zeros,"
          f" {cpp.get('selected_incompressible', cpp['selected_large'])} for 1 MiB of random"
          f" bytes, {cpp['selected_small']} for 100 bytes")
    print(f"- method: {s['rounds']} paired rounds; {s['pause_ms']:g} ms of scalar work before every"
          f" sample; samples of >= {s['min_sample_ms']:g} ms (short calls >= {s['min_batch_ms']:g}"
          " ms); medians, (a-b) the lowest-highest")
    for d in results["data"]:
        print(f"- data: {d['name']}, {d['bytes']} bytes: {d['origin']}")
    print()


def print_machine_lines(m: Record) -> None:
    """The processor, the cores with the load, the interpreter and the tree
    of a run's machine description, as a Markdown list."""
    cpu, cores = m["processor"], m["cores"]
    print(f"- processor: {cpu['name']}" + ("; under a hypervisor" if cpu["hypervisor"] else ""))
    print(f"- cores: {cores['count']}, usable {compact_list(cores['usable'])}; load average"
          f" {load_text(m['load_before'])} at the start, {load_text(m['load_after'])} at the end;"
          f" run time {m['run_seconds']:.0f} s")
    print(f"- python: {m['python']}; tree {m['tree']['branch']} {str(m['tree']['commit'])[:7]}")


def ghz(hz: float) -> str:
    return f"{hz / 1e9:.2f} GHz"


def load_text(load: float | None) -> str:
    return "unknown" if load is None else f"{load:.2f}"


def compact_list(numbers: Sequence[int]) -> str:
    """[9, 10, 11, 14] -> "9-11,14"."""
    runs: list[list[int]] = []
    for n in numbers:
        if runs and n == runs[-1][-1] + 1:
            runs[-1].append(n)
        else:
            runs.append([n])
    return ",".join(f"{r[0]}-{r[-1]}" if len(r) > 1 else str(r[0]) for r in runs)


def data_titles(results: Record) -> tuple[list[str], list[str]]:
    """The data sets' names, and their titles ("text 2 MiB")."""
    names = [d["name"] for d in results["data"]]
    return names, [f"{d['name']} {size_text(d['bytes'])}" for d in results["data"]]


def print_kernels(results: Record) -> None:
    """The C++ kernels: speed relative to the baseline under the baseline's
    MB/s, then every kernel's MB/s, then whether the streams agree."""
    baseline = cpp_machine(results)["baseline"]
    names, titles = data_titles(results)
    rows = throughput_rows(results)
    print(f"Kernels in C++, speed relative to `{baseline}` (whose own MB/s is in the first row),"
          " paired per round:")
    print()
    first = [f"{baseline}, MB/s", *(figure(mb_per_s(rows[baseline][n])) if n in rows.get(
        baseline, {}) else "-" for n in names)]
    print(table(["kernel", *titles], [first, *(
        [kernel_label(k, results), *(ratio_cell(row.get(n)) for n in names)]
        for k, row in rows.items() if k != baseline)]))
    print()
    print("Kernels in C++, MB/s:")
    print()
    print(table(["kernel", *titles], [
        [kernel_label(k, results), *(figure(mb_per_s(row[n])) if n in row else "-" for n in names)]
        for k, row in rows.items()]))
    print()
    print_cycles(results)
    print_loops(results)
    different = sorted({f"{r['kernel']} on {r['group']}" for r in records_of(results, "throughput")
                        if not r["same_stream"]})
    print("NOTE: streams differ from lz77_compress's for " + ", ".join(different) if different
          else "Every kernel wrote the same stream as lz77_compress.")
    print()


def cycles_per_32(record: Record) -> Spread | None:
    """The record's samples in core cycles per 32 window candidates, each
    at the clock measured right after it; None without candidates."""
    if not record.get("candidates"):
        return None
    return Spread.of(s * hz * 32 / record["candidates"]
                     for s, hz in zip(record["samples"], record["clock_after_hz"]))


def print_cycles(results: Record) -> None:
    """Every kernel's core cycles per 32 window candidates on every data
    set, the candidates per input byte, and the clock the cycles are
    counted in; nothing for a results file from before lz77_bench counted
    them."""
    records = records_of(results, "throughput")
    if not records or "clock_after_hz" not in records[0]:
        return
    names, titles = data_titles(results)
    rows = throughput_rows(results)
    clocks = sorted(r["clock_hz"] for r in records)

    def cell(record: Record | None) -> str:
        spread = cycles_per_32(record) if record else None
        return us_text(spread) if spread else "-"

    def clock(record: Record | None) -> str:
        return ghz(statistics.median(record["clock_after_hz"])) if record else "-"

    whole = {r["group"]: r for r in records if not r["prefix"]}
    per_byte = ["window candidates per byte", *(
        figure(whole[n]["candidates"] / whole[n]["timed_bytes"]) if n in whole else "-"
        for n in names)]
    print("Kernels in C++, core cycles per 32 window candidates (the window positions that the"
          " stepwise search passes over), each sample at the clock that a chain of dependent adds"
          " measured right after it:")
    print()
    print(table(["kernel", *titles], [
        *([kernel_label(k, results), *(cell(row.get(n)) for n in names)] for k, row in rows.items()),
        per_byte]))
    print()
    print("That clock, median over the rounds: below the core's scalar clock where a kernel makes"
          f" the core lower it (the scalar clock, measured before each data set: {ghz(clocks[0])}"
          f" to {ghz(clocks[-1])}):")
    print()
    print(table(["kernel", *titles], [[kernel_label(k, results), *(clock(row.get(n)) for n in names)]
                                      for k, row in rows.items()]))
    print()


def print_loops(results: Record) -> None:
    """Each kernel's group loop alone beside its whole encoder on random
    data, both in cycles per 32 window candidates (medians), and the
    difference in cycles per position: what a position costs outside the
    loop. Nothing for a results file without loop records."""
    loops = {r["kernel"]: r for r in records_of(results, "loop")}
    whole = {r["kernel"]: r for r in records_of(results, "throughput")
             if r["group"] == "random" and not r["prefix"]}
    rows = []
    for kernel, loop in loops.items():
        encoder, alone = whole.get(kernel), cycles_per_32(loop)
        total = cycles_per_32(encoder) if encoder else None
        if total is None or alone is None:
            continue
        per_position = encoder["candidates"] / encoder["timed_bytes"] / 32
        rows.append([kernel_label(kernel, results), figure(alone.median), figure(total.median),
                     figure((total.median - alone.median) * per_position)])
    if not rows:
        return
    print("The group loop alone (16 KiB without a candidate that agrees on a pair) beside the"
          " whole encoder on random data, core cycles per 32 window candidates, and the"
          " difference in cycles per position:")
    print()
    print(table(["kernel", "loop alone", "whole encoder", "outside the loop, per position"],
                rows))
    print()


def print_cpp_calls(results: Record) -> None:
    """Short calls and mixed workloads per kernel: median µs, and the
    median paired speed relative to the baseline."""
    baseline = cpp_machine(results)["baseline"]
    plan = {str(n): us for n, us in results["settings"]["call_plan"]}
    columns = [("call", g, f"{size_text(int(g))} call") for g in plan] + [
        ("mix", g, f"{size_text(int(g))} + {us:g} µs work") for g, us in plan.items()]
    found = {(r["record"], r["group"], r["kernel"]): r for r in
             records_of(results, "call") + records_of(results, "mix")}
    kernels = list(dict.fromkeys(r["kernel"] for r in records_of(results, "call")))
    kernels.sort(key=lambda k: k != baseline)

    def cell(record: Record | None) -> str:
        if record is None:
            return ""
        us = figure(statistics.median(record["samples"]) * 1e6)
        spread = vs_baseline(record)
        return f"{us}, {spread.median:.2f}x" if spread and record["kernel"] != baseline else us

    work = [found.get(("mix", g, "work only")) for g in plan]
    alone = " and ".join(figure(statistics.median(w["samples"]) * 1e6) for w in work if w)
    print(f"Short calls and mixed workloads in C++, median µs and speed relative to `{baseline}`"
          f" (the work alone took {alone} µs):")
    print()
    print(table(["kernel", *(title for _, _, title in columns)], [
        [k if k != "selected" else selected_label(results, "call"),
         *(cell(found.get((kind, g, k))) for kind, g, _ in columns)] for k in kernels]))
    print()


# --- the Python side ----------------------------------------------------------

def peer_rows(results: Record) -> dict[str, dict[str, Record]]:
    """label -> data set -> the peer's record."""
    rows: dict[str, dict[str, Record]] = {}
    for r in results["python"]["peers"]:
        rows.setdefault(r["label"], {})[r["group"]] = r
    return rows


def peer_mb_per_s(record: Record) -> float:
    return float(record["input_bytes"] / statistics.median(record["samples"]) / 1e6)


def over_peer(record: Record) -> Spread:
    """encode's speed over the peer's, paired: the peer's seconds over
    encode's, sampled next to each other."""
    return Spread.of(t / b for b, t in zip(record["base_samples"], record["samples"]))


def print_peers(results: Record) -> None:
    names, titles = data_titles(results)
    rows = peer_rows(results)

    def label(name: str) -> str:
        return f"`{name}`" if name == "qel_lz77.encode" else name

    print("`qel_lz77.encode` and its peers from Python, MB/s (stream ratio):")
    print()
    body = [[label(p), *(f"{figure(peer_mb_per_s(row[n]))} "
                         f"({row[n]['stream_bytes'] / row[n]['input_bytes']:.3f})" for n in names)]
            for p, row in rows.items()]
    if "zlib level 6" in rows:
        body.append(["`encode` over zlib 6, paired",
                     *(ratio_text(over_peer(rows["zlib level 6"][n])) for n in names)])
    print(table(["", *titles], body))
    print()
    print("Speed of `qel_lz77.encode` relative to each peer, paired per round:")
    print()
    print(table(["`encode` over", *titles], [[p, *(ratio_text(over_peer(row[n])) for n in names)]
                                             for p, row in list(rows.items())[1:]]))
    print()


def print_python_calls(results: Record) -> None:
    py = results["python"]
    groups = list(dict.fromkeys(r["group"] for r in py["calls"]))
    rows: dict[str, dict[str, Record]] = {}
    for r in py["calls"]:
        rows.setdefault(r["label"], {})[r["group"]] = r
    print("Short calls from Python on the first bytes of the text, µs per call:")
    print()
    print(table(["", *(f"{size_text(int(g))} call" for g in groups)], [
        [label, *(us_text(Spread.of(s * 1e6 for s in row[g]["samples"])) for g in groups)]
        for label, row in rows.items()]))
    print()
    mixes = py["mix"]

    def us(values: Iterable[float]) -> str:
        return us_text(Spread.of(v * 1e6 for v in values))

    print("Mixed workload in Python: `qel_lz77.encode`, then Python-level work, µs per iteration"
          " (the excess, per round, is what the call costs the code around it beyond its own"
          " time):")
    print()
    print(table(["", *(f"{size_text(m['bytes'])} + ~{m['work_us_planned']:g} µs" for m in mixes)], [
        ["work alone", *(us(m["work"]) for m in mixes)],
        ["call alone (the short call above)", *(us(m["call"]) for m in mixes)],
        ["call, then work", *(us(m["mix"]) for m in mixes)],
        ["excess: mix - call - work", *(us(x - c - w for x, c, w in zip(m["mix"], m["call"],
                                                                          m["work"]))
                                        for m in mixes)]]))
    print()


def print_threads(results: Record) -> None:
    threads = results["python"]["threads"]
    figures = {int(t): v for t, v in threads["mb_per_s"].items()}
    one = figures[min(figures)]
    print(f"Threads: `qel_lz77.encode` on the text ({size_text(threads['bytes'])}), each"
          f" thread its own copy, {threads['repeats']} encodes each; aggregate MB/s"
          f" ({len(results['machine']['cores']['usable'])} usable cores):")
    print()
    print(table(["threads", "MB/s", "vs 1 thread, paired"], [
        [str(t), figure(statistics.median(v)), ratio_text(Spread.of(a / b for a, b in zip(v, one)))]
        for t, v in figures.items()]))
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
            ax.annotate(f"{value:.2f}" if errors is not None else figure(value),
                        (bar.get_x() + bar.get_width() / 2, top), xytext=(0, 3),
                        textcoords="offset points", ha="center", va="bottom", rotation=90,
                        fontsize=7)
    ax.set_xticks(range(len(titles)), titles)
    ax.grid(axis="y", which="major", alpha=0.3)
    ax.legend(fontsize=7, ncols=3, loc="upper left")


def kernel_series(results: Record, names: Sequence[str]) -> tuple[
        dict[str, list[float]], dict[str, list[tuple[float, float]]]]:
    """Each vector kernel's and the selection's paired speed relative to the
    baseline, per data set, with the lowest and highest."""
    series: dict[str, list[float]] = {}
    errors: dict[str, list[tuple[float, float]]] = {}
    for kernel, row in throughput_rows(results).items():
        spreads = [vs_baseline(row[n]) if n in row else None for n in names]
        if kernel in ("reference", "scalar") or None in spreads:
            continue
        label = kernel_label(kernel, results)
        series[label] = [s.median for s in spreads if s]
        errors[label] = [(s.low, s.high) for s in spreads if s]
    return series, errors


def draw_chart(results: Record, path: Path) -> None:
    """Left: MB/s of the module and its peers; right: each kernel's speed
    relative to the baseline."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names, titles = data_titles(results)
    cpu = results["machine"]["processor"]
    fig, (left, right) = plt.subplots(1, 2, figsize=(15, 6), dpi=100,
                                      gridspec_kw={"width_ratios": [3, 2]})
    draw_bars(left, titles, {label: [peer_mb_per_s(row[n]) for n in names]
                             for label, row in peer_rows(results).items()})
    left.set_yscale("log")
    left.set_ylim(top=left.get_ylim()[1] * 6)
    left.set_ylabel("MB/s (10^6 input bytes per second, log scale)")
    left.set_title("qel_lz77.encode and its peers, from Python", fontsize=10)
    series, errors = kernel_series(results, names)
    draw_bars(right, titles, series, errors)
    right.axhline(1.0, color="grey", linewidth=0.8)
    right.set_ylim(0, right.get_ylim()[1] * 1.25)
    right.set_ylabel(f"speed relative to {cpp_machine(results)['baseline']}"
                     " (paired; lowest-highest)")
    right.set_title("C++ encoder, match search kernels", fontsize=10)
    fig.suptitle(f"{cpu['name']}{', under a hypervisor' if cpu['hypervisor'] else ''};"
                 f" {results['machine']['python']}", fontsize=11)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path)
    plt.close(fig)


# --- the report ---------------------------------------------------------------

def load(path: Path) -> Record:
    results: Record = json.loads(path.read_text())
    if results.get("format") != RESULTS_FORMAT:
        sys.exit(f"bench/report.py: {path} is not a results file of this layout"
                 f" ({RESULTS_FORMAT!r}): format {results.get('format')!r}")
    return results


def main(argv: Sequence[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("results", type=Path, help="a results file of bench/run.py")
    parser.add_argument("--chart", type=Path, default=ROOT / "bench" / "throughput.png",
                        help="where to write the chart (default bench/throughput.png)")
    parser.add_argument("--no-chart", action="store_true", help="draw no chart")
    args = parser.parse_args(argv)
    results = load(args.results)

    print_header(results)
    print_kernels(results)
    print("\n".join(verdict_lines(records_of(results, "throughput"), cpp_machine(results))),
          end="\n\n")
    print_cpp_calls(results)
    if results["python"] is not None:
        sections: list[Callable[[Record], None]] = [print_peers, print_python_calls, print_threads]
        for section in sections:
            section(results)
    if args.no_chart or results["python"] is None:
        return
    if importlib.util.find_spec("matplotlib") is None:
        print("no chart: matplotlib is missing (pip install -r bench/requirements.txt)")
        return
    draw_chart(results, args.chart)
    print(f"chart: {args.chart}")


if __name__ == "__main__":
    main()
