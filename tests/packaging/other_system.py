"""Configuring for a system that is neither Linux nor Windows stops in CMake with a message that
says so, before any of the sources meets the compiler."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import nettest_e2e as e2e  # noqa: E402


class OtherSystem(unittest.TestCase):
    def test_configuring_stops_with_a_clear_message(self):
        for system in ["FreeBSD", "Darwin"]:
            with self.subTest(system=system):
                folder = tempfile.mkdtemp(prefix="nettest_other_system_")
                try:
                    p = subprocess.run(["cmake", "-S", e2e.source_root(), "-B", folder,
                                        "-DCMAKE_SYSTEM_NAME=" + system],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
                    made_files = os.path.exists(os.path.join(folder, "Makefile"))
                finally:
                    shutil.rmtree(folder, ignore_errors=True)
                self.assertNotEqual(p.returncode, 0)
                self.assertFalse(made_files, "no build files are written")
                message = " ".join(p.stderr.decode().split())
                self.assertIn("nettest builds for Linux and Windows only, not for %s" % system, message)


if __name__ == "__main__":
    e2e.main()
