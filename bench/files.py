#!/usr/bin/env python3
"""qel_lz77.encode beside zlib levels 1 and 6 on this machine's own files:
documentation, shared libraries, gzipped man pages and images, per
category and over the whole mix.

    python bench/files.py [--megabytes MB] [--rounds N] [--file-mib MIB]
                          [--random-mib MIB] [--results PATH]
                          [--installed | --module LABEL=DIR ...]
    python bench/files.py --report PATH

Each file is one call, as a program that compresses files makes it. The
files are chosen deterministically: in each category, every regular file
that fits its pattern, in the order of the SHA-256 of its path (a shuffle
that does not depend on the file system's order), each cut to its first
--file-mib MiB, until the category holds its share of --megabytes (a
quarter each; a category with fewer bytes on the machine gives all it
has). The same machine with the same packages gives the same files.

Without --module it times the module that bench/run.py builds from this
tree (or with --installed the one `import qel_lz77` finds). Every --module
LABEL=DIR adds the qel_lz77 in DIR under LABEL, so that two builds, say
before and after a change, are timed in one run, interleaved, each paired
with zlib and the later ones with the first; their streams are compared
byte for byte first.

The files of a category go into batches of about 4 MB. For each batch
every contender in turn, after about 20 ms of scalar work, encodes every
file of the batch once; the first contender moves on by one from batch to
batch. A round is one pass over every batch, and a contender's time on a
category in a round is the sum over its batches, so that each ratio is
formed from samples taken seconds apart. Figures are medians over the
rounds, ratios the median of each round's ratio with the lowest and
highest in brackets; MB/s is 10^6 input bytes per second.

This is a benchmark: it prints figures and never judges them.
"""

from __future__ import annotations

import argparse
import hashlib
import importlib.util
import json
import os
import random
import statistics
import sys
import time
import zlib
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from pathlib import Path
from types import ModuleType
from typing import Any

import run
from bench_data import RANDOM_SEED
from report import Spread, figure, print_machine_lines, ratio_text, table
from sampling import scalar_pause

MB = 10**6
MiB = 1 << 20
BATCH_BYTES = 4 * MB
PAUSE_S = 0.02
ZLIB = "zlib level 6"
ZLIB1 = "zlib level 1"
ZLIB_LEVELS = {ZLIB1: 1, ZLIB: 6}  # the peers; a results file from before level 1 has level 6 alone
Compressor = Callable[[bytes], bytes]
Record = dict[str, Any]


@dataclass(frozen=True)
class Category:
    name: str
    roots: tuple[str, ...]
    suffixes: tuple[str, ...]  # lower-case name endings; empty: every file

    def takes(self, name: str) -> bool:
        lower = name.lower()
        return not self.suffixes or lower.endswith(self.suffixes) or (
            ".so" in self.suffixes and ".so." in lower)


CATEGORIES = (
    Category("documentation", ("/usr/share/doc",), ()),
    Category("shared libraries", ("/usr/lib",), (".so",)),
    Category("man pages", ("/usr/share/man",), (".gz",)),
    Category("images", ("/usr/share", "/usr/lib"), (".png", ".jpg", ".jpeg")),
)


def regular_files(category: Category) -> Iterator[str]:
    """Every regular file under the category's roots that fits its pattern;
    symbolic links and a second name of the same file are left out."""
    seen: set[tuple[int, int]] = set()
    for root in category.roots:
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                if (category.takes(name) and os.path.isfile(path) and not os.path.islink(path)
                        and (st.st_dev, st.st_ino) not in seen):
                    seen.add((st.st_dev, st.st_ino))
                    yield path


def sample_files(category: Category, budget: int, file_cap: int) -> list[tuple[str, bytes]]:
    """The category's files in the order of their path's SHA-256, each cut
    to file_cap bytes, until `budget` bytes are taken; unreadable and empty
    files are passed over."""
    ordered = sorted(regular_files(category),
                     key=lambda p: hashlib.sha256(p.encode("utf-8", "surrogateescape")).digest())
    taken: list[tuple[str, bytes]] = []
    total = 0
    for path in ordered:
        if total >= budget:
            break
        try:
            with open(path, "rb") as f:
                data = f.read(min(file_cap, budget - total))
        except OSError:
            continue
        if data:
            taken.append((path, data))
            total += len(data)
    return taken


def batches(files: Sequence[bytes]) -> list[list[bytes]]:
    """Consecutive files in groups of about BATCH_BYTES (one file alone
    when it is larger)."""
    out: list[list[bytes]] = [[]]
    size = 0
    for data in files:
        if size >= BATCH_BYTES:
            out.append([])
            size = 0
        out[-1].append(data)
        size += len(data)
    return out


def load_module(folder: Path) -> ModuleType:
    """The qel_lz77 extension module in `folder`, loaded from its own file,
    so that several builds can be loaded into one process side by side."""
    found = sorted(p for p in folder.glob("qel_lz77*") if p.suffix in (".so", ".pyd"))
    if not found:
        sys.exit(f"bench/files.py: no qel_lz77 extension module in {folder}")
    spec = importlib.util.spec_from_file_location("qel_lz77", found[0])
    if spec is None or spec.loader is None:
        sys.exit(f"bench/files.py: cannot load {found[0]}")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def contenders(args: argparse.Namespace) -> tuple[list[tuple[str, Compressor]], Record]:
    """The modules to time, each under its label, then zlib levels 1 and
    6; and where each module came from."""
    modules: list[tuple[str, ModuleType]] = []
    for entry in args.module:
        label, equals, folder = entry.partition("=")
        if not equals:
            sys.exit(f"bench/files.py: --module wants LABEL=DIR, not {entry!r}")
        modules.append((label, load_module(Path(folder))))
    if not modules:
        module, how = run.module_under_test(args)
        modules.append(("qel_lz77.encode", module))
    where = {label: module.__file__ for label, module in modules}
    return [*((label, module.encode) for label, module in modules),
            (ZLIB1, lambda b: zlib.compress(b, 1)),
            (ZLIB, lambda b: zlib.compress(b, 6))], where


def time_batch(fn: Compressor, batch: Sequence[bytes]) -> float:
    """Seconds for one call of fn on every file of the batch, after a
    scalar pause."""
    scalar_pause(PAUSE_S)
    start = time.perf_counter()
    for data in batch:
        fn(data)
    return time.perf_counter() - start


def measure(groups: dict[str, list[bytes]], compressors: Sequence[tuple[str, Compressor]],
            rounds: int) -> dict[str, dict[str, list[float]]]:
    """category -> contender -> its seconds on the category, one per round.
    The contenders take turns on each batch, the first of them one later
    from batch to batch."""
    seconds = {name: {label: [0.0] * rounds for label, _ in compressors} for name in groups}
    turn = 0
    for r in range(rounds):
        for name, files in groups.items():
            for batch in batches(files):
                for i in range(len(compressors)):
                    label, fn = compressors[(turn + i) % len(compressors)]
                    seconds[name][label][r] += time_batch(fn, batch)
                turn += 1
        print(f"round {r + 1} of {rounds} done", file=sys.stderr)
    return seconds


def stream_bytes(groups: dict[str, list[bytes]], compressors: Sequence[tuple[str, Compressor]]
                 ) -> tuple[dict[str, dict[str, int]], list[str]]:
    """category -> contender -> the bytes of its streams; and the
    categories on which the modules' streams are not all the same."""
    sizes: dict[str, dict[str, int]] = {}
    differ = []
    modules = [(label, fn) for label, fn in compressors if label not in ZLIB_LEVELS]
    for name, files in groups.items():
        sizes[name] = {label: 0 for label, _ in compressors}
        for data in files:
            streams = [fn(data) for _, fn in modules]
            if any(s != streams[0] for s in streams):
                differ.append(name)
            for (label, _), s in zip(modules, streams):
                sizes[name][label] += len(s)
            for label, level in ZLIB_LEVELS.items():
                if label in sizes[name]:
                    sizes[name][label] += len(zlib.compress(data, level))
    return sizes, sorted(set(differ))


# --- the report ---------------------------------------------------------------

def mix_of(per: dict[str, list[float]], others: Sequence[dict[str, list[float]]]
           ) -> dict[str, list[float]]:
    """The whole mix: every contender's seconds summed over the categories,
    round by round."""
    return {label: [sum(t) for t in zip(per[label], *(o[label] for o in others))]
            for label in per}


def rows_of(results: Record) -> list[tuple[str, int, int, dict[str, list[float]], dict[str, int]]]:
    """(title, files, bytes, seconds per contender, stream bytes per
    contender) for every category, then the whole mix of the real files."""
    cats = results["categories"]
    rows = [(c["name"], c["files"], c["bytes"], c["seconds"], c["stream_bytes"]) for c in cats]
    real = [c for c in cats if c["name"] != "random"]
    if len(real) > 1:
        rows.append(("whole mix", sum(c["files"] for c in real), sum(c["bytes"] for c in real),
                     mix_of(real[0]["seconds"], [c["seconds"] for c in real[1:]]),
                     {k: sum(c["stream_bytes"][k] for c in real) for k in real[0]["stream_bytes"]}))
    return rows


def print_report(results: Record) -> None:
    m = results["machine"]
    labels = results["contenders"]
    modules = [label for label in labels if label not in ZLIB_LEVELS]
    peers = [label for label in ZLIB_LEVELS if label in labels]
    print("qel_lz77 on this machine's files")
    print()
    print_machine_lines(m)
    for label, where in results["modules"].items():
        print(f"- {label}: {where}")
    s = results["settings"]
    print(f"- files: up to {s['megabytes']:g} MB in all, a quarter per category, each file cut to"
          f" its first {s['file_mib']:g} MiB, in SHA-256 order of its path")
    print(f"- method: {s['rounds']} rounds; batches of about {BATCH_BYTES // MB} MB, every"
          f" contender in turn on each, after {PAUSE_S * 1000:g} ms of scalar work; medians,"
          " (a-b) the lowest-highest of the per-round ratios")
    if results["streams_differ"]:
        print("- NOTE: the modules' streams differ on " + ", ".join(results["streams_differ"]))
    elif len(modules) > 1:
        print("- the modules wrote the same streams, byte for byte")
    print()
    header = ["category", "files", "MB", *(f"{label} MB/s" for label in labels),
              *(f"{label} over zlib {ZLIB_LEVELS[peer]}" for peer in peers for label in modules),
              *(f"{label} over {modules[0]}" for label in modules[1:]),
              "qel_lz77 stream ratio",
              *(f"zlib {ZLIB_LEVELS[peer]} stream ratio" for peer in peers)]
    body = []
    for title, files, size, seconds, streams in rows_of(results):
        def over(label: str, base: str) -> str:
            return ratio_text(Spread.of(b / t for b, t in zip(seconds[base], seconds[label])))
        body.append([title, str(files), figure(size / MB),
                     *(figure(size / statistics.median(seconds[label]) / MB) for label in labels),
                     *(over(label, peer) for peer in peers for label in modules),
                     *(over(label, modules[0]) for label in modules[1:]),
                     *(f"{streams[label] / size:.3f}" for label in (modules[0], *peers))])
    print(table(header, body))


# --- the run ------------------------------------------------------------------

def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("--megabytes", type=float, default=320,
                        help="10^6 bytes of files in all, a quarter per category (default 320)")
    parser.add_argument("--file-mib", type=float, default=8,
                        help="the most taken of one file, in MiB (default 8)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds (default 3)")
    parser.add_argument("--random-mib", type=float, default=0,
                        help="add bench_data's random bytes, in files of 1 MiB, as a category"
                             " outside the mix")
    parser.add_argument("--results", type=Path, default=None,
                        help="where to write the results (default BUILD_DIR/files.json)")
    parser.add_argument("--report", type=Path, metavar="PATH",
                        help="print the table of a results file again; measure nothing")
    parser.add_argument("--build-dir", type=Path, default=run.ROOT / "build" / "bench",
                        help="where bench/run.py builds the module (default build/bench)")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--installed", action="store_true",
                        help="time the qel_lz77 that `import qel_lz77` finds")
    source.add_argument("--module", action="append", default=[], metavar="LABEL=DIR",
                        help="time the qel_lz77 in DIR under LABEL; give it again to add more")
    args = parser.parse_args(argv)
    args.build_dir = args.build_dir.resolve()
    args.module_path = None
    args.results = args.results or args.build_dir / "files.json"
    return args


def file_groups(args: argparse.Namespace) -> dict[str, list[bytes]]:
    """category -> the bytes of its files, with the random category first
    when asked for."""
    groups: dict[str, list[bytes]] = {}
    if args.random_mib > 0:
        size = int(args.random_mib * MiB)
        data = random.Random(RANDOM_SEED).randbytes(size)
        groups["random"] = [data[i:i + MiB] for i in range(0, size, MiB)]
    budget, cap = int(args.megabytes * MB / len(CATEGORIES)), int(args.file_mib * MiB)
    for category in CATEGORIES:
        groups[category.name] = [data for _, data in sample_files(category, budget, cap)]
    return groups


def main(argv: Sequence[str] | None = None) -> None:
    args = parse_args(argv)
    if args.report:
        print_report(json.loads(args.report.read_text()))
        return
    start = run.RunStart.now()
    compressors, where = contenders(args)
    groups = file_groups(args)
    print("reading done; writing every stream once, then the rounds", file=sys.stderr)
    sizes, differ = stream_bytes(groups, compressors)
    seconds = measure(groups, compressors, args.rounds)
    results = {"machine": start.machine(), "modules": where, "contenders": [c for c, _ in compressors],
               "settings": {"megabytes": args.megabytes, "file_mib": args.file_mib,
                            "rounds": args.rounds, "random_mib": args.random_mib},
               "streams_differ": differ,
               "categories": [{"name": name, "files": len(files),
                               "bytes": sum(map(len, files)), "seconds": seconds[name],
                               "stream_bytes": sizes[name]} for name, files in groups.items()]}
    run.write_results(args.results, results)
    print_report(results)


if __name__ == "__main__":
    main()
