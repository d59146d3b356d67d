#!/usr/bin/env python3
"""Builds an installer with mkinstaller, in the indexed layout and in the plain one, and parses it byte for byte
with a reader of its own (the standard library's gzip, zlib and struct only): trailer, every gzip member's
header, index and trailer, archive header, every entry header and its data, against the tree it was built from.

usage: check_installer.py MKINSTALLER
"""
import gzip
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

GZIP_HEADER = bytes([0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B])
INDEXED_HEADER = bytes([0x1F, 0x8B, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B])
MEMBER_MAX = 1 << 20
STUB = b"MZ" + bytes(range(256)) * 4 + b"stub end"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def make_tree(root):
    """Writes a tree with nesting, capital letters, an empty file and binary data, large enough to span several
    members; returns {stored name: bytes}."""
    rnd = random.Random(7)
    files = {
        "Setup.EXE": bytes(rnd.randrange(256) for _ in range(40000)),
        "Big.dll": rnd.randbytes(2 * MEMBER_MAX + 12345),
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


def members(payload, indexed):
    """Splits the payload into its gzip members and checks each on its own: header, index, inflated data and
    trailer. Returns [(archive bytes, header copies)]."""
    out = []
    pos = 0
    while pos < len(payload):
        if not indexed:
            check(payload[pos:pos + 10] == GZIP_HEADER, "gzip header %s" % payload[pos:pos + 10].hex())
            d = zlib.decompressobj(16 + 15)
            data = d.decompress(payload[pos:])
            check(d.eof and d.unused_data == b"", "the plain layout is not one member")
            out.append((data, b""))
            break
        head = payload[pos:pos + 28]
        check(head[:10] == INDEXED_HEADER, "member at %d: gzip header %s" % (pos, head[:10].hex()))
        xlen, si, sublen, crc, mlen, dlen = struct.unpack_from("<H2sHIII", head, 10)
        check(si == b"IP" and xlen == sublen + 4, "member at %d: extra field %r %d %d" % (pos, si, xlen, sublen))
        member = payload[pos:pos + mlen]
        check(len(member) == mlen, "member at %d: cut short" % pos)
        check(zlib.crc32(member[20:]) == crc, "member at %d: CRC-32 of its bytes" % pos)
        d = zlib.decompressobj(16 + 15)   # skips the extra field, checks the CRC-32 and length
        data = d.decompress(member)
        check(d.eof and d.unused_data == b"", "member at %d: not exactly one gzip member" % pos)
        check(len(data) == dlen and 0 < dlen <= MEMBER_MAX, "member at %d: %d bytes, index says %d" %
              (pos, len(data), dlen))
        out.append((data, member[28:16 + sublen]))
        pos += mlen
    return out


def parse(installer, stub_len, indexed):
    data = open(installer, "rb").read()
    (p,) = struct.unpack_from("<I", data, len(data) - 4)
    check(p == len(data) - stub_len - 4, "trailer: P = %d, expected %d" % (p, len(data) - stub_len - 4))
    check(data[:stub_len] == STUB, "the image is not the stub unchanged")
    payload = data[len(data) - 4 - p:len(data) - 4]
    archive = gzip.decompress(payload)   # the whole payload as any gzip reader sees it: one stream
    parts = members(payload, indexed)
    check(b"".join(d for d, _ in parts) == archive, "the members do not make up the archive")
    if indexed:
        check(len(parts) > 1, "the test tree should span several members")
        # Every header begins in the member whose index copies it, and lies wholly inside it.
        starts, at = [], 0
        for d, _ in parts:
            starts.append(at)
            at += len(d)

    copied = {}   # header offset -> length, from the archive walk below
    stream, name, count, first = struct.unpack_from("<I128siI", archive, 0)
    copied[0] = 140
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
        copied[off] = 88
        off += 88 + size
    check(off == len(archive), "archive is %d bytes, entries end at %d" % (len(archive), off))
    if indexed:
        for i, (d, copies) in enumerate(parts):
            inside = [(o, n) for o, n in sorted(copied.items()) if starts[i] <= o < starts[i] + len(d)]
            check(all(o + n <= starts[i] + len(d) for o, n in inside), "member %d: a header spans its end" % i)
            check(copies == b"".join(archive[o:o + n] for o, n in inside), "member %d: index copies differ" % i)
    return entries


def archive_bytes(files):
    """The archive of files ({stored name: bytes}) in sorted order, written here from the layout alone."""
    out = bytearray(struct.pack("<I128siI", 0, b"outside.pak", len(files), 0))
    for name in sorted(files):
        data = files[name]
        out += struct.pack("<II64siiiI", 0, 0, name.encode("latin-1"), len(data), len(out) + 88, 0, 0) + data
    return bytes(out)


def check_outside_package(mkinstaller, tmp, files):
    """A package written by Python's gzip module (file name and time in the header, two members) is read by
    mkinstaller's list, verify and extract exactly as written."""
    archive = archive_bytes(files)
    pak = os.path.join(tmp, "outside.pak")
    half = len(archive) // 2
    with open(pak, "wb") as raw:
        for piece in (archive[:half], archive[half:]):
            with gzip.GzipFile(filename="install.pak", mode="wb", fileobj=raw, mtime=1234567890) as g:
                g.write(piece)
    listing = subprocess.run([mkinstaller, "list", pak], check=True, capture_output=True).stdout.decode()
    check(listing == "".join("%d\t%s\n" % (len(files[n]), n) for n in sorted(files)), "outside package: list")
    verify = subprocess.run([mkinstaller, "verify", pak], capture_output=True)
    check(verify.returncode == 0, "outside package: verify says %r" % verify.stdout)
    out = os.path.join(tmp, "outside")
    subprocess.run([mkinstaller, "extract", pak, "-C", out], check=True)
    for name, data in files.items():
        path = os.path.join(out, *name[2:].split("\\"))
        check(open(path, "rb").read() == data, "outside package: %s differs" % name)


def main():
    mkinstaller = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        expected = make_tree(tree)
        with open(os.path.join(tmp, "stub.exe"), "wb") as f:
            f.write(STUB)
        with open(os.path.join(tmp, "info.txt"), "wb") as f:
            f.write(b"First line\nSecond line\n")
        expected[".\\install.dat"] = (b"Check App\r\nSetup.EXE\r\nCheck\r\n\r\n0\r\n0\r\n"
                                      b"First line\r\nSecond line\r\n")
        for flags in ([], ["--single-member"]):
            out = os.path.join(tmp, "install.exe")
            subprocess.run([mkinstaller, "build", tree, "-o", out, "--stub", os.path.join(tmp, "stub.exe"),
                            "--title", "Check App", "--exe", "Setup.EXE", "--group", "Check",
                            "--info-file", os.path.join(tmp, "info.txt")] + flags, check=True)
            entries = parse(out, len(STUB), not flags)
            names = [n for n, _ in entries]
            check(names == sorted(expected), "stored names %s, expected %s" % (names, sorted(expected)))
            check(names == sorted(names, key=lambda s: s.encode("latin-1")), "entries are not in byte order")
            for name, data in entries:
                check(expected.get(name) == data, "entry %s: data differs" % name)
        check_outside_package(mkinstaller, tmp, expected)
    for f in failures:
        print("FAIL:", f)
    print("%d entries checked, %d failures" % (len(entries), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
