"""test_runs.py -- an installation and its uninstallation as a user does them.

The installer is built by mkinstaller from a folder, started under Wine and driven from outside; what it leaves
is checked with tools the project did not write: the file tree, `reg query` and `lnkinfo`. The uninstaller is
then started with exactly the command its uninstall entry holds.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness as h

TITLE = "Lumeko Player"
GROUP = "Lumeko E2E Runs"
EXE = "lumeko.exe"
DESCRIPTOR = "%s\r\n%s\r\n%s\r\nPelvanor Ltd\r\n3\r\n1\r\nPlays every tune.\r\n" % (TITLE, EXE, GROUP)
TREE = {
    EXE: b"MZ not really a program\0\1\2",
    "lang/english.txt": b"Hello\r\n",
    "docs/deep/guide.txt": b"three folders down",
    "empty.txt": b"",
}
# Typed without a trailing backslash, with spaces, below a folder that does not exist yet.
DEST = "C:\\My Apps\\Lumeko Player"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + GROUP
SHELL_FOLDERS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"


def unix(path):
    """The Linux path of a Windows path, as Wine maps it."""
    r = h.wine(["winepath", "-u", path])
    return r.stdout.strip()


def lnkinfo(path):
    """The link information lnkinfo prints for a shortcut file, as {field: value}."""
    r = subprocess.run(["lnkinfo", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    fields = {}
    for line in r.stdout.decode("latin-1").splitlines():
        if ":" in line:
            key, value = line.split(":", 1)
            fields.setdefault(key.strip(), value[1:] if value.startswith(" ") else value)
    return fields


def read(path):
    with open(path, "rb") as f:
        return f.read()


class InstallUninstallTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="e2e-runs-")
        self.tree = os.path.join(self.dir, "tree")
        self.setup = os.path.join(self.dir, "setup")
        os.makedirs(self.setup)
        for name, data in TREE.items():
            path = os.path.join(self.tree, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        with open(os.path.join(self.tree, "install.dat"), "wb") as f:
            f.write(DESCRIPTOR.encode("latin-1"))
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
        dest = unix(DEST)
        if dest:
            shutil.rmtree(dest, ignore_errors=True)
        h.wine(["reg", "delete", UNINSTALL_KEY, "/f"])

    def start(self, command):
        """Starts a program under Wine with exactly this command line (through wdrive run)."""
        p = subprocess.Popen([h.WINE, h.WDRIVE, "run", command], cwd="/", env=h.wine_env(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def test_install_then_uninstall_like_a_user(self):
        installer = os.path.join(self.setup, "install.exe")
        subprocess.run([h.MKINSTALLER, "build", self.tree, "-o", installer, "--arch", "x86_64"], check=True,
                       stdout=subprocess.DEVNULL)
        listing = subprocess.run([h.MKINSTALLER, "list", installer], stdout=subprocess.PIPE, check=True)
        stored = [line.split("\t", 1)[1] for line in listing.stdout.decode("latin-1").splitlines()]
        self.assertEqual(len(TREE) + 1, len(stored))
        programs = h.reg_values(SHELL_FOLDERS)["Programs"][1]

        # Install: type the destination, press Install, read the completion message, press Ok.
        run = self.start('"%s"' % h.win_path(installer))
        self.assertIsNotNone(h.wait_window(TITLE, timeout=30), "no install dialog")
        self.assertEqual(0, h.settext(TITLE, "Edit", "0", DEST))
        self.assertEqual(0, h.click(TITLE, "Install"))
        done = h.wait_window("Completed", timeout=120)
        self.assertIsNotNone(done, "no completion dialog")
        self.assertEqual("Installation completed.\r\n\r\nA folder %s\\%s\\\r\nhas been created.\r\n\r\n"
                         "Start from Start menu\\Programs\\%s" % (programs, GROUP, GROUP),
                         done.control("Static").text)
        dialog = h.dump(TITLE)
        self.assertIsNotNone(dialog.control("Static", stored[-1]), "the current-file label shows the last entry")
        self.assertFalse(dialog.control("Button", "Install").enabled)
        self.assertEqual(0, h.click("Completed", "Ok"))
        self.assertEqual(0, run.wait(30))

        # The tree, the log and the uninstaller copy.
        dest = unix(DEST + "\\")
        for name, data in TREE.items():
            self.assertEqual(data, read(os.path.join(dest, *name.split("/"))), name)
        self.assertEqual(DESCRIPTOR.encode("latin-1"), read(os.path.join(dest, "install.dat")))
        log = "%s\r\n%s\r\n" % (EXE, GROUP) + "".join(name + "\r\n" for name in stored)
        self.assertEqual(log.encode("latin-1"), read(os.path.join(dest, "uninst.dat")))
        start, _ = h.payload_range(installer)
        self.assertEqual(read(installer)[:start] + b"\0\0\0\0", read(os.path.join(dest, "install.exe")))
        self.assertFalse(os.path.exists(os.path.join(self.setup, "install.pak")))

        # The uninstall entry and the two shortcuts.
        uninstall_string = '"%s\\install.exe" %s\\' % (DEST, DEST)
        values = h.reg_values(UNINSTALL_KEY)
        self.assertEqual(("REG_SZ", TITLE), values["DisplayName"])
        self.assertEqual(("REG_SZ", uninstall_string), values["UninstallString"])  # the further values: test_silent.py
        group_folder = unix(programs + "\\" + GROUP)
        app = lnkinfo(os.path.join(group_folder, GROUP + ".lnk"))
        self.assertEqual(DEST + "\\" + EXE, app["Local path"])
        self.assertEqual(DEST + "\\", app["Working directory"])
        self.assertEqual("", app["Command line arguments"])
        un = lnkinfo(os.path.join(group_folder, "Uninstall.lnk"))
        self.assertEqual(DEST + "\\install.exe", un["Local path"])
        self.assertEqual(DEST + "\\", un["Working directory"])
        self.assertEqual(DEST + "\\", un["Command line arguments"])
        self.assertEqual(sorted([GROUP + ".lnk", "Uninstall.lnk"]), sorted(os.listdir(group_folder)))

        # The user adds a file of their own and closes the Explorer window that Ok opened on the group folder.
        with open(os.path.join(dest, "lang", "notes.txt"), "wb") as f:
            f.write(b"mine")
        if h.dump(GROUP):
            h.close_window(GROUP)
            h.gone(GROUP, timeout=10)

        # Uninstall, started with exactly the command of the uninstall entry.
        run = self.start(uninstall_string)
        dialog = h.wait_window("Install", timeout=30)
        self.assertIsNotNone(dialog, "no uninstall dialog")
        self.assertEqual(DEST + "\\", dialog.control("Edit").text)
        self.assertEqual(0, h.click("Install", "Uninstall"))
        done = h.wait_window("Completed", timeout=60)
        self.assertIsNotNone(done, "no completion dialog")
        self.assertEqual("Uninstall has been completed.", done.control("Static").text)
        self.assertEqual(0, h.click("Completed", "Ok"))
        self.assertEqual(0, run.wait(30))

        # Everything the installation made is gone, except the running uninstaller and what the user made.
        self.assertEqual(["install.exe", "lang"], sorted(os.listdir(dest)))
        self.assertEqual(["notes.txt"], os.listdir(os.path.join(dest, "lang")))
        self.assertEqual(b"mine", read(os.path.join(dest, "lang", "notes.txt")))
        self.assertFalse(os.path.exists(group_folder))
        self.assertIsNone(h.reg_values(UNINSTALL_KEY))

    def test_destination_below_a_file_fails_and_says_why(self):
        installer = os.path.join(self.setup, "install.exe")
        subprocess.run([h.MKINSTALLER, "build", self.tree, "-o", installer, "--arch", "x86_64"], check=True,
                       stdout=subprocess.DEVNULL)
        blocker = unix("C:\\") + "/e2e-runs-blocker"
        with open(blocker, "wb") as f:
            f.write(b"x")
        try:
            run = self.start('"%s"' % h.win_path(installer))
            self.assertIsNotNone(h.wait_window(TITLE, timeout=30), "no install dialog")
            self.assertEqual(0, h.settext(TITLE, "Edit", "0", "C:\\e2e-runs-blocker\\App"))
            self.assertEqual(0, h.click(TITLE, "Install"))
            # The run stops and asks: Retry or Cancel, naming the folder and the reason.
            box = h.wait_window(TITLE, timeout=30)
            self.assertIsNotNone(box.control("Button", "&Retry"), "no Retry/Cancel question")
            question = box.control("Static", id=65535).text
            self.assertEqual("Cannot create the folder C:\\e2e-runs-blocker\r\nA file of that name is in the way.",
                             question)
            self.assertEqual(0, h.click(TITLE, "Cancel"))
            done = h.wait_window("Completed", timeout=30)
            self.assertIsNotNone(done, "no completion dialog")
            self.assertEqual("Installation failed.\r\n\r\n" + question, done.control("Static").text)
            self.assertEqual(0, h.click("Completed", "Ok"))
            self.assertEqual(2, run.wait(30))
            self.assertEqual(b"x", read(blocker))
            self.assertIsNone(h.reg_values(UNINSTALL_KEY))
            programs = h.reg_values(SHELL_FOLDERS)["Programs"][1]
            self.assertFalse(os.path.exists(unix(programs + "\\" + GROUP)))
        finally:
            os.remove(blocker)


if __name__ == "__main__":
    unittest.main()
