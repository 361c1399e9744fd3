"""The TCP terminal client's server text: the default port 80, host names with IPv6 and IPv4
addresses (every one tried, IPv6 first, until one connects), IPv4 servers reached through their
IPv4-mapped addresses, and a host that does not resolve. Runs in private network and mount namespaces, so that port 80 is free, the resolver reads
a hosts file of the test's own ("files" only: no query leaves the machine), nothing reaches beyond
loopback, and Wine starts a server of its own in there (as scripts/in-netns arranges)."""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

import nettest_e2e as e2e
import tcp_peer

FLAG = "NETTEST_TCP_NETNS"

# Host names the private hosts file gives: localhost has both 127.0.0.1 and ::1, the IPv4 address
# listed first; v4only.test has only an IPv4 address; unreachable.test has an IPv6 address that
# no route leads to (its connect fails at once), then 127.0.0.1.
HOSTS = ("127.0.0.1 localhost\n::1 localhost ip6-localhost\n127.0.0.1 v4only.test\n"
         "2001:db8::1 unreachable.test\n127.0.0.1 unreachable.test\n")


def enter_namespaces():
    """Re-runs this script in new network and mount namespaces with lo up and the private hosts
    and name-service files bound over the system's; the parent exits with the child's status."""
    if os.environ.get(FLAG) == "1":
        return
    folder = tempfile.mkdtemp(prefix="nettest-tcp-ns-")
    with open(os.path.join(folder, "hosts"), "w") as f:
        f.write(HOSTS)
    with open(os.path.join(folder, "nsswitch.conf"), "w") as f:
        f.write("hosts: files\n")
    env = dict(os.environ, **{FLAG: "1", e2e.NETNS_FLAG: "1"})
    setup = ("ip link set lo up && mount --bind \"$1/hosts\" /etc/hosts && "
             "mount --bind \"$1/nsswitch.conf\" /etc/nsswitch.conf && "
             "for dir in /tmp/wine-* \"/tmp/.wine-$(id -u)\"; do "
             "if [ -d \"$dir\" ]; then mount -t tmpfs -o mode=700 nettest-wine \"$dir\" || exit 1; fi; done && "
             "shift && exec \"$@\"")
    argv = (["unshare", "-n", "-m", "--propagation", "private", "--", "sh", "-c", setup, "sh", folder, sys.executable, sys.argv[0]]
            + sys.argv[1:])
    rc = subprocess.call(argv, env=env)
    subprocess.call(["rm", "-rf", folder])
    sys.exit(rc)


def connected(address, port):
    return b"CRukTavrel::Notify_Connected6([%s]:%d)\nhi\n" % (address.encode(), port)


class ServerText(unittest.TestCase):
    def connect_and_close(self, server, peer):
        proc = e2e.start(server)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        peer.accept(timeout=20)
        peer.send(b"hi\n")
        peer.close()
        out, _ = proc.communicate(timeout=30)
        return proc.returncode, out

    def assert_not_reached(self, peers, why):
        for peer in peers:
            peer.listener.settimeout(0.1)
            with self.assertRaises(socket.timeout, msg=why):
                peer.listener.accept()

    @staticmethod
    def dispose(peers):
        # A fixed port (80) is taken again by the next case.
        for p in peers.values():
            p.dispose()

    def peers(self, port):
        """Peers on [::1] and 127.0.0.1, both on port (0: one free on both)."""
        for _ in range(20):
            v6 = tcp_peer.Peer("::1", port)
            try:
                v4 = tcp_peer.Peer("127.0.0.1", v6.port)
            except OSError:
                v6.dispose()
                if port:
                    raise
                continue
            return {"::1": v6, "127.0.0.1": v4}
        raise RuntimeError("no port free on both loopback addresses")

    def test_connect_messages_and_default_port(self):
        cases = [
            # (server text, listening port or None for a free one, peer that must be reached,
            #  address shown)
            ("[::1]:{port}", None, "::1", "::1"),
            ("localhost:{port}", None, "::1", "::1"),           # IPv6 first, whatever the order
            ("v4only.test:{port}", None, "127.0.0.1", "::ffff:7f00:1"),
            ("127.0.0.1:{port}", None, "127.0.0.1", "::ffff:7f00:1"),
            ("::1", 80, "::1", "::1"),          # a bare IPv6 address: port 80
            ("[::1]", 80, "::1", "::1"),
            ("localhost", 80, "::1", "::1"),
            ("127.0.0.1", 80, "127.0.0.1", "::ffff:7f00:1"),
        ]
        for text, fixed, reached, shown in cases:
            with self.subTest(server=text):
                peers = self.peers(fixed or 0)
                try:
                    peer = peers[reached]
                    code, out = self.connect_and_close(text.format(port=peer.port), peer)
                    self.assertEqual((code, out), (0, connected(shown, peer.port)))
                    other = peers["::1" if reached == "127.0.0.1" else "127.0.0.1"]
                    self.assert_not_reached([other], "only one address is tried")
                finally:
                    self.dispose(peers)

    def test_every_address_is_tried_ipv6_first_until_one_connects(self):
        # A server on IPv4 alone is reached after ::1 refuses, or after an address without a
        # route fails at once.
        for name in ("localhost", "unreachable.test"):
            with self.subTest(name=name):
                peers = self.peers(0)
                port = peers["::1"].port
                peers["::1"].dispose()
                peer = peers["127.0.0.1"]
                try:
                    code, out = self.connect_and_close("%s:%d" % (name, port), peer)
                    self.assertEqual((code, out), (0, connected("::ffff:7f00:1", port)))
                finally:
                    peer.dispose()

    def test_when_every_address_fails_each_is_named_with_its_error(self):
        port = self.peers(0)["::1"].port
        for p in self.peers(port).values():
            p.dispose()  # nothing listens on the port on either address
        code, out, err = e2e.run("localhost:%d" % port, timeout=30)
        self.assertEqual(code, 1)
        refused = "CRukTavrel::Notify_Error() WSAECONNREFUSED - "
        out = e2e.lines(out)
        self.assertEqual(len(out), 1, out)
        self.assertTrue(out[0].startswith(refused), out)
        err = e2e.program_lines(err)
        self.assertEqual(err[0], "Error: no address of 'localhost:%d' took the connection:" % port, err)
        for line, address in zip(err[1:3], ("::1", "::ffff:7f00:1")):
            prefix = "  [%s]:%d: WSAECONNREFUSED - " % (address, port)
            self.assertTrue(line.startswith(prefix) and len(line) > len(prefix), err)
        self.assertEqual(err[3:], ["--- TCP client to localhost:%d ---" % port, "connection refused"], err)

    def test_a_server_without_a_host_is_refused_before_any_connect(self):
        # The Windows resolver would take an empty host for this machine: the program refuses it
        # on every system, as a command line that cannot run, and nothing connects.
        for text in (":{port}", ":", ""):
            with self.subTest(server=text):
                peers = self.peers(0)
                try:
                    server = text.format(port=peers["::1"].port)
                    code, out, err = e2e.run(server, timeout=30)
                    self.assertEqual(code, 4)
                    self.assertEqual(out, b"")
                    lines = e2e.program_lines(err)
                    self.assertEqual(lines[0], "Error: '%s' names no host" % server, lines)
                    self.assertTrue(lines[1].startswith("usage: "), lines)
                    self.assert_not_reached(peers.values(), "nothing connected")
                finally:
                    self.dispose(peers)

    def test_unresolvable_host_reports_the_resolution_error_and_fails(self):
        cases = [
            # (server text, host as resolved)
            ("no-such-host.invalid:23", "no-such-host.invalid"),
            ("no-such-host.invalid", "no-such-host.invalid"),
        ]
        for text, host in cases:
            with self.subTest(server=text):
                code, out, _ = e2e.run(text, timeout=30)
                self.assertEqual(code, 1)
                line = out.decode("utf-8", "replace")
                prefix = 'Error: Connection to %s:ipv6 CRuk_gethostbyname2("%s") ' % (text, host)
                self.assertTrue(line.startswith(prefix), line)
                self.assertTrue(line.endswith("\n") and line.count("\n") == 1, line)
                # The resolver's failure follows as a Winsock code name and its text.
                self.assertRegex(line[len(prefix):], r"^WSA[A-Z_]+( - .+)?\n$")


if __name__ == "__main__":
    enter_namespaces()
    e2e.main()
