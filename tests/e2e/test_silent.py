"""test_silent.py -- the unattended forms of the real installer under Wine: /S install and uninstall, the exit
codes, the /LOG file, the uninstall entry read back with `reg query`, and /S or /? not being the first word."""

import glob
import math
import os
import shutil
import tempfile
import unittest

import harness as h

GROUP = "Lumeko Silent"
DESCRIPTOR = "Lumeko Player\r\nlumeko.exe\r\n%s\r\nPelvanor Ltd\r\n3\r\n1\r\nPlays every tune.\r\n" % GROUP
FILES = {"lumeko.exe": b"MZ not really a program" * 100, "lang/english.txt": b"Hello\r\n",
         "docs/guide/intro.txt": b"x" * 5000}
KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + GROUP


def drive_c(*parts):
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *parts)


def start_menu_group():
    found = glob.glob(drive_c("users", "*", "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                              "Programs", GROUP))
    return found[0] if found else None


def tree(root):
    """Every file below root as {relative path: size}."""
    out = {}
    for folder, _, names in os.walk(root):
        for n in names:
            p = os.path.join(folder, n)
            out[os.path.relpath(p, root)] = os.path.getsize(p)
    return out


def read_log(path):
    with open(path, "rb") as f:
        data = f.read().decode("latin-1")
    assert "\n" not in data.replace("\r\n", ""), "every line ends in CR LF"
    return data.replace("\r\n", "\n")


class SilentTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="e2e-silent-")
        self.exe = os.path.join(self.dir, "install.exe")
        self.log = os.path.join(tempfile.mkdtemp(prefix="e2e-silent-log-"), "run.log")
        self.run_ = None
        self.cleanup = [self.dir, os.path.dirname(self.log)]

    def tearDown(self):
        if self.run_:
            self.run_.kill()
        h.wine(["reg", "delete", KEY, "/f"])
        for p in self.cleanup:
            shutil.rmtree(p, ignore_errors=True)
        group = start_menu_group()
        if group:
            shutil.rmtree(group, ignore_errors=True)

    def run_raw(self, raw, timeout=60):
        """Runs install.exe with the argument part raw, exactly as given; returns its exit code. A run that
        waited for a window would not end by itself within the timeout."""
        self.run_ = h.Installer(self.dir, raw=raw).start()
        return self.run_.wait(timeout)

    def test_install_then_uninstall_through_the_quiet_uninstall_string(self):
        h.build_installer(self.exe, FILES, DESCRIPTOR)
        target = drive_c("Silent Test", "Lumeko Player")
        self.cleanup.append(drive_c("Silent Test"))
        # DEST with spaces needs no quotes: it is the rest of the line.
        code = self.run_raw("/S /LOG=%s C:\\Silent Test\\Lumeko Player" % h.win_path(self.log))
        log = read_log(self.log)
        self.assertEqual(0, code, log)

        installed = tree(target)
        self.assertEqual({"lumeko.exe", "install.dat", os.path.join("lang", "english.txt"),
                          os.path.join("docs", "guide", "intro.txt"), "uninst.dat", "install.exe"}, set(installed))
        with open(os.path.join(target, "docs", "guide", "intro.txt"), "rb") as f:
            self.assertEqual(FILES["docs/guide/intro.txt"], f.read())
        self.assertFalse(os.path.exists(os.path.join(self.dir, "install.pak")))
        group = start_menu_group()
        self.assertIsNotNone(group)
        self.assertEqual({GROUP + ".lnk", "Uninstall.lnk"}, set(os.listdir(group)))

        dest = "C:\\Silent Test\\Lumeko Player\\"
        values = h.reg_values(KEY)
        self.assertIsNotNone(values, "no uninstall entry")
        self.assertEqual({
            "DisplayName": ("REG_SZ", "Lumeko Player"),
            "UninstallString": ("REG_SZ", '"%sinstall.exe" %s' % (dest, dest)),
            "QuietUninstallString": ("REG_SZ", '"%sinstall.exe" /S %s' % (dest, dest)),
            "InstallLocation": ("REG_SZ", dest),
            "Publisher": ("REG_SZ", "Pelvanor Ltd"),
            "DisplayIcon": ("REG_SZ", dest + "lumeko.exe"),
            "EstimatedSize": ("REG_DWORD", "0x%x" % math.ceil(sum(installed.values()) / 1024)),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
        }, values)

        for line in ("Installing Lumeko Player to C:\\Silent Test\\Lumeko Player",
                     "Installed C:\\Silent Test\\Lumeko Player\\.\\docs\\guide\\intro.txt",
                     "Wrote the uninstaller C:\\Silent Test\\Lumeko Player\\install.exe",
                     "Registered the uninstall entry HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\"
                     "CurrentVersion\\Uninstall\\" + GROUP,
                     "Installation completed.", "Exit code 0"):
            self.assertIn(line + "\n", log)

        # What a package manager runs: the quiet uninstall command, verbatim.
        ulog = os.path.join(os.path.dirname(self.log), "uninstall.log")
        quiet = values["QuietUninstallString"][1]
        self.assertTrue(quiet.startswith('"%sinstall.exe" /S ' % dest))
        command = quiet.replace(" /S ", " /S /LOG=%s " % h.win_path(ulog), 1)
        r = h.wine([h.WDRIVE, "run", command], timeout=60)
        ulog_text = read_log(ulog)
        self.assertEqual(0, r.returncode, ulog_text)
        self.assertEqual({"install.exe"}, set(tree(target)))  # the running uninstaller stays
        self.assertIsNone(h.reg_values(KEY))
        self.assertIsNone(start_menu_group())
        for line in ("Deleted C:\\Silent Test\\Lumeko Player\\.\\lumeko.exe", "Removed " + dest + "docs",
                     "Uninstall has been completed.", "Exit code 0"):
            self.assertIn(line + "\n", ulog_text)

    def test_default_destination_and_quoted_log(self):
        h.build_installer(self.exe, FILES, DESCRIPTOR)
        target = drive_c("Program Files", GROUP)
        self.cleanup.append(target)
        spaced = os.path.join(os.path.dirname(self.log), "my logs")
        os.makedirs(spaced)
        log = os.path.join(spaced, "run.log")
        self.assertEqual(0, self.run_raw('/s /log="%s"' % h.win_path(log)))
        self.assertTrue(os.path.isfile(os.path.join(target, "lumeko.exe")))
        self.assertEqual(("REG_SZ", "C:\\Program Files\\%s\\" % GROUP), h.reg_values(KEY)["InstallLocation"])
        self.assertIn("Installing Lumeko Player to C:\\Program Files\\%s\n" % GROUP, read_log(log))

    def test_damaged_or_truncated_installer_ends_with_code_3_and_writes_nothing(self):
        def corrupt(path):
            start, end = h.payload_range(path)
            with open(path, "r+b") as f:
                f.seek(start + (end - start) // 2)
                f.write(b"\xde\xad\xbe\xef\x00\x11\x22\x33")

        def truncate(path):
            # Cut 700 bytes off, or a little more where the four bytes then last are zero: a file ending so is an
            # uninstaller by the layout's rule, whatever lies before (the indexed payload holds zero runs).
            size = os.path.getsize(path) - 700
            with open(path, "rb") as f:
                data = f.read(size)
            while data[size - 4:size] == b"\0\0\0\0":
                size -= 1
            with open(path, "r+b") as f:
                f.truncate(size)

        for what, spoil, says in (("damaged payload", corrupt, "damaged"), ("truncated installer", truncate,
                                                                              "damaged")):
            with self.subTest(what):
                h.build_installer(self.exe, FILES, DESCRIPTOR)
                spoil(self.exe)
                target = drive_c("Silent Damaged")
                self.assertEqual(3, self.run_raw("/S /LOG=%s C:\\Silent Damaged" % h.win_path(self.log)))
                log = read_log(self.log)
                self.assertIn(says, log)
                self.assertTrue(log.endswith("Exit code 3\n"), log)
                self.assertEqual(["install.exe"], os.listdir(self.dir))
                self.assertFalse(os.path.exists(target))
                self.assertIsNone(h.reg_values(KEY))

    def test_destination_below_a_file_ends_with_code_2_and_claims_nothing(self):
        h.build_installer(self.exe, FILES, DESCRIPTOR)
        blocker = drive_c("silent-afile")
        self.cleanup.append(blocker)
        with open(blocker, "wb") as f:
            f.write(b"x")
        self.assertEqual(2, self.run_raw('/S /LOG=%s "C:\\silent-afile\\sub"' % h.win_path(self.log)))
        log = read_log(self.log)
        self.assertIn("Cannot create the folder C:\\silent-afile\n    A file of that name is in the way.\n", log)
        self.assertTrue(log.endswith("Installation failed.\nExit code 2\n"), log)
        self.assertIsNone(h.reg_values(KEY))
        self.assertIsNone(start_menu_group())
        self.assertEqual(["install.exe"], os.listdir(self.dir))
        with open(blocker, "rb") as f:
            self.assertEqual(b"x", f.read())

    def test_runs_that_do_nothing_end_with_code_2(self):
        h.make_uninstaller(self.exe)
        with open(self.exe, "rb") as f:
            image = f.read()
        cases = (
            # an uninstaller in a folder without an uninstall log, and one without its folder
            ("/S /LOG=%s C:\\nowhere\\" % h.win_path(self.log), "Nothing was uninstalled"),
            ("/S /LOG=%s" % h.win_path(self.log), "the installation folder is not given"),
            # a log that would overwrite the installer itself, and a /LOG= without a file
            ("/S /LOG=%s C:\\nowhere\\" % h.win_path(self.exe), None),
            ("/S /LOG= C:\\nowhere\\", None),
        )
        for raw, says in cases:
            with self.subTest(raw):
                if os.path.exists(self.log):
                    os.remove(self.log)
                self.assertEqual(2, self.run_raw(raw))
                with open(self.exe, "rb") as f:
                    self.assertEqual(image, f.read())
                self.assertEqual(["install.exe"], os.listdir(self.dir))
                if says:
                    self.assertIn(says, read_log(self.log))
                    self.assertTrue(read_log(self.log).endswith("Exit code 2\n"))
                else:
                    self.assertFalse(os.path.exists(self.log))

    def test_slash_s_not_first_is_a_destination_and_slash_question_shows_the_usage(self):
        h.build_installer(self.exe, FILES, DESCRIPTOR)
        self.run_ = h.Installer(self.dir, raw="x /S").start()
        dialog = h.wait_window("Lumeko Player", timeout=20)
        self.assertIsNotNone(dialog)
        self.assertEqual("x /S", dialog.control("Edit").text)
        self.assertEqual(0, h.click("Lumeko Player", "Cancel"))
        self.assertEqual(0, self.run_.wait(20))

        self.run_ = h.Installer(self.dir, raw="/? /S").start()
        box = h.wait_window("Installer help", timeout=20)
        self.assertIsNotNone(box, "no usage message")
        usage = h.text("Installer help", "65535")
        for part in ("/S [/LOG=FILE] [DEST]", "Exit codes", "3    the package is damaged"):
            self.assertIn(part, usage)
        self.assertEqual(0, h.click("Installer help", "OK"))
        self.assertEqual(0, self.run_.wait(20))
        self.assertEqual(["install.exe"], os.listdir(self.dir))


if __name__ == "__main__":
    unittest.main()
