"""A peer that sends part of a download and then resets the connection: the TCP terminal client
stores what came, reports the reset (never as the peer's orderly close) and exits with 1.
Repeated 20 times, since the reset may meet the client in a receive, in its close detection or
between the two."""
import shutil
import tempfile
import unittest

import nettest_e2e as e2e
import tcp_reset

DOWNLOAD = 300000


def send_part(conn):
    conn.sendall(b"d" * DOWNLOAD)


class ResetDuringDownload(unittest.TestCase):
    def test_every_run_reports_the_reset_and_fails(self):
        folder = tempfile.mkdtemp(prefix="nettest-reset-")
        self.addCleanup(shutil.rmtree, folder, True)
        tcp_reset.check_every_run(self, folder, ["stdin", "out.bin"], send_part)


if __name__ == "__main__":
    e2e.main()
