from typing_extensions import Buffer

def encode(data: Buffer | str, /) -> bytes:
    """VIZ compression algorithm"""
