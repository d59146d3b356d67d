#!/usr/bin/env python3
"""Signed installers made by mkinstaller build --sign-cert/--sign-key with a self-signed test certificate:
osslsigncode verifies them, mkinstaller list/extract/verify read them like the unsigned build, the signature
changes nothing but the security directory, the checksum and what follows the trailer, the password stays off
every command line and leaves no file behind, and damaged signed files are refused.

usage: sign_test.py MKINSTALLER STUB"""
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

MK, STUB = sys.argv[1], sys.argv[2]
PASSWORD = 'pa55 w0rd!'


def read(path, mode='rb'):
    with open(path, mode) as f:
        return f.read()


def run(args, env=None, **kw):
    e = dict(os.environ)
    for k, v in (env or {}).items():
        if v is None:
            e.pop(k, None)
        else:
            e[k] = v
    return subprocess.run(args, capture_output=True, text=True, env=e, **kw)


def security_dir(data):
    """Returns (offset of the security directory entry, table offset, table size, checksum offset)."""
    pe = struct.unpack_from('<I', data, 0x3c)[0]
    opt = pe + 24
    magic = struct.unpack_from('<H', data, opt)[0]
    entry = opt + (96 if magic == 0x10b else 112) + 4 * 8
    table, size = struct.unpack_from('<II', data, entry)
    return entry, table, size, opt + 64


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='sign-test-')
        d = cls.tmp
        cls.cert, cls.key = os.path.join(d, 'cert.pem'), os.path.join(d, 'key.pem')
        r = run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-keyout', cls.key, '-out', cls.cert,
                 '-days', '2', '-subj', '/CN=Installer Test', '-addext', 'extendedKeyUsage=codeSigning',
                 '-passout', 'env:KEYPASS'], env={'KEYPASS': PASSWORD})
        assert r.returncode == 0, r.stderr
        cls.tree = os.path.join(d, 'tree')
        os.makedirs(os.path.join(cls.tree, 'Docs'))
        with open(os.path.join(cls.tree, 'app.exe'), 'wb') as f:
            f.write(bytes(range(256)) * 300)
        with open(os.path.join(cls.tree, 'Docs', 'Read Me.txt'), 'wb') as f:
            f.write(b'hello\r\n')
        cls.flags = ['--stub', STUB, '--title', 'Signed App', '--exe', 'app.exe', '--group', 'Signed App']
        cls.unsigned = os.path.join(d, 'unsigned.exe')
        r = run([MK, 'build', cls.tree, '-o', cls.unsigned] + cls.flags)
        assert r.returncode == 0, r.stderr
        cls.signed = os.path.join(d, 'signed.exe')
        cls.build = run([MK, 'build', cls.tree, '-o', cls.signed, '--sign-cert', cls.cert, '--sign-key', cls.key] +
                        cls.flags, env={'MKINSTALLER_SIGN_PASSWORD': PASSWORD})

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_signed_installer_verifies_and_reads_like_the_unsigned_one(self):
        self.assertEqual(self.build.returncode, 0, self.build.stderr)
        # The whole chain verifies when the test's own certificate is the trusted root.
        v = run(['osslsigncode', 'verify', '-CAfile', self.cert, '-in', self.signed])
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        self.assertIn('Signature verification: ok', v.stdout)
        for command in (['list'], ['verify']):
            a, b = run([MK] + command + [self.unsigned]), run([MK] + command + [self.signed])
            self.assertEqual(b.returncode, 0, b.stderr)
            self.assertEqual(a.stdout, b.stdout)
        out = os.path.join(self.tmp, 'extracted')
        self.assertEqual(run([MK, 'extract', self.signed, '-C', out]).returncode, 0)
        self.assertEqual(read(os.path.join(out, 'app.exe')), bytes(range(256)) * 300)

    def test_signing_changes_only_the_headers_and_what_follows_the_trailer(self):
        self.assertEqual(self.build.returncode, 0, self.build.stderr)
        u, s = read(self.unsigned), bytearray(read(self.signed))
        entry, table, size, checksum = security_dir(bytes(s))
        self.assertEqual(table + size, len(s))
        self.assertEqual(table, (len(u) + 7) // 8 * 8)
        self.assertEqual(bytes(s[len(u):table]), b'\0' * (table - len(u)))
        s[entry:entry + 8] = u[entry:entry + 8]
        s[checksum:checksum + 4] = u[checksum:checksum + 4]
        self.assertEqual(bytes(s[:len(u)]), u)

    def test_password_goes_through_a_private_file_only(self):
        # A stand-in osslsigncode first on PATH records its arguments and the password file's mode and
        # content, then runs the real one.
        real = shutil.which('osslsigncode')
        bindir, tmpdir = os.path.join(self.tmp, 'bin'), os.path.join(self.tmp, 'private')
        os.makedirs(bindir)
        os.makedirs(tmpdir)
        record = os.path.join(self.tmp, 'record')
        with open(os.path.join(bindir, 'osslsigncode'), 'w') as f:
            f.write('#!/usr/bin/env python3\n'
                    'import os, sys\n'
                    'a = sys.argv[1:]\n'
                    'p = a[a.index("-readpass") + 1]\n'
                    'with open(%r, "w") as r:\n'
                    '    r.write(repr((a, oct(os.stat(p).st_mode & 0o777), oct(os.stat(os.path.dirname(p)).st_mode & 0o777),'
                    ' open(p).read(), os.environ.get("MY_PASS"))))\n'
                    'os.execv(%r, [%r] + a)\n' % (record, real, real))
        os.chmod(os.path.join(bindir, 'osslsigncode'), 0o755)
        out = os.path.join(self.tmp, 'pw.exe')
        r = run([MK, 'build', self.tree, '-o', out, '--sign-cert', self.cert, '--sign-key', self.key,
                 '--sign-pass-env', 'MY_PASS'] + self.flags,
                env={'MY_PASS': PASSWORD, 'PATH': bindir + ':' + os.environ['PATH'], 'TMPDIR': tmpdir})
        self.assertEqual(r.returncode, 0, r.stderr)
        args, mode, dirmode, content, inherited = eval(read(record, 'r'))
        self.assertFalse(any(PASSWORD in a for a in args), args)
        self.assertEqual((mode, dirmode, content, inherited), ('0o600', '0o700', PASSWORD, None))
        self.assertEqual(os.listdir(tmpdir), [])
        self.assertNotIn(PASSWORD, r.stdout + r.stderr)
        self.assertEqual(run(['osslsigncode', 'verify', '-CAfile', self.cert, '-in', out]).returncode, 0)

    def test_failed_signing_leaves_nothing_and_says_why(self):
        outdir = os.path.join(self.tmp, 'failed')
        os.makedirs(outdir)
        r = run([MK, 'build', self.tree, '-o', os.path.join(outdir, 'x.exe'), '--sign-cert', self.cert,
                 '--sign-key', self.key] + self.flags, env={'MKINSTALLER_SIGN_PASSWORD': 'xyzzy-42'})
        self.assertEqual(r.returncode, 1)
        self.assertIn('osslsigncode failed', r.stderr)
        self.assertIn('x.exe', r.stderr)
        self.assertNotIn('xyzzy-42', r.stderr)
        self.assertEqual(os.listdir(outdir), [])

    def test_damaged_signed_files_and_signed_stubs_are_refused(self):
        self.assertEqual(self.build.returncode, 0, self.build.stderr)
        data = read(self.signed)
        entry, table, size, _ = security_dir(data)
        cases = {
            'appended': (data + b'tail', 'does not end the file'),
            'cut short': (data[:-8], 'does not end the file'),
            'table in the image': (data[:entry] + struct.pack('<II', 0x200, len(data) - 0x200) + data[entry + 8:],
                                   'overlaps'),
        }
        for label, (content, says) in cases.items():
            with self.subTest(label):
                path = os.path.join(self.tmp, 'damaged.exe')
                with open(path, 'wb') as f:
                    f.write(content)
                for command in ('verify', 'list'):
                    r = run([MK, command, path])
                    self.assertEqual(r.returncode, 1, command)
                    self.assertIn(says, r.stdout + r.stderr)
        # A signed stub would put its certificate table inside every installer.
        signed_stub = os.path.join(self.tmp, 'signed-stub.exe')
        r = run(['osslsigncode', 'sign', '-certs', self.cert, '-key', self.key, '-pass', PASSWORD,
                 '-in', STUB, '-out', signed_stub])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run([MK, 'build', self.tree, '-o', os.path.join(self.tmp, 'y.exe'), '--stub', signed_stub] +
                self.flags[2:])
        self.assertEqual(r.returncode, 1)
        self.assertIn('is signed', r.stderr)

    def test_usage(self):
        out = os.path.join(self.tmp, 'u.exe')
        r = run([MK, 'build', self.tree, '-o', out, '--sign-cert', self.cert] + self.flags)
        self.assertEqual(r.returncode, 2)
        r = run([MK, 'build', self.tree, '-o', out, '--sign-cert', self.cert, '--sign-key', self.key,
                 '--sign-pass-env', 'NOT_SET_ANYWHERE'] + self.flags, env={'NOT_SET_ANYWHERE': None})
        self.assertEqual(r.returncode, 1)
        self.assertIn('NOT_SET_ANYWHERE', r.stderr)
        self.assertFalse(os.path.exists(out))
        version = read(os.path.join(os.path.dirname(__file__), '..', '..', 'VERSION'), 'r').strip()
        self.assertEqual(run([MK, '--version']).stdout, 'mkinstaller %s\n' % version)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
