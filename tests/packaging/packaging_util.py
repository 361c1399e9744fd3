"""Shared parts of the package tests: their command line and making a package into a folder."""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import nettest_e2e as e2e  # noqa: E402,F401  (the tests reach the shared helpers through here)

_args = None


def options():
    """--build (the build folder), --cpack, and --objdump for the Windows build; what is left goes
    to the shared end-to-end options (--nettest, --wine) and to unittest."""
    global _args
    if _args is None:
        parser = argparse.ArgumentParser()
        parser.add_argument("--build", required=True)
        parser.add_argument("--cpack", required=True)
        parser.add_argument("--objdump", default=None)
        _args, rest = parser.parse_known_args()
        sys.argv = [sys.argv[0]] + rest
    return _args


def make_package(generator):
    """Makes the build's package with the CPack generator into a new temporary folder; returns it."""
    folder = tempfile.mkdtemp(prefix="nettest_package_")
    subprocess.run([options().cpack, "-G", generator, "-B", folder], cwd=options().build, check=True,
                   stdout=subprocess.DEVNULL, timeout=240)
    return folder
