"""The STAMP tools against a STAMP peer written from RFC 8762's packet layouts (stamp_peer.py), and
against each other: nettest's Session-Sender sends exact test packets (44 bytes or --size, MBZ and
padding zero, numbered from 0, NTP time stamps) and splits loss, duplicates and reordering by
direction from the reflector's sequence numbers; nettest's Session-Reflector answers any sender
field by field (its own sequence number per sender address, port and session, both time stamps,
the sender's fields and TTL copied, as long as the packet). Runs natively and as nettest.exe under
Wine, on loopback with ports the system picks."""
import json
import os
import re
import socket
import tempfile
import time
import unittest

import jsonschema

import nettest_e2e as e2e
import stamp_peer

FAMILIES = ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1"))


def read_document(path):
    """The JSON document in path, checked against the schema."""
    with open(os.path.join(e2e.source_root(), "doc", "nettest-summary.schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    jsonschema.validate(document, schema)
    os.remove(path)
    return document


def check_interrupted(test, code, err):
    # Under Wine the exit code of an interrupted program is Wine's own.
    if not e2e.under_wine():
        test.assertTrue(e2e.ended_by_sigint(code), (code, err))


def summary_block(err, title):
    """The lines of the summary block headed title in standard error (bytes, or its lines)."""
    lines = e2e.program_lines(err) if isinstance(err, bytes) else err
    start = lines.index("--- %s ---" % title)
    block = []
    for line in lines[start + 1:]:
        if line.startswith("--- "):
            break
        block.append(line)
    return block


class SenderAgainstPeer(unittest.TestCase):
    def run_sender(self, reflector, address, *options):
        reflector.start()
        self.addCleanup(reflector.stop)
        folder = tempfile.mkdtemp(prefix="nettest-stamp-")
        path = os.path.join(folder, "summary.json")
        code, out, err = e2e.run("/stamps", reflector.port, address, "--json", path, *options, timeout=90)
        document = read_document(path)
        os.rmdir(folder)
        return code, out, err, document

    def test_test_packets_are_exact_and_all_answered(self):
        for family, address in FAMILIES:
            with self.subTest(address=address):
                reflector = stamp_peer.Reflector(family)
                started = time.time()
                code, out, err, document = self.run_sender(reflector, address, "--count", "20", "--interval", "10")
                ended = time.time()
                self.assertEqual(code, 0, err)
                self.assertEqual(reflector.problems, [])
                tests = [t for t, _, _ in reflector.received]
                self.assertEqual([t["seq"] for t in tests], list(range(20)))
                for test, arrival, ttl in reflector.received:
                    self.assertEqual(test["length"], 44)
                    self.assertEqual(test["session"], 0, "bytes 14-15 are MBZ in RFC 8762")
                    self.assertEqual(test["error_estimate"] & 0xC000, 0, "not synchronised, NTP format")
                    sent = stamp_peer.ntp_seconds(test["stamp"])
                    self.assertTrue(started - 1 <= sent <= arrival + 0.001, (started, sent, arrival))
                    self.assertEqual(ttl, 64)
                title = "STAMP sender to %s:%d" % (address if family == socket.AF_INET else "[::1]",
                                                  reflector.port)
                block = summary_block(err, title)
                self.assertEqual(block[:3], [
                    "20 packets sent, 20 answered; lost 0 forward (0.0%), 0 backward (0.0%)",
                    "forward 0 duplicated, 0 out of order; backward 0 duplicated, 0 out of order",
                    block[2],
                ])
                self.assertRegex(block[2], r"^sending took [0-9.]+ s, [0-9,]+(\.[0-9]{2})? datagrams/s, ")
                self.assertRegex(block[3], r"^round-trip min/avg/max/p50/p90/p99 [0-9.,/]+ ms$")
                self.assertRegex(block[4], r"^forward delay min/avg/max [0-9.,/]+ ms, jitter [0-9.,]+ ms$")
                self.assertRegex(block[5], r"^backward delay min/avg/max [0-9.,/]+ ms, jitter [0-9.,]+ ms$")
                self.assertEqual(block[6], "one-way delays: true delays, one clock (the reflector is on this machine)")
                self.assertEqual(len(block), 7, block)
                tool = document["tools"][0]
                self.assertEqual(tool["tool"], "stamp-sender")
                self.assertEqual((tool["sent"], tool["answered"], tool["reflected"], tool["lost_forward"],
                                  tool["lost_backward"]), (20, 20, 20, 0, 0))
                self.assertEqual(tool["clocks"], "one-clock")
                self.assertGreaterEqual(tool["forward"]["delay_ms"]["min"], 0)
                self.assertLessEqual(tool["rtt_ms"]["max"], (ended - started) * 1000)
                lines = e2e.lines(out)
                self.assertEqual(lines[0], "STAMP sender is created to send to %s:%d" % (address, reflector.port))
                self.assertEqual(lines[-1], "sent 20 datagrams, 20 answered")

    def test_larger_packets_are_padded_with_zeros(self):
        reflector = stamp_peer.Reflector()
        code, out, err, document = self.run_sender(reflector, "127.0.0.1", "--count", "5", "--interval", "5",
                                                   "--size", "1000")
        self.assertEqual(code, 0, err)
        self.assertEqual(reflector.problems, [])
        self.assertEqual([t["length"] for t, _, _ in reflector.received], [1000] * 5)
        self.assertEqual(document["tools"][0]["answered"], 5)

    def test_loss_duplicates_and_reordering_are_told_apart_by_direction(self):
        # Forward: 3, 4 and 10 lost, 8 arrives twice, 17 after 18. Backward: the answers to 7 and
        # 15 lost, to 5 twice, to 12 after the one to 13. The reflector numbers 18 packets (17
        # arrived, one twice) and 16 of its answers arrive.
        reflector = stamp_peer.Reflector(drop_forward=(3, 4, 10), duplicate_forward=(8,), hold_forward=(17,),
                                         drop_backward=(7, 15), duplicate_backward=(5,), hold_backward=(12,))
        code, out, err, document = self.run_sender(reflector, "127.0.0.1", "--count", "20", "--interval", "20")
        self.assertEqual(code, 0, err)
        self.assertEqual(reflector.problems, [])
        block = summary_block(err, "STAMP sender to 127.0.0.1:%d" % reflector.port)
        self.assertEqual(block[:2], [
            "20 packets sent, 15 answered; lost 3 forward (15.0%), 2 backward (11.1%)",
            "forward 1 duplicated, 1 out of order; backward 1 duplicated, 1 out of order",
        ])
        tool = document["tools"][0]
        self.assertEqual({k: tool[k] for k in ("sent", "answered", "reflected", "lost_forward", "lost_backward",
                                                "duplicated_forward", "duplicated_backward", "out_of_order_forward",
                                                "out_of_order_backward", "unmatched")},
                         {"sent": 20, "answered": 15, "reflected": 18, "lost_forward": 3, "lost_backward": 2,
                          "duplicated_forward": 1, "duplicated_backward": 1, "out_of_order_forward": 1,
                          "out_of_order_backward": 1, "unmatched": 0})


class ReflectorAgainstPeer(unittest.TestCase):
    def start_reflector(self, address):
        port = e2e.free_udp_port(socket.AF_INET if address == "127.0.0.1" else socket.AF_INET6)
        running = e2e.Collected("/stampr", port, address)
        self.addCleanup(running.stop)
        self.assertTrue(running.wait_for_line("STAMP reflector is created on %s:%d" % (address, port)))
        return running, port

    def test_answers_are_exact_field_by_field(self):
        for family, address in FAMILIES:
            with self.subTest(address=address):
                running, port = self.start_reflector(address)
                sender = stamp_peer.Sender(port, family)
                other = stamp_peer.Sender(port, family)
                self.addCleanup(sender.close)
                self.addCleanup(other.close)
                # Two sessions from one port (session identifiers 0 and 7, RFC 8972), one from
                # another port, a larger packet, and a datagram too short for STAMP.
                plan = [(sender, 0, 0, 44), (sender, 1, 0, 44), (sender, 0, 7, 44), (other, 0, 0, 100),
                        (sender, 2, 0, 44), (sender, 1, 7, 200), (other, 1, 0, 44)]
                for peer, seq, session, size in plan:
                    peer.send(seq, size, session)
                sender.sock.sendto(bytes(43), sender.destination)
                answers = sender.answers(5) + other.answers(2)
                self.assertEqual(len(answers), 7)
                self.assertEqual(sender.problems + other.problems, [])
                by_key = {}
                for fields, arrival in answers:
                    by_key.setdefault((fields["session"], fields["sender_seq"], fields["length"]), []).append(
                        (fields, arrival))
                expected_reflector_seq = {(0, 0, 44): 0, (0, 1, 44): 1, (7, 0, 44): 0, (0, 0, 100): 0,
                                          (0, 2, 44): 2, (7, 1, 200): 1, (0, 1, 44, "other"): 1}
                for peer, seq, session, size in plan:
                    fields, arrival = [a for a in answers if a[0]["sender_seq"] == seq and
                                       a[0]["session"] == session and a[0]["length"] == size and
                                       (peer is other) == (a in answers[5:])][0]
                    sent = peer.sent[(session, seq)]
                    key = (session, seq, size) + (("other",) if peer is other and seq == 1 else ())
                    self.assertEqual(fields["seq"], expected_reflector_seq[key], key)
                    self.assertEqual(fields["length"], size)
                    self.assertEqual(fields["sender_stamp"], sent["stamp"])
                    self.assertEqual(fields["sender_error_estimate"], sent["error_estimate"])
                    self.assertEqual(fields["ttl"], 64)
                    self.assertEqual(fields["error_estimate"] & 0x4000, 0)
                    receive = stamp_peer.ntp_seconds(fields["receive"])
                    reflected = stamp_peer.ntp_seconds(fields["stamp"])
                    # One clock: sent <= received <= answered <= arrived, to the clocks' resolution.
                    self.assertTrue(sent["time"] - 0.002 <= receive <= reflected + 1e-6, (sent["time"], receive))
                    self.assertTrue(reflected <= arrival + 0.002, (reflected, arrival))
                code, out, err = running.stop()
                check_interrupted(self, code, err)
                title = "STAMP reflector on %s:%d" % (
                    "0.0.0.0" if family == socket.AF_INET else "[::1]", port)
                if family == socket.AF_INET:
                    title += " (every IPv4 address of this machine)"
                block = summary_block(err, title)
                local = "127.0.0.1" if family == socket.AF_INET else "[::1]"
                self.assertEqual(block, [
                    "7 test packets reflected, 3 sessions",
                    "1 datagrams too short for STAMP, not answered",
                    "from %s:%d: 5 datagrams, 376 bytes" % (local, sender.sock.getsockname()[1]),
                    "from %s:%d: 2 datagrams, 144 bytes" % (local, other.sock.getsockname()[1]),
                ])


class NettestAgainstItself(unittest.TestCase):
    def test_sender_and_reflector(self):
        port = e2e.free_udp_port()
        folder = tempfile.mkdtemp(prefix="nettest-stamp-")
        self.addCleanup(os.rmdir, folder)
        path = os.path.join(folder, "reflector.json")
        running = e2e.Collected("/stampr", port, "127.0.0.1", "--json", path)
        self.addCleanup(running.stop)
        self.assertTrue(running.wait_for_line("STAMP reflector is created on 127.0.0.1:%d" % port))
        # Packets larger than the other tools' receive rooms: both ends take whole datagrams.
        code, out, err = e2e.run("/stamps", port, "127.0.0.1", "--count", "200", "--interval", "1", "--size", "20000",
                                 timeout=90)
        self.assertEqual(code, 0, err)
        block = summary_block(err, "STAMP sender to 127.0.0.1:%d" % port)
        self.assertEqual(block[:2], [
            "200 packets sent, 200 answered; lost 0 forward (0.0%), 0 backward (0.0%)",
            "forward 0 duplicated, 0 out of order; backward 0 duplicated, 0 out of order",
        ])
        code, out, err = running.stop()
        check_interrupted(self, code, err)
        block = summary_block(err, "STAMP reflector on 0.0.0.0:%d (every IPv4 address of this machine)" % port)
        self.assertEqual(block[0], "200 test packets reflected, 1 sessions")
        self.assertRegex(block[1], r"^from 127\.0\.0\.1:[0-9]+: 200 datagrams, 4,000,000 bytes$")
        self.assertEqual(len(block), 2, block)
        tool = read_document(path)["tools"][0]
        self.assertEqual((tool["tool"], tool["reflected"], tool["sessions"], tool["datagrams"], tool["bytes"]),
                         ("stamp-reflector", 200, 1, 200, 4000000))


if __name__ == "__main__":
    e2e.main()
