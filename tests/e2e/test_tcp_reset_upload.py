"""A peer that reads the first megabyte of a 200 MB upload and then resets the connection: the
TCP terminal client reports the reset, whichever of its paths sees it first (the send, the
receive or the close detection), and exits with 1. Repeated 20 times."""
import shutil
import tempfile
import unittest

import nettest_e2e as e2e
import tcp_reset

UPLOAD = 200 << 20
READ_BEFORE_RESET = 1 << 20


def read_a_megabyte(conn):
    got = 0
    while got < READ_BEFORE_RESET:
        chunk = conn.recv(1 << 16)
        if not chunk:
            break
        got += len(chunk)


class ResetDuringUpload(unittest.TestCase):
    def test_every_run_reports_the_reset_and_fails(self):
        folder = tempfile.mkdtemp(prefix="nettest-reset-")
        self.addCleanup(shutil.rmtree, folder, True)
        tcp_reset.sparse_file(folder, "big.bin", UPLOAD)
        tcp_reset.check_every_run(self, folder, ["big.bin"], read_a_megabyte)


if __name__ == "__main__":
    e2e.main()
