"""test_windows.py -- start-up and the windows of the real installer under Wine, driven from outside."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness as h

DESCRIPTOR = "Lumeko Player\r\nlumeko.exe\r\nLumeko\r\nPelvanor Ltd\r\n3\r\n1\r\nPlays every tune.\r\n"
FILES = {"lumeko.exe": b"MZ not really a program", "lang/english.txt": b"Hello\r\n"}


class WindowsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="e2e-windows-")
        self.exe = os.path.join(self.dir, "install.exe")
        self.pak = os.path.join(self.dir, "install.pak")
        self.run_ = None

    def tearDown(self):
        if self.run_:
            self.run_.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, *args, raw=None):
        self.run_ = h.Installer(self.dir, args, raw=raw).start()
        return self.run_

    def test_splash_then_install_dialog_then_cancel(self):
        h.build_installer(self.exe, FILES, DESCRIPTOR)
        run = self.start()
        splash = h.wait_window("Pelvanor", timeout=20)
        self.assertIsNotNone(splash)
        if splash.control("Button", "Cancel"):  # the splash, not already the backdrop
            self.assertEqual((336, 77), splash.client)
            self.assertIsNotNone(splash.control("Static", "Preparing Installer..."))

        dialog = h.wait_window("Lumeko Player", timeout=20)
        self.assertIsNotNone(dialog, "the install dialog did not appear")
        self.assertTrue(dialog.topmost)
        self.assertEqual((439, 85), dialog.client)
        self.assertEqual("C:\\Program Files\\Lumeko", dialog.control("Edit").text)
        self.assertTrue(dialog.control("Button", "Install").enabled)
        self.assertTrue(dialog.control("Button", "Browse").enabled)
        self.assertIsNotNone(dialog.control("Static", "Destination path:"))
        self.assertIsNotNone(dialog.control("msctls_progress32"))
        self.assertTrue(os.path.exists(self.pak))
        backdrop = h.dump("Pelvanor")  # the splash is hidden by now: the one "Pelvanor" is the backdrop
        self.assertIsNone(backdrop.control("Button"))
        self.assertIsNotNone(backdrop.control("Static", "Plays every tune.\r\n\r\n"))

        self.assertEqual(0, h.click("Lumeko Player", "Cancel"))
        self.assertEqual(0, run.wait(20))
        self.assertFalse(os.path.exists(self.pak))

    def test_argument_replaces_the_destination_and_close_button_ends(self):
        h.build_installer(self.exe, FILES, DESCRIPTOR)
        self.start(raw='"D:\\My Apps\\Player" ')
        dialog = h.wait_window("Lumeko Player", timeout=20)
        self.assertIsNotNone(dialog)
        self.assertEqual('"D:\\My Apps\\Player" ', dialog.control("Edit").text)  # quotes and space kept
        self.assertEqual(0, h.close_window("Lumeko Player"))
        self.assertEqual(0, self.run_.wait(20))
        self.assertFalse(os.path.exists(self.pak))

    def test_splash_cancel_in_the_first_second_writes_nothing(self):
        h.build_installer(self.exe, FILES, DESCRIPTOR)
        run = self.start()
        self.assertEqual(0, h.click("Pelvanor", "Cancel", timeout=20))
        self.assertEqual(0, run.wait(20))
        self.assertFalse(os.path.exists(self.pak))
        self.assertEqual(["install.exe"], os.listdir(self.dir))

    def test_uninstaller_copy_without_argument_ends_at_once(self):
        h.make_uninstaller(self.exe)
        run = self.start()
        self.assertEqual(0, run.wait(20))
        self.assertEqual(["install.exe"], os.listdir(self.dir))

    def test_uninstaller_with_argument_offers_uninstall(self):
        h.make_uninstaller(self.exe)
        self.start("C:\\Apps\\Lumeko\\")
        dialog = h.wait_window("Install", timeout=20)
        self.assertIsNotNone(dialog)
        self.assertEqual("C:\\Apps\\Lumeko\\", dialog.control("Edit").text)
        self.assertFalse(dialog.control("Edit").enabled)
        self.assertTrue(dialog.control("Button", "Uninstall").enabled)
        self.assertFalse(dialog.control("Button", "Browse").enabled)
        self.assertEqual(0, h.click("Install", "Cancel"))
        self.assertEqual(0, self.run_.wait(20))
        self.assertFalse(os.path.exists(self.pak))

    def test_damaged_payload_says_so_and_ends_with_code_3(self):
        h.build_installer(self.exe, FILES, DESCRIPTOR)
        start, end = h.payload_range(self.exe)
        with open(self.exe, "r+b") as f:
            f.seek(start + (end - start) // 2)
            f.write(b"\xde\xad\xbe\xef\x00\x11\x22\x33")
        run = self.start()
        box = h.wait_window("Installer error", timeout=20)
        self.assertIsNotNone(box, "no error message")
        message = h.text("Installer error", "65535")
        self.assertIn("damaged", message)
        self.assertEqual(0, h.click("Installer error", "OK"))
        self.assertEqual(3, run.wait(20))
        self.assertFalse(os.path.exists(self.pak))
        self.assertEqual(["install.exe"], os.listdir(self.dir))

    def test_installer_under_another_name_says_it_must_be_install_exe(self):
        other = os.path.join(self.dir, "setup.exe")
        h.build_installer(other, FILES, DESCRIPTOR)
        self.run_ = h.Installer(self.dir, name="setup.exe").start()
        self.assertIsNotNone(h.wait_window("Installer error", timeout=20), "no error message")
        self.assertIn("install.exe", h.text("Installer error", "65535"))
        self.assertEqual(0, h.click("Installer error", "OK"))
        self.assertEqual(3, self.run_.wait(20))
        self.assertEqual(["setup.exe"], os.listdir(self.dir))


if __name__ == "__main__":
    unittest.main()
