"""test_hostile.py -- hostile packages and uninstall logs, end to end under Wine, unattended.

Packages are put together here byte by byte (the builder refuses to write them): entry names that climb out of
the installation folder, a payload length larger than the file, a count larger than the entries present, a name
without its terminator, descriptor names that climb out. Each is refused with exit code 3 before anything is
written: the destination is never made and no bait file outside it is touched. Uninstall logs written by hand
with lines that climb out have those lines skipped, and the files they point at stay.
"""

import gzip
import os
import shutil
import struct
import tempfile
import unittest

import harness as h

GROUP = "Hostile E2E"
DESCRIPTOR = b"Hostile Player\r\nplayer.exe\r\n" + GROUP.encode() + b"\r\nPelvanor Ltd\r\n1\r\n0\r\n"
KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + GROUP


def drive_c(*parts):
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *parts)


def archive(entries, count=None, unterminated=()):
    """The archive bytes for entries [(name bytes, data)]: headers as the format lays them out (harness.py), with
    count as stored (default: the number of entries) and the names listed in unterminated filling all 64 bytes."""
    out = bytearray(h.ARCHIVE_HEADER)
    struct.pack_into("<i", out, 132, len(entries) if count is None else count)
    for name, data in entries:
        at = len(out)
        header = bytearray(h.ENTRY_HEADER)
        field = name.ljust(64, b"x")[:64] if name in unterminated else name
        header[8:8 + len(field)] = field
        struct.pack_into("<ii", header, 72, len(data), at + h.ENTRY_HEADER)
        out += header + data
    return bytes(out)


def installer_bytes(payload, length=None):
    """The stub, payload and the payload length (default: the true one) as an installer file's bytes."""
    with open(h.STUB, "rb") as f:
        stub = f.read()
    return stub + payload + struct.pack("<I", len(payload) if length is None else length)


def package(*extra, descriptor=DESCRIPTOR, **kw):
    entries = [(b".\\install.dat", descriptor), (b".\\player.exe", b"MZ program")] + list(extra)
    return installer_bytes(gzip.compress(archive(entries, **kw), mtime=0))


BAIT = b"bait: must stay"


class HostilePackageTest(unittest.TestCase):
    """Every case names the bait files it aims at, relative to C:\\Hostile (the destination is C:\\Hostile\\app)."""

    # (what, installer bytes, what the log says)
    CASES = [
        ("name .\\..\\x climbs out", lambda: package((b".\\..\\x", BAIT + b"!")), "unsafe name"),
        ("name .\\a\\..\\..\\x climbs out", lambda: package((b".\\a\\..\\..\\x", BAIT + b"!")), "unsafe name"),
        ("name \\x is absolute", lambda: package((b"\\x", BAIT + b"!")), "unsafe name"),
        ("name ..\\x climbs out", lambda: package((b"..\\x", BAIT + b"!")), "unsafe name"),
        ("name with a drive C:\\Hostile\\x", lambda: package((b"C:\\Hostile\\x", BAIT + b"!")), "unsafe name"),
        ("name .\\a\\...\\x (Windows trims the dots to ..)", lambda: package((b".\\a\\...\\x", BAIT + b"!")),
         "unsafe name"),
        ("name .\\x:stream", lambda: package((b".\\x:evil", BAIT + b"!")), "unsafe name"),
        ("payload length larger than the file",
         lambda: (lambda good: good[:-4] + struct.pack("<I", len(good) * 2))(package()), "larger than the file"),
        ("payload length reaching into the stub",
         lambda: (lambda good: good[:-4] + struct.pack("<I", len(good) - 4 - 100))(package()), "damaged"),
        ("count larger than the entries present", lambda: package(count=7), "count too large"),
        ("count far larger than the entries present", lambda: package(count=0x7fffffff), "count too large"),
        ("name without a terminator", lambda: package((b".\\" + b"n" * 62, b"data"),
                                                       unterminated=(b".\\" + b"n" * 62,)), "no terminator"),
        ("descriptor: program name climbs out",
         lambda: package(descriptor=DESCRIPTOR.replace(b"player.exe", b"..\\x")), "unusable main program"),
        ("descriptor: group name climbs out",
         lambda: package(descriptor=DESCRIPTOR.replace(GROUP.encode(), b"..\\..\\x")), "unusable Start-menu group"),
    ]

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="e2e-hostile-")
        self.root = drive_c("Hostile")
        os.makedirs(self.root)
        self.log = os.path.join(self.dir, "install.log")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.root, ignore_errors=True)
        for stray in (drive_c("x"), drive_c("app")):
            if os.path.exists(stray):
                os.remove(stray)
        h.wine(["reg", "delete", KEY, "/f"])

    def run_silent(self, data):
        """Runs the installer bytes data unattended to C:\\Hostile\\app; returns the exit code and the log."""
        setup = os.path.join(self.dir, "setup")
        shutil.rmtree(setup, ignore_errors=True)
        os.makedirs(setup)
        with open(os.path.join(setup, "install.exe"), "wb") as f:
            f.write(data)
        if os.path.exists(self.log):
            os.remove(self.log)
        code = h.Installer(setup, raw="/S /LOG=%s C:\\Hostile\\app" % h.win_path(self.log)).start().wait(60)
        with open(self.log, "rb") as f:
            return code, f.read().decode("latin-1")

    def test_the_same_package_without_a_fault_installs(self):
        # The control: packages put together here are sound unless a case spoils them.
        code, text = self.run_silent(package((b".\\lang\\english.txt", b"Hello")))
        self.assertEqual(0, code, text)
        with open(os.path.join(self.root, "app", "lang", "english.txt"), "rb") as f:
            self.assertEqual(b"Hello", f.read())
        h.wine([os.path.join(self.root, "app", "install.exe"), "/S", "C:\\Hostile\\app\\"])

    def test_each_hostile_package_is_refused_with_code_3_and_writes_nothing(self):
        baits = {os.path.join(self.root, "x"): BAIT, drive_c("x"): None}
        with open(os.path.join(self.root, "x"), "wb") as f:
            f.write(BAIT)
        for what, make, says in self.CASES:
            with self.subTest(what):
                code, text = self.run_silent(make())
                self.assertEqual(3, code, text)
                self.assertTrue(text.endswith("Exit code 3\r\n"), text)
                self.assertIn(says, text)
                self.assertEqual(["install.exe"], os.listdir(os.path.join(self.dir, "setup")))
                self.assertEqual(["x"], os.listdir(self.root), "the destination was made")
                for path, content in baits.items():
                    if content is None:
                        self.assertFalse(os.path.exists(path), path)
                    else:
                        with open(path, "rb") as f:
                            self.assertEqual(content, f.read(), path)
                self.assertNotEqual(0, h.wine(["reg", "query", KEY]).returncode)


class HostileUninstallLogTest(unittest.TestCase):
    def setUp(self):
        self.root = drive_c("Hostile Log")
        self.dest = os.path.join(self.root, "app")
        os.makedirs(os.path.join(self.dest, "sub"))
        self.dir = tempfile.mkdtemp(prefix="e2e-hostile-log-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.dir, ignore_errors=True)
        if os.path.exists(drive_c("hostile-bait.txt")):
            os.remove(drive_c("hostile-bait.txt"))

    def test_lines_that_climb_out_are_skipped(self):
        mine = {"ok.txt": b"installed", "sub\\ok2.txt": b"installed too"}
        for name, data in mine.items():
            with open(os.path.join(self.dest, *name.split("\\")), "wb") as f:
                f.write(data)
        baits = [os.path.join(self.root, "bait%d.txt" % i) for i in range(1, 6)] + [drive_c("hostile-bait.txt")]
        for bait in baits:
            with open(bait, "wb") as f:
                f.write(BAIT)
        climbing = [".\\..\\bait1.txt", ".\\a\\..\\..\\bait2.txt", "\\hostile-bait.txt", "..\\bait3.txt",
                    "C:\\Hostile Log\\bait4.txt", ".\\sub\\...\\..\\bait5.txt", ".\\sub/../../bait5.txt"]
        lines = ["player.exe", GROUP, ".\\ok.txt"] + climbing + [".\\sub\\ok2.txt"]
        with open(os.path.join(self.dest, "uninst.dat"), "wb") as f:
            f.write("".join(l + "\r\n" for l in lines).encode("latin-1"))
        h.make_uninstaller(os.path.join(self.dest, "install.exe"))

        log = os.path.join(self.dir, "uninstall.log")
        run = h.Installer(self.dest, raw="/S /LOG=%s C:\\Hostile Log\\app\\" % h.win_path(log)).start()
        code = run.wait(60)
        with open(log, "rb") as f:
            text = f.read().decode("latin-1")
        self.assertEqual(0, code, text)
        for name in climbing:
            self.assertIn("Skipped %s: the name leads outside the installation folder." % name, text)
        for bait in baits:
            with open(bait, "rb") as f:
                self.assertEqual(BAIT, f.read(), bait)
        self.assertEqual(["install.exe"], os.listdir(self.dest))  # ok.txt, sub\ok2.txt, sub and the log went


if __name__ == "__main__":
    unittest.main()
