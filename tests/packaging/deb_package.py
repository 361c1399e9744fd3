"""The Debian package as CPack makes it from this build, installed into a temporary root with
dpkg -x: its name and fields, its files, its dependencies (exactly the packages of the libraries
the program links), the installed program's --version and usage, and the installed manual page.
Also the tree that cmake --install makes."""
import gzip
import os
import shutil
import subprocess
import unittest

import packaging_util as packaging
from packaging_util import e2e


def output(*command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, **kwargs).stdout.decode()


def package_of_library(name):
    """The Debian package that holds the shared library the dynamic linker finds for name."""
    arch_dir = output("gcc", "-print-multiarch").strip()
    for line in output("/sbin/ldconfig", "-p").split("\n"):
        fields = line.strip().split(" => ")
        if len(fields) == 2 and fields[0].split(" ")[0] == name and arch_dir in fields[1]:
            path = fields[1]
            # dpkg knows a file by the path its package installed, with or without /usr first.
            for candidate in [path, os.path.realpath(path), path.replace("/usr/lib/", "/lib/", 1),
                              path.replace("/lib/", "/usr/lib/", 1)]:
                found = subprocess.run(["dpkg", "-S", candidate], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
                if found.returncode == 0:
                    return found.stdout.decode().split(":")[0]
    raise AssertionError("no package holds %s" % name)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = packaging.make_package("DEB")
        cls.version = e2e.project_version()
        cls.arch = output("dpkg", "--print-architecture").strip()
        cls.deb = os.path.join(cls.folder, "nettest_%s_%s.deb" % (cls.version, cls.arch))
        cls.root = os.path.join(cls.folder, "root")
        if os.path.exists(cls.deb):
            subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def field(self, name):
        return output("dpkg-deb", "-f", self.deb, name).strip()

    def test_name_and_fields(self):
        self.assertTrue(os.path.exists(self.deb), os.listdir(self.folder))
        self.assertEqual(self.field("Package"), "nettest")
        self.assertEqual(self.field("Version"), self.version)
        self.assertEqual(self.field("Architecture"), self.arch)
        self.assertNotEqual(self.field("Maintainer"), "")
        self.assertNotEqual(self.field("Description"), "")

    def test_files(self):
        listed = output("dpkg-deb", "-c", self.deb).split("\n")
        files = sorted(l.split()[-1] for l in listed if l.startswith("-"))
        self.assertEqual(files, ["./usr/bin/nettest", "./usr/share/doc/nettest/README.md",
                                 "./usr/share/doc/nettest/nettest-summary.schema.json",
                                 "./usr/share/man/man1/nettest.1.gz"])
        with open(os.path.join(e2e.source_root(), "README.md"), "rb") as f:
            readme = f.read()
        with open(os.path.join(self.root, "usr/share/doc/nettest/README.md"), "rb") as f:
            self.assertEqual(f.read(), readme)
        with open(os.path.join(e2e.source_root(), "doc", "nettest.1"), "rb") as f:
            page = f.read()
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/nettest.1.gz")) as f:
            self.assertEqual(f.read(), page)

    def test_depends_on_exactly_the_libraries_the_program_links(self):
        program = os.path.join(self.root, "usr", "bin", "nettest")
        needed = [l.split()[-1] for l in output("objdump", "-p", program).split("\n")
                  if l.strip().startswith("NEEDED")]
        self.assertIn("libc.so.6", needed)
        expected = sorted({package_of_library(n) for n in needed})
        depends = sorted(d.strip().split(" ")[0] for d in self.field("Depends").split(","))
        self.assertEqual(depends, expected)

    def test_installed_program_prints_version_and_usage(self):
        # Started by its name from the path, as an installed program is.
        env = dict(os.environ, PATH=os.path.join(self.root, "usr", "bin") + os.pathsep + os.environ["PATH"])
        version = subprocess.run(["nettest", "--version"], env=env, stdout=subprocess.PIPE, timeout=30)
        self.assertEqual(version.returncode, 0)
        self.assertEqual(e2e.lines(version.stdout), ["nettest " + self.version])
        usage = subprocess.run(["nettest"], env=env, stdout=subprocess.PIPE, timeout=30)
        self.assertEqual(usage.returncode, 4)
        self.assertEqual(e2e.lines(usage.stdout), e2e.usage_lines("nettest"))

    def test_installed_manual_page_renders_without_warnings(self):
        page = os.path.join(self.root, "usr/share/man/man1/nettest.1.gz")
        p = subprocess.run(["man", "--warnings", "-l", page], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=dict(os.environ, MANWIDTH="80", MANPAGER="cat"), timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr, b"")
        self.assertIn("nettest --version", p.stdout.decode())

    def test_cmake_install_puts_program_and_manual_page_in_place(self):
        prefix = os.path.join(self.folder, "prefix")
        subprocess.run(["cmake", "--install", packaging.options().build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        self.assertTrue(os.access(os.path.join(prefix, "bin", "nettest"), os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "man", "man1", "nettest.1.gz")))
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "doc", "nettest", "README.md")))
        version = subprocess.run([os.path.join(prefix, "bin", "nettest"), "--version"], stdout=subprocess.PIPE,
                                 timeout=30)
        self.assertEqual(e2e.lines(version.stdout), ["nettest " + self.version])


if __name__ == "__main__":
    packaging.options()
    e2e.main()
