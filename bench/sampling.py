"""Paired sampling in Python, after a scalar pause before every sample.

Each round takes one sample of every task in turn, starting one task later
each round; a task with a base is sampled right next to it, in alternating
order, so that the load of a shared machine falls on both sides of a ratio
alike. Before every sample the core does scalar work for a while: a core
that lowers its clock for wide vector instructions needs milliseconds to
raise it again, and without the pause a sample would run at the clock the
previous one left.
"""

from __future__ import annotations

import functools
import statistics
import threading
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field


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


def thread_round(encode: Callable[[bytes], object], inputs: Sequence[bytes], repeats: int) -> float:
    """Aggregate MB/s of one thread per item of `inputs`, each encoding its
    item `repeats` times at once: all bytes over the time from the first
    start to the last end. The items may be copies or one shared object.

    Each thread calls through a partial of `encode` that it makes itself
    and holds its item in a local, so that the only object the threads
    share in their loops is a shared item. On a free-threaded interpreter
    every call takes and drops a reference to the function it calls and
    to whatever it loads, and references to one object from many threads
    contend for its cache line: with `encode` and `inputs` themselves in
    the loop, 8 threads on their own copies of 256 bytes ran no faster
    than one (docs/free-threading.md). A partial that a thread made is
    counted by that thread alone, and calls `encode` with no reference
    of its own."""
    barrier = threading.Barrier(len(inputs))
    spans: list[tuple[float, float]] = [(0.0, 0.0)] * len(inputs)

    def work(index: int) -> None:
        call = functools.partial(encode)
        item = inputs[index]
        barrier.wait()
        start = time.perf_counter()
        for _ in range(repeats):
            call(item)
        spans[index] = (start, time.perf_counter())

    workers = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    wall = max(end for _, end in spans) - min(start for start, _ in spans)
    return len(inputs) * repeats * len(inputs[0]) / wall / 1e6
