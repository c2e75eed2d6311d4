#!/usr/bin/env python3
"""Signs a file the way Freshen checks signatures.

The SHA-256 digest of the file is signed with an ECDSA P-256 private key (by the openssl
command), and the signature written as the raw 64 bytes r || s, each a 32-byte big-endian
number, with nothing else in the file.

Usage: sign_file.py <key.pem> <file> [<signature file>]
The signature file defaults to <file>.sig. The openssl command is taken from $OPENSSL, else PATH.
"""
import os
import subprocess
import sys


def _read_length(der, pos):
    first = der[pos]
    pos += 1
    if first < 0x80:
        return first, pos
    count = first & 0x7F
    if count == 0 or count > 2 or pos + count > len(der):
        raise ValueError("bad DER length")
    return int.from_bytes(der[pos:pos + count], "big"), pos + count


def _read_integer(der, pos):
    if pos >= len(der) or der[pos] != 0x02:
        raise ValueError("DER INTEGER expected")
    length, pos = _read_length(der, pos + 1)
    value = der[pos:pos + length]
    if len(value) != length or length == 0 or value[0] & 0x80:
        raise ValueError("bad DER INTEGER")
    return int.from_bytes(value, "big"), pos + length


def der_to_raw(der):
    """ECDSA-Sig-Value (SEQUENCE of INTEGER r, INTEGER s) to the raw 64-byte r || s."""
    if len(der) < 2 or der[0] != 0x30:
        raise ValueError("DER SEQUENCE expected")
    length, pos = _read_length(der, 1)
    if pos + length != len(der):
        raise ValueError("bad DER SEQUENCE length")
    r, pos = _read_integer(der, pos)
    s, pos = _read_integer(der, pos)
    if pos != len(der):
        raise ValueError("trailing bytes after the signature")
    if r >= 1 << 256 or s >= 1 << 256:
        raise ValueError("r or s longer than 32 bytes: not a P-256 signature")
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def sign_file(key_path, file_path, signature_path=None):
    openssl = os.environ.get("OPENSSL") or "openssl"
    der = subprocess.run([openssl, "dgst", "-sha256", "-sign", key_path, "-binary", file_path],
                         check=True, stdout=subprocess.PIPE).stdout
    raw = der_to_raw(der)
    signature_path = signature_path or file_path + ".sig"
    temporary = signature_path + ".part"
    with open(temporary, "wb") as out:
        out.write(raw)
    os.replace(temporary, signature_path)
    return signature_path


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    try:
        sign_file(argv[1], argv[2], argv[3] if len(argv) == 4 else None)
    except (OSError, ValueError, subprocess.CalledProcessError) as e:
        sys.stderr.write("sign_file.py: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
