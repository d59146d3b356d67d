"""test_signed.py -- an Authenticode-signed installer (self-signed test certificate, signed by mkinstaller
build --sign-cert/--sign-key) installs under Wine exactly like the unsigned one built from the same tree, and
its uninstaller copy is the plain stub with a zero payload length; a signed installer changed after signing is
refused at start-up as damaged."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness as h

DESCRIPTOR = "Lumeko Player\r\nlumeko.exe\r\nLumeko\r\nPelvanor Ltd\r\n3\r\n1\r\nPlays every tune.\r\n"
FILES = {"lumeko.exe": b"MZ not really a program" * 100, "lang/english.txt": b"Hello\r\n",
         "docs/guide/intro.txt": bytes(range(256))}
PASSWORD = "e2e-pass"


def tree_of(root):
    """Returns {relative path: bytes} of every file below root."""
    out = {}
    for folder, _dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = f.read()
    return out


@unittest.skipUnless(os.path.exists(h.MKINSTALLER) and shutil.which("osslsigncode"), "needs mkinstaller and osslsigncode")
class SignedInstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="e2e-signed-")
        cls.cert, cls.key = os.path.join(cls.dir, "cert.pem"), os.path.join(cls.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-keyout", cls.key, "-out", cls.cert,
                        "-days", "2", "-subj", "/CN=E2E Test", "-passout", "env:KEYPASS"],
                       env=dict(os.environ, KEYPASS=PASSWORD), check=True, capture_output=True)
        src = os.path.join(cls.dir, "src")
        for name, data in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        with open(os.path.join(src, "install.dat"), "wb") as f:
            f.write(DESCRIPTOR.encode("latin-1"))
        cls.exes = {}
        for kind, extra in (("unsigned", []), ("signed", ["--sign-cert", cls.cert, "--sign-key", cls.key])):
            os.makedirs(os.path.join(cls.dir, kind))
            cls.exes[kind] = os.path.join(cls.dir, kind, "install.exe")
            subprocess.run([h.MKINSTALLER, "build", src, "-o", cls.exes[kind], "--arch", "x86_64",
                            "--stub", h.STUB] + extra, env=dict(os.environ, MKINSTALLER_SIGN_PASSWORD=PASSWORD),
                           check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def install(self, kind):
        """Installs the kind of installer into a fresh destination; returns (exit code, message, destination)."""
        dest = os.path.join(self.dir, "dest-" + kind)
        run = h.Installer(os.path.dirname(self.exes[kind])).start()
        try:
            self.assertIsNotNone(h.wait_window("Lumeko Player", timeout=30), kind + ": no install dialog")
            self.assertEqual(0, h.settext("Lumeko Player", "Edit", "0", h.win_path(dest)))
            self.assertEqual(0, h.click("Lumeko Player", "Install"))
            done = h.wait_window("Completed", timeout=60)
            self.assertIsNotNone(done, kind + ": the installation did not complete")
            message = done.control("Static").text
            self.assertEqual(0, h.click("Completed", "Ok"))
            return run.wait(30), message, dest
        finally:
            run.kill()

    def test_signed_installs_exactly_like_unsigned(self):
        code_u, message_u, dest_u = self.install("unsigned")
        code_s, message_s, dest_s = self.install("signed")
        self.assertEqual((0, 0), (code_u, code_s))
        self.assertEqual(message_u, message_s)
        tree_u, tree_s = tree_of(dest_u), tree_of(dest_s)
        self.assertEqual(sorted(tree_u), sorted(tree_s))
        for name in FILES:
            self.assertEqual(FILES[name], tree_s[name.replace("\\", "/")], name)
        # The uninstall log names the destination; otherwise the two are the same.
        win_u, win_s = h.win_path(dest_u).encode(), h.win_path(dest_s).encode()
        self.assertEqual(tree_u.pop("uninst.dat").replace(win_u, b"DEST"), tree_s.pop("uninst.dat").replace(win_s, b"DEST"))
        self.assertEqual(tree_u, tree_s)
        # Both uninstaller copies are the stub itself followed by a zero payload length: unsigned, with the
        # stub's own checksum.
        with open(h.STUB, "rb") as f:
            stub = f.read()
        self.assertEqual(stub + b"\0\0\0\0", tree_s["install.exe"])

    def test_signed_installer_changed_after_signing_is_damaged(self):
        folder = os.path.join(self.dir, "changed")
        os.makedirs(folder)
        exe = os.path.join(folder, "install.exe")
        with open(self.exes["signed"], "rb") as f:
            data = f.read()
        with open(exe, "wb") as f:
            f.write(data + b"appended after signing")
        run = h.Installer(folder).start()
        try:
            self.assertIsNotNone(h.wait_window("Installer error", timeout=20), "no error message")
            self.assertIn("damaged", h.text("Installer error", "65535"))
            self.assertEqual(0, h.click("Installer error", "OK"))
            self.assertEqual(3, run.wait(20))
        finally:
            run.kill()
        self.assertEqual(["install.exe"], os.listdir(folder))


if __name__ == "__main__":
    unittest.main()
