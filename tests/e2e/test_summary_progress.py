"""The TCP client's progress line on a terminal: while it sends a file and standard error is a
terminal, one line is rewritten in place (bytes so far, the rate, the part sent and the time
left), and it is cleared before the summary. Standard error is a pseudo-terminal here; the peer
reads slowly, so that the transfer lasts long enough for several updates however busy the
machine is."""
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import nettest_e2e as e2e
# Reading a pseudo-terminal: the helpers of the interrupt tests.
import test_interrupt as terminal

SIZE = 16000000
PROGRESS = re.compile(r"^sent ([0-9.,]+ [KMGT]?B)/16\.00 MB \(([0-9]+)%\), received 0 B, [0-9.,]+ [KMGT]?B/s"
                      r"(, [0-9]+:[0-9]{2} left)? *$")


def wine_drawing_undone(text):
    """Under Wine the terminal shows the console as Wine's console host draws it, not the
    program's bytes: the cursor is hidden around each change (ESC [ ? 25 l / h), blanks at the end
    of a line are drawn as an erase (ESC [ K, then a move over the kept cells, ESC [ n C), and a
    line ends in CR CR LF. Undone here, an erase counting as the blanks it stands for."""
    text = re.sub(r"\x1b\[\?25[lh]", "", text).replace("\r\r\n", "\r\n")
    return re.sub(r"\x1b\[K(\x1b\[[0-9]+C)?", "", text)


class Progress(unittest.TestCase):
    def test_progress_line_is_rewritten_and_cleared_before_the_summary(self):
        folder = tempfile.mkdtemp(prefix="nettest_progress_")
        source = os.path.join(folder, "in.bin")
        with open(source, "wb") as f:
            f.write(os.urandom(SIZE))
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        received = [0]

        def slow_peer():
            # At most 6.5 MB a second: what the buffers of both ends do not hold takes a second
            # and a half or more, several updates.
            conn, _ = listener.accept()
            while received[0] < SIZE:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                received[0] += len(chunk)
                time.sleep(0.01)
            conn.close()

        peer = threading.Thread(target=slow_peer, daemon=True)
        peer.start()
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        proc = subprocess.Popen(e2e.command("127.0.0.1:%d" % port, source, os.path.join(folder, "out.bin")),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        data = terminal.read_until(master, b"connection closed by the peer", timeout=60)
        proc.communicate(timeout=20)
        data += terminal.drain(master)
        peer.join(5)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(received[0], SIZE)
        text = data.decode()
        if e2e.under_wine():
            text = wine_drawing_undone(text)
        head, sep, summary = text.partition("--- TCP client to ")
        self.assertTrue(sep, text)
        # The summary is a block of lines after the line is gone (the terminal adds CR to LF).
        self.assertEqual(summary.replace("\r\n", "\n").split("\n")[-2], "connection closed by the peer")
        # Updates start with a carriage return; the last thing before the summary clears the
        # line: a carriage return, blanks as wide as the widest line, a carriage return (under
        # Wine drawn as a carriage return and an erase of the line, which is undone above).
        self.assertTrue(head.startswith("\r") or e2e.under_wine(), repr(head))
        updates = head.split("\r")[1:]
        self.assertEqual(updates[-1], "")
        if e2e.under_wine():
            self.assertIn("\r\x1b[K", data.decode(), "the line is erased before the summary")
            shown = updates[:-1]
        else:
            clear = updates[-2]
            self.assertEqual(clear, " " * len(clear))
            shown = updates[:-2]
            self.assertGreaterEqual(len(clear), len(shown[-1].rstrip(" ")))
            # Each update blanks what the one before had beyond it, the clear what the last one has.
            for before, after in zip(shown, shown[1:]):
                self.assertGreaterEqual(len(after), len(before.rstrip(" ")), repr(head))
        self.assertGreaterEqual(len(shown), 2, repr(head))
        percents = []
        for update in shown:
            m = PROGRESS.match(update)
            self.assertIsNotNone(m, repr(update))
            percents.append(int(m.group(2)))
        self.assertEqual(percents, sorted(percents))
        self.assertLess(percents[0], 100)


if __name__ == "__main__":
    e2e.main()
