"""test_faults.py -- installations that fail on the way, end to end under Wine, and the uninstallation after them.

Three faults a destination can hold: a full disk (a small tmpfs mapped as Wine drive X:), a read-only file in the
way, and a file another program holds open. Each installation ends with the message that names the path and the
reason, exit code 2 and the log of what was done; it claims nothing (no shortcut, no uninstall entry), its
uninstall log lists exactly the files written, and an uninstaller run on the folder afterwards removes exactly
those and leaves what was there before.

The read-only file: Wine runs as root here, and root may write a file whatever its DOS read-only attribute (Wine
keeps the attribute as the file's Unix write bits). So besides the attribute the file is made immutable
(chattr +i), which even root cannot write: the installer then meets the refusal Windows gives for a read-only
file, "Access is denied" (error 5).
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness as h

TITLE = "Fault Player"
GROUP = "Fault E2E"
DESCRIPTOR = "%s\r\na.txt\r\n%s\r\nPelvanor Ltd\r\n1\r\n0\r\n" % (TITLE, GROUP)
KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + GROUP
WINPROBE = os.path.join(h.BIN, "winprobe.exe")


def drive_c(*parts):
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *parts)


def tree(root):
    """Every file below root, as relative paths with backslashes."""
    out = set()
    for folder, _, names in os.walk(root):
        for n in names:
            out.add(os.path.relpath(os.path.join(folder, n), root).replace("/", "\\"))
    return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def start_menu_group():
    r = h.wine(["reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                "/v", "Programs"])
    for line in r.stdout.splitlines():
        if "REG_SZ" in line:
            return h.wine(["winepath", "-u", line.split("REG_SZ", 1)[1].strip() + "\\" + GROUP]).stdout.strip()
    return None


class FaultsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="e2e-faults-")
        self.setup = os.path.join(self.dir, "setup")
        os.makedirs(self.setup)
        self.log = os.path.join(self.dir, "install.log")
        self.cleanups = []
        self.run_ = None

    def tearDown(self):
        if self.run_:
            self.run_.kill()
        for undo in reversed(self.cleanups):
            undo()
        shutil.rmtree(self.dir, ignore_errors=True)
        h.wine(["reg", "delete", KEY, "/f"])
        group = start_menu_group()
        if group:
            shutil.rmtree(group, ignore_errors=True)

    def build(self, files):
        return h.build_installer(os.path.join(self.setup, "install.exe"), files, DESCRIPTOR)

    def silent(self, folder, raw, timeout=120):
        self.run_ = h.Installer(folder, raw=raw).start()
        return self.run_.wait(timeout)

    def check_failed_install(self, dest, written, before):
        """The installation claimed nothing and its uninstall log lists exactly the files written."""
        self.assertIsNone(h.reg_values(KEY), "an uninstall entry was written")
        group = start_menu_group()
        self.assertFalse(group and os.path.exists(group), "a Start-menu folder was written")
        log = "a.txt\r\n%s\r\n" % GROUP + "".join(".\\%s\r\n" % n for n in written)
        self.assertEqual(log.encode("latin-1"), read(os.path.join(dest, "uninst.dat")))
        self.assertEqual(set(written) | before | {"uninst.dat"}, tree(dest))
        self.assertEqual(["install.exe"], os.listdir(self.setup))  # install.pak is gone

    def uninstall(self, dest, win_dest, before):
        """Runs an uninstaller placed in dest on it (the failed run wrote none); only what was there before and the
        uninstaller itself remain."""
        h.make_uninstaller(os.path.join(dest, "install.exe"))
        ulog = os.path.join(self.dir, "uninstall.log")
        code = self.silent(dest, "/S /LOG=%s %s\\" % (h.win_path(ulog), win_dest))
        text = read(ulog).decode("latin-1")
        self.assertEqual(0, code, text)
        self.assertIn("Uninstall has been completed.", text)
        self.assertEqual(before | {"install.exe"}, tree(dest))

    def test_full_disk(self):
        mount = os.path.join(self.dir, "small-disk")
        os.makedirs(mount)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount], stderr=subprocess.PIPE)
        if r.returncode != 0:
            self.skipTest("cannot mount a 1 MB tmpfs here (%s)" % r.stderr.decode().strip())
        self.cleanups.append(lambda: subprocess.run(["umount", "-l", mount]))
        drive = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "x:")
        if os.path.lexists(drive):
            os.remove(drive)
        os.symlink(mount, drive)
        self.cleanups.append(lambda: os.remove(drive))

        # Four incompressible files of 300 KB: three fit the 1 MB disk, the fourth does not.
        files = {n: os.urandom(300 * 1024) for n in ("a.txt", "b.bin", "c.bin", "d.bin")}
        self.build(files)
        code = self.silent(self.setup, "/S /LOG=%s X:\\app" % h.win_path(self.log))
        text = read(self.log).decode("latin-1").replace("\r\n", "\n")
        self.assertEqual(2, code, text)
        self.assertIn("Cannot write the file X:\\app\\.\\d.bin\n    ", text)
        self.assertIn("(error 112)\n", text)  # ERROR_DISK_FULL
        self.assertTrue(text.endswith("Installation failed.\nExit code 2\n"), text)
        dest = os.path.join(mount, "app")
        self.check_failed_install(dest, ["a.txt", "b.bin", "c.bin"], set())
        for n in ("a.txt", "b.bin", "c.bin"):
            self.assertEqual(files[n], read(os.path.join(dest, n)))

        # Room for the uninstaller copy, then the uninstallation.
        subprocess.run(["mount", "-o", "remount,size=4m", mount], check=True)
        self.uninstall(dest, "X:\\app", set())

    def test_read_only_file_in_the_way(self):
        dest = drive_c("Fault RO")
        os.makedirs(dest)
        self.cleanups.append(lambda: shutil.rmtree(dest, ignore_errors=True))
        blocker = os.path.join(dest, "b.txt")
        with open(blocker, "wb") as f:
            f.write(b"read-only, not ours")
        self.assertEqual(0, h.wine(["cmd", "/c", "attrib", "+r", "C:\\Fault RO\\b.txt"]).returncode)
        if subprocess.run(["chattr", "+i", blocker], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("the file system here cannot make a file immutable (chattr +i)")
        self.cleanups.append(lambda: subprocess.run(["chattr", "-i", blocker]))

        self.build({"a.txt": b"first", "b.txt": b"second", "c.txt": b"third"})
        code = self.silent(self.setup, '/S /LOG=%s "C:\\Fault RO"' % h.win_path(self.log))
        text = read(self.log).decode("latin-1").replace("\r\n", "\n")
        self.assertEqual(2, code, text)
        self.assertIn("Cannot create the file C:\\Fault RO\\.\\b.txt\n    ", text)
        self.assertIn("(error 5)\n", text)  # ERROR_ACCESS_DENIED
        self.assertTrue(text.endswith("Installation failed.\nExit code 2\n"), text)
        self.check_failed_install(dest, ["a.txt"], {"b.txt"})
        self.assertEqual(b"read-only, not ours", read(blocker))

        self.uninstall(dest, "C:\\Fault RO", {"b.txt"})
        self.assertEqual(b"read-only, not ours", read(blocker))

    def test_file_held_open_by_another_program(self):
        dest = drive_c("Fault Held")
        os.makedirs(dest)
        self.cleanups.append(lambda: shutil.rmtree(dest, ignore_errors=True))
        ready, stop = os.path.join(self.dir, "ready"), os.path.join(self.dir, "stop")
        holder = subprocess.Popen([h.WINE, WINPROBE, "hold", "C:\\Fault Held\\b.txt", h.win_path(ready),
                                   h.win_path(stop)], env=h.wine_env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def release():
            open(stop, "w").close()
            holder.wait(30)
        self.cleanups.append(release)
        self.assertTrue(h.wait_until(lambda: os.path.exists(ready), timeout=30), "the holder did not start")

        # Through the windows: the question names the file and the reason; Cancel ends the run as failed.
        self.build({"a.txt": b"first", "b.txt": b"second", "c.txt": b"third"})
        self.run_ = h.Installer(self.setup).start()
        self.assertIsNotNone(h.wait_window(TITLE, timeout=30), "no install dialog")
        self.assertEqual(0, h.settext(TITLE, "Edit", "0", "C:\\Fault Held"))
        self.assertEqual(0, h.click(TITLE, "Install"))
        box = None
        for _ in range(60):
            box = h.dump(TITLE)
            if box and box.control("Button", "&Retry"):
                break
        self.assertIsNotNone(box and box.control("Button", "&Retry"), "no Retry/Cancel question")
        question = box.control("Static", id=65535).text
        self.assertTrue(question.startswith("Cannot create the file C:\\Fault Held\\.\\b.txt\r\n"), question)
        self.assertTrue(question.endswith("(error 32)"), question)  # ERROR_SHARING_VIOLATION
        self.assertEqual(0, h.click(TITLE, "Cancel"))
        done = h.wait_window("Completed", timeout=30)
        self.assertIsNotNone(done, "no completion dialog")
        self.assertEqual("Installation failed.\r\n\r\n" + question, done.control("Static").text)
        self.assertEqual(0, h.click("Completed", "Ok"))
        self.assertEqual(2, self.run_.wait(30))
        self.check_failed_install(dest, ["a.txt"], {"b.txt"})

        release()
        self.uninstall(dest, "C:\\Fault Held", {"b.txt"})


if __name__ == "__main__":
    unittest.main()
