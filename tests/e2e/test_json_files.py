"""What --json FILE does to the file system: a name that is not a file on a disk (a device, a FIFO,
a terminal, a link to one) is written into and stays what it is; a link to a file keeps pointing at
the file, which gets the document; a link planted at a temporary name is never followed; a name
whose folder cannot take the document is refused before anything is sent; every run writes its document, also when its tool could not be
made; a document that cannot be written at the end gives exit code 2, also after an interrupt. And
a FIFO as the TCP client's input is read once its writer has come, never waited for again. Runs as
root in private network and mount namespaces (device nodes are made in the test's own folder, a
read-only file system is mounted there), natively and as nettest.exe under Wine."""
import json
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest

import jsonschema

import nettest_e2e as e2e
import tcp_peer

RUN_TIMEOUT = 60
GROUP = "239.7.7.8"
PORT = 7241
# A resolver that reads this alone, so that a name not found is known at once.
HOSTS = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n"


def lines(data):
    """The program's lines of an output; none for an empty one."""
    return e2e.program_lines(data) if data else []


class JsonFiles(unittest.TestCase):
    schema = e2e.summary_schema()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nettest-json-files-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def run_in_dir(self, *args, timeout=RUN_TIMEOUT, umask=None):
        """Runs nettest in the test's folder to its end; returns (exit code, stdout lines, stderr
        lines)."""
        proc = subprocess.Popen(e2e.command(*args), cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=(lambda: os.umask(umask)) if umask else None)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        out, err = proc.communicate(timeout=timeout)
        return proc.returncode, lines(out), lines(err)

    def sender(self, name, **kwargs):
        """A multicast sender of one datagram, which ends at once, writing its document to name."""
        return self.run_in_dir("/ms", "127.0.0.1", GROUP, PORT, "--count", "1", "--interval", "0", "--json", name,
                               **kwargs)

    def valid(self, text):
        doc = json.loads(text)
        jsonschema.validate(doc, self.schema)
        return doc

    def document(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return self.valid(f.read())

    def temporaries(self):
        return sorted(n for n in os.listdir(self.dir) if n.endswith(".tmp"))

    def test_a_name_that_is_not_a_file_is_written_into_and_stays_what_it_is(self):
        os.mknod(self.path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        os.symlink("null", self.path("to-null"))
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        os.symlink(os.ttyname(slave), self.path("to-terminal"))
        os.mkfifo(self.path("fifo"))
        os.symlink("fifo", self.path("to-fifo"))
        cases = [
            # (name given, what it must still be, where the document can be read back)
            ("null", "device", None),
            ("to-null", "link", None),
            ("to-terminal", "link", "terminal"),
            ("fifo", "fifo", "fifo"),
            ("to-fifo", "link", "fifo"),
        ]
        for name, kind, readback in cases:
            with self.subTest(name=name):
                before = os.lstat(self.path(name))
                reader = None
                if readback == "fifo":
                    # The document is written only into a FIFO that some program reads. Opened
                    # for writing too, the FIFO keeps what the program wrote after it has gone.
                    reader = os.open(self.path("fifo"), os.O_RDWR | os.O_NONBLOCK)
                    self.addCleanup(os.close, reader)
                code, out, err = self.sender(name)
                self.assertEqual(code, 0, err)
                after = os.lstat(self.path(name))
                self.assertEqual((after.st_ino, after.st_mode, after.st_rdev), (before.st_ino, before.st_mode,
                                                                                before.st_rdev), kind)
                if kind == "link":
                    self.assertEqual(os.readlink(self.path(name)), {"to-null": "null", "to-fifo": "fifo",
                                                                      "to-terminal": os.ttyname(slave)}[name])
                if readback == "fifo":
                    self.assertEqual(self.valid(os.read(reader, 1 << 20).decode())["tools"][0]["sent"], 1)
                elif readback == "terminal":
                    self.assertIn(b'"tool": "multicast-sender"', self.read_terminal(master))
                self.assertEqual(self.temporaries(), [])

    @staticmethod
    def read_terminal(master):
        import select
        data = b""
        while select.select([master], [], [], 1.0)[0]:
            chunk = os.read(master, 65536)
            if not chunk:
                break
            data += chunk
            if data.rstrip().endswith(b"}"):
                break
        return data

    def test_a_fifo_that_nobody_reads_is_refused_at_once(self):
        os.mkfifo(self.path("fifo"))
        code, out, err = self.sender("fifo", timeout=30)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))
        if e2e.under_wine():
            # Wine opens a FIFO for writing without waiting for a reader, and what is written
            # into it goes nowhere: Windows knows no FIFOs in its file system. The run still
            # ends, and the FIFO stays.
            return
        self.assertEqual(code, 2, err)
        self.assertEqual(len(err), 1, err)
        prefix = "Error: cannot write JSON file 'fifo': "
        self.assertTrue(err[0].startswith(prefix) and len(err[0]) > len(prefix), err)
        if not e2e.under_wine():
            self.assertEqual(err[0], prefix + "No such device or address")
        self.assertEqual(out, [])

    def test_a_link_to_a_file_keeps_pointing_at_the_file_which_gets_the_document(self):
        os.mkdir(self.path("data"))
        with open(self.path("data", "real.json"), "w") as f:
            f.write("old")
        os.symlink(os.path.join("data", "real.json"), self.path("link.json"))
        os.symlink("link.json", self.path("link-to-link.json"))
        for name in ["link.json", "link-to-link.json"]:
            with self.subTest(name=name):
                code, out, err = self.sender(name)
                self.assertEqual(code, 0, err)
                self.assertTrue(os.path.islink(self.path(name)))
                self.assertEqual(self.document(os.path.join("data", "real.json"))["tools"][0]["sent"], 1)
                self.assertEqual(os.readlink(self.path("link.json")), os.path.join("data", "real.json"))
                self.assertEqual(os.listdir(self.path("data")), ["real.json"])
                self.assertEqual(self.temporaries(), [])

    def test_a_link_planted_at_a_temporary_name_is_never_followed(self):
        with open(self.path("secret"), "w") as f:
            f.write("secret")
        planted = ["r.json.0.tmp", "r.json.tmp"]
        for name in planted:
            os.symlink("secret", self.path(name))
        code, out, err = self.sender("r.json", umask=0o027)
        self.assertEqual(code, 0, err)
        with open(self.path("secret")) as f:
            self.assertEqual(f.read(), "secret")
        info = os.lstat(self.path("r.json"))
        self.assertTrue(stat.S_ISREG(info.st_mode))
        if not e2e.under_wine():
            # The document is made as any new file is: its mode is what the umask leaves.
            self.assertEqual(stat.S_IMODE(info.st_mode), 0o640)
        self.assertEqual(self.document("r.json")["tools"][0]["sent"], 1)
        self.assertEqual(self.temporaries(), planted)
        for name in planted:
            self.assertEqual(os.readlink(self.path(name)), "secret")

    def test_a_name_that_cannot_take_the_document_is_refused_before_anything_is_sent(self):
        os.mkdir(self.path("folder"))
        os.mkdir(self.path("readonly"))
        subprocess.check_call(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "nettest-ro", self.path("readonly")])
        self.addCleanup(subprocess.call, ["umount", self.path("readonly")])
        cases = [
            # (name, reason on Linux)
            (os.path.join("missing", "x.json"), "No such file or directory"),
            ("folder", "Is a directory"),
            (os.path.join("readonly", "x.json"), "Read-only file system"),
        ]
        peer = e2e.socket.socket(e2e.socket.AF_INET, e2e.socket.SOCK_DGRAM)
        self.addCleanup(peer.close)
        peer.bind(("127.0.0.1", PORT))
        peer.settimeout(0.5)
        for name, reason in cases:
            with self.subTest(name=name):
                self.assertTrue(e2e.wait_for(lambda: e2e.udp_port_free(4000), timeout=30))
                code, out, err = self.run_in_dir("/udps", PORT, "127.0.0.1", "--count", "3", "--interval", "0",
                                                 "--json", name)
                self.assertEqual(code, 2, err)
                self.assertEqual(out, [])
                prefix = "Error: cannot write JSON file '%s': " % name
                self.assertEqual(len(err), 1, err)
                if e2e.under_wine() and reason != "Is a directory":
                    self.assertTrue(err[0].startswith(prefix) and len(err[0]) > len(prefix), err)
                else:
                    self.assertEqual(err[0], prefix + reason)
                with self.assertRaises(e2e.socket.timeout, msg="nothing was sent"):
                    peer.recvfrom(100)
        self.assertEqual(sorted(os.listdir(self.dir)), ["folder", "readonly"])
        self.assertEqual(os.listdir(self.path("folder")), [])

    def test_a_tool_that_cannot_be_made_still_writes_its_document(self):
        peer = tcp_peer.Peer()
        self.addCleanup(peer.dispose)
        cases = [
            # (arguments, exit code, title, start of the error)
            (["no-such-host.invalid:80"], 1, "TCP client to no-such-host.invalid:80", "Connection to "),
            # No route leaves this namespace: the connect fails at once, and nothing is sent.
            (["10.255.255.1:80"], 1, "TCP client to 10.255.255.1:80", "Connection to "),
            (["[::1]:%d" % peer.port, "missing.bin"], 2, "TCP client to [::1]:%d" % peer.port,
             "cannot open input file 'missing.bin': "),
            (["/udps", PORT, "no-such-host.invalid"], 1, "UDP sender to no-such-host.invalid:%d" % PORT,
             "UDP sender: host 'no-such-host.invalid' not found: "),
            (["/stamps", PORT, "no-such-host.invalid"], 1, "STAMP sender to no-such-host.invalid:%d" % PORT,
             "STAMP sender: host 'no-such-host.invalid' not found: "),
        ]
        for args, exit_code, title, error in cases:
            with self.subTest(args=args):
                code, out, err = self.run_in_dir(*(args + ["--json", "t.json"]))
                self.assertEqual(code, exit_code, (out, err))
                tool, = self.document("t.json")["tools"]
                self.assertEqual((tool["title"], tool["created"]), (title, False), tool)
                self.assertTrue(tool["error"].startswith(error), tool)
                # The summary on standard error says the same.
                self.assertEqual(err[-2:], ["--- %s ---" % title, "not created: " + tool["error"]])
                os.unlink(self.path("t.json"))
        peer.listener.settimeout(0.2)
        with self.assertRaises(e2e.socket.timeout, msg="no connection was attempted"):
            peer.listener.accept()

    def test_a_document_that_cannot_be_written_at_the_end_gives_exit_code_2(self):
        # The folder takes the document when the run starts and is gone when it ends: after an
        # interrupt, and when the run ends by itself.
        for interrupted in [True, False]:
            with self.subTest(interrupted=interrupted):
                os.mkdir(self.path("gone"))
                name = os.path.join("gone", "r.json")
                if interrupted:
                    args = ["/udpr", PORT, "127.0.0.1", "--json", name]
                    marker = "UDP receiver is created on 127.0.0.1:%d" % PORT
                else:
                    args = ["/ms", "127.0.0.1", GROUP, PORT, "--count", "6", "--interval", "500", "--json", name]
                    marker = "Multicast sender is created"
                proc = subprocess.Popen(e2e.command(*args), cwd=self.dir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(lambda: proc.poll() is None and proc.kill())
                first = proc.stdout.readline().decode().rstrip("\r\n")
                self.assertTrue(first.endswith(marker), first)
                if interrupted:
                    # An echo says the receiver runs, and so takes an interrupt in order.
                    self.assertIsNotNone(self.echo(PORT), "the receiver never answered")
                os.rmdir(self.path("gone"))
                if interrupted:
                    # SIGTERM does not reach a program under Wine as a console event; Ctrl+C does.
                    proc.send_signal(signal.SIGINT if e2e.under_wine() else signal.SIGTERM)
                out, err = proc.communicate(timeout=RUN_TIMEOUT)
                err = lines(err)
                self.assertEqual(proc.returncode, 2, err)
                self.assertTrue(any(l.startswith("Error: cannot write JSON file '%s': " % name) for l in err), err)
                self.assertEqual(self.temporaries(), [])

    def echo(self, port):
        """What the UDP receiver on port sends back for one datagram, tried for a while."""
        peer = e2e.socket.socket(e2e.socket.AF_INET, e2e.socket.SOCK_DGRAM)
        self.addCleanup(peer.close)
        peer.settimeout(0.5)
        for _ in range(60):
            peer.sendto(b"ping", ("127.0.0.1", port))
            try:
                return peer.recvfrom(100)[0]
            except e2e.socket.timeout:
                continue
        return None

    def test_a_fifo_as_input_is_read_once_its_writer_has_come(self):
        os.mkfifo(self.path("ff"))
        peer = tcp_peer.Peer()
        self.addCleanup(peer.dispose)

        def write_soon():
            # Windows has no FIFOs: Wine opens one without waiting for a writer, and an input whose
            # writer has not come yet ends at once there. Under Wine the writer comes first.
            time.sleep(0 if e2e.under_wine() else 0.5)
            with open(self.path("ff"), "wb") as f:
                f.write(b"GET /\r\n")

        writer = threading.Thread(target=write_soon, daemon=True)
        writer.start()
        proc = subprocess.Popen(e2e.command("[::1]:%d" % peer.port, "ff", "out", "--half-close"), cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        peer.accept(timeout=RUN_TIMEOUT)
        # The client half-closes once the input has ended: every byte of it arrived.
        self.assertTrue(peer.wait_eof(timeout=20), "the input's end never came")
        self.assertEqual(peer.received(), b"GET /\r\n")
        peer.send(b"answer")
        peer.close()
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 0, err)
        with open(self.path("out"), "rb") as f:
            self.assertEqual(f.read(), b"answer")
        writer.join(5)


if __name__ == "__main__":
    e2e.main(netns=True, hosts=HOSTS)
