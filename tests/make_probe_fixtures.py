#!/usr/bin/env python3
"""Derives the probe fixtures that no compiler makes: other machines, cut and broken files.

Usage: make_probe_fixtures.py <folder holding probe_x64.exe>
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
