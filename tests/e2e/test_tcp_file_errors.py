"""The TCP terminal client's files failing while it runs: an output file on a file system that
fills up, and an input file whose reads fail. Each failure is named on standard error, the client
ends at once, the summary tells what was stored, and the exit code is 2, as for a file that cannot
be opened. Runs in private network and mount namespaces (a small tmpfs is mounted there; under
Wine a Wine server of the namespace's own opens the files), natively and as nettest.exe under
Wine."""
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

import nettest_e2e as e2e
import tcp_peer

RUN_TIMEOUT = 90
# The size of the small file system, and what the peer sends into it.
TMPFS_BYTES = 4 * 1024 * 1024
SENT = 20000000


def connected_line(port):
    return "CRukTavrel::Notify_Connected6([::1]:%d)" % port


class FileErrors(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nettest-files-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def peer(self):
        peer = tcp_peer.Peer()
        self.addCleanup(peer.dispose)
        return peer

    def run_client(self, peer, args, serve):
        """Runs the client in the test's folder with args against peer; serve(peer) runs once it
        is connected. Returns (exit code, stdout lines, stderr lines)."""
        proc = subprocess.Popen(e2e.command("[::1]:%d" % peer.port, *args), cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        peer.accept(timeout=RUN_TIMEOUT)
        server = threading.Thread(target=serve, args=(peer,), daemon=True)
        server.start()
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
        return proc.returncode, e2e.program_lines(out), e2e.program_lines(err)

    def test_a_full_output_file_system_ends_the_client_with_the_reason(self):
        full = os.path.join(self.dir, "small")
        os.mkdir(full)
        subprocess.check_call(["mount", "-t", "tmpfs", "-o", "size=%d" % TMPFS_BYTES, "nettest-small", full])
        self.addCleanup(subprocess.call, ["umount", full])
        peer = self.peer()

        def send_until_refused(peer):
            # The client stops reading once its file fails: the rest cannot be sent.
            try:
                peer.send(os.urandom(SENT))
            except OSError:
                pass
            peer.close(timeout=5)

        out_name = os.path.join("small", "out.bin")
        code, out, err = self.run_client(peer, ["stdin", out_name], send_until_refused)
        self.assertEqual(out, [connected_line(peer.port)])
        prefix = "Error: cannot write output file '%s': " % out_name
        if e2e.under_wine():
            # The system's own text for a full disk follows.
            self.assertTrue(err[0].startswith(prefix) and len(err[0]) > len(prefix), err)
        else:
            self.assertEqual(err[0], prefix + "No space left on device", err)
        self.assertEqual(os.path.getsize(os.path.join(self.dir, out_name)), TMPFS_BYTES)
        self.assertEqual(err[1], "--- TCP client to [::1]:%d ---" % peer.port, err)
        received = [l for l in err if l.startswith("received ")]
        self.assertEqual(len(received), 1, err)
        self.assertIn("stored 4,194,304 bytes", err)
        self.assertEqual(err[-1], "connection ended: cannot write the output file")
        self.assertEqual(code, 2)

    def test_an_input_file_whose_reads_fail_ends_the_client_with_the_reason(self):
        # The memory of a process read from its start: the file opens, every read fails.
        name = "/proc/self/mem" if not e2e.under_wine() else "Z:\\proc\\self\\mem"
        peer = self.peer()
        # The peer closes once the client has ended, or after a while, so that a client that does
        # not end by itself still ends. (A peer that closed at once would end the client before
        # its first read of the file.)
        def close_after_the_client(peer):
            peer.wait_eof(timeout=10)
            peer.close(timeout=10)

        code, out, err = self.run_client(peer, [name], close_after_the_client)
        self.assertEqual(out, [connected_line(peer.port)])
        self.assertTrue(err[0].startswith("Error: cannot read input file '%s': " % name), err)
        self.assertGreater(len(err[0]), len("Error: cannot read input file '%s': " % name), err)
        if not e2e.under_wine():
            self.assertEqual(err[0], "Error: cannot read input file '%s': Input/output error" % name)
        self.assertTrue(any(l.startswith("sent 0 bytes") for l in err), err)
        self.assertEqual(err[-1], "connection ended: cannot read the input file")
        self.assertEqual(code, 2)
        self.assertEqual(peer.wait_bytes(1, timeout=5), b"", "nothing was sent")


if __name__ == "__main__":
    e2e.main(netns=True)
