"""make_corpus.py OUT -- writes the seed corpus of the fuzz targets into OUT/<target>/, from real packages.

Installers are built by mkinstaller (build/bin) from examples/sample-app and small fixture trees; their payloads
(gzip) and the archives inside them seed the reader, their descriptors the descriptor parser, the uninstall logs
an installation of them would write the log parser, and their images (headers cut short, unsigned and with a
certificate table behind the trailer as a signing tool leaves it) the image locator.
"""

import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.environ.get("INSTALLER_BIN_DIR", os.path.join(ROOT, "build", "bin"))
MKINSTALLER = os.path.join(BIN, "mkinstaller")

DESCRIPTOR = b"Fixture App\r\nfixture.exe\r\nFixture Group\r\nPelvanor Ltd\r\n1\r\n2\r\nLine one.\r\n\r\nLine two.\r\n"
FIXTURES = {
    "small": {"fixture.exe": b"MZ program", "lang/english.txt": b"Hello\r\nWorld\r\n", "empty.txt": b""},
    "deep": {"fixture.exe": b"MZ", "a/b/c/d/e/f/g.txt": b"deep" * 50, "a/b/h.bin": bytes(range(256)) * 4},
    "descriptor-only": {},
}


def mkinstaller(*args):
    """Runs mkinstaller; its warnings (a descriptor naming a program the fixture lacks) are of no interest here."""
    r = subprocess.run([MKINSTALLER] + list(args), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit("make_corpus: mkinstaller %s failed:\n%s" % (" ".join(args), r.stderr.decode("latin-1")))


def build(tree, files, descriptor, out, arch="x86_64"):
    shutil.rmtree(tree, ignore_errors=True)
    for name, data in files.items():
        path = os.path.join(tree, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(tree, exist_ok=True)
    if descriptor is not None:
        with open(os.path.join(tree, "install.dat"), "wb") as f:
            f.write(descriptor)
    mkinstaller("build", tree, "-o", out, "--arch", arch)
    with open(out, "rb") as f:
        return f.read()


def payload_of(installer):
    (p,) = struct.unpack("<I", installer[-4:])
    return installer[len(installer) - 4 - p:len(installer) - 4]


def entries(archive):
    count = struct.unpack_from("<i", archive, 132)[0]
    at, names = 140, []
    for _ in range(max(count, 0)):
        name = archive[at + 8:at + 72].split(b"\0", 1)[0]
        size = struct.unpack_from("<i", archive, at + 72)[0]
        names.append(name)
        at += 88 + size
    return names


def signed_copy(image_and_payload, trailer):
    """The installer as a signing tool leaves it: zero padding to a multiple of 8, then a certificate table
    named by the PE security directory."""
    data = bytearray(image_and_payload + trailer)
    while len(data) % 8:
        data.append(0)
    cert = len(data)
    table = struct.pack("<IHH", 16, 0x200, 2) + b"\x30\x82fuzzseed"[:8]
    data += table
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (112 if magic == 0x20B else 96)
    struct.pack_into("<II", data, dirs + 8 * 4, cert, len(table))
    return bytes(data)


def main(out):
    for target in ("fuzz_pak_reader", "fuzz_descriptor", "fuzz_uninstlog", "fuzz_image"):
        os.makedirs(os.path.join(out, target), exist_ok=True)
    work = tempfile.mkdtemp(prefix="fuzz-corpus-")
    try:
        packages = {}
        with open(os.path.join(ROOT, "examples", "sample-app", "install.dat"), "rb") as f:
            sample_descriptor = f.read()
        sample = os.path.join(work, "sample")
        shutil.copytree(os.path.join(ROOT, "examples", "sample-app"), sample)
        mkinstaller("build", sample, "-o", os.path.join(work, "sample.exe"), "--arch", "i686")
        with open(os.path.join(work, "sample.exe"), "rb") as f:
            packages["sample"] = (f.read(), sample_descriptor)
        for name, files in FIXTURES.items():
            installer = build(os.path.join(work, name), files, DESCRIPTOR, os.path.join(work, name + ".exe"))
            packages[name] = (installer, DESCRIPTOR)

        def put(target, name, data):
            with open(os.path.join(out, target, name), "wb") as f:
                f.write(data)

        for name, (installer, descriptor) in packages.items():
            payload = payload_of(installer)
            archive = gzip.decompress(payload)
            put("fuzz_pak_reader", name + ".gz", payload)
            put("fuzz_pak_reader", name + ".archive", archive)
            half = len(archive) // 2
            put("fuzz_pak_reader", name + ".two-members", gzip.compress(archive[:half], mtime=0) +
                gzip.compress(archive[half:], mtime=0))
            put("fuzz_descriptor", name + ".dat", descriptor)
            lines = descriptor.split(b"\r\n")
            log = lines[1] + b"\r\n" + lines[2] + b"\r\n" + b"".join(n + b"\r\n" for n in entries(archive))
            put("fuzz_uninstlog", name + ".log", log)
            # The image seeds keep the PE headers and a small payload: the locator reads nothing else.
            image = installer[:len(installer) - 4 - len(payload)]
            small = gzip.compress(archive[:200], mtime=0)
            headers = image[:1024]
            put("fuzz_image", name + ".unsigned", headers + small + struct.pack("<I", len(small)))
            put("fuzz_image", name + ".uninstaller", headers + b"\0\0\0\0")
            put("fuzz_image", name + ".signed", signed_copy(headers + small, struct.pack("<I", len(small))))
        put("fuzz_descriptor", "six-lines.dat", b"T\r\nt.exe\r\nG\r\nP\r\n0\r\n0\r\n")
        put("fuzz_uninstlog", "header-only.log", b"app.exe\r\nGroup\r\n")
        put("fuzz_uninstlog", "climbing.log", b"app.exe\r\nGroup\r\n.\\..\\x\r\n.\\a\\..\\..\\x\r\n\\x\r\nC:\\x\r\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])
