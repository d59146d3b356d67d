#!/usr/bin/env python3
"""Builds an installer with mkinstaller and parses it byte for byte with a reader of its own (the standard
library's gzip and struct only): trailer, gzip member header and trailer, archive header, every entry header
and its data, against the tree it was built from.

usage: check_installer.py MKINSTALLER
"""
import gzip
import os
import random
import struct
import subprocess
import sys
import tempfile

GZIP_HEADER = bytes([0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B])
STUB = b"MZ" + bytes(range(256)) * 4 + b"stub end"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def make_tree(root):
    """Writes a tree with nesting, capital letters, an empty file and binary data; returns {stored name: bytes}."""
    rnd = random.Random(7)
    files = {
        "Setup.EXE": bytes(rnd.randrange(256) for _ in range(40000)),
        "ReadMe.txt": b"Read me first\r\n",
        "empty.txt": b"",
        "Data/Levels/Level1.BIN": bytes(rnd.randrange(256) for _ in range(3000)),
        "Data/levels/notes.txt": b"lower-case folder merges with Levels\n" * 50,
        "data/z.txt": b"z",
    }
    stored = {}
    for rel, data in files.items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        stored[".\\" + rel.replace("/", "\\").lower()] = data
    return stored


def parse(installer, stub_len):
    data = open(installer, "rb").read()
    (p,) = struct.unpack_from("<I", data, len(data) - 4)
    check(p == len(data) - stub_len - 4, "trailer: P = %d, expected %d" % (p, len(data) - stub_len - 4))
    check(data[:stub_len] == STUB, "the image is not the stub unchanged")
    payload = data[len(data) - 4 - p:len(data) - 4]
    check(payload[:10] == GZIP_HEADER, "gzip header %s, expected %s" % (payload[:10].hex(), GZIP_HEADER.hex()))
    archive = gzip.decompress(payload)   # checks the CRC-32 and the length, and would read further members
    crc, isize = struct.unpack_from("<II", payload, len(payload) - 8)
    check(isize == len(archive), "gzip trailer length %d, archive %d bytes" % (isize, len(archive)))

    stream, name, count, first = struct.unpack_from("<I128siI", archive, 0)
    check(stream == 0 and first == 0, "archive header reserved slots %#x %#x" % (stream, first))
    check(name.split(b"\0")[0] == b"install.pak", "archive name %r" % name.split(b"\0")[0])
    entries = []
    off = 140
    for i in range(count):
        loose, fileslot, raw_name, size, offset, position, nxt = struct.unpack_from("<II64siiiI", archive, off)
        nul = raw_name.find(b"\0")
        check(nul >= 0, "entry %d: name without terminator" % i)
        entry_name = raw_name[:nul]
        check(raw_name[nul:] == bytes(64 - nul), "entry %d: bytes behind the terminator are not zero" % i)
        check((loose, fileslot, position, nxt) == (0, 0, 0, 0), "entry %d: reserved slots or position set" % i)
        check(offset == off + 88, "entry %d: offset %d, header at %d" % (i, offset, off))
        entries.append((entry_name.decode("latin-1"), archive[offset:offset + size]))
        off += 88 + size
    check(off == len(archive), "archive is %d bytes, entries end at %d" % (len(archive), off))
    return entries


def main():
    mkinstaller = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        expected = make_tree(tree)
        with open(os.path.join(tmp, "stub.exe"), "wb") as f:
            f.write(STUB)
        with open(os.path.join(tmp, "info.txt"), "wb") as f:
            f.write(b"First line\nSecond line\n")
        out = os.path.join(tmp, "install.exe")
        subprocess.run([mkinstaller, "build", tree, "-o", out, "--stub", os.path.join(tmp, "stub.exe"),
                        "--title", "Check App", "--exe", "Setup.EXE", "--group", "Check",
                        "--info-file", os.path.join(tmp, "info.txt")], check=True)
        expected[".\\install.dat"] = (b"Check App\r\nSetup.EXE\r\nCheck\r\n\r\n0\r\n0\r\n"
                                      b"First line\r\nSecond line\r\n")
        entries = parse(out, len(STUB))
        names = [n for n, _ in entries]
        check(names == sorted(expected), "stored names %s, expected %s" % (names, sorted(expected)))
        check(names == sorted(names, key=lambda s: s.encode("latin-1")), "entries are not in byte order")
        for name, data in entries:
            check(expected.get(name) == data, "entry %s: data differs" % name)
    for f in failures:
        print("FAIL:", f)
    print("%d entries checked, %d failures" % (len(entries), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
