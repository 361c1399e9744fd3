"""Shared helpers of the end-to-end tests: how to start nettest (natively or under Wine), run it
with a time limit, and talk to it through small peers on loopback."""
import argparse
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

_args = None
_argv = list(sys.argv[1:])


def options():
    global _args
    if _args is None:
        p = argparse.ArgumentParser()
        p.add_argument("--nettest", required=True)
        p.add_argument("--wine", default=None)
        _args, rest = p.parse_known_args()
        sys.argv = [sys.argv[0]] + rest
    return _args


def under_wine():
    return options().wine is not None


def command(*args):
    """The command line that starts nettest with the given arguments."""
    o = options()
    prefix = [o.wine] if o.wine else []
    return prefix + [o.nettest] + [str(a) for a in args]


def run(*args, timeout=30, stdin=subprocess.DEVNULL, env=None):
    """Runs nettest to its end; returns (exit code, stdout bytes)."""
    p = subprocess.run(command(*args), stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, env=env)
    return p.returncode, p.stdout, p.stderr


def start(*args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, prefix=()):
    """Starts nettest in the background."""
    return subprocess.Popen(list(prefix) + command(*args), stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE)


def free_udp_port(family=socket.AF_INET):
    """A UDP port that was free a moment ago on loopback."""
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1" if family == socket.AF_INET else "::1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def udp_port_free(port, host="127.0.0.1"):
    """Whether the UDP port can be bound on host right now."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((host, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def sender_against_echo_peer(port, timeout):
    """Runs the UDP sender to 127.0.0.1:port against an echo peer there that returns each datagram
    to its source, until 20 datagrams have come or timeout seconds have passed. Returns the exit
    code, the output, the (datagram, source port) pairs received and the seconds from the last
    datagram to the program's end."""
    echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        echo.bind(("127.0.0.1", port))
        echo.settimeout(0.2)
        proc = start("/udps", str(port), "127.0.0.1")
        received = []
        deadline = time.monotonic() + timeout
        while len(received) < 20 and time.monotonic() < deadline:
            try:
                data, addr = echo.recvfrom(65536)
            except socket.timeout:
                continue
            received.append((data, addr[1]))
            echo.sendto(data, addr)
        last = time.monotonic()
        out, _ = proc.communicate(timeout=15)
        return proc.returncode, out, received, time.monotonic() - last
    finally:
        echo.close()


def check_echo_test_lines(test, lines):
    """Checks the lines of the UDP echo test, `/udpr/udps 7000 127.0.0.1`, once it is through."""
    test.assertEqual(lines[0], "UDP receiver is created on 127.0.0.1:7000")
    test.assertEqual(lines[1], "CMyUdpSend: source binded port is 4000"
                               "UDP sender is created to send to 127.0.0.1:7000")
    test.assertEqual([l for l in lines if l.startswith("Recv: from")],
                     ["Recv: from 127.0.0.1:7000: Data #%d" % i for i in range(20)])
    test.assertEqual([l for l in lines if l.startswith("Recv#")],
                     ["Recv#%d: from 127.0.0.1:4000: Data #%d" % (i + 1, i) for i in range(20)])


def wait_for(predicate, timeout=10.0, step=0.02):
    """Polls predicate until it is true or the time runs out; returns its last value."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def interrupt(proc, sig=signal.SIGINT, timeout=10):
    """Sends sig to a running nettest and collects its output."""
    proc.send_signal(sig)
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, out, err


def main(netns=False, hosts=None, wine_server_first=False):
    """Runs the test cases of the calling script; with netns, inside a private network namespace,
    whose resolver reads only the hosts file text hosts when that is given. With
    wine_server_first, the namespace's Wine server is started before any program (see
    start_wine_server)."""
    options()
    if netns:
        in_private_netns(hosts)
        if wine_server_first and under_wine():
            start_wine_server()
    unittest.main(verbosity=2)


NETNS_FLAG = "NETTEST_E2E_IN_NETNS"


def in_private_netns(hosts=None):
    """Re-runs the calling test script inside a private network namespace (scripts/in-netns: loopback
    up, multicast on and 224.0.0.0/4 routed to it, and a Wine server of its own). Returns in the
    child; the parent exits with the child's status. Tests that send multicast, or need fixed ports
    such as 4000, use it so that they never reach beyond this machine and never collide with other
    programs. With hosts, the text of a hosts file, the resolver in there reads that file and
    nothing else ("files" only), so that host names resolve without a query leaving the machine."""
    if os.environ.get(NETNS_FLAG) == "1":
        return
    env = dict(os.environ)
    env[NETNS_FLAG] = "1"
    in_netns = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "in-netns")]
    folder = None
    if hosts is not None:
        import shutil
        import tempfile
        folder = tempfile.mkdtemp(prefix="nettest-hosts-")
        with open(os.path.join(folder, "hosts"), "w") as f:
            f.write(hosts)
        with open(os.path.join(folder, "nsswitch.conf"), "w") as f:
            f.write("hosts: files\n")
        # in-netns gives the command a private mount namespace: the files are bound there only.
        in_netns += ["sh", "-c", 'mount --bind "$1/hosts" /etc/hosts && '
                     'mount --bind "$1/nsswitch.conf" /etc/nsswitch.conf && shift && exec "$@"', "sh", folder]
    rc = subprocess.call(in_netns + [sys.executable, sys.argv[0]] + _argv, env=env)
    if folder is not None:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(rc)


def start_wine_server():
    """Starts the Wine server of the namespace before any program: the first Wine program would
    otherwise start it, and the server keeps that program's standard output and error open after
    the program has ended (a reader of them then waits for ever); seen too: that first program
    did not end on Ctrl+C. The server ends with the test script. Only for the scripts that need
    it: under a server that stays, ports of ended programs were seen to stay taken for long."""
    import atexit
    server = subprocess.Popen([options().wine, "--server", options().nettest], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop():
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    atexit.register(stop)
    # Up once a program can talk to it.
    subprocess.run(command("--version"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)


_WINE_NOTE = re.compile(r"^(wine: |[0-9a-f]{4}:(fixme|err|warn|trace):)")


def program_lines(data):
    """Standard error split into lines, without the notes Wine itself prints there (a prefix being
    made, a function it does not implement): what the program wrote."""
    return [line for line in lines(data) if not _WINE_NOTE.match(line)]


def lines(data):
    """The output split into lines; the last line must be complete."""
    text = data.decode("utf-8", errors="replace")
    return text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")


def run_until(args, marker, timeout=40, sig=signal.SIGINT):
    """Starts nettest, reads its output until a line equal to marker (CR LF or LF) has been
    printed or the time runs out, then interrupts it; returns (exit code, output bytes)."""
    import threading
    proc = start(*args)
    seen = threading.Event()
    chunks = []

    def reader():
        for line in iter(proc.stdout.readline, b""):
            chunks.append(line)
            if line.rstrip(b"\r\n") == marker.encode():
                seen.set()
        seen.set()

    t = threading.Thread(target=reader, daemon=True)
    t.start()
    seen.wait(timeout)
    time.sleep(0.3)
    proc.send_signal(sig)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    t.join(5)
    return proc.returncode, b"".join(chunks)


class Running:
    """nettest running in the background with its output going to a file (or, with pipe, to a
    pipe read by a thread), so that a test can wait for a line to appear instead of sleeping and
    hoping, and still read everything at the end."""

    def __init__(self, *args, pipe=False):
        import tempfile
        import threading
        self._chunks = []
        self._file = None
        if pipe:
            self.proc = start(*args)
            self._reader = threading.Thread(target=self._read, daemon=True)
            self._reader.start()
        else:
            # The program writes through its own descriptor in append mode; the test reads
            # through another, so reading never moves the program's write position.
            handle, self._path = tempfile.mkstemp(prefix="nettest_e2e_")
            os.close(handle)
            self._file = open(self._path, "ab")
            self.proc = start(*args, stdout=self._file)

    def _read(self):
        for chunk in iter(lambda: self.proc.stdout.read1(65536), b""):
            self._chunks.append(chunk)

    def output(self):
        if self._file is None:
            return b"".join(self._chunks)
        with open(self._path, "rb") as f:
            return f.read()

    def lines(self):
        return lines(self.output())

    def wait_for(self, predicate, timeout=20.0):
        """Waits until predicate(lines so far) is true; returns whether it became true."""
        return wait_for(lambda: predicate(self.lines()), timeout=timeout, step=0.02)

    def wait_for_line(self, line, timeout=20.0):
        return self.wait_for(lambda ls: line in ls, timeout)

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Interrupts the program (if it still runs); returns (exit code, output lines)."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if self._file is None:
            self._reader.join(5)
            self.proc.stdout.close()
        result = self.lines()
        if self._file is not None:
            self._file.close()
            os.unlink(self._path)
        self.proc.stderr.close()
        return self.proc.returncode, result

    def wait_end(self, timeout=60):
        """Waits for the program to end by itself; returns (exit code, output lines)."""
        self.proc.wait(timeout=timeout)
        return self.stop()


class Collected:
    """nettest running in the background, both of its outputs read by threads, so that a test can
    wait for a line and still check everything each output got at the end."""

    def __init__(self, *args):
        import threading
        self.proc = start(*args)
        self.out, self.err = [], []
        self.threads = [threading.Thread(target=self._read, args=(self.proc.stdout, self.out), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.err), daemon=True)]
        for t in self.threads:
            t.start()

    @staticmethod
    def _read(stream, chunks):
        for chunk in iter(lambda: stream.read1(65536), b""):
            chunks.append(chunk)

    def out_bytes(self):
        """Standard output so far."""
        return b"".join(self.out)

    def out_lines(self):
        return lines(self.out_bytes())

    def wait_for_line(self, line, timeout=90):
        return wait_for(lambda: line in self.out_lines(), timeout=timeout)

    def stop(self, sig=signal.SIGINT):
        """Interrupts the program (if it still runs); returns (exit code, stdout lines, stderr
        lines without Wine's own notes)."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for t in self.threads:
            t.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode, self.out_lines(), program_lines(b"".join(self.err))


# The six usage lines, with {0} for the name the program was started with.
USAGE = [
    "usage: {0} Server[:Port] filein fileout",
    "{0} /udps Port Ip",
    "{0} /udpr Port [Ip]",
    "{0} /ms [IfIp] [McIp] [Port] [ttl] // send 20 multicast udp to port (default 6000) to mcip "
    "(default 224.0.0.0) with ttl (default 0) ",
    "{0} /mr [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to "
    "Port (default is 6000)",
    "{0} /mp [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to "
    "Port (default is 6000)",
]


def usage_lines(name):
    return [u.format(name) for u in USAGE]


def source_root():
    """The root of the source tree these tests belong to."""
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def summary_schema():
    """The JSON Schema of the --json document, as doc/nettest-summary.schema.json gives it."""
    import json
    with open(os.path.join(source_root(), "doc", "nettest-summary.schema.json"), encoding="utf-8") as f:
        return json.load(f)


def project_version():
    """The version in the project() call of CMakeLists.txt: the one --version must print."""
    with open(os.path.join(source_root(), "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(nettest\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", f.read())
    if found is None:
        raise AssertionError("CMakeLists.txt names no project version")
    return found.group(1)


# How a Windows program ends when Ctrl+C ends it: STATUS_CONTROL_C_EXIT. Wine hands its low byte
# (58) to the Linux parent as the exit status.
STATUS_CONTROL_C_EXIT = 0xC000013A


def interrupted_code(sig):
    """The exit code, as subprocess reports it, of a run that sig ended in order. Linux: killed by
    the signal. nettest.exe under Wine: SIGINT arrives as Ctrl+C and the program ends with
    STATUS_CONTROL_C_EXIT; any other signal Wine does not hand to the program (SIGTERM and SIGHUP
    end the Wine process at once, before any handler of the program runs), so it is killed."""
    if under_wine() and sig == signal.SIGINT:
        return STATUS_CONTROL_C_EXIT & 0xFF
    return -sig


def system_text_pattern(name):
    """The pattern of an error line's end: the Winsock name and the system's text of it. Wine's
    system message table has no text for many Winsock codes (WSAEADDRINUSE, WSAENETUNREACH and
    others: FormatMessageW finds none), and the program then ends the line after the name."""
    return re.escape(name) + ("( - .+)?$" if under_wine() else " - .+$")


def ended_by_sigint(code):
    """Whether an exit code says the program was ended by SIGINT: killed by the signal (as Python
    reports it) or exited with 128 + 2 (as a shell reports it); under Wine, exited with
    STATUS_CONTROL_C_EXIT."""
    if under_wine():
        return code == STATUS_CONTROL_C_EXIT & 0xFF
    return code in (-signal.SIGINT, 128 + signal.SIGINT)


def group_listener(group, port, timeout=5):
    """A UDP socket on port that has joined the IPv4 multicast group on the system's interface."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("=4s4s", socket.inet_aton(group), socket.inet_aton("0.0.0.0")))
    s.settimeout(timeout)
    return s
