"""The Windows zip as CPack makes it from the cross build: nettest.exe, the README, the manual page
as text and the JSON schema, and an nettest.exe that imports KERNEL32, msvcrt and WS2_32 and
nothing else (its import table, read with the cross objdump): no DLL beyond those of Windows
itself, and none of the others, which each cost every start the time to load them. nettest.exe
carries a version resource with the product name and version and no folder of the build machine.
The program from the zip runs under Wine and prints its version."""
import os
import re
import shutil
import struct
import subprocess
import unittest
import zipfile

import packaging_util as packaging
from packaging_util import e2e

# The DLLs the program imports: the kernel, the C runtime and Winsock. The C++ runtime, libgcc
# and winpthreads are linked in statically; USER32 (and with it GDI32) would add tens of
# milliseconds to every start.
IMPORTED_DLLS = ["kernel32.dll", "msvcrt.dll", "ws2_32.dll"]


RT_VERSION = 16


def version_resource(image):
    """The bytes of the first version resource of a PE image, or None: the resource directory
    followed from the type RT_VERSION to its first name and first language."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        return None
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:  # PE32+
        return None
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, optional + 112 + 2 * 8)
    if rsrc_size == 0:
        return None
    table = optional + optional_size

    def file_offset(rva):
        for i in range(sections):
            vsize, vaddr, raw_size, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if vaddr <= rva < vaddr + max(vsize, raw_size):
                return raw + rva - vaddr
        raise ValueError("RVA %#x is in no section" % rva)

    base = file_offset(rsrc_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield ident, target

    def first_leaf(target):
        while target & 0x80000000:
            target = next(entries(target & 0x7FFFFFFF))[1]
        rva, size = struct.unpack_from("<II", image, base + target)
        start = file_offset(rva)
        return image[start:start + size]

    for ident, target in entries(0):
        if ident == RT_VERSION:
            return first_leaf(target)
    return None


def version_blocks(data, offset=0):
    """A version resource's block at offset as (key, value, children): the value is text for a
    text block, bytes otherwise; children are blocks too."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    at = offset + 6
    key_end = at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at:key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    if kind == 1:
        value = data[at:at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        at += 2 * value_length
    else:
        value = data[at:at + value_length]
        at += value_length
    children = []
    at = (at + 3) & ~3
    while at < end:
        child = version_blocks(data, at)
        children.append(child[:3])
        at = (at + child[3] + 3) & ~3
    return key, value, children, length


def version_strings(block):
    """Every name and text of the StringFileInfo tables of a parsed version resource."""
    found = {}
    for key, _, tables in block[2]:
        if key == "StringFileInfo":
            for _, _, strings in tables:
                found.update({name: text for name, text, _ in strings})
    return found


class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = packaging.make_package("ZIP")
        cls.version = e2e.project_version()
        cls.top = "nettest-%s-win64" % cls.version
        cls.zip = os.path.join(cls.folder, cls.top + ".zip")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def unpacked(self):
        with zipfile.ZipFile(self.zip) as z:
            z.extractall(os.path.join(self.folder, "unpacked"))
        return os.path.join(self.folder, "unpacked", self.top)

    def test_zip_holds_the_program_and_the_readme(self):
        self.assertTrue(os.path.exists(self.zip), os.listdir(self.folder))
        with zipfile.ZipFile(self.zip) as z:
            names = sorted(n for n in z.namelist() if not n.endswith("/"))
            self.assertEqual(names, [self.top + "/README.md", self.top + "/nettest-manual.txt",
                                     self.top + "/nettest-summary.schema.json", self.top + "/nettest.exe"])
            with open(os.path.join(e2e.source_root(), "README.md"), "rb") as f:
                self.assertEqual(z.read(self.top + "/README.md"), f.read())

    def test_zip_holds_the_manual_page_as_text_with_windows_line_ends(self):
        with zipfile.ZipFile(self.zip) as z:
            manual = z.read(self.top + "/nettest-manual.txt")
        # Plain text: no overstriking, no escape sequences, every line ended with CR LF.
        self.assertNotIn(b"\x08", manual)
        self.assertNotIn(b"\x1b", manual)
        self.assertEqual(manual.count(b"\n"), manual.count(b"\r\n"))
        lines = manual.decode("utf-8").split("\r\n")
        self.assertTrue(lines[0].startswith("NETTEST(1)"), lines[:2])
        # Every section of the page is there, in its order, as a heading line of its own.
        with open(os.path.join(e2e.source_root(), "doc", "nettest.1"), encoding="utf-8") as f:
            sections = [l.split(None, 1)[1].strip().strip('"') for l in f if l.startswith(".SH ")]
        self.assertGreater(len(sections), 5)
        at = [lines.index(name) for name in sections]
        self.assertEqual(at, sorted(at), sections)

    def test_program_carries_its_version_resource_and_no_build_folder(self):
        build = os.path.realpath(packaging.options().build)
        folders = {os.path.realpath(e2e.source_root()), build}
        for program in [os.path.join(self.unpacked(), "nettest.exe"), e2e.options().nettest]:
            with self.subTest(program=program):
                with open(program, "rb") as f:
                    image = f.read()
                resource = version_resource(image)
                self.assertIsNotNone(resource, "no version resource")
                block = version_blocks(resource)
                self.assertEqual(block[0], "VS_VERSION_INFO")
                signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", block[1])
                self.assertEqual(signature, 0xFEEF04BD)
                numbers = tuple(int(n) for n in self.version.split("."))
                for high, low in ((file_ms, file_ls), (product_ms, product_ls)):
                    self.assertEqual((high >> 16, high & 0xFFFF, low >> 16), numbers)
                strings = version_strings(block)
                self.assertEqual(strings.get("ProductName"), "nettest", strings)
                self.assertEqual(strings.get("ProductVersion"), self.version, strings)
                self.assertEqual(strings.get("FileVersion"), self.version, strings)
                self.assertEqual(strings.get("OriginalFilename"), "nettest.exe", strings)
                for folder in folders:
                    for form in (folder.encode(), folder.encode("utf-16-le")):
                        self.assertNotIn(form, image, "the build folder %s is in the program" % folder)

    def test_program_imports_only_kernel32_msvcrt_and_ws2_32(self):
        for program in [os.path.join(self.unpacked(), "nettest.exe"), e2e.options().nettest]:
            with self.subTest(program=program):
                dump = subprocess.run([packaging.options().objdump, "-p", program], check=True,
                                      stdout=subprocess.PIPE).stdout
                dlls = [l.split(":", 1)[1].strip() for l in dump.decode().split("\n") if "DLL Name:" in l]
                self.assertEqual(sorted(set(d.lower() for d in dlls)), IMPORTED_DLLS, dlls)

    def test_program_from_the_zip_runs(self):
        program = os.path.join(self.unpacked(), "nettest.exe")
        # The build's Wine prefix, made before the tests, rather than a new one beside the program.
        env = dict(os.environ, WINEPREFIX=os.path.join(packaging.options().build, "wineprefix"))
        p = subprocess.run([e2e.options().wine, program, "--version"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(e2e.lines(p.stdout.replace(b"\r\n", b"\n")), ["nettest " + self.version])


if __name__ == "__main__":
    packaging.options()
    e2e.main()
