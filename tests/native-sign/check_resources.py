#!/usr/bin/env python3
"""Reads the resources of the built stubs with the tests' PE reader (Python's struct, not our code) and checks
what Windows takes from them: the manifest (administrator rights, Common Controls 6, per-monitor DPI awareness,
supportedOS), the version resource (numbers and texts from the file VERSION) and the icon group (32x32, 16x16).

usage: check_resources.py VERSION-FILE STUB...   exit 0 when every stub passes, 1 with the failures listed."""
import os
import struct
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import pe_directory  # noqa: E402  (the project's one reader of PE headers)

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def resources(data):
    """Returns {(type, id): bytes} of the PE image data, following the resource directory tree."""
    (rsrc_rva, rsrc_size), at = pe_directory(data, 2)
    assert rsrc_size, 'no resource directory'
    base = at(rsrc_rva)

    def entries(off):
        names, ids = struct.unpack_from('<HH', data, base + off + 12)
        for i in range(names + ids):
            name, target = struct.unpack_from('<II', data, base + off + 16 + 8 * i)
            yield name, target

    found = {}
    for rtype, t in entries(0):
        for rid, n in entries(t & 0x7fffffff):
            for _lang, leaf in entries(n & 0x7fffffff):
                rva, size = struct.unpack_from('<II', data, base + leaf)
                found[(rtype, rid)] = data[at(rva):at(rva) + size]
    return found


def version_strings(block):
    """Returns (fixed file info numbers, {name: value}) of a VS_VERSIONINFO block."""
    def node(off):
        length, value_len, kind = struct.unpack_from('<HHH', block, off)
        end = block.index(b'\0\0', off + 6)
        while (end - off - 6) % 2:
            end = block.index(b'\0\0', end + 1)
        key = block[off + 6:end].decode('utf-16-le')
        value_at = (end + 2 + 3) & ~3
        value_bytes = value_len * 2 if kind == 1 else value_len
        children_at = (value_at + value_bytes + 3) & ~3
        return key, length, value_at, value_bytes, children_at

    key, length, value_at, _, children = node(0)
    assert key == 'VS_VERSION_INFO', key
    sig, _struc, fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from('<IIIIII', block, value_at)
    assert sig == 0xfeef04bd, 'no VS_FIXEDFILEINFO'
    fixed = (fv_ms >> 16, fv_ms & 0xffff, fv_ls >> 16, fv_ls & 0xffff)
    strings = {}

    def walk(off, end, depth):
        while off < end:
            k, ln, vat, vbytes, kids = node(off)
            if depth == 2:
                strings[k] = block[vat:vat + vbytes].decode('utf-16-le').rstrip('\0')
            else:
                walk(kids, off + ln, depth + 1)
            off = (off + ln + 3) & ~3

    walk(children, length, 0)
    return fixed, strings


def check(path, version):
    problems = []
    data = open(path, 'rb').read()
    res = resources(data)
    manifest = res.get((RT_MANIFEST, 1))
    if manifest is None:
        return ['no manifest (RT_MANIFEST 1)']
    root = ET.fromstring(manifest)
    ns = {'v1': 'urn:schemas-microsoft-com:asm.v1', 'v3': 'urn:schemas-microsoft-com:asm.v3',
          'c': 'urn:schemas-microsoft-com:compatibility.v1',
          'ws05': 'http://schemas.microsoft.com/SMI/2005/WindowsSettings',
          'ws16': 'http://schemas.microsoft.com/SMI/2016/WindowsSettings'}
    level = root.find('.//v3:requestedExecutionLevel', ns)
    if level is None or level.get('level') != 'requireAdministrator':
        problems.append('the manifest does not require administrator rights')
    deps = [a.attrib for a in root.findall('.//v1:dependentAssembly/v1:assemblyIdentity', ns)]
    if not any(d.get('name') == 'Microsoft.Windows.Common-Controls' and d.get('version') == '6.0.0.0' and
               d.get('publicKeyToken') == '6595b64144ccf1df' for d in deps):
        problems.append('the manifest does not ask for Common Controls 6')
    aware = root.find('.//ws05:dpiAware', ns)
    awareness = root.find('.//ws16:dpiAwareness', ns)
    if aware is None or aware.text.strip() != 'true/pm' or awareness is None or \
            awareness.text.replace(' ', '').split(',')[0] != 'PerMonitorV2':
        problems.append('the manifest does not declare per-monitor DPI awareness')
    oses = {e.get('Id').lower() for e in root.findall('.//c:supportedOS', ns)}
    if '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' not in oses or '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' not in oses:
        problems.append('the manifest lacks the supportedOS entries of Windows 7 and 10: %s' % sorted(oses))
    ident = root.find('v1:assemblyIdentity', ns)
    if ident is None or ident.get('version') != version + '.0':
        problems.append('the manifest identity version is not %s.0' % version)

    block = res.get((RT_VERSION, 1))
    if block is None:
        problems.append('no version resource')
    else:
        fixed, strings = version_strings(block)
        want = tuple(int(x) for x in version.split('.')) + (0,)
        if fixed != want:
            problems.append('file version %s, not %s' % (fixed, want))
        for name, value in (('FileVersion', version), ('ProductVersion', version),
                            ('OriginalFilename', 'install.exe')):
            if strings.get(name) != value:
                problems.append('%s is %r, not %r' % (name, strings.get(name), value))
        for name in ('ProductName', 'FileDescription', 'CompanyName'):
            if not strings.get(name):
                problems.append('no %s in the version resource' % name)

    group = res.get((RT_GROUP_ICON, 1))
    if group is None:
        problems.append('no icon group')
    else:
        count = struct.unpack_from('<H', group, 4)[0]
        sizes = set()
        for i in range(count):
            w, h, _c, _r, _p, bits, _size, icon_id = struct.unpack_from('<BBBBHHIH', group, 6 + 14 * i)
            if (RT_ICON, icon_id) not in res:
                problems.append('icon %d of the group is missing' % icon_id)
            sizes.add((w, h, bits))
        if {(s[0], s[1]) for s in sizes} != {(32, 32), (16, 16)} or any(s[2] > 8 for s in sizes):
            problems.append('icon sizes %s, not 32x32 and 16x16 at 8 bits or less' % sorted(sizes))
    return problems


def main():
    version = open(sys.argv[1]).read().strip()
    failed = False
    for path in sys.argv[2:]:
        problems = check(path, version)
        for p in problems:
            print('%s: %s' % (path, p))
        if not problems:
            print('%s: manifest, version %s and icons present' % (path, version))
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
