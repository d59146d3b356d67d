"""harness.py -- runs the real installer under 64-bit Wine and drives it from outside, as a user would.

Environment: WINEPREFIX (a booted prefix: scripts/run-tests.sh makes one), a display (xvfb-run), and
INSTALLER_BIN_DIR (default: build/bin of this tree) holding install-x86_64.exe, wdrive.exe and, when built,
mkinstaller.

Building installers
  build_installer(path, files, descriptor)  writes an installer for files {name: bytes} (names with / or \\)
                                            and the descriptor text (install.dat); uses mkinstaller when it
                                            is there, else assemble_installer. Returns the path.
  assemble_installer(path, files, descriptor, stub=None)
                                            the same in Python: stub + gzip(archive) + 4-byte payload length.
  make_uninstaller(path, stub=None)         the stub followed by 00 00 00 00 (an uninstaller copy).
  payload_range(path)                       (start, end) of the payload inside an installer file.

Running
  Installer(folder, args=(), raw=None, name="install.exe", env=None)
                                            runs folder/NAME: .start(), .wait(timeout) -> exit code,
                                            .running(), .kill(); exit codes are the program's own. raw, a
                                            string, is the argument part of the command line exactly as
                                            given (Wine would quote args that hold quotes). env: variables
                                            added to (or replacing) the Wine environment.
  win_path(path)                            the Wine (Z:) name of a Linux path.
  wine(args, timeout)                       runs a Windows program, returns CompletedProcess (text, \\r removed).

Driving (each call runs wdrive.exe; CAPTION is a top-level window's exact caption)
  wait_window(caption, timeout=10) -> Window or None     dump(caption) -> Window or None
  gone(caption, timeout=10) -> bool                       click(caption, button, timeout=0) -> wdrive's code
  text(caption, *control) -> str                          settext(caption, *control_and_text) -> code
  close_window(caption)
  Window: .caption .client (w, h) .topmost .controls [Control(cls, id, text, rect, enabled, visible)],
          .control(cls=None, text=None, id=None) -> first match.

Executable images
  pe_imports(path, delayed=False) -> [dll name]
                                            the import (or delay-load import) table of a PE image.
  pe_directory(data, index) -> ((rva, size), rva_to_offset)
                                            a data directory of PE image bytes, and where RVAs lie in them.
"""

import collections
import gzip
import os
import re
import shutil
import struct
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BIN = os.environ.get("INSTALLER_BIN_DIR", os.path.join(ROOT, "build", "bin"))
WINE = "/usr/lib/wine/wine64"
STUB = os.path.join(BIN, "install-x86_64.exe")
WDRIVE = os.path.join(BIN, "wdrive.exe")
MKINSTALLER = os.path.join(BIN, "mkinstaller")

# Byte layouts of the package (the C++ owner is src/pak/pak_format.h).
ARCHIVE_HEADER = 140   # 0 reserved, 4 name[128], 132 count, 136 reserved
ENTRY_HEADER = 88      # 0, 4 reserved, 8 name[64], 72 size, 76 offset (= header offset + 88), 80 position, 84


def wine_env():
    env = dict(os.environ)
    if "WINEPREFIX" not in env:
        raise RuntimeError("WINEPREFIX is not set: run the end-to-end tests through scripts/run-tests.sh")
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d;mscoree=d;mshtml=d"
    return env


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(args, timeout=60):
    # Output goes through files, not pipes: a Windows process that Wine starts meanwhile can inherit a pipe's
    # write end and keep the reader waiting for its end.
    import tempfile
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        r = subprocess.run([WINE] + list(args), env=wine_env(), stdin=subprocess.DEVNULL,
                           stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        r.stdout = out.read().decode("latin-1").replace("\r", "")
        r.stderr = err.read().decode("latin-1").replace("\r", "")
    return r


def reg_values(key):
    """The values of a registry key as {name: (type, text)}, read with Wine's `reg query`; None when the key does
    not exist."""
    r = wine(["reg", "query", key])
    if r.returncode != 0:
        return None
    values = {}
    for line in r.stdout.splitlines():
        m = re.match(r"^    (\S.*?)    (REG_\w+)    (.*)$", line)
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values


# ---- building installers

def _stored_name(name):
    name = name.replace("/", "\\").lower()
    return name if name.startswith(".\\") else ".\\" + name


def assemble_installer(path, files, descriptor, stub=None):
    members = [(".\\install.dat", descriptor.encode("latin-1"))] if descriptor is not None else []
    members += [(_stored_name(n), d) for n, d in files.items()]
    archive = bytearray(ARCHIVE_HEADER)
    struct.pack_into("<i", archive, 132, len(members))
    for name, data in members:
        at = len(archive)
        header = bytearray(ENTRY_HEADER)
        encoded = name.encode("latin-1")
        assert len(encoded) <= 63, name
        header[8:8 + len(encoded)] = encoded
        struct.pack_into("<ii", header, 72, len(data), at + ENTRY_HEADER)
        archive += header + data
    payload = gzip.compress(bytes(archive), mtime=0)
    with open(stub or STUB, "rb") as f:
        image = f.read()
    with open(path, "wb") as f:
        f.write(image + payload + struct.pack("<I", len(payload)))
    return path


def build_installer(path, files, descriptor, stub=None):
    if not os.path.exists(MKINSTALLER):
        return assemble_installer(path, files, descriptor, stub)
    src = path + ".src"
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    for name, data in files.items():
        p = os.path.join(src, *name.replace("\\", "/").split("/"))
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    with open(os.path.join(src, "install.dat"), "wb") as f:
        f.write(descriptor.encode("latin-1"))
    subprocess.run([MKINSTALLER, "build", src, "-o", path, "--arch", "x86_64", "--stub", stub or STUB],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(src, ignore_errors=True)
    return path


def make_uninstaller(path, stub=None):
    with open(stub or STUB, "rb") as f:
        image = f.read()
    with open(path, "wb") as f:
        f.write(image + b"\0\0\0\0")
    return path


def payload_range(path):
    with open(path, "rb") as f:
        data = f.read()
    (p,) = struct.unpack("<I", data[-4:])
    return len(data) - 4 - p, len(data) - 4


# ---- running

class Installer:
    """The installer install.exe in folder, started under Wine with args."""

    def __init__(self, folder, args=(), raw=None, name="install.exe", env=None):
        self.folder = folder
        self.name = name
        self.args = list(args)
        self.raw = raw
        self.env = env
        self.proc = None

    def start(self):
        exe = os.path.join(self.folder, self.name)
        if self.raw is not None:
            command = [WINE, WDRIVE, "run", '"%s" %s' % (win_path(exe), self.raw)]
        else:
            command = [WINE, exe] + self.args
        env = wine_env()
        env.update(self.env or {})
        self.proc = subprocess.Popen(command,
                                     cwd="/", env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait(self, timeout=30):
        """Returns the exit code; raises subprocess.TimeoutExpired when the program is still running."""
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()


# ---- driving

Control = collections.namedtuple("Control", "cls id text rect enabled visible")


def _unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            out.append({"r": "\r", "n": "\n", "t": "\t", "\\": "\\"}.get(s[i + 1], s[i + 1]))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


class Window:
    def __init__(self, lines):
        head = lines[0].split("\t")
        self.cls = head[1]
        self.caption = _unescape(head[2])
        fields = dict(f.split("=", 1) for f in head[3:] if "=" in f)
        w, h = fields["client"].split("x")
        self.client = (int(w), int(h))
        self.topmost = "topmost" in head
        self.pid = int(fields["pid"])
        self.controls = []
        for line in lines[1:]:
            cls, cid, text, rect, enabled, visible = line.split("\t")
            self.controls.append(Control(cls, int(cid), _unescape(text), tuple(int(v) for v in rect.split(",")),
                                         enabled == "enabled", visible == "visible"))

    def control(self, cls=None, text=None, id=None):
        for c in self.controls:
            if (cls is None or c.cls.lower() == cls.lower()) and (text is None or c.text == text) and \
                    (id is None or c.id == id):
                return c
        return None


def _wdrive(args, timeout=60):
    return wine([WDRIVE] + [str(a) for a in args], timeout=timeout)


def wait_window(caption, timeout=10):
    r = _wdrive(["wait", caption, int(timeout * 1000)], timeout=timeout + 30)
    return Window(r.stdout.splitlines()) if r.returncode == 0 else None


def dump(caption):
    r = _wdrive(["dump", caption])
    return Window(r.stdout.splitlines()) if r.returncode == 0 else None


def gone(caption, timeout=10):
    return _wdrive(["gone", caption, int(timeout * 1000)], timeout=timeout + 30).returncode == 0


def click(caption, button, timeout=0):
    return _wdrive(["click", caption, button, int(timeout * 1000)], timeout=timeout + 30).returncode


def text(caption, *control):
    r = _wdrive(["text", caption] + list(control))
    return r.stdout if r.returncode == 0 else None


def settext(caption, *control_and_text):
    return _wdrive(["settext", caption] + list(control_and_text)).returncode


def close_window(caption):
    return _wdrive(["close", caption]).returncode


def wait_until(predicate, timeout=10, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


# ---- executable images

def pe_directory(data, index, what="the image"):
    """Reads the PE image bytes data: returns (rva, size) of its data directory number index ((0, 0) when the
    image has fewer directories) and a function that maps an RVA to its file offset (ValueError outside every
    section)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("%s is not a PE image" % what)
    sections_count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)  # PE32+ or PE32
    count = struct.unpack_from("<I", data, directories - 4)[0]
    entry = struct.unpack_from("<II", data, directories + 8 * index) if index < count else (0, 0)
    sections = []
    for i in range(sections_count):
        s = optional + optional_size + 40 * i
        vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, s + 8)
        sections.append((va, max(vsize, raw_size), raw))

    def offset(rva):
        for va, length, raw in sections:
            if va <= rva < va + length:
                return rva - va + raw
        raise ValueError("RVA %#x lies in no section of %s" % (rva, what))
    return entry, offset


def pe_imports(path, delayed=False):
    """The DLL names in the import table (delayed: the delay-load import table) of the PE image at path, as
    stored, in table order."""
    with open(path, "rb") as f:
        data = f.read()
    index, size, name_at = (13, 32, 4) if delayed else (1, 20, 12)
    (table_rva, _), offset = pe_directory(data, index, path)
    names = []
    if table_rva == 0:
        return names
    at = offset(table_rva)
    while any(data[at:at + size]):
        start = offset(struct.unpack_from("<I", data, at + name_at)[0])
        names.append(data[start:data.index(b"\0", start)].decode("latin-1"))
        at += size
    return names
    at = offset(table_rva)
    while any(data[at:at + size]):
        start = offset(struct.unpack_from("<I", data, at + name_at)[0])
        names.append(data[start:data.index(b"\0", start)].decode("latin-1"))
        at += size
    return names
