#!/usr/bin/env python3
"""Derives the probe fixtures that no compiler makes: other machines, cut and broken files.

Usage: make_probe_fixtures.py <folder holding probe_x64.exe and probe_two_languages.exe>
"""
import os
import struct
import sys

folder = sys.argv[1]


def read(name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def write(name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def with_machine(data, machine):
    e_lfanew = struct.unpack_from("<I", data, 60)[0]
    out = bytearray(data)
    struct.pack_into("<H", out, e_lfanew + 4, machine)
    return bytes(out)


x64 = read("probe_x64.exe")
e_lfanew = struct.unpack_from("<I", x64, 60)[0]
write("probe_arm64.exe", with_machine(x64, 0xAA64))
write("probe_armnt.exe", with_machine(x64, 0x01C4))
# Ends 263 bytes after the start of the signature: one byte short of the NT headers.
write("probe_cut.exe", x64[: e_lfanew + 263])
# Exactly the NT headers: long enough for the machine probe.
write("probe_headers_only.exe", x64[: e_lfanew + 264])
write("probe_text.txt", b"This is a text file, not a program.\r\n" * 4)
write("probe_short.bin", b"MZ" + b"\0" * 40)
# A DOS program: MZ header, e_lfanew pointing at bytes that are no PE signature.
dos = bytearray(256)
dos[0:2] = b"MZ"
struct.pack_into("<I", dos, 60, 128)
dos[128:132] = b"NE\0\0"
write("probe_dos.exe", bytes(dos))


# Where the parts of a version resource lie in a file made by the mingw-w64 tools.
class Pe:
    def __init__(self, data):
        self.data = bytearray(data)
        self.nt = struct.unpack_from("<I", data, 60)[0]
        count = struct.unpack_from("<H", data, self.nt + 6)[0]
        optional_size = struct.unpack_from("<H", data, self.nt + 20)[0]
        table = self.nt + 24 + optional_size
        self.sections = {}
        for i in range(count):
            at = table + 40 * i
            self.sections[bytes(data[at:at + 8]).rstrip(b"\0").decode()] = at
        rsrc = self.sections[".rsrc"]
        self.rsrc_rva = struct.unpack_from("<I", data, rsrc + 12)[0]
        self.rsrc_raw = struct.unpack_from("<I", data, rsrc + 20)[0]
        # The resource directory (the third data directory of the PE32+ header) starts .rsrc.
        assert struct.unpack_from("<H", data, self.nt + 24)[0] == 0x20B
        assert struct.unpack_from("<I", data, self.nt + 24 + 112 + 16)[0] == self.rsrc_rva
        self.root = self.rsrc_raw
        self.type_entry = self.entry(self.root, 16)
        self.name_dir = self.root + (self.u32(self.type_entry + 4) & 0x7FFFFFFF)
        self.name_entry = self.entry(self.name_dir, 1)
        self.language_dir = self.root + (self.u32(self.name_entry + 4) & 0x7FFFFFFF)

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def entry(self, directory, wanted):
        named, ids = struct.unpack_from("<HH", self.data, directory + 12)
        for i in range(named + ids):
            at = directory + 16 + 8 * i
            if self.u32(at) == wanted:
                return at
        raise SystemExit("no resource entry %d" % wanted)

    def language_entries(self):
        named, ids = struct.unpack_from("<HH", self.data, self.language_dir + 12)
        return [self.language_dir + 16 + 8 * i for i in range(named + ids)]

    def data_entry(self):
        return self.root + self.u32(self.language_entries()[0] + 4)

    def block(self):
        return self.u32(self.data_entry()) - self.rsrc_rva + self.rsrc_raw

    def put(self, fmt, at, value):
        struct.pack_into(fmt, self.data, at, value)
        return self


def version_variant(name, change):
    pe = Pe(x64)
    change(pe)
    write(name, bytes(pe.data))


# Each variant shows one rule of version.dll's lookup (see ReadFixedFileVersion).
# The signature 0xFEEF04BD is not checked, nor is the key's text.
version_variant("probe_bad_signature.exe", lambda pe: pe.put("<B", pe.block() + 40, 0xBC))
version_variant("probe_other_key.exe", lambda pe: pe.put("<H", pe.block() + 6, ord("W")))
# A wLength of 48: the "FE2X" that GetFileVersionInfoW writes there lands on dwFileVersionMS.
version_variant("probe_short_block_length.exe", lambda pe: pe.put("<H", pe.block(), 48))
# A character where wType belongs marks a 16-bit block with a byte key.
version_variant("probe_16bit_block.exe", lambda pe: pe.put("<B", pe.block() + 4, ord("A")))
# The resource ends within VS_FIXEDFILEINFO: after the version words, or before them (the
# caller's zeroed block supplies the rest).
version_variant("probe_short_resource.exe", lambda pe: pe.put("<I", pe.data_entry() + 4, 0x50))
version_variant("probe_tiny_resource.exe", lambda pe: pe.put("<I", pe.data_entry() + 4, 0x2C))
# The loader maps a section's raw data beyond its virtual size, up to that size's last page.
version_variant("probe_small_virtual_size.exe",
                lambda pe: pe.put("<I", pe.sections[".rsrc"] + 8, 0x100))
# The loader rounds PointerToRawData down to 512.
version_variant("probe_unaligned_raw_pointer.exe",
                lambda pe: pe.put("<I", pe.sections[".rsrc"] + 20, pe.rsrc_raw + 0x100))
# IDs are compared on their low 16 bits.
version_variant("probe_wide_type_id.exe", lambda pe: pe.put("<I", pe.type_entry, 0x00010010))
# Named entries come first: a directory that calls its one entry named has no ID 1.
version_variant("probe_named_count.exe", lambda pe: pe.put("<H", pe.name_dir + 12, 1))
# The loader refuses "PE" followed by anything but two zeros; version.dll's own reader, which
# then takes over, looks at the two letters only.
version_variant("probe_pe_letters.exe", lambda pe: pe.put("<H", pe.nt + 2, 1))
# Two sections at one address: the later one is mapped over the earlier one.
version_variant("probe_overlapping_sections.exe",
                lambda pe: pe.put("<I", pe.sections[".data"] + 12, pe.rsrc_rva))


def with_languages(languages):
    pe = Pe(read("probe_two_languages.exe"))
    entries = pe.language_entries()
    assert [pe.u32(at) for at in entries] == [0x0407, 0x0409]
    for at, language in zip(entries, languages):
        pe.put("<I", at, language)
    return bytes(pe.data)


# German 2.0.0.0 and English 1.5.0.0 under other language IDs, still in ascending order.
write("probe_neutral_language.exe", with_languages([0x0000, 0x0409]))
write("probe_primary_language.exe", with_languages([0x0007, 0x0009]))
write("probe_other_languages.exe", with_languages([0x0407, 0x040C]))
