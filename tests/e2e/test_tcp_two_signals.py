"""Two interrupts that come together are one request to end: GNU timeout sends SIGTERM to the
program and then to its process group, and the second signal must not cut the orderly end short.
The TCP client, ended by timeout twenty times, prints its summary every time. Wine ends its
process at once on SIGTERM, before the program sees anything (see nettest_e2e.interrupted_code);
the signal nettest.exe can take in order is SIGINT, the console's Ctrl+C, so that one is sent to
it, in fewer runs (each start under Wine takes a second)."""
import os
import re
import signal
import subprocess
import time
import unittest

import nettest_e2e as e2e
import tcp_peer

RUNS = 5 if e2e.under_wine() else 20
# The signal that asks for an orderly end.
SIGNAL = signal.SIGINT if e2e.under_wine() else signal.SIGTERM
# Time for a start under Wine before the connection is up.
TIMEOUT = 4 if e2e.under_wine() else 1


class TwoSignalsAtOnce(unittest.TestCase):
    def run_until_timeout(self, seconds):
        """Runs the client under timeout against a peer that stays silent; returns (exit code of
        timeout, standard error lines)."""
        peer = tcp_peer.Peer()
        self.addCleanup(peer.dispose)
        # An idle pipe on standard input keeps the client's sending side open.
        proc = subprocess.Popen(["timeout", "-s", SIGNAL.name, str(seconds)] + e2e.command("[::1]:%d" % peer.port),
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        peer.accept(timeout=30)
        proc.wait(timeout=30)
        err = proc.stderr.read()
        proc.stdin.close()
        proc.stderr.close()
        return proc.returncode, e2e.program_lines(err)

    def test_timeout_ends_the_client_in_order_every_time(self):
        outcomes = [self.run_until_timeout(TIMEOUT) for _ in range(RUNS)]
        summaries = sum(1 for _, lines in outcomes if "connection interrupted" in lines)
        for run, (code, lines) in enumerate(outcomes):
            with self.subTest(run=run):
                # timeout reports that the time ran out; the client ended by the signal.
                self.assertEqual(code, 124, lines)
                self.assertEqual(len(lines), 5, lines)
                self.assertTrue(re.match(r"^--- TCP client to \[::1\]:\d+ ---$", lines[0]), lines)
                self.assertEqual(lines[-1], "connection interrupted")
        self.assertEqual(summaries, RUNS)

    def test_two_interrupts_a_moment_apart_are_one_request(self):
        ended = []
        for run in range(RUNS):
            peer = tcp_peer.Peer()
            self.addCleanup(peer.dispose)
            proc = subprocess.Popen(e2e.command("[::1]:%d" % peer.port), stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.addCleanup(lambda proc=proc: proc.poll() is None and proc.kill())
            peer.accept(timeout=30)
            # The connect line comes once the tools run (the connection itself is made while the
            # client is built, before an interrupt can end anything in order).
            self.assertIn(b"Notify_Connected6", proc.stdout.readline())
            # Far enough apart that the first one's handler has run (signals that meet before
            # that are one), near enough to be the same request.
            os.kill(proc.pid, SIGNAL)
            time.sleep(0.002)
            os.kill(proc.pid, SIGNAL)
            proc.wait(timeout=30)
            ended.append((proc.returncode, e2e.program_lines(proc.stderr.read())))
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                stream.close()
        for run, (code, lines) in enumerate(ended):
            with self.subTest(run=run):
                self.assertEqual(code, e2e.interrupted_code(SIGNAL))
                self.assertEqual(lines[-1:], ["connection interrupted"], lines)

if __name__ == "__main__":
    e2e.main()
