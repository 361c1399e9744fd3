"""Ending nettest from its terminal: Ctrl+C typed on a pseudo-terminal, and the other interrupt
signals. The program puts the console and the terminal back and then ends as an interrupted
program ends (killed by that signal), with everything it printed before intact."""
import fcntl
import os
import select
import signal
import subprocess
import termios
import time
import unittest

import nettest_e2e as e2e


def read_until(master, needle, timeout=10.0):
    """Reads the terminal's output until needle appears; returns everything read."""
    data = b""
    end = time.monotonic() + timeout
    while needle not in data and time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    return data


def drain(master):
    """Reads what is left on the terminal without waiting."""
    data = b""
    while True:
        ready, _, _ = select.select([master], [], [], 0)
        if not ready:
            return data
        try:
            chunk = os.read(master, 4096)
        except OSError:
            return data
        if not chunk:
            return data
        data += chunk


class Interrupt(unittest.TestCase):
    def start_on_terminal(self, *args):
        """Starts nettest as the session leader of a new pseudo-terminal, which becomes its
        controlling terminal, so that Ctrl+C typed there reaches it as the terminal's interrupt."""
        master, slave = os.openpty()

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        proc = subprocess.Popen(e2e.command(*args), stdin=slave, stdout=slave, stderr=slave,
                                preexec_fn=own_terminal, close_fds=True)
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, master, slave

    def run_receiver_until(self, end_it, expected_signal):
        port = e2e.free_udp_port()
        proc, master, slave = self.start_on_terminal("/udpr", port)
        before = termios.tcgetattr(slave)
        out = read_until(master, b"datagrams")
        self.assertIn(("UDP receiver is created on :::%d" % port).encode(), out)
        self.assertIsNone(proc.poll(), "the receiver runs until it is interrupted")
        end_it(proc, master)
        code = proc.wait(timeout=10)
        out += drain(master)
        self.assertEqual(code, e2e.interrupted_code(expected_signal), out)
        # The terminal settings are what they were before the program ran.
        self.assertEqual(termios.tcgetattr(slave), before)
        return out

    def test_ctrl_c_typed_on_the_terminal(self):
        out = self.run_receiver_until(lambda proc, master: os.write(master, b"\x03"), signal.SIGINT)
        self.assertIn(b"--- UDP receiver on [::]:", out)

    def test_sigterm_and_sighup(self):
        # SIGHUP is the terminal going away, as closing the console window is on Windows: the
        # run ends in order as for Ctrl+C, summary included. Wine ends its process at once on
        # either signal (see nettest_e2e.interrupted_code): no summary there.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                out = self.run_receiver_until(lambda proc, master: proc.send_signal(sig), sig)
                if not e2e.under_wine():
                    self.assertIn(b"--- UDP receiver on [::]:", out)


if __name__ == "__main__":
    e2e.main()
