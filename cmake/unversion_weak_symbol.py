"""Makes a weak undefined symbol of a linked ELF64 shared object unversioned.

Usage: unversion_weak_symbol.py FILE SYMBOL

The GNU linker gives a weak reference the version of the definition it
finds at link time, and the loader then refuses the object where that
version is missing, although the reference is weak. Here the version
index of SYMBOL in .gnu.version becomes 1 (global, unversioned), and the
version requirement that only SYMBOL used is unlinked from
.gnu.version_r, so the object loads where SYMBOL or its version is
missing (the reference is then null) and binds to the default version
where it exists. Does nothing when FILE has no such symbol; fails when
the symbol is not a weak undefined one, or when another symbol shares
its version requirement.
"""
import struct
import sys

SHT_DYNSYM = 11
SHT_GNU_VERNEED = 0x6FFFFFFE
SHT_GNU_VERSYM = 0x6FFFFFFF
STB_WEAK = 2
VER_NDX_GLOBAL = 1


def sections(data):
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        sys.exit("unversion_weak_symbol: not a little-endian ELF64 file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    for i in range(shnum):
        _, sh_type, _, _, offset, size, link, info, _, entsize = struct.unpack_from(
            "<IIQQQQIIQQ", data, shoff + i * shentsize)
        yield i, sh_type, offset, size, link, info, entsize


def c_string(data, offset):
    return bytes(data[offset:data.index(b"\0", offset)]).decode()


def main(path, symbol):
    data = bytearray(open(path, "rb").read())
    table = list(sections(data))
    by_type = {s[1]: s for s in table}
    if SHT_DYNSYM not in by_type or SHT_GNU_VERSYM not in by_type:
        return 0
    _, _, sym_off, sym_size, str_index, _, sym_entsize = by_type[SHT_DYNSYM]
    str_off = table[str_index][2]
    versym_off = by_type[SHT_GNU_VERSYM][2]
    count = sym_size // sym_entsize
    versions = [struct.unpack_from("<H", data, versym_off + 2 * i)[0] for i in range(count)]
    found = None
    for i in range(count):
        name, info, _, shndx = struct.unpack_from("<IBBH", data, sym_off + i * sym_entsize)
        if c_string(data, str_off + name) == symbol:
            if shndx != 0 or info >> 4 != STB_WEAK:
                sys.exit(f"unversion_weak_symbol: {symbol} is not a weak undefined symbol")
            found = i
    if found is None:
        return 0
    index = versions[found] & 0x7FFF
    if index <= VER_NDX_GLOBAL:
        return 0
    if sum(1 for v in versions if v & 0x7FFF == index) != 1:
        sys.exit(f"unversion_weak_symbol: another symbol needs the version of {symbol}")
    struct.pack_into("<H", data, versym_off + 2 * found, VER_NDX_GLOBAL)
    if SHT_GNU_VERNEED in by_type:
        unlink_requirement(data, by_type[SHT_GNU_VERNEED], index)
    open(path, "wb").write(data)
    return 0


def unlink_requirement(data, verneed, index):
    """Removes the auxiliary entry with version index `index`."""
    _, _, offset, _, _, entries, _ = verneed
    need = offset
    for _ in range(entries):
        _, cnt, _, aux, next_need = struct.unpack_from("<HHIII", data, need)
        previous = None
        entry = need + aux
        for _ in range(cnt):
            _, _, other, _, next_aux = struct.unpack_from("<IHHII", data, entry)
            if other == index:
                following = next_aux and entry + next_aux
                if previous is None:
                    struct.pack_into("<I", data, need + 8, following - need if following else 0)
                else:
                    struct.pack_into("<I", data, previous + 12, following - previous if following else 0)
                struct.pack_into("<H", data, need + 2, cnt - 1)
                return
            previous, entry = entry, entry + next_aux
        need += next_need


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
