"""The TCP terminal client typed at on a real terminal (a pseudo-terminal): local echo, CR LF line
ends, function keys, Ctrl+F10 ending the keyboard while received data is still shown. Output
post-processing of the terminal is switched off, so the test sees the bytes the program wrote.

nettest.exe under Wine writes to a console, which Wine's console host draws on the terminal in
its own way (the cursor hidden around each change, LF drawn as CR LF, erases instead of blanks):
there the bytes at the peer are checked exactly and the terminal's text once the drawing is
undone (test_terminal checks the screen itself). The terminal's mode is Wine's console host's,
not the program's, and Wine takes SIGQUIT, SIGUSR1, SIGALRM, SIGABRT and SIGPIPE for itself:
the cases about those are the Linux build's alone."""
import fcntl
import os
import re
import resource
import select
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import nettest_e2e as e2e
import tcp_peer

CTRL_F10 = b"\x1b[21;5~"
WINE_ONLY_LINUX = "Wine's console host, not the program, owns the terminal's mode and these signals"
F1 = b"\x1bOP"
UP = b"\x1b[A"


class Terminal:
    """A pseudo-terminal with a reader collecting what the program writes to it."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[1] &= ~termios.OPOST  # no LF -> CR LF on output
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.data = b""

    def pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                chunk = b""
            self.data += chunk

    def shown(self):
        """What the terminal shows: the bytes written to it, with Wine's drawing undone."""
        if not e2e.under_wine():
            return self.data
        data = re.sub(rb"\x1b\[\?25[lh]", b"", self.data).replace(b"\r\n", b"\n")
        return re.sub(rb"\x1b\[K(\x1b\[[0-9]+C)?", b"", data)

    def read_until(self, needle, timeout=10.0):
        end = time.monotonic() + timeout
        while needle not in self.shown() and time.monotonic() < end:
            self.pump(0.05)
        return self.shown()

    def settle(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(0.05)
        return self.shown()

    def type(self, keys):
        os.write(self.master, keys)

    def input_taken(self):
        """Whether the program has read everything typed so far."""
        waiting = fcntl.ioctl(self.slave, termios.FIONREAD, struct.pack("i", 0))
        return struct.unpack("i", waiting)[0] == 0

    def raw(self):
        """Whether the program has switched the terminal to non-canonical mode."""
        return not (termios.tcgetattr(self.slave)[3] & termios.ICANON)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Keyboard(unittest.TestCase):
    # Options the client is started with.
    OPTIONS = ()

    def setUp(self):
        self.peer = tcp_peer.Peer()
        self.addCleanup(self.peer.dispose)
        self.term = Terminal()
        self.addCleanup(self.term.close)
        self.before = termios.tcgetattr(self.term.slave)
        self.proc = subprocess.Popen(e2e.command("[::1]:%d" % self.peer.port, *self.OPTIONS), stdin=self.term.slave,
                                     stdout=self.term.slave, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: self.proc.poll() is None and self.proc.kill())
        self.peer.accept()
        self.head = b"CRukTavrel::Notify_Connected6([::1]:%d)\n" % self.peer.port
        self.assertIn(self.head, self.term.read_until(self.head))
        # Keys typed before the keyboard is read would be echoed by the terminal itself.
        self.assertTrue(e2e.wait_for(self.term.raw, timeout=10), "the terminal goes non-canonical")

    def typed(self, keys, expect_sent, expect_echo):
        """Types keys; checks what the peer gets and what the terminal shows after earlier output."""
        sent_before = len(self.peer.received())
        shown_before = len(self.term.shown())
        self.term.type(keys)
        got = self.peer.wait_bytes(sent_before + len(expect_sent), timeout=10)
        self.term.read_until(self.term.shown()[:shown_before] + expect_echo, timeout=10)
        self.assertEqual(self.peer.quiet_for(0.2)[sent_before:], expect_sent)
        if not e2e.under_wine():
            self.assertEqual(self.term.settle(0.1)[shown_before:], expect_echo)

    def finish(self):
        self.peer.close()
        code = self.proc.wait(timeout=20)
        self.assertEqual(code, 0)
        # The terminal is as it was before the program ran.
        if not e2e.under_wine():
            self.assertEqual(termios.tcgetattr(self.term.slave), self.before)

    def test_typed_keys_are_echoed_and_sent_with_crlf(self):
        cases = [
            (b"ab\r", b"ab\r\n", b"ab\r\n"),           # Enter: CR LF sent and shown
            (b"\n", b"\r\n", b"\n"),                    # Ctrl+J: CR LF sent, only LF shown
            (b"x\ty\x08", b"x\ty\x08", b"x\ty\x08"),    # other codes pass as they are
            (UP, b"\xe0H", b"\xe0H"),                    # a cursor key: 0xE0 and its code pass
            (F1 + b"z", b"z", b"z"),                    # F1 sends and shows nothing
        ]
        for keys, sent, echo in cases:
            with self.subTest(keys=keys):
                self.typed(keys, sent, echo)
        self.assertEqual(self.term.shown()[:len(self.head)], self.head)
        self.finish()

    def test_ctrl_f10_stops_the_keyboard_but_not_the_connection(self):
        # Keys before Ctrl+F10 in the same burst are still taken; those after it are not.
        self.term.type(b"k" + CTRL_F10 + b"q")
        self.assertEqual(self.peer.wait_bytes(1), b"k")
        self.term.type(b"more keys\r")
        self.assertEqual(self.peer.quiet_for(0.6), b"k")
        self.peer.send(b"from the peer\n")
        out = self.term.read_until(b"from the peer\n")
        self.assertEqual(out, self.head + b"k" + b"from the peer\n")
        self.assertIsNone(self.proc.poll(), "the connection stays open")
        self.finish()

    def test_ctrl_space_is_a_dropped_function_key_and_holds_nothing_up(self):
        # A lone 0 byte (Ctrl+Space, Ctrl+@) is Ctrl+2 of a PC keyboard: dropped without waiting
        # for more keys, so data from the peer is shown at once and later keys are sent.
        self.term.type(b"\x00")
        self.assertTrue(e2e.wait_for(self.term.input_taken, timeout=10), "the program reads the key")
        self.peer.send(b"from the peer\n")
        self.assertEqual(self.term.read_until(self.head + b"from the peer\n"), self.head + b"from the peer\n")
        self.typed(b"a\x00b\r", b"ab\r\n", b"ab\r\n")
        self.assertIsNone(self.proc.poll(), "the connection stays open")
        self.finish()

    def test_a_long_paste_arrives_whole_and_in_order(self):
        # More than the send buffer holds: the keys that do not fit wait for later ticks. Wine's
        # console host draws the echo slowly (some 550 keys a second here): less, but still more
        # than the buffer, under Wine.
        length = 11000 if e2e.under_wine() else 30000
        text = bytes((ord("a") + i % 26) for i in range(length))
        writer_end = time.monotonic() + 60
        pos = 0
        while pos < len(text) and time.monotonic() < writer_end:
            _, writable, _ = select.select([], [self.term.master], [], 0.05)
            if writable:
                pos += os.write(self.term.master, text[pos:pos + 1024])
            self.term.pump(0)
        # The echo is read meanwhile: a terminal that is not read stops the writer (Wine's
        # console host, which draws the echo, stops taking keys then too).
        end = time.monotonic() + 60
        while len(self.peer.received()) < len(text) and time.monotonic() < end:
            self.term.pump(0.05)
        got = self.peer.wait_bytes(len(text), timeout=1)
        self.assertEqual(len(got), len(text))
        self.assertTrue(got == text, "the paste arrives unchanged")
        if not e2e.under_wine():
            self.term.read_until(self.head + text, timeout=10)
            self.assertEqual(self.term.data, self.head + text)
        self.finish()


class HalfClosedKeyboard(Keyboard):
    OPTIONS = ("--half-close",)

    def test_ctrl_f10_ends_the_input_and_half_closes(self):
        self.typed(b"ab\r", b"ab\r\n", b"ab\r\n")
        self.assertFalse(self.peer.wait_eof(timeout=0.3), "typing alone does not end the input")
        self.term.type(CTRL_F10)
        self.assertTrue(self.peer.wait_eof(timeout=10), "the client half-closes")
        self.assertEqual(self.peer.received(), b"ab\r\n")
        self.peer.send(b"from the peer\n")
        self.assertEqual(self.term.read_until(self.head + b"ab\r\nfrom the peer\n"),
                         self.head + b"ab\r\nfrom the peer\n")
        self.assertIsNone(self.proc.poll(), "the client waits for the peer's end")
        self.finish()

    # The cases of the keyboard alone are not run again here.
    test_typed_keys_are_echoed_and_sent_with_crlf = None
    test_ctrl_f10_stops_the_keyboard_but_not_the_connection = None
    test_ctrl_space_is_a_dropped_function_key_and_holds_nothing_up = None
    test_a_long_paste_arrives_whole_and_in_order = None


class SuspendedAndResumed(unittest.TestCase):
    """The client run from an interactive shell with job control, stopped with Ctrl+Z and brought
    back with fg: the shell gets its terminal as it was while the client is stopped, and the
    client gets its own mode back when it resumes, so that a typed line shows once."""

    def setUp(self):
        self.peer = tcp_peer.Peer()
        self.addCleanup(self.peer.dispose)
        self.term = Terminal()
        self.addCleanup(self.term.close)

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = dict(os.environ, PS1="shell> ", TERM="dumb")
        self.shell = subprocess.Popen(["bash", "--norc", "--noprofile", "--noediting", "-i"], stdin=self.term.slave,
                                      stdout=self.term.slave, stderr=self.term.slave, preexec_fn=own_terminal,
                                      env=env)
        self.addCleanup(lambda: self.shell.poll() is None and self.shell.kill())
        self.assertIn(b"shell> ", self.term.read_until(b"shell> "))

    def command(self, line):
        self.term.type(line.encode() + b"\r")

    @unittest.skipIf(e2e.under_wine(), WINE_ONLY_LINUX)
    def test_ctrl_z_and_fg_give_each_side_its_own_terminal_mode(self):
        self.command(" ".join(shlex.quote(a) for a in e2e.command("[::1]:%d" % self.peer.port)))
        self.peer.accept()
        self.term.read_until(b"Notify_Connected6")
        self.assertTrue(e2e.wait_for(self.term.raw, timeout=10), "the client reads keys one by one")
        self.term.type(b"a")
        self.assertEqual(self.peer.wait_bytes(1), b"a")

        self.term.type(b"\x1a")  # Ctrl+Z
        self.assertIn(b"Stopped", self.term.read_until(b"Stopped", timeout=10))
        self.assertTrue(e2e.wait_for(lambda: self.term.settle(0.05).endswith(b"shell> "), timeout=10))
        self.assertFalse(self.term.raw(), "the shell reads lines again")

        self.command("fg")
        self.assertTrue(e2e.wait_for(self.term.raw, timeout=10), "the client has its own mode back")
        shown = len(self.term.settle(0.3))
        self.term.type(b"bc\r")
        self.assertEqual(self.peer.wait_bytes(5), b"abc\r\n")
        # Shown once: by the client's echo alone, not by the terminal as well.
        after = self.term.settle(0.5)[shown:]
        self.assertEqual(after.count(b"bc"), 1, after)

        # The client ends with the peer, and the shell prompts again.
        before = len(self.term.data)
        self.peer.close()
        self.assertTrue(e2e.wait_for(lambda: b"shell> " in self.term.settle(0.05)[before:], timeout=20))
        self.command("exit")
        self.shell.wait(timeout=10)


class EndedBySignal(unittest.TestCase):
    """The client reading its terminal (non-canonical, no echo) is ended by a signal: the terminal
    is put back first, and the program ends as that signal ends it."""

    def start(self, pipe_stdout=False):
        """Starts the client with the pseudo-terminal as its controlling terminal and standard
        input (and standard output, unless pipe_stdout), without core files; waits until it is
        connected and reads the keyboard."""
        self.peer = tcp_peer.Peer()
        self.addCleanup(self.peer.dispose)
        self.term = Terminal()
        self.addCleanup(self.term.close)
        self.before = termios.tcgetattr(self.term.slave)

        def own_terminal():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        stdout = subprocess.PIPE if pipe_stdout else self.term.slave
        self.proc = subprocess.Popen(e2e.command("[::1]:%d" % self.peer.port), stdin=self.term.slave,
                                     stdout=stdout, stderr=subprocess.DEVNULL, preexec_fn=own_terminal)
        self.addCleanup(lambda: self.proc.poll() is None and self.proc.kill())
        self.peer.accept()
        self.assertTrue(e2e.wait_for(self.term.raw, timeout=10), "the terminal goes non-canonical")

    def ended_by(self, sig):
        code = self.proc.wait(timeout=20)
        self.assertEqual(code, e2e.interrupted_code(sig))
        self.assertEqual(termios.tcgetattr(self.term.slave), self.before, "the terminal is put back")

    def test_keys_and_signals_that_end_the_program(self):
        cases = [
            # (what, how it is ended, signal)
            ("Ctrl+\\", lambda: self.term.type(b"\x1c"), signal.SIGQUIT),
            ("Ctrl+C", lambda: self.term.type(b"\x03"), signal.SIGINT),
            ("SIGTERM", lambda: self.proc.send_signal(signal.SIGTERM), signal.SIGTERM),
            ("SIGHUP", lambda: self.proc.send_signal(signal.SIGHUP), signal.SIGHUP),
            ("SIGUSR1", lambda: self.proc.send_signal(signal.SIGUSR1), signal.SIGUSR1),
            ("SIGALRM", lambda: self.proc.send_signal(signal.SIGALRM), signal.SIGALRM),
            ("SIGABRT", lambda: self.proc.send_signal(signal.SIGABRT), signal.SIGABRT),
        ]
        # Wine passes the terminal's Ctrl+C to the program as the console's Ctrl+C and ends its
        # process at once on SIGTERM and SIGHUP; the other signals it takes for itself.
        if e2e.under_wine():
            cases = [c for c in cases if c[2] in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)]
        for what, end_it, sig in cases:
            with self.subTest(what):
                self.start()
                end_it()
                self.ended_by(sig)
                self.doCleanups()

    @unittest.skipIf(e2e.under_wine(), "Windows has no SIGPIPE: a write to a closed pipe fails there")
    def test_closed_pipe_on_standard_output(self):
        # nettest Server:Port | head: the reader of standard output goes away, the next write
        # raises SIGPIPE.
        self.start(pipe_stdout=True)
        head = b"CRukTavrel::Notify_Connected6([::1]:%d)\n" % self.peer.port
        self.assertEqual(self.proc.stdout.read(len(head)), head)
        self.proc.stdout.close()
        self.peer.send(b"more than the reader wanted\n")
        self.ended_by(signal.SIGPIPE)


class Interrupted(unittest.TestCase):
    def test_output_file_holds_what_arrived_when_the_user_interrupts(self):
        folder = tempfile.mkdtemp(prefix="nettest-tcp-int-")
        self.addCleanup(shutil.rmtree, folder, True)
        out_path = os.path.join(folder, "out.bin")
        peer = tcp_peer.Peer()
        self.addCleanup(peer.dispose)
        proc = subprocess.Popen(e2e.command("[::1]:%d" % peer.port, "stdin", out_path),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        peer.accept()
        data = os.urandom(1000)
        peer.send(data)
        stored = lambda: os.path.getsize(out_path) == len(data)
        self.assertTrue(e2e.wait_for(stored, timeout=10), "received bytes reach the file at once")
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=10)
        with open(out_path, "rb") as f:
            self.assertEqual(f.read(), data)


if __name__ == "__main__":
    e2e.main()
