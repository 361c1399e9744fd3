"""The senders under --rate and --time: a rate sets the interval from the size (1,000 bytes at
80 kbit/s leave 100 ms apart, and the summary says nothing more when the rate was kept), a rate the
sender cannot keep is named in its summary ("asked 1.00 Tbit/s, sent ..."), and --time sends for
that long instead of a count (100 ms apart for a second: exactly 10). Runs natively and as
nettest.exe under Wine, inside a private network namespace (the UDP sender's source port 4000 is
then free)."""
import json
import os
import re
import socket
import tempfile
import unittest

import nettest_e2e as e2e
import stamp_peer

SPAN = re.compile(r"^sending took ([0-9,]+\.[0-9]{3}) s, [0-9,]+(?:\.[0-9]{2})? datagrams/s, [0-9.,]+ [KMGT]?B/s(.*)$")


def sending_line(err):
    lines = [l for l in e2e.program_lines(err) if l.startswith("sending took ")]
    assert len(lines) == 1, lines
    return SPAN.match(lines[0])


class SenderRate(unittest.TestCase):
    def reflector(self):
        reflector = stamp_peer.Reflector()
        reflector.start()
        self.addCleanup(reflector.stop)
        return reflector

    def test_a_rate_sets_the_interval_from_the_size(self):
        reflector = self.reflector()
        folder = tempfile.mkdtemp(prefix="nettest-rate-")
        self.addCleanup(os.rmdir, folder)
        path = os.path.join(folder, "run.json")
        code, out, err = e2e.run("/stamps", reflector.port, "127.0.0.1", "--rate", "80k", "--size", "1000",
                                 "--count", "20", "--json", path, timeout=90)
        self.assertEqual(code, 0, err)
        self.assertEqual(len(reflector.received), 20)
        match = sending_line(err)
        self.assertIsNotNone(match, err)
        # The 20th leaves 19 x 100 ms after the first, never earlier; a busy machine may make it
        # later, not by seconds.
        seconds = float(match.group(1))
        self.assertGreaterEqual(seconds, 1.9)
        self.assertLess(seconds, 3.0)
        if seconds < 1.99:
            self.assertEqual(match.group(2), "", "a rate kept is not remarked on")
        with open(path) as f:
            sending = json.load(f)["tools"][0]["sending"]
        os.remove(path)
        self.assertEqual(sending["asked_bits_per_s"], 80000)
        self.assertLessEqual(sending["bits_per_s"], 80000)

    def test_a_rate_not_kept_is_named(self):
        # A socket that is never read: the sender's datagrams go nowhere, as fast as it can.
        sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sink.bind(("127.0.0.1", 0))
        self.addCleanup(sink.close)
        code, out, err = e2e.run("/udps", sink.getsockname()[1], "127.0.0.1", "--rate", "1000G", "--size", "1000",
                                 "--time", "0.3", timeout=90)
        self.assertEqual(code, 0, err)
        match = sending_line(err)
        self.assertIsNotNone(match, err)
        self.assertRegex(match.group(2), r"^; asked 1\.00 Tbit/s, sent [0-9,]+\.[0-9]{2} [kMG]bit/s$")

    def test_time_sends_for_that_long_instead_of_a_count(self):
        reflector = self.reflector()
        code, out, err = e2e.run("/stamps", reflector.port, "127.0.0.1", "--time", "1", "--interval", "100",
                                 timeout=90)
        self.assertEqual(code, 0, err)
        self.assertEqual([t["seq"] for t, _, _ in reflector.received], list(range(10)))
        self.assertIn("10 packets sent, 10 answered; lost 0 forward (0.0%), 0 backward (0.0%)",
                      e2e.program_lines(err))


if __name__ == "__main__":
    e2e.main(netns=True)
