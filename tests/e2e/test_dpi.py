"""test_dpi.py -- the real installer on a screen of 144 pixels per inch (a Wine prefix of its own with
LogPixels 144): its manifest makes it DPI aware, so Windows does not stretch its bitmap, and it lays out the
96-DPI design at one and a half times the size, fonts included."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness as h

DESCRIPTOR = "Lumeko Player\r\nlumeko.exe\r\nLumeko\r\nPelvanor Ltd\r\n3\r\n1\r\nPlays every tune.\r\n"


def scaled(v):
    """v at 144 DPI: v * 1.5 rounded half away from zero."""
    return (v * 3 + 1) // 2 if v >= 0 else -((-v * 3 + 1) // 2)


class HighDpiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="e2e-dpi-")
        cls.old_prefix = os.environ.get("WINEPREFIX")
        prefix = os.path.join(cls.dir, "prefix")
        os.environ["WINEPREFIX"] = prefix
        os.makedirs(prefix)
        h.wine(["wineboot", "-i"], timeout=120)
        for key in ("HKCU\\Control Panel\\Desktop",
                    "HKLM\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts"):
            h.wine(["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"])
        for key, value, data in (("HKCU\\Software\\Wine\\Explorer", "Desktop", "Default"),
                                 ("HKCU\\Software\\Wine\\Explorer\\Desktops", "Default", "1280x1024")):
            h.wine(["reg", "add", key, "/v", value, "/d", data, "/f"])
        # The DPI is read when the prefix's server starts: end this one so that the next program starts anew.
        subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=h.wine_env(), timeout=120)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=h.wine_env(), timeout=60)
        if cls.old_prefix is None:
            del os.environ["WINEPREFIX"]
        else:
            os.environ["WINEPREFIX"] = cls.old_prefix
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_install_dialog_is_scaled_from_its_design(self):
        folder = os.path.join(self.dir, "inst")
        os.makedirs(folder)
        h.build_installer(os.path.join(folder, "install.exe"), {"lumeko.exe": b"MZ"}, DESCRIPTOR)
        run = h.Installer(folder).start()
        try:
            dialog = h.wait_window("Lumeko Player", timeout=30)
            self.assertIsNotNone(dialog, "no install dialog")
            self.assertEqual((scaled(439), scaled(85)), dialog.client)
            # Rectangles are x, y, width, height in client pixels.
            for text, x, y, w, hgt in (("Browse", 344, 8, 89, 25), ("Install", 344, 32, 89, 25),
                                       ("Cancel", 344, 56, 89, 25)):
                c = dialog.control("Button", text)
                self.assertEqual((scaled(x), scaled(y), scaled(w), scaled(hgt)), c.rect, text)
            edit = dialog.control("Edit")
            self.assertEqual((scaled(8), scaled(16), scaled(329), scaled(21)), edit.rect)
            label = dialog.control("Static", "Destination path:")
            self.assertEqual((scaled(8), 0), label.rect[:2])
            self.assertGreater(label.rect[3], 13)  # a taller font than the 13-pixel line at 96 DPI
            self.assertEqual(0, h.click("Lumeko Player", "Cancel"))
            self.assertEqual(0, run.wait(20))
        finally:
            run.kill()


if __name__ == "__main__":
    unittest.main()
