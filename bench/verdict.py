"""The verdict line of the benchmark: for each data set, the evidence of the
kernel choice (Σp² of the byte values of the input's first 4 KiB, and
whether the segment rule takes its first segment for incompressible), the
kernels that the encoder selects (one for an input below 64 KiB, one per
segment of a longer one), the fastest single kernel built into the library
on this machine (the ideal for that data set), and the selection's speed
over the ideal one and over the baseline. A selection that takes
different kernels for different segments can beat every single kernel.

Pure: it takes the C++ benchmark's records (bench/lz77_bench.cpp) and
returns the lines to print. Run as a program, it prints the verdict of the
records that lz77_bench wrote, one JSON object a line:

    python bench/verdict.py RECORDS.jsonl
 It measures nothing and judges nothing: whether
the selection is right for this processor is for whoever reads it.
"""

from __future__ import annotations

import json
import statistics
import sys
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
    figure. Where the fastest is the baseline itself, the selection's own
    speed over it."""
    ours, theirs = per_round(selected), per_round(fastest)
    if not theirs and fastest.get("vs_baseline") == [1, 1, 1]:
        theirs = [1.0] * len(ours)
    if not ours or len(ours) != len(theirs):
        return None
    ratios = [s / f for s, f in zip(ours, theirs)]
    return statistics.median(ratios), min(ratios), max(ratios)


def spread_text(spread: tuple[float, float, float] | None) -> str:
    return f"{spread[0]:.2f}x ({spread[1]:.2f}-{spread[2]:.2f})" if spread else "-"


def evidence_text(selected: Record) -> str:
    """The choice's evidence for one data set: Σp² of its first 4 KiB, and
    what the segment rule made of its first segment."""
    if "sample_sum_of_squares" not in selected:
        return ""
    looks = "incompressible" if selected.get("looks_incompressible") else "compressible"
    return f"sum p^2 {selected['sample_sum_of_squares']:.4f} {looks:<15}"


def verdict_lines(throughput: Sequence[Record], machine: Record) -> list[str]:
    """The verdict, one line per data set, from the benchmark's "throughput"
    records (the reference's prefix records left out) and its "machine"
    record."""
    table = [k["name"] for k in machine["kernels"]]
    baseline = machine.get("baseline", "the baseline")
    groups = list(dict.fromkeys(r["group"] for r in throughput if not r["prefix"]))
    lines = ["Verdict: per data set, the choice's evidence (sum p^2 of the byte values of"
             " the first 4 KiB; incompressible where the first 64 KiB segment's sample has"
             " sum p^2 below 0.01), the kernels that lz77_compress selects (below 64 KiB one;"
             " above, one per 64 KiB segment, 'xN' for N segments in a row, '/blocks' where a"
             " segment's windows go block by block), the fastest single kernel here (the"
             f" ideal), selected over ideal and over {baseline}, paired per round:"
             " median (lowest-highest)"]
    width = max((len(g) for g in groups), default=0)
    for group in groups:
        records = [r for r in throughput if r["group"] == group and not r["prefix"]]
        fastest = fastest_kernel(records, table)
        selected = next((r for r in records if r["kernel"] == "selected"), None)
        if fastest is None or selected is None:
            lines.append(f"  {group:<{width}}  no figures")
            continue
        chosen = selected.get("selects", machine["selected_large"])
        if chosen == baseline and per_round(fastest):
            # The selection runs the baseline's kernel: the ideal's own pairs
            # with it say the same, without a second pair's noise.
            inverse = [1 / x for x in per_round(fastest)]
            over_ideal = spread_text((statistics.median(inverse), min(inverse), max(inverse)))
        else:
            over_ideal = spread_text(selected_over_fastest(selected, fastest))
        over_baseline = spread_text(tuple(selected["vs_baseline"]) if selected["vs_baseline"]
                                    else None)
        lines.append(f"  {group:<{width}}  {evidence_text(selected)}selected {chosen:<9}"
                     f" ideal {fastest['kernel']:<9} selected/ideal {over_ideal:<19}"
                     f" selected/{baseline} {over_baseline}")
    return lines


def main() -> None:
    if len(sys.argv) != 2:
        sys.exit("usage: python bench/verdict.py RECORDS.jsonl")
    with open(sys.argv[1], encoding="utf-8") as f:
        records = [json.loads(line) for line in f if line.strip()]
    machine = next(r for r in records if r["record"] == "machine")
    print(f"{machine['processor']}, {machine['rounds']} rounds")
    print("\n".join(verdict_lines([r for r in records if r["record"] == "throughput"], machine)))


if __name__ == "__main__":
    main()
