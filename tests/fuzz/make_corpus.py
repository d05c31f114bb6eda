"""Writes the generated seed inputs of the fuzz harness into a directory.

The seeds reach the places where the match search is easiest to get wrong:
distances around the 2047-byte window edge, lengths up to the 15-byte
limit, matches cut short by the end of the input, periodic data and small
alphabets, and inputs longer than one window. Every seed is made from a
fixed random seed, so the corpus is the same on every run.

Usage: python3 make_corpus.py DIRECTORY
"""

from __future__ import annotations

import random
import sys
from pathlib import Path

WINDOW = 2047


def filler(rng: random.Random, size: int, avoid: bytes) -> bytes:
    """size random bytes, none of them in avoid."""
    allowed = [b for b in range(256) if b not in avoid]
    return bytes(rng.choice(allowed) for _ in range(size))


def periodic(period: bytes, size: int) -> bytes:
    return (period * (size // len(period) + 1))[:size]


def seeds() -> dict[str, bytes]:
    rng = random.Random(20240603)
    out: dict[str, bytes] = {}

    # A repeat whose distance is just inside, on and just past the window
    # edge, for the shortest and the longest match.
    for text in (b"XYZ", b"ABCDEFGHIJKLMNO"):
        for distance in range(WINDOW - 2, WINDOW + 3):
            body = filler(rng, distance - len(text), text)
            out[f"edge-{len(text)}-{distance}"] = text + body + text

    # Runs of one byte and short periods, which match at the smallest
    # distances and at every position. Each seed is as long as its edge
    # needs and little more (about two windows where the window has to
    # slide): every byte of an input costs every kernel a search.
    out["zeros-4200"] = bytes(4200)
    for period in (*range(1, 18), 31, 32, 33, 64, 65):
        unit = bytes(rng.randrange(256) for _ in range(period))
        out[f"period-{period}"] = periodic(unit, 2600)

    # Inputs of 0 to 20 bytes, random and repetitive: the searches near the
    # end of an input shorter than one block of candidates.
    for size in range(21):
        out[f"short-{size}-random"] = bytes(rng.randrange(256) for _ in range(size))
        unit = bytes(rng.randrange(256) for _ in range(size % 3 + 1))
        out[f"short-{size}-period-{len(unit)}"] = periodic(unit, size)

    # Prefixes of 3 to 15 bytes of one string, each broken by its next
    # byte, then the whole string: the best match lengthens at every prefix,
    # within one block of candidates or blocks apart.
    for gap in (0, 47):
        whole = bytes(rng.randrange(256) for _ in range(16))
        ladder = bytearray()
        for length in range(3, 16):
            ladder += whole[:length] + bytes([whole[length] ^ 0xFF])
            ladder += bytes(rng.randrange(256) for _ in range(gap))
        out[f"ladder-gap-{gap}"] = bytes(ladder) + whole

    # Small alphabets: many candidates agree on the first bytes, so the
    # filter passes many and the verification decides.
    for letters in (b"ab", b"abc", b"ACGT"):
        for size in (1000, 2100, 4200):
            out[f"alphabet-{letters.decode()}-{size}"] = bytes(
                rng.choice(letters) for _ in range(size)
            )

    # A block of one window repeated: every match lies exactly at the edge.
    block = bytes(rng.randrange(256) for _ in range(WINDOW))
    out["window-repeat"] = periodic(block, 3 * WINDOW + 100)

    # Text-like data made of a few words.
    words = [b"the", b"match", b"search", b"window", b"literal", b"run", b"of", b"a", b"stream"]
    text = b" ".join(rng.choice(words) for _ in range(2500))
    out["words"] = text[:4200]

    # Random bytes: next to no matches, long literal runs.
    out["random-5000"] = bytes(rng.randrange(256) for _ in range(5000))
    return out


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    directory = Path(argv[1])
    directory.mkdir(parents=True, exist_ok=True)
    for name, data in seeds().items():
        (directory / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
