"""A peer that resets the connection as soon as it has accepted it: the connection was made, so
the TCP terminal client's connect line comes first, then the error line, and the exit code is 1.
Repeated, since the reset may arrive before or after the client has learnt that it is connected.
Wine reports such a reset as an orderly close (FD_CLOSE without an error, then a receive of 0
bytes); the client tells the two apart all the same."""
import tempfile
import unittest

import nettest_e2e as e2e
import tcp_reset


class ResetRightAfterAccept(unittest.TestCase):
    def test_the_connect_line_always_comes_first(self):
        folder = tempfile.gettempdir()
        tcp_reset.check_every_run(self, folder, [], lambda conn: None)


if __name__ == "__main__":
    e2e.main()
