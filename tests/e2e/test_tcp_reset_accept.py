"""A peer that resets the connection as soon as it has accepted it: the connection was made, so
the TCP terminal client's connect line comes first, then the error line, and the exit code is 1.
Repeated, since the reset may arrive before or after the client has learnt that it is connected.

Wine reports a reset that comes before any data as an orderly close (FD_CLOSE without an error,
then a receive of 0 bytes), which the client cannot tell from the peer closing: under Wine a run
may end with the connect line alone and exit code 0. The order of the lines holds all the same."""
import tempfile
import unittest

import nettest_e2e as e2e
import tcp_reset

RUNS = 20


class ResetRightAfterAccept(unittest.TestCase):
    def test_the_connect_line_always_comes_first(self):
        folder = tempfile.gettempdir()
        outcomes = []
        for run in range(RUNS):
            code, lines = tcp_reset.run_once(folder, [], lambda conn: None)
            outcomes.append((code, tuple(lines)))
        tcp_reset.tally(outcomes)
        for run, (code, lines) in enumerate(outcomes):
            with self.subTest(run=run):
                lines = list(lines)
                if e2e.under_wine() and (code, lines) == (0, ["CRukTavrel::Notify_Connected6([::1]:PORT)"]):
                    continue
                tcp_reset.check_reported(self, code, lines)


if __name__ == "__main__":
    e2e.main()
