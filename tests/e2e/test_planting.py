"""test_planting.py -- no DLL (or program) lying beside the installer is ever loaded into it.

A fake DLL (plant.dll: its DllMain leaves a marker file) is copied beside the installer under the name of every
DLL the stub imports and of many that Windows programs load at run time; the installer is then driven through
start-up, the Browse dialog, an installation and the completion dialog, and the unattended uninstaller and
installer run beside such DLLs too: no marker may appear.

Wine prefers its own builtin DLLs for most names, which would make such a test pass for nothing. So the planted
names that are not KnownDLLs are set to load order "native, builtin", as Windows loads them: Wine then takes a
DLL from the program's folder whenever the search reaches it. (KnownDLLs come from the system folder on Windows
whatever a program does.) Left out are only the loads no program can protect, which Windows covers by KnownDLLs
and Wine does not:
- what Wine loads before the program's first instruction (its builtins' static imports behind the stub's
  imports, and imm32, which Wine's user32 loads in its DllMain). These are measured by planting everything
  beside an uninstaller copy started without an argument, which ends before it loads anything itself; they
  must all be KnownDLLs or Wine's own dependencies of them;
- WINE_DELAY_LOADED: Wine resolves its builtins' delay-loaded imports with the start-up search path and ignores
  SetDefaultDllDirectories there (Windows applies it to delay loads as well).
test_planted_dll_is_loaded_without_the_limit shows that the set-up does catch a load; the static test checks
that the stub imports KnownDLLs only, the part Wine cannot check.
"""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import harness as h

PLANT = os.path.join(h.BIN, "plant.dll")
PLANT_EXE = os.path.join(h.BIN, "plant-exe.exe")
WINPROBE = os.path.join(h.BIN, "winprobe.exe")

# KnownDLLs present on both Windows 7 and Windows 10: the loader takes these from the system folder only.
KNOWN_DLLS = {"advapi32", "clbcatq", "comdlg32", "difxapi", "gdi32", "imagehlp", "imm32", "kernel32", "msctf",
              "msvcrt", "normaliz", "nsi", "ole32", "oleaut32", "psapi", "rpcrt4", "sechost", "setupapi",
              "shell32", "shlwapi", "user32", "wldap32", "ws2_32"}

# DLLs that the stub, the common controls, the shell link object and the open dialog load at run time on
# Windows or under Wine (seen with WINEDEBUG=+loaddll), and the usual targets of planting.
RUNTIME_DLLS = ["comctl32", "comdlg32", "uxtheme", "version", "dwmapi", "propsys", "profapi", "cryptbase",
                "userenv", "oleaut32", "oleacc", "msimg32", "winmm", "wtsapi32", "ntmarta", "cryptsp", "rsaenh",
                "sspicli", "apphelp", "textshaping", "windows.storage", "linkinfo", "ntshrui", "cscapi", "mpr",
                "srvcli", "netutils", "crypt32", "wintrust", "bcrypt", "secur32", "dbghelp", "riched20",
                "edputil", "urlmon", "iertutil", "setupapi", "clbcatq", "powrprof", "kernel.appcore", "msctf",
                "explorerframe", "duser", "xmllite", "shcore", "shlwapi", "shell32", "imm32", "compstui", "usp10",
                "gdiplus", "windowscodecs", "actxprxy", "iphlpapi", "dnsapi", "ws2_32", "nsi", "combase", "sxs"]

# Seen with WINEDEBUG=+module: Wine's uxtheme delay-loads msimg32 with the start-up search path (program folder
# first) even after SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32).
WINE_DELAY_LOADED = {"msimg32"}

TITLE = "Planted Player"
GROUP = "Planted E2E"
DESCRIPTOR = "%s\r\nplayer.exe\r\n%s\r\nPelvanor Ltd\r\n1\r\n0\r\nPlays.\r\n" % (TITLE, GROUP)
FILES = {"player.exe": b"MZ not really a program", "lang/english.txt": b"Hello\r\n"}
DEST = "C:\\Planted Player"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + GROUP


def stem(name):
    return name.lower()[:-4] if name.lower().endswith(".dll") else name.lower()


def wine_builtin_dir():
    """The folder of Wine's 64-bit builtin PE DLLs."""
    for d in glob.glob("/usr/lib/*/wine/x86_64-windows") + glob.glob("/usr/lib/wine/x86_64-windows"):
        if os.path.exists(os.path.join(d, "kernel32.dll")):
            return d
    return None


def wine_load_time_closure(imports):
    """Every DLL Wine loads for these static imports before the program runs: their builtins' imports, on."""
    builtins = wine_builtin_dir()
    seen, todo = set(), [stem(n) for n in imports]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        path = os.path.join(builtins, name + ".dll") if builtins else None
        if path and os.path.exists(path):
            todo += [stem(n) for n in h.pe_imports(path)]
    return seen


def unix(path):
    return h.wine(["winepath", "-u", path]).stdout.strip()


class StubImportsTest(unittest.TestCase):
    def test_stubs_import_known_dlls_only(self):
        for arch in ("i686", "x86_64"):
            imports = {stem(n) for n in h.pe_imports(os.path.join(h.BIN, "install-%s.exe" % arch))}
            self.assertIn("kernel32", imports)
            self.assertEqual(set(), imports - KNOWN_DLLS, "install-%s.exe imports DLLs that are not KnownDLLs" % arch)


class PlantingTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="e2e-planting-")
        self.setup = os.path.join(self.dir, "setup")
        self.markers = os.path.join(self.dir, "markers")
        os.makedirs(self.setup)
        os.makedirs(self.markers)
        self.run_ = None

    def tearDown(self):
        if self.run_:
            self.run_.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def plant(self, names):
        for name in names:
            shutil.copyfile(PLANT, os.path.join(self.setup, name + ".dll"))

    def env(self, native_first):
        return {"PLANT_MARKER_DIR": h.win_path(self.markers),
                "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d;%s=n,b" % ",".join(sorted(native_first))}

    def probe(self, *args, env):
        e = h.wine_env()
        e.update(env)
        shutil.copyfile(WINPROBE, os.path.join(self.setup, "winprobe.exe"))
        return subprocess.run([h.WINE, os.path.join(self.setup, "winprobe.exe")] + list(args), env=e,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=60).returncode

    def test_planted_dll_is_loaded_without_the_limit(self):
        # The control: the same planting, with the same load order, does reach a program that loads a DLL by its
        # bare name without first limiting the search -- so a marker-free run below means something.
        names = ["comctl32", "uxtheme", "dwmapi", "propsys"]
        self.plant(names)
        env = self.env(names)
        for name in names:
            self.assertEqual(0, self.probe("load", name + ".dll", env=env))
        self.assertEqual(sorted(n + ".dll.loaded" for n in names), sorted(os.listdir(self.markers)))
        for f in os.listdir(self.markers):
            os.remove(os.path.join(self.markers, f))
        for name in names:
            self.assertEqual(0, self.probe("load", name + ".dll", "protect", env=env))
        self.assertEqual([], os.listdir(self.markers))

    def loaded_before_entry(self, names):
        """The planted names that Wine loads into the stub before its entry point runs."""
        early = os.path.join(self.dir, "early")
        os.makedirs(early)
        h.make_uninstaller(os.path.join(early, "install.exe"))
        for name in names:
            shutil.copyfile(PLANT, os.path.join(early, name + ".dll"))
        run = h.Installer(early, env=self.env([n for n in names if n not in KNOWN_DLLS])).start()
        self.assertEqual(0, run.wait(30))  # an uninstaller copy without argument ends in WinMain
        loaded = {f[:-len(".dll.loaded")] for f in os.listdir(self.markers)}
        for f in os.listdir(self.markers):
            os.remove(os.path.join(self.markers, f))
        return loaded

    def test_installer_loads_no_planted_dll(self):
        installer = h.build_installer(os.path.join(self.setup, "install.exe"), FILES, DESCRIPTOR)
        static = set()
        for arch in ("i686", "x86_64"):
            static |= {stem(n) for n in h.pe_imports(os.path.join(h.BIN, "install-%s.exe" % arch))}
        names = sorted(static | set(RUNTIME_DLLS))
        early = self.loaded_before_entry(names)
        wine_own = wine_load_time_closure(n for n in h.pe_imports(installer) if stem(n) in KNOWN_DLLS)
        self.assertEqual(set(), early - KNOWN_DLLS - wine_own, "loaded before the entry point")

        self.plant(names)
        shutil.copyfile(PLANT_EXE, os.path.join(self.setup, "explorer.exe"))  # the completion dialog's Ok starts it
        native_first = [n for n in names if n not in KNOWN_DLLS | early | WINE_DELAY_LOADED]
        for name in ("comctl32", "uxtheme", "dwmapi", "propsys", "userenv", "cryptbase", "profapi"):
            self.assertIn(name, native_first)

        try:
            self.run_ = h.Installer(self.setup, env=self.env(native_first)).start()
            self.assertIsNotNone(h.wait_window(TITLE, timeout=30), "no install dialog")
            # The open dialog brings in comdlg32 and the shell.
            self.assertEqual(0, h.click(TITLE, "Browse"))
            self.assertIsNotNone(h.wait_window("Open", timeout=30), "no open dialog")
            self.assertEqual(0, h.close_window("Open"))
            self.assertTrue(h.gone("Open", timeout=10))
            # The installation brings in the shell link object.
            self.assertEqual(0, h.settext(TITLE, "Edit", "0", DEST))
            self.assertEqual(0, h.click(TITLE, "Install"))
            done = h.wait_window("Completed", timeout=120)
            self.assertIsNotNone(done, "no completion dialog")
            self.assertTrue(done.control("Static").text.startswith("Installation completed."),
                            done.control("Static").text)
            self.assertEqual(0, h.click("Completed", "Ok"))
            self.assertEqual(0, self.run_.wait(30))
            with open(os.path.join(unix(DEST + "\\"), "lang", "english.txt"), "rb") as f:
                self.assertEqual(b"Hello\r\n", f.read())
            self.assertEqual([], sorted(os.listdir(self.markers)), "planted files were loaded")

            # Unattended: the uninstaller with the same DLLs planted beside it in the installation folder, then an
            # installation again.
            dest = unix(DEST + "\\")
            for name in names:
                shutil.copyfile(PLANT, os.path.join(dest, name + ".dll"))
            log = os.path.join(self.dir, "silent.log")
            run = h.Installer(dest, raw="/S /LOG=%s %s\\" % (h.win_path(log), DEST), env=self.env(native_first))
            self.assertEqual(0, run.start().wait(60))
            self.assertFalse(os.path.exists(os.path.join(dest, "player.exe")))
            run = h.Installer(self.setup, raw="/S /LOG=%s %s" % (h.win_path(log), DEST), env=self.env(native_first))
            self.assertEqual(0, run.start().wait(60))
            self.assertTrue(os.path.exists(os.path.join(dest, "player.exe")))
            self.assertEqual([], sorted(os.listdir(self.markers)), "planted files were loaded by /S")
        finally:
            programs = h.wine(["reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                               "Shell Folders", "/v", "Programs"]).stdout
            for line in programs.splitlines():
                if "REG_SZ" in line:
                    group = unix(line.split("REG_SZ", 1)[1].strip() + "\\" + GROUP)
                    if h.dump(GROUP):
                        h.close_window(GROUP)
                    shutil.rmtree(group, ignore_errors=True)
            shutil.rmtree(unix(DEST + "\\"), ignore_errors=True)
            h.wine(["reg", "delete", UNINSTALL_KEY, "/f"])


if __name__ == "__main__":
    unittest.main()
