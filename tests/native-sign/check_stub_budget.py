#!/usr/bin/env python3
"""Checks the stub's size budget and what it imports, with a PE reader of its own: the file is at most MAX-BYTES
long, and every DLL in its import directory (and its delay-load directory) is one of Windows' own DLLs that every
installation has in its system folder (KnownDLLs), so that the stub never depends on a DLL beside it or a
redistributable runtime.

usage: check_stub_budget.py MAX-BYTES STUB   exit 0 when the stub passes, 1 with the failures listed."""
import os
import struct
import sys

# Windows' own DLLs the stub may import statically: each is a KnownDLL, loaded from the system folder only.
KNOWN_DLLS = {'advapi32.dll', 'comdlg32.dll', 'gdi32.dll', 'kernel32.dll', 'msvcrt.dll', 'ole32.dll',
              'oleaut32.dll', 'shell32.dll', 'user32.dll'}


def imported_dlls(data):
    """Returns the lower-case DLL names of the import and delay-load directories of the PE image data."""
    pe = struct.unpack_from('<I', data, 0x3c)[0]
    assert data[pe:pe + 4] == b'PE\0\0', 'no PE signature'
    sections, opt_size = struct.unpack_from('<HxxxxxxxxxxxxH', data, pe + 6)
    opt = pe + 24
    dirs = opt + (96 if struct.unpack_from('<H', data, opt)[0] == 0x10b else 112)
    table = []
    for i in range(sections):
        vsize, va, raw_size, raw_ptr = struct.unpack_from('<IIII', data, opt + opt_size + 40 * i + 8)
        table.append((va, max(vsize, raw_size), raw_ptr))

    def at(rva):
        for va, size, raw in table:
            if va <= rva < va + size:
                return raw + rva - va
        raise AssertionError('RVA %#x lies in no section' % rva)

    def name(rva):
        off = at(rva)
        return data[off:data.index(b'\0', off)].decode('ascii').lower()

    names = []
    # (directory index, descriptor size, offset of the name RVA in a descriptor)
    for index, size, name_at in ((1, 20, 12), (13, 32, 4)):
        rva, length = struct.unpack_from('<II', data, dirs + 8 * index)
        if not length:
            continue
        off = at(rva)
        while any(data[off:off + size]):
            names.append(name(struct.unpack_from('<I', data, off + name_at)[0]))
            off += size
    return names


def main():
    limit, path = int(sys.argv[1]), sys.argv[2]
    data = open(path, 'rb').read()
    problems = []
    if len(data) > limit:
        problems.append('%d bytes, over the budget of %d' % (len(data), limit))
    dlls = imported_dlls(data)
    if not dlls:
        problems.append('no import directory found')
    foreign = sorted(set(dlls) - KNOWN_DLLS)
    if foreign:
        problems.append('imports DLLs that are not Windows\' own: %s' % ', '.join(foreign))
    for p in problems:
        print('%s: %s' % (path, p))
    if not problems:
        print('%s: %d bytes (budget %d), imports %s' % (os.path.basename(path), len(data), limit,
                                                         ', '.join(sorted(set(dlls)))))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
