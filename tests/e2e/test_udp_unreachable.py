"""A UDP sender whose destination has no route: each failed send prints one line with the socket
error on standard error, the sender still ends after its 20th attempt, and since not one datagram
left, the run fails. Runs in a private
network namespace whose only interface is loopback, so that 10.1.2.3 has no route and nothing
leaves the machine."""
import time
import unittest

import nettest_e2e as e2e

LINE = "Error: sendto () WSAENETUNREACH - Network is unreachable"


class Unreachable(unittest.TestCase):
    def test_sender_reports_every_failed_send_and_ends_after_twenty(self):
        start = time.monotonic()
        code, out, err = e2e.run("/udps", "7000", "10.1.2.3", timeout=60)
        took = time.monotonic() - start
        lines = e2e.lines(out)
        self.assertEqual(code, 1)
        self.assertEqual(lines[:2], ["CMyUdpSend: source binded port is 4000"
                                     "UDP sender is created to send to 10.1.2.3:7000", "n.w"])
        # Every datagram is tried once, in order; none is reported sent.
        expected = []
        for i in range(20):
            expected += ["T", "n.w", "on timer Send Data #%d..." % i]
        self.assertEqual(lines[2:], expected + ["T"])
        errors = e2e.lines(err)
        # The sender's summary follows the errors.
        self.assertEqual(len(errors), 23, errors)
        self.assertEqual(errors[20:], ["--- UDP sender to 10.1.2.3:7000 ---",
                                       "0 datagrams sent, 0 answered, 0 lost (0.0%), 0 duplicated",
                                       "20 sends failed"])
        for line in errors[:20]:
            if e2e.under_wine():
                # Wine may have no text of its own for the code: then the name stands alone.
                self.assertRegex(line, r"^Error: sendto \(\) WSAENETUNREACH( - .+)?$")
            else:
                self.assertEqual(line, LINE)
        # 20 ticks of half a second and the close half a second later, not for ever.
        self.assertLess(took, 45)


if __name__ == "__main__":
    e2e.main(netns=True)
