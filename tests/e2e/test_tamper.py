"""test_tamper.py -- no file swapped or prepared beside the installer can feed it other content.

The installer holds its own file "install.exe" open from start-up to the end, sharing reads only, and it must be
the running image itself. It writes its payload to "install.pak" beside itself, keeps that file open with write
and delete sharing denied, and reads the package back through that handle. Another program can neither write,
rename, replace nor delete either file while the installer runs; a file prepared beforehand under the name
install.pak (other content, or a hard link to a file elsewhere) is replaced and never read or written through;
an install.exe beside an installer of another name is not taken for it.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness as h

TITLE = "Lumeko Player"
DESCRIPTOR = "%s\r\nlumeko.exe\r\nLumeko\r\nPelvanor Ltd\r\n3\r\n1\r\nPlays every tune.\r\n" % TITLE
FILES = {"lumeko.exe": b"MZ not really a program", "lang/english.txt": b"Hello\r\n"}
OTHER = "Other Product\r\nother.exe\r\nOther\r\nSomeone\r\n1\r\n1\r\n"
WINPROBE = os.path.join(h.BIN, "winprobe.exe")

ERROR_ACCESS_DENIED = 5
ERROR_SHARING_VIOLATION = 32


class TamperTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="e2e-pakfile-")
        self.setup = os.path.join(self.dir, "setup")
        os.makedirs(self.setup)
        self.exe = h.build_installer(os.path.join(self.setup, "install.exe"), FILES, DESCRIPTOR)
        self.pak = os.path.join(self.setup, "install.pak")
        self.run_ = None

    def tearDown(self):
        if self.run_:
            self.run_.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def probe(self, *args):
        r = h.wine([WINPROBE] + [a if not a.startswith("/") else h.win_path(a) for a in args])
        return r.returncode

    def payload(self):
        start, end = h.payload_range(self.exe)
        with open(self.exe, "rb") as f:
            return f.read()[start:end]

    def start_and_wait_for_dialog(self):
        self.run_ = h.Installer(self.setup).start()
        dialog = h.wait_window(TITLE, timeout=30)
        self.assertIsNotNone(dialog, "no install dialog")
        return dialog

    def cancel(self):
        self.assertEqual(0, h.click(TITLE, "Cancel"))
        self.assertEqual(0, self.run_.wait(30))
        self.assertFalse(os.path.exists(self.pak))

    def test_no_other_program_can_write_rename_or_delete_it_while_the_installer_runs(self):
        self.start_and_wait_for_dialog()
        moved_exe = os.path.join(self.setup, "moved.exe")
        for what, args in [("open the installer for writing", ("open", self.exe)),
                           ("rename the installer", ("rename", self.exe, moved_exe))]:
            with self.subTest(what):
                self.assertIn(self.probe(*args), (ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED))
        self.assertFalse(os.path.exists(moved_exe))
        with open(self.pak, "rb") as f:
            self.assertEqual(self.payload(), f.read())  # reading stays allowed
        other = os.path.join(self.setup, "other.pak")
        with open(other, "wb") as f:
            f.write(b"other content")
        moved = os.path.join(self.setup, "moved.pak")
        for what, args in [("open for writing", ("open", self.pak)),
                           ("rename", ("rename", self.pak, moved)),
                           ("replace by another file", ("rename", other, self.pak)),
                           ("delete", ("delete", self.pak))]:
            with self.subTest(what):
                self.assertIn(self.probe(*args), (ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED))
        self.assertFalse(os.path.exists(moved))
        with open(self.pak, "rb") as f:
            self.assertEqual(self.payload(), f.read())
        self.cancel()
        self.assertTrue(os.path.exists(other))

    def test_a_file_prepared_under_its_name_is_replaced_not_read(self):
        # A valid package of another product lies there first: the installer shows its own package.
        h.assemble_installer(os.path.join(self.dir, "other.exe"), {"other.exe": b"x"}, OTHER)
        start, end = h.payload_range(os.path.join(self.dir, "other.exe"))
        with open(os.path.join(self.dir, "other.exe"), "rb") as f:
            other_payload = f.read()[start:end]
        with open(self.pak, "wb") as f:
            f.write(other_payload)
        dialog = self.start_and_wait_for_dialog()
        self.assertEqual(TITLE, dialog.caption)
        with open(self.pak, "rb") as f:
            self.assertEqual(self.payload(), f.read())
        self.cancel()

    def test_an_install_exe_beside_an_installer_of_another_name_is_not_taken_for_it(self):
        # The browser saved the download as "install (1).exe"; an older or foreign install.exe lies beside it.
        os.rename(self.exe, os.path.join(self.setup, "install (1).exe"))
        h.assemble_installer(self.exe, {"other.exe": b"x"}, OTHER)
        log = os.path.join(self.dir, "run.log")
        self.run_ = h.Installer(self.setup, raw="/S /LOG=%s C:\\Tamper" % h.win_path(log), name="install (1).exe")
        self.assertEqual(3, self.run_.start().wait(60))
        with open(log, "rb") as f:
            self.assertIn(b"is not the running installer", f.read())
        self.assertFalse(os.path.exists(os.path.join(os.environ["WINEPREFIX"], "drive_c", "Tamper")))
        self.assertEqual(sorted(["install.exe", "install (1).exe"]), sorted(os.listdir(self.setup)))

    def test_a_hard_link_under_its_name_is_not_written_through(self):
        # A second name of a file elsewhere: replacing install.pak must not rewrite that file. (A symbolic link
        # cannot be tried here: Wine follows Unix symbolic links as if they were the file itself, so no Windows
        # program can tell one from its target.)
        bait = os.path.join(self.dir, "bait.txt")
        with open(bait, "wb") as f:
            f.write(b"keep me")
        os.link(bait, self.pak)
        self.start_and_wait_for_dialog()
        self.assertEqual(1, os.stat(self.pak).st_nlink)
        with open(self.pak, "rb") as f:
            self.assertEqual(self.payload(), f.read())
        self.cancel()
        with open(bait, "rb") as f:
            self.assertEqual(b"keep me", f.read())

if __name__ == "__main__":
    unittest.main()
