"""The verdict line of the benchmark: for each data set, the fastest kernel
of the library's table on this machine, the kernel that the encoder selects,
and the selected kernel's speed over the fastest one.

Pure: it takes the C++ benchmark's records (bench/lz77_bench.cpp) and
returns the lines to print. It measures nothing and judges nothing: whether
the selection is right for this processor is for whoever reads it.
"""

from __future__ import annotations

import statistics
from collections.abc import Sequence
from typing import Any

Record = dict[str, Any]


def per_round(record: Record) -> list[float]:
    """The record's paired speed over the baseline, one figure per round."""
    return list(record.get("vs_baseline_rounds") or [])


def fastest_kernel(records: Sequence[Record], table: Sequence[str]) -> Record | None:
    """Of one data set's records, the table kernel with the highest median
    speed over the baseline."""
    candidates = [r for r in records if r["kernel"] in table and r["vs_baseline"]]
    return max(candidates, key=lambda r: r["vs_baseline"][0], default=None)


def selected_over_fastest(selected: Record, fastest: Record) -> tuple[float, float, float] | None:
    """Median, lowest and highest over the rounds of the selection's speed
    over the fastest kernel's: in each round, each of the two is a speed over
    the baseline sample taken next to it, and their quotient is the round's
    figure."""
    ours, theirs = per_round(selected), per_round(fastest)
    if not ours or len(ours) != len(theirs):
        return None
    ratios = [s / f for s, f in zip(ours, theirs)]
    return statistics.median(ratios), min(ratios), max(ratios)


def verdict_lines(throughput: Sequence[Record], machine: Record) -> list[str]:
    """The verdict, one line per data set, from the benchmark's "throughput"
    records (the reference's prefix records left out) and its "machine"
    record."""
    table = [k["name"] for k in machine["kernels"]]
    groups = list(dict.fromkeys(r["group"] for r in throughput if not r["prefix"]))
    lines = ["Verdict: the fastest kernel of the table here, the one that lz77_compress"
             " selects for the data set, and selected over fastest, paired per round:"
             " median (lowest-highest)"]
    width = max((len(g) for g in groups), default=0)
    for group in groups:
        records = [r for r in throughput if r["group"] == group and not r["prefix"]]
        fastest = fastest_kernel(records, table)
        selected = next((r for r in records if r["kernel"] == "selected"), None)
        if fastest is None or selected is None:
            lines.append(f"  {group:<{width}}  no figures")
            continue
        ratio = selected_over_fastest(selected, fastest)
        figure = f"{ratio[0]:.2f}x ({ratio[1]:.2f}-{ratio[2]:.2f})" if ratio else "-"
        chosen = selected.get("selects", machine["selected_large"])
        lines.append(f"  {group:<{width}}  fastest {fastest['kernel']:<10} selected"
                     f" {chosen:<10} selected/fastest {figure}")
    return lines
