#!/usr/bin/env python3
"""Checks the stub's size budget and what it imports: the file is at most MAX-BYTES long, and every DLL in its
import directory (and its delay-load directory) is one of Windows' own DLLs that every installation has in its
system folder (KnownDLLs), so that the stub never depends on a DLL beside it or a redistributable runtime.

usage: check_stub_budget.py MAX-BYTES STUB   exit 0 when the stub passes, 1 with the failures listed."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import pe_imports  # noqa: E402  (the project's one reader of PE import tables)

# Windows' own DLLs the stub may import statically: each is a KnownDLL, loaded from the system folder only.
KNOWN_DLLS = {'advapi32.dll', 'comdlg32.dll', 'gdi32.dll', 'kernel32.dll', 'msvcrt.dll', 'ole32.dll',
              'oleaut32.dll', 'shell32.dll', 'user32.dll'}


def main():
    limit, path = int(sys.argv[1]), sys.argv[2]
    size = os.path.getsize(path)
    problems = []
    if size > limit:
        problems.append('%d bytes, over the budget of %d' % (size, limit))
    dlls = [d.lower() for d in pe_imports(path) + pe_imports(path, delayed=True)]
    if not dlls:
        problems.append('no import directory found')
    foreign = sorted(set(dlls) - KNOWN_DLLS)
    if foreign:
        problems.append('imports DLLs that are not Windows\' own: %s' % ', '.join(foreign))
    for p in problems:
        print('%s: %s' % (path, p))
    if not problems:
        print('%s: %d bytes (budget %d), imports %s' % (os.path.basename(path), size, limit,
                                                         ', '.join(sorted(set(dlls)))))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
