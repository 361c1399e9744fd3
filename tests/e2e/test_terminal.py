"""The program with standard input, output and error on a terminal, as a user runs it there: in a
tmux window of its own, whose screen the test reads. nettest.exe runs in Wine's terminal console
(which reports no console font: a font set on it took the console host down). Covered: the usage,
--version, the UDP echo test, and the TCP client's keyboard (a key, a key of the upper half of the
code page, Enter as CR LF at the peer, Ctrl+C). Runs in a private network namespace: the UDP
sender's source port 4000 is fixed."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import nettest_e2e as e2e

# Ctrl+C ends the program as an interrupt ends it: killed by SIGINT on Linux (the shell reports
# 128 + 2), STATUS_CONTROL_C_EXIT (0xC000013A) on Windows, whose low byte Wine hands the shell.
STATUS_CONTROL_C_EXIT = 0xC000013A


class Terminal:
    """One command in a window of a private tmux server; its exit code lands in a file."""

    def __init__(self, args, width=250, height=50):
        self.dir = tempfile.mkdtemp(prefix="nettest-term-")
        self.socket = os.path.join(self.dir, "tmux")
        self.exit_file = os.path.join(self.dir, "exit")
        line = " ".join(shlex_quote(a) for a in e2e.command(*args))
        # Ctrl+C reaches the whole foreground process group, the shell too: the shell catches it
        # (a caught signal is the default again in the program it starts; an ignored one would
        # stay ignored) and lives on to write the exit code.
        script = "trap : INT; %s; echo $? > %s.tmp && mv %s.tmp %s; sleep 600" % (line, self.exit_file, self.exit_file,
                                                                     self.exit_file)
        subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", "new-session", "-d", "-x", str(width),
                        "-y", str(height), "sh", "-c", script], check=True)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), stdout=subprocess.PIPE, check=True).stdout

    def screen(self):
        """The lines shown since the start, those scrolled off included, trailing blanks and blank
        lines at the end dropped."""
        text = self.tmux("capture-pane", "-p", "-J", "-S", "-").decode("utf-8", "replace")
        lines = [line.rstrip() for line in text.split("\n")]
        while lines and lines[-1] == "":
            lines.pop()
        return lines

    def shows(self, predicate, timeout=60):
        return e2e.wait_for(lambda: predicate(self.screen()), timeout=timeout, step=0.1)

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def text(self, text):
        self.tmux("send-keys", "-l", text)

    def exit_code(self, timeout=60):
        if not e2e.wait_for(lambda: os.path.exists(self.exit_file), timeout=timeout, step=0.1):
            return None
        with open(self.exit_file) as f:
            return int(f.read())

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


def shlex_quote(text):
    import shlex
    return shlex.quote(text)


def interrupted_exit_code():
    return STATUS_CONTROL_C_EXIT & 0xFF if e2e.under_wine() else 128 + 2


def no_fault(test, lines):
    test.assertFalse([line for line in lines if "page fault" in line or "Unhandled" in line], lines)


class OnATerminal(unittest.TestCase):
    def start(self, *args):
        term = Terminal(args)
        self.addCleanup(term.close)
        return term

    def test_usage_and_version(self):
        usage = self.start()
        version = self.start("--version")
        self.assertEqual(usage.exit_code(), 4, usage.screen())
        lines = usage.screen()
        no_fault(self, lines)
        name = lines[0][len("usage: "):-len(" Server[:Port] filein fileout")]
        self.assertEqual(lines, [line.rstrip() for line in e2e.usage_lines(name)])
        self.assertEqual(version.exit_code(), 0, version.screen())
        self.assertEqual(version.screen(), ["nettest " + e2e.project_version()])

    def test_udp_echo_test_then_ctrl_c(self):
        self.assertTrue(e2e.wait_for(lambda: e2e.udp_port_free(4000), timeout=30), "port 4000 stays in use")
        term = self.start("/udpr/udps", "7000", "127.0.0.1")
        done = "20 datagrams, 170 bytes received"
        self.assertTrue(term.shows(lambda lines: any(line.endswith(done) for line in lines), timeout=90),
                        term.screen())
        lines = term.screen()
        no_fault(self, lines)
        e2e.check_echo_test_lines(self, lines)
        term.keys("C-c")
        self.assertEqual(term.exit_code(), interrupted_exit_code(), term.screen())
        # The summaries are shown on the way out (after the terminal's echo of Ctrl+C, if any).
        lines = term.screen()
        self.assertTrue(any("--- UDP receiver on " in line for line in lines), lines)
        self.assertIn("20 datagrams sent, 20 answered, 0 lost (0.0%), 0 duplicated", lines)

    def test_tcp_client_keyboard_then_ctrl_c(self):
        listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("::1", 0))
        listener.listen(1)
        listener.settimeout(60)
        port = listener.getsockname()[1]
        term = self.start("[::1]:%d" % port)
        peer, _ = listener.accept()
        self.addCleanup(peer.close)
        connected = "CRukTavrel::Notify_Connected6([::1]:%d)" % port
        self.assertTrue(term.shows(lambda lines: connected in lines), term.screen())
        # A plain key, keys beyond ASCII and Enter: the keys are sent as their codes in the
        # console's UTF-8, Enter as CR LF.
        term.text("a")
        term.text("\u00e9\u20ac")
        term.keys("Enter")
        expected = b"a\xc3\xa9\xe2\x82\xac\r\n"
        got = b""
        peer.settimeout(20)
        while len(got) < len(expected):
            chunk = peer.recv(100)
            if not chunk:
                break
            got += chunk
        self.assertEqual(got, expected)
        peer.sendall(b"line from the peer\r\n")
        self.assertTrue(term.shows(lambda lines: "line from the peer" in lines), term.screen())
        lines = term.screen()
        no_fault(self, lines)
        self.assertEqual(lines[:2], [connected, "a\u00e9\u20ac"])
        term.keys("C-c")
        self.assertEqual(term.exit_code(), interrupted_exit_code(), term.screen())
        lines = term.screen()
        self.assertTrue(any(line.endswith("--- TCP client to [::1]:%d ---" % port) for line in lines), lines)
        self.assertEqual(lines[-1], "connection interrupted")


if __name__ == "__main__":
    e2e.main(netns=True)
