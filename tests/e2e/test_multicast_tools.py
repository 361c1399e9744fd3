"""The multicast test receiver and sender, run as a user would, inside a private network namespace
whose loopback carries the multicast groups."""
import re
import signal
import subprocess
import time
import unittest

import nettest_e2e as e2e

GROUP = "239.1.1.1"
STATS_RE = re.compile(r"^[0-9,]+ datagrams, [0-9,]+ bytes received$")
# "Data #1" to "Data #9" and "Data #10" to "Data #20", each with its zero byte.
TOTAL_BYTES = 9 * 8 + 11 * 9


class Multicast(unittest.TestCase):
    def run_sender(self, *args):
        code, out, _ = e2e.run("/ms", *args, timeout=40)
        return code, e2e.lines(out)

    def start_receiver(self, *args):
        # The receiver reports once it has joined the group.
        run = e2e.Running(*args)
        self.assertTrue(run.wait_for_line("Multicast receiver is created"), run.lines())
        return run

    def test_sender_and_receiver(self):
        recv = self.start_receiver("/mr", "0.0.0.0", GROUP, "7000")
        code, sent = self.run_sender("0.0.0.0", GROUP, "7000", "1")
        recv.wait_for_line("20 datagrams, %d bytes received" % TOTAL_BYTES)
        _, lines = recv.stop()
        self.assertEqual(code, 0)
        self.assertEqual(sent, ["CMyMulticastTestSend: source binded port is 0"
                                "Multicast sender is created"]
                         + ["Data %d is sent" % i for i in range(1, 21)])
        self.assertEqual(lines[0], "Multicast receiver is created")
        self.assertEqual(lines[1], "0 datagrams, 0 bytes received")
        got = [l for l in lines if l.startswith("Recv#")]
        self.assertEqual(got, ["Recv#%d: Data #%d" % (i, i) for i in range(1, 21)])
        stats = [l for l in lines if STATS_RE.match(l)]
        self.assertEqual(stats[-1], "20 datagrams, %d bytes received" % TOTAL_BYTES)
        self.assertEqual(len(lines), 1 + len(got) + len(stats))

    def test_quiet_receiver_counts_without_printing(self):
        recv = self.start_receiver("/mrc", "0.0.0.0", GROUP, "7000")
        code, _ = self.run_sender("0.0.0.0", GROUP, "7000")
        recv.wait_for_line("20 datagrams, %d bytes received" % TOTAL_BYTES)
        _, lines = recv.stop()
        self.assertEqual(lines[0], "Multicast receiver is created")
        self.assertTrue(all(STATS_RE.match(l) for l in lines[1:]), lines)
        self.assertEqual(lines[-1], "20 datagrams, %d bytes received" % TOTAL_BYTES)

    def test_group_that_cannot_be_joined(self):
        # 1.2.3.4 is no multicast group: the join is refused, nothing else is started, and the
        # program fails.
        code, out, _ = e2e.run("/mr", "0.0.0.0", "1.2.3.4", "7000", timeout=20)
        self.assertEqual(code, 1)
        lines = e2e.lines(out)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(
            "Error: setsockopt(for IPPROTO_IP, IP_ADD_MEMBERSHIP) failed WSAEINVAL - "), lines[0])

    def test_sender_whose_sends_all_fail_still_ends_after_twenty(self):
        # Sending to the broadcast address fails every time (no route, or no permission); the
        # sender still stops after its 20th attempt instead of counting on for ever, and the run
        # fails, since not one datagram left.
        start = time.monotonic()
        code, out, err = e2e.run("/ms", "0.0.0.0", "255.255.255.255", "7000", timeout=40)
        self.assertEqual(code, 1)
        self.assertEqual(e2e.lines(out), ["CMyMulticastTestSend: source binded port is 0"
                                          "Multicast sender is created"])
        # Each failed send is reported on standard error, with the socket error (no route or no
        # permission, depending on the system).
        # The sender's summary follows them.
        errors = e2e.lines(err)
        self.assertEqual(len(errors), 22, errors)
        self.assertRegex(errors[0], r"^Error: sendto \(\) WSAE[A-Z]+" + e2e.system_text_pattern(""))
        self.assertEqual(errors[:20], errors[:1] * 20)
        self.assertEqual(errors[20:], ["--- Multicast sender to 255.255.255.255:7000 ---",
                                       "0 datagrams sent, 20 sends failed"])
        self.assertLess(time.monotonic() - start, 30)

    def test_sender_and_receiver_in_one_process_log_in_time_order(self):
        # Output into a file: every line arrives, and datagram lines interleave in time order
        # with the statistics lines.
        run = e2e.Running("/mr/ms", "0.0.0.0", GROUP, "7000")
        run.wait_for_line("20 datagrams, %d bytes received" % TOTAL_BYTES, timeout=40)
        _, lines = run.stop(signal.SIGINT)
        self.assertEqual(lines[0], "Multicast receiver is created")
        self.assertEqual(lines[1], "CMyMulticastTestSend: source binded port is 0"
                                   "Multicast sender is created")
        sent_then_received = [l for l in lines[2:] if not STATS_RE.match(l)]
        expected = []
        for i in range(1, 21):
            expected += ["Data %d is sent" % i, "Recv#%d: Data #%d" % (i, i)]
        self.assertEqual(sent_then_received, expected)
        # Each statistics line counts exactly the datagrams received before it.
        count = 0
        for l in lines[2:]:
            if l.startswith("Recv#"):
                count += 1
            elif STATS_RE.match(l):
                self.assertTrue(l.startswith("%d datagrams," % count), (l, count))


if __name__ == "__main__":
    e2e.main(netns=True)
