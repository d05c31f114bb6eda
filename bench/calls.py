#!/usr/bin/env python3
"""What one call of qel_lz77.encode costs on two or more interpreters, side
by side: calls of 100 bytes, 4 KiB and 1 MiB, of random bytes and of words.

    python bench/calls.py [--rounds N] [--min-sample-ms MS] [--pause-ms MS]
                          BASELINE OTHER [OTHER ...]

Each of BASELINE and OTHER is a command that starts an interpreter with
qel_lz77 installed, split as a shell would split it ("python3.13",
"chroot /var/tmp/sid /root/venv-pypy/bin/python"). Every interpreter runs
a worker process, which this script drives through its standard input and
output; the script itself needs neither the module nor any package.

Every interpreter makes the same data from random.Random(SEED) (the same
generator on CPython and PyPy), and the script checks that every one
returns the same stream for it. Each case is sampled in rounds: in each
round every OTHER takes one sample right next to one of the baseline, the
baseline first in every other round, so that the load of a shared machine
falls on both sides of a ratio alike. A sample is a run of calls of at
least --min-sample-ms, after a warm-up that also lets a tracing JIT compile
the calling loop. Before every sample the worker does --pause-ms of scalar
work: a core that lowers its clock for wide vector instructions needs
milliseconds to raise it again.

Prints, per case, each interpreter's median time per call (µs; the best
sample's in brackets) and rate (MB/s), and of the paired samples the ratio
OTHER / BASELINE (the median over the rounds and, in brackets, the lowest
and highest) and the median difference per call in µs.
"""

from __future__ import annotations

import argparse
import json
import platform
import shlex
import statistics
import subprocess
import sys
from pathlib import Path
from typing import Any

SEED = 20261221
SIZES = {"100 B": 100, "4 KiB": 4 << 10, "1 MiB": 1 << 20}
KINDS = ("random", "words")

# Runs inside each interpreter. Reads one JSON request a line and answers
# each with one JSON line.
WORKER = r'''
import json, random, sys, time, zlib
import qel_lz77

SEED, SIZES = json.loads(sys.argv[1])
encode = qel_lz77.encode

def words(size):
    """Text-like bytes: words of a small fixed vocabulary, chosen at random."""
    rnd = random.Random(SEED + 1)
    vocabulary = [bytes(rnd.choice(b"etaoinshrdlucmfwypvbgkjqxz") for _ in range(rnd.randint(2, 9)))
                  for _ in range(500)]
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(vocabulary) + b" "
    return bytes(out[:size])

data = {}
for size in SIZES:
    data[f"random {size}"] = random.Random(SEED).randbytes(size)
    data[f"words {size}"] = words(size)

def scalar_pause(seconds):
    deadline = time.perf_counter() + seconds
    while time.perf_counter() < deadline:
        pass

def sample(buffer, iterations):
    start = time.perf_counter()
    for _ in range(iterations):
        encode(buffer)
    return (time.perf_counter() - start) / iterations

def calibrate(buffer, min_s, pause_s):
    """Iterations for a sample of at least min_s, after half a second of
    calls (a JIT compiles the loop meanwhile)."""
    deadline = time.perf_counter() + 0.5
    while time.perf_counter() < deadline:
        sample(buffer, 16)
    scalar_pause(pause_s)
    each = sample(buffer, 16)
    return max(1, int(min_s / max(each, 1e-9)) + 1)

def answer(request):
    if request["do"] == "describe":
        return {"version": " ".join(sys.version.split()), "implementation": sys.implementation.name,
                "module": qel_lz77.__file__,
                "streams": {case: zlib.crc32(encode(buffer)) for case, buffer in data.items()}}
    buffer = data[request["case"]]
    if request["do"] == "calibrate":
        return {"iterations": calibrate(buffer, request["min_s"], request["pause_s"])}
    scalar_pause(request["pause_s"])
    return {"seconds": sample(buffer, request["iterations"])}

for line in sys.stdin:
    print(json.dumps(answer(json.loads(line))), flush=True)
'''


class Worker:
    """One interpreter running WORKER."""

    def __init__(self, command: str) -> None:
        self.command = command
        self.process = subprocess.Popen(
            [*shlex.split(command), "-c", WORKER, json.dumps([SEED, list(SIZES.values())])],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.iterations: dict[str, int] = {}

    def ask(self, **request: Any) -> dict[str, Any]:
        assert self.process.stdin is not None and self.process.stdout is not None
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            sys.exit(f"calls.py: the worker of {self.command!r} ended (exit {self.process.wait()})")
        answer: dict[str, Any] = json.loads(line)
        return answer

    def close(self) -> None:
        assert self.process.stdin is not None
        self.process.stdin.close()
        self.process.wait()


def processor() -> str:
    """Model name, family and model from /proc/cpuinfo, and whether a
    hypervisor runs the machine."""
    fields: dict[str, str] = {}
    try:
        first = Path("/proc/cpuinfo").read_text().split("\n\n")[0]
    except OSError:
        return platform.processor() or platform.machine()
    for line in first.splitlines():
        key, _, value = line.partition(":")
        fields[key.strip()] = value.strip()
    name = fields.get("model name", platform.machine())
    name += f", family {fields.get('cpu family', '?')} model {fields.get('model', '?')}"
    if "hypervisor" in fields.get("flags", "").split():
        name += ", under a hypervisor"
    return name


def spread(values: list[float]) -> str:
    return f"{statistics.median(values):.2f} [{min(values):.2f}-{max(values):.2f}]"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("baseline")
    parser.add_argument("others", nargs="+", metavar="other")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--min-sample-ms", type=float, default=100)
    parser.add_argument("--pause-ms", type=float, default=20)
    args = parser.parse_args()
    pause_s, min_s = args.pause_ms / 1000, args.min_sample_ms / 1000

    workers = [Worker(command) for command in [args.baseline, *args.others]]
    described = [worker.ask(do="describe") for worker in workers]
    print(f"processor: {processor()}")
    for worker, description in zip(workers, described):
        print(f"{worker.command}\n    {description['version']}\n    {description['module']}")
    streams = described[0]["streams"]
    for worker, description in zip(workers[1:], described[1:]):
        if description["streams"] != streams:
            sys.exit(f"calls.py: {worker.command!r} returns other streams than the baseline")
    print(f"{args.rounds} paired rounds, samples of at least {args.min_sample_ms:g} ms, "
          f"{args.pause_ms:g} ms of scalar work before each")

    base, others = workers[0], workers[1:]
    name_width = max(len(d["implementation"]) for d in described)
    for kind in KINDS:
        for label, size in SIZES.items():
            case = f"{kind} {size}"
            for worker in workers:
                worker.iterations[case] = worker.ask(do="calibrate", case=case, min_s=min_s,
                                                     pause_s=pause_s)["iterations"]
            seconds: dict[Worker, list[float]] = {worker: [] for worker in workers}
            ratios: dict[Worker, list[float]] = {worker: [] for worker in others}
            extra: dict[Worker, list[float]] = {worker: [] for worker in others}
            for r in range(args.rounds):
                for other in others:
                    pair = (base, other) if r % 2 == 0 else (other, base)
                    got = {w: w.ask(do="sample", case=case, iterations=w.iterations[case],
                                    pause_s=pause_s)["seconds"] for w in pair}
                    seconds[base].append(got[base])
                    seconds[other].append(got[other])
                    ratios[other].append(got[other] / got[base])
                    extra[other].append((got[other] - got[base]) * 1e6)
            print(f"\n{kind}, {label}:")
            for worker, description in zip(workers, described):
                each, best = statistics.median(seconds[worker]), min(seconds[worker])
                line = (f"  {description['implementation']:<{name_width}}"
                        f"  {each * 1e6:10.2f} µs a call (best {best * 1e6:.2f})"
                        f"  {size / each / 1e6:6.1f} MB/s")
                if worker in ratios:
                    line += (f"  time ratio to {described[0]['implementation']} {spread(ratios[worker])},"
                             f" {statistics.median(extra[worker]):+.2f} µs a call")
                print(line)
    for worker in workers:
        worker.close()


if __name__ == "__main__":
    main()
