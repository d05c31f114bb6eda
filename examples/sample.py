"""Compress a built-in sample text with qel_lz77 and print the stream as hex."""

import qel_lz77

SAMPLE = (
    "It was the best of times, it was the worst of times, "
    "it was the age of wisdom, it was the age of foolishness."
)


def main() -> None:
    data = SAMPLE.encode("utf-8")
    stream = qel_lz77.encode(SAMPLE)  # a str is compressed as its UTF-8 bytes
    print(f"input:  {len(data)} bytes")
    print(f"stream: {len(stream)} bytes")
    for offset in range(0, len(stream), 16):
        print(f"{offset:04x}  {stream[offset:offset + 16].hex(' ')}")


if __name__ == "__main__":
    main()
