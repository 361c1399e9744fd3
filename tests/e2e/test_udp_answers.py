"""What the UDP sender counts as answers: only datagrams from the destination's address and port.
A third party that sends numbered datagrams to the sender's port 4000 is counted apart, answers
longer than the receive buffer are counted, and control bytes in an answer are printed escaped.
Standard output still prints every datagram that arrives. Runs natively and as nettest.exe under
Wine, inside a private network namespace (the source port 4000 is then free)."""
import re
import socket
import time
import unittest

import nettest_e2e as e2e

PORT = 7320


class Answers(unittest.TestCase):
    def test_only_the_destination_answers(self):
        # The destination answers datagrams 0 to 9 and then falls silent; after 5 it also sends
        # a text with control bytes and one datagram longer than the sender's buffer. A third
        # party sends a copy of every datagram to the sender's port 4000.
        destination = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        destination.bind(("127.0.0.1", PORT))
        destination.settimeout(0.2)
        third = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        third.bind(("127.0.0.1", 0))
        for s in (destination, third):
            self.addCleanup(s.close)
        proc = e2e.start("/udps", str(PORT), "127.0.0.1")
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        seen = []
        # Generous: the first Wine start in a new prefix builds the prefix first.
        deadline = time.monotonic() + 90
        while len(seen) < 20 and time.monotonic() < deadline:
            try:
                data, sender = destination.recvfrom(1000)
            except socket.timeout:
                continue
            k = int(data[6:-1])
            seen.append(k)
            third.sendto(data, sender)
            if k < 10:
                destination.sendto(data, sender)
            if k == 5:
                destination.sendto(b"\x1b]0;PWNED\x07\x1b[2J\x00", sender)
                destination.sendto(b"z" * 20000, sender)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(seen, list(range(20)))
        self.assertEqual(proc.returncode, 0)
        lines = e2e.lines(out)
        answers = [l for l in lines if l.startswith("Recv: from")]
        # Every datagram that arrived is printed, the big one too.
        self.assertEqual(sorted(answers), sorted(
            ["Recv: from 127.0.0.1:%d: Data #%d" % (PORT, k) for k in range(10)]
            + ["Recv: from 127.0.0.1:%d: Data #%d" % (third.getsockname()[1], k) for k in range(20)]
            + [r"Recv: from 127.0.0.1:%d: \x1b]0;PWNED\x07\x1b[2J" % PORT]
            + ["Recv: from 127.0.0.1:%d: %s" % (PORT, "z" * 20000)]))
        self.assertEqual(lines.count("n.r..."), len(answers))
        summary = e2e.program_lines(err)
        self.assertEqual(summary[:4], [
            "--- UDP sender to 127.0.0.1:%d ---" % PORT,
            "20 datagrams sent, 10 answered, 10 lost (50.0%), 0 duplicated",
            "2 answers matched no datagram sent",
            "20 datagrams from other senders",
        ])
        self.assertEqual(len(summary), 5, summary)
        self.assertRegex(summary[4], r"^round-trip min/avg/max/p50/p90/p99 [0-9.,/]+ ms$")


if __name__ == "__main__":
    e2e.main(netns=True)
