"""The Windows zip as CPack makes it from the cross build: nettest.exe, the README and the JSON
schema, and an nettest.exe that imports KERNEL32, msvcrt and WS2_32 and nothing else (its import
table, read with the cross objdump): no DLL beyond those of Windows itself, and none of the others,
which each cost every start the time to load them. The program from the zip runs under Wine and
prints its version."""
import os
import shutil
import subprocess
import unittest
import zipfile

import packaging_util as packaging
from packaging_util import e2e

# The DLLs the program imports: the kernel, the C runtime and Winsock. The C++ runtime, libgcc
# and winpthreads are linked in statically; USER32 (and with it GDI32) would add tens of
# milliseconds to every start.
IMPORTED_DLLS = ["kernel32.dll", "msvcrt.dll", "ws2_32.dll"]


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
            self.assertEqual(names, [self.top + "/README.md", self.top + "/nettest-summary.schema.json",
                                     self.top + "/nettest.exe"])
            with open(os.path.join(e2e.source_root(), "README.md"), "rb") as f:
                self.assertEqual(z.read(self.top + "/README.md"), f.read())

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
