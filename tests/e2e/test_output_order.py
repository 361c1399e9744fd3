"""Every message reaches redirected output at once, complete and in order, also when the user
interrupts the program: receivers logging to a pipe or a file, stopped with SIGINT or SIGTERM."""
import re
import signal
import socket
import time
import unittest

import nettest_e2e as e2e

GROUP = "239.3.3.3"
STATS_RE = re.compile(r"^[0-9,]+ datagrams, [0-9,]+ bytes received$")


def feed(target, count, family=socket.AF_INET):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
    for i in range(count):
        s.sendto(b"msg %d\x00" % i, target)
        time.sleep(0.05)
    s.close()


class OutputOrder(unittest.TestCase):
    def run_receiver(self, args, target, sink, sig, last_line, count=6):
        """Starts a receiver writing to a pipe or a file, feeds it datagrams once it reports,
        interrupts it right after the last datagram's line and returns its output lines."""
        run = e2e.Running(*args, pipe=(sink == "pipe"))
        self.assertTrue(run.wait_for_line("0 datagrams, 0 bytes received"), run.lines())
        feed(target, count)
        self.assertTrue(run.wait_for_line(last_line), run.lines())
        code, lines = run.stop(sig)
        self.assertEqual(code, e2e.interrupted_code(sig), "ends as an interrupted program ends")
        return lines

    def test_udp_receiver(self):
        for sink in ("pipe", "file"):
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(sink=sink, sig=sig):
                    lines = self.run_receiver(["/udpr", "7000", "127.0.0.1"], ("127.0.0.1", 7000), sink, sig,
                                              "ReplyData 6 is sent")
                    self.assertEqual(lines[:3], ["UDP receiver is created on 127.0.0.1:7000", "n.w",
                                                 "0 datagrams, 0 bytes received"])
                    events = [l for l in lines[3:] if not STATS_RE.match(l)]
                    expected = []
                    for i in range(6):
                        expected += ["n.r...", "Recv#%d: from 127.0.0.1:" % (i + 1), "ReplyData %d is sent" % (i + 1)]
                    self.assertEqual(len(events), len(expected), lines)
                    for got, want in zip(events, expected):
                        self.assertTrue(got.startswith(want), (got, want))
                        if want.startswith("Recv#"):
                            self.assertTrue(got.endswith(": msg %d" % (int(want[5:].split(":")[0]) - 1)), got)

    def test_multicast_receiver(self):
        for sink in ("pipe", "file"):
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(sink=sink, sig=sig):
                    lines = self.run_receiver(["/mr", "0.0.0.0", GROUP, "7000"], (GROUP, 7000), sink, sig,
                                              "Recv#6: msg 5")
                    self.assertEqual(lines[:2], ["Multicast receiver is created", "0 datagrams, 0 bytes received"])
                    got = [l for l in lines[2:] if not STATS_RE.match(l)]
                    self.assertEqual(got, ["Recv#%d: msg %d" % (i + 1, i) for i in range(6)])


if __name__ == "__main__":
    e2e.main(netns=True)
