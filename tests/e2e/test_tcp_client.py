"""The TCP terminal client moving files and console output against a peer on [::1], as a user runs
`nettest Server[:Port] filein fileout`; run against the Linux build and nettest.exe under Wine.
Standard output that is not a console carries exactly the bytes the program writes, with LF line
ends, on both systems."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import nettest_e2e as e2e
import tcp_peer

RUN_TIMEOUT = 90


def connected_line(port):
    return ("CRukTavrel::Notify_Connected6([::1]:%d)\n" % port).encode()


class FileTransfer(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nettest-tcp-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # Wine is slower to move data; a megabyte still crosses several send buffers.
        self.size = (1 << 20) if e2e.under_wine() else (3 << 20)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_file(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def start(self, *args, stdin=subprocess.DEVNULL):
        """Starts nettest in the test's folder (file names are given relative to it)."""
        proc = subprocess.Popen(e2e.command(*args), cwd=self.dir, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def finish(self, proc):
        out, _ = proc.communicate(timeout=RUN_TIMEOUT)
        return proc.returncode, out

    def peer(self, **options):
        peer = tcp_peer.Peer(**options)
        self.addCleanup(peer.dispose)
        return peer

    def test_input_file_arrives_unchanged_and_the_client_keeps_receiving(self):
        data = os.urandom(self.size)
        self.write_file("in.bin", data)
        peer = self.peer()
        proc = self.start("[::1]:%d" % peer.port, "in.bin")
        peer.accept()
        got = peer.wait_bytes(len(data), timeout=RUN_TIMEOUT)
        self.assertEqual(len(got), len(data))
        self.assertTrue(got == data, "the file's bytes arrive unchanged")
        # The end of the file ends nothing: the client still shows what the peer sends.
        self.assertIsNone(proc.poll())
        peer.send(b"thanks\n")
        self.assertEqual(peer.quiet_for(0.3), data, "nothing follows the file")
        peer.close()
        code, out = self.finish(proc)
        self.assertEqual(code, 0)
        self.assertEqual(out, connected_line(peer.port) + b"thanks\n")

    def test_input_file_reaches_a_peer_that_takes_it_in_small_pieces(self):
        # The peer's small receive buffer makes the client's sends find the socket full again and
        # again: every time, the client must go on when the socket can take more.
        data = os.urandom(self.size)
        self.write_file("in.bin", data)
        peer = self.peer(receive_buffer=4096)
        proc = self.start("[::1]:%d" % peer.port, "in.bin")
        peer.accept()
        got = peer.wait_bytes(len(data), timeout=RUN_TIMEOUT)
        self.assertEqual(len(got), len(data))
        self.assertTrue(got == data, "the file's bytes arrive unchanged")
        peer.close()
        code, out = self.finish(proc)
        self.assertEqual(code, 0)
        self.assertEqual(out, connected_line(peer.port))

    def test_received_data_lands_unchanged_in_the_output_file(self):
        data = os.urandom(self.size)
        peer = self.peer()
        proc = self.start("[::1]:%d" % peer.port, "stdin", "out.bin")
        peer.accept()
        peer.send(data)
        peer.close()
        code, out = self.finish(proc)
        self.assertEqual(code, 0)
        # The console shows only the connect message; the bytes go to the file alone.
        self.assertEqual(out, connected_line(peer.port))
        with open(self.path("out.bin"), "rb") as f:
            stored = f.read()
        self.assertEqual(len(stored), len(data))
        self.assertTrue(stored == data, "the output file holds exactly what was received")

    def test_both_directions_at_once(self):
        outgoing = os.urandom(self.size)
        incoming = os.urandom(self.size)
        self.write_file("in.bin", outgoing)
        self.write_file("out.bin", b"old contents that must go")
        peer = self.peer()
        proc = self.start("[::1]:%d" % peer.port, "in.bin", "out.bin")
        peer.accept()
        sender = peer.send_in_background(incoming)
        got = peer.wait_bytes(len(outgoing), timeout=RUN_TIMEOUT)
        sender.join(RUN_TIMEOUT)
        self.assertFalse(sender.is_alive(), "the client keeps reading while it sends")
        peer.close()
        code, out = self.finish(proc)
        self.assertEqual(code, 0)
        self.assertEqual(out, connected_line(peer.port))
        self.assertTrue(got == outgoing, "sent unchanged")
        with open(self.path("out.bin"), "rb") as f:
            self.assertTrue(f.read() == incoming, "stored unchanged, replacing the old file")

    def test_received_data_appears_on_standard_output(self):
        # Every byte value, several times, in a random order.
        data = bytes(range(256)) * 64 + os.urandom(1 << 17)
        peer = self.peer()
        proc = self.start("[::1]:%d" % peer.port)
        peer.accept()
        peer.send(data)
        peer.close()
        code, out = self.finish(proc)
        self.assertEqual(code, 0)
        head = connected_line(peer.port)
        self.assertEqual(out[:len(head)], head)
        self.assertTrue(out[len(head):] == data, "standard output holds exactly what was received")

    def test_line_ends_from_the_peer_reach_standard_output_unchanged(self):
        # A text mode would make LF CR LF and CR LF CR CR LF.
        data = b"GET / HTTP/1.0\r\n\r\nline\nlast\r"
        peer = self.peer()
        proc = self.start("[::1]:%d" % peer.port)
        peer.accept()
        peer.send(data)
        peer.close()
        code, out = self.finish(proc)
        self.assertEqual((code, out), (0, connected_line(peer.port) + data))

    def test_empty_input_file_sends_nothing_and_waits_for_the_peer(self):
        self.write_file("empty.bin", b"")
        peer = self.peer()
        proc = self.start("[::1]:%d" % peer.port, "empty.bin")
        peer.accept()
        self.assertEqual(peer.quiet_for(0.5), b"")
        self.assertIsNone(proc.poll(), "the client waits for the peer")
        peer.send(b"bye\n")
        peer.close()
        code, out = self.finish(proc)
        self.assertEqual((code, out), (0, connected_line(peer.port) + b"bye\n"))

    def test_peer_close_ends_the_program_without_an_error(self):
        peer = self.peer()
        proc = self.start("[::1]:%d" % peer.port)
        peer.accept()
        peer.close()
        code, out = self.finish(proc)
        self.assertEqual((code, out), (0, connected_line(peer.port)))

    def test_peer_reset_prints_the_error_and_ends_the_program_with_failure(self):
        peer = self.peer()
        # An idle pipe on standard input, as a terminal nobody types on: the client's sending
        # side stays open (after its own half-close Wine hides a reset from the client).
        proc = self.start("[::1]:%d" % peer.port, stdin=subprocess.PIPE)
        peer.accept()
        time.sleep(0.5)  # connected and shown before the reset
        peer.reset()
        proc.wait(timeout=RUN_TIMEOUT)
        proc.stdin.close()
        proc.stdin = None
        code, out = self.finish(proc)
        lines = out.decode("utf-8", "replace").split("\n")
        self.assertEqual(lines[0] + "\n", connected_line(peer.port).decode())
        self.assertEqual(len(lines), 3, out)
        self.assertTrue(lines[1].startswith("CRukTavrel::Notify_Error() WSAECONNRESET - "), out)
        self.assertEqual(lines[2], "")
        self.assertEqual(code, 1)

    def test_refused_connection_prints_the_error_and_ends_the_program_with_failure(self):
        port = tcp_peer.refused_port()
        proc = self.start("[::1]:%d" % port)
        code, out = self.finish(proc)
        self.assertEqual(code, 1)
        text = out.decode("utf-8", "replace")
        prefix = "CRukTavrel::Notify_Error() WSAECONNREFUSED - "
        if e2e.under_wine():
            # Wine's own text for the code follows; one line and nothing else.
            self.assertTrue(text.startswith(prefix) and text.endswith("\n"), text)
            self.assertEqual(text.count("\n"), 1, text)
            self.assertGreater(len(text), len(prefix) + 1, text)
        else:
            self.assertEqual(text, prefix + "Connection refused\n")

    def test_ipv4_servers_are_reached_through_their_mapped_address(self):
        # The same dual-stack socket reaches an IPv6 and an IPv4 server; a dotted quad has no
        # IPv6 address and goes through ::ffff:a.b.c.d, as does that address written out.
        cases = [
            # (listening address, server text, address in the connect line)
            ("::1", "[::1]:{port}", "::1"),
            ("127.0.0.1", "127.0.0.1:{port}", "::ffff:7f00:1"),
            ("127.0.0.1", "[::ffff:127.0.0.1]:{port}", "::ffff:7f00:1"),
        ]
        for host, text, shown in cases:
            with self.subTest(server=text):
                peer = tcp_peer.Peer(host)
                self.addCleanup(peer.dispose)
                proc = self.start(text.format(port=peer.port))
                peer.accept()
                peer.send(b"hi\n")
                peer.close()
                code, out = self.finish(proc)
                self.assertEqual((code, out),
                                 (0, b"CRukTavrel::Notify_Connected6([%s]:%d)\nhi\n" % (shown.encode(), peer.port)))

    def test_a_name_with_both_families_is_reached_over_ipv6(self):
        try:
            has_ipv6 = any(a[0] == socket.AF_INET6 and a[4][0] == "::1"
                           for a in socket.getaddrinfo("localhost", 80, socket.AF_INET6))
        except socket.gaierror:
            has_ipv6 = False
        if not has_ipv6:
            self.skipTest("localhost has no IPv6 address on this machine")
        v6, v4 = both_families_peer()
        self.addCleanup(v6.dispose)
        self.addCleanup(v4.dispose)
        proc = self.start("localhost:%d" % v6.port)
        v6.accept()
        v6.send(b"six\n")
        v6.close()
        code, out = self.finish(proc)
        self.assertEqual((code, out), (0, connected_line(v6.port) + b"six\n"))
        v4.listener.settimeout(0.2)
        with self.assertRaises(socket.timeout, msg="nothing tried IPv4"):
            v4.listener.accept()

    def test_files_that_cannot_be_opened_end_the_run_before_connecting(self):
        os.mkdir(self.path("dir"))
        self.write_file("in.bin", b"x")
        cases = [
            # (input, output, file that must not appear)
            ("missing.bin", "never.bin", "never.bin"),   # the output is not even created
            ("in.bin", "no-such-dir/out.bin", None),
            ("stdin", "no-such-dir/out.bin", None),
            ("missing.bin", "stdout", None),
        ]
        for input_name, output_name, absent in cases:
            with self.subTest(input=input_name, output=output_name):
                peer = self.peer()
                proc = self.start("[::1]:%d" % peer.port, input_name, output_name)
                out, err = proc.communicate(timeout=RUN_TIMEOUT)
                self.assertEqual((proc.returncode, out), (2, b"catch(...)\n"))
                # Standard error names the file that failed and the system's reason, and the
                # summary says the same of the client that could not be made.
                failed = ("input", input_name) if input_name == "missing.bin" else ("output", output_name)
                error = "cannot open %s file '%s': No such file or directory" % failed
                self.assertEqual(err.decode(), "Error: %s\n--- TCP client to [::1]:%d ---\n"
                                 "not created: %s\n" % (error, peer.port, error))
                peer.listener.settimeout(0.2)
                with self.assertRaises(socket.timeout, msg="no connection was attempted"):
                    peer.listener.accept()
                if absent:
                    self.assertFalse(os.path.exists(self.path(absent)))
                with open(self.path("in.bin"), "rb") as f:
                    self.assertEqual(f.read(), b"x", "the input file is only read")

    def test_names_in_any_script_work_for_input_output_and_the_json_document(self):
        # Cyrillic, Chinese and a name with characters of the upper half of a code page.
        data = os.urandom(5000)
        back = os.urandom(7000)
        names = ("\u0432\u0445\u043e\u0434.bin", "\u51fa\u529b.bin", "n\u00f6\u20ac \u043e\u0442\u0447\u0451\u0442.json")
        self.write_file(names[0], data)
        peer = self.peer()
        proc = self.start("[::1]:%d" % peer.port, names[0], names[1], "--json", names[2])
        peer.accept()
        self.assertTrue(peer.wait_bytes(len(data), timeout=RUN_TIMEOUT) == data, "the input file arrives")
        peer.send(back)
        peer.close()
        code, out = self.finish(proc)
        self.assertEqual((code, out), (0, connected_line(peer.port)))
        with open(self.path(names[1]), "rb") as f:
            self.assertTrue(f.read() == back, "the output file holds what the peer sent")
        with open(self.path(names[2]), encoding="utf-8") as f:
            tool = json.load(f)["tools"][0]
        self.assertEqual((tool["sent"]["bytes"], tool["stored_bytes"]), (len(data), len(back)))
        # A name that cannot be opened is shown as it was typed.
        proc = self.start("[::1]:%d" % peer.port, "\u043d\u0435\u0442.bin")
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual((proc.returncode, out), (2, b"catch(...)\n"))
        error = "cannot open input file '\u043d\u0435\u0442.bin': No such file or directory"
        self.assertEqual(err.decode("utf-8"), "Error: %s\n--- TCP client to [::1]:%d ---\nnot created: %s\n"
                         % (error, peer.port, error))

    def test_a_folder_as_input_is_refused_before_connecting(self):
        # Windows refuses to open a folder; Linux opens it, and every read would fail.
        os.mkdir(self.path("dir"))
        peer = self.peer()
        proc = self.start("[::1]:%d" % peer.port, "dir")
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual((proc.returncode, out), (2, b"catch(...)\n"))
        reason = "Permission denied" if e2e.under_wine() else "Is a directory"
        error = "cannot open input file 'dir': %s" % reason
        self.assertEqual(err.decode(), "Error: %s\n--- TCP client to [::1]:%d ---\nnot created: %s\n"
                         % (error, peer.port, error))
        peer.listener.settimeout(0.2)
        with self.assertRaises(socket.timeout, msg="no connection was attempted"):
            peer.listener.accept()


def both_families_peer():
    """Two peers on the same port number, one on [::1] and one on 127.0.0.1."""
    for _ in range(20):
        v6 = tcp_peer.Peer("::1")
        try:
            return v6, tcp_peer.Peer("127.0.0.1", v6.port)
        except OSError:
            v6.dispose()
    raise RuntimeError("no port free on both loopback addresses")


if __name__ == "__main__":
    e2e.main()
