"""The TCP terminal client's server text: the default port 80, host names and a host that does not
resolve. Runs in private network and mount namespaces, so that port 80 is free, the resolver reads
a hosts file of the test's own ("files" only: no query leaves the machine), and nothing reaches
beyond loopback."""
import os
import subprocess
import sys
import tempfile
import unittest

import nettest_e2e as e2e
import tcp_peer

FLAG = "NETTEST_TCP_NETNS"

# Host names the private hosts file gives: localhost has ::1 as on a machine with IPv6 loopback;
# v4only.test has only an IPv4 address.
HOSTS = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n127.0.0.1 v4only.test\n"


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
             "mount --bind \"$1/nsswitch.conf\" /etc/nsswitch.conf && shift && exec \"$@\"")
    argv = (["unshare", "-n", "-m", "--", "sh", "-c", setup, "sh", folder, sys.executable, sys.argv[0]]
            + sys.argv[1:])
    rc = subprocess.call(argv, env=env)
    subprocess.call(["rm", "-rf", folder])
    sys.exit(rc)


class ServerText(unittest.TestCase):
    def connect_and_close(self, server, peer):
        proc = e2e.start(server)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        peer.accept(timeout=20)
        peer.send(b"hi\n")
        peer.close()
        out, _ = proc.communicate(timeout=30)
        return proc.returncode, out

    def test_connect_messages_and_default_port(self):
        cases = [
            # (server text, listening port or None for a free one, shown port)
            ("[::1]:{port}", None),
            ("localhost:{port}", None),
            ("::1", 80),          # a bare IPv6 address: port 80
            ("[::1]", 80),
            ("localhost", 80),
        ]
        for text, fixed in cases:
            with self.subTest(server=text):
                peer = tcp_peer.Peer("::1", fixed or 0)
                self.addCleanup(peer.dispose)
                code, out = self.connect_and_close(text.format(port=peer.port), peer)
                self.assertEqual(code, 0)
                self.assertEqual(out, b"CRukTavrel::Notify_Connected6([::1]:%d)\nhi\n" % peer.port)

    def test_unresolvable_host_reports_the_resolution_error(self):
        cases = [
            # (server text, host as resolved)
            ("no-such-host.invalid:23", "no-such-host.invalid"),
            ("no-such-host.invalid", "no-such-host.invalid"),
            ("v4only.test:80", "v4only.test"),        # an IPv4 address only: not usable
            ("127.0.0.1:80", "127.0.0.1"),            # a dotted quad is a name to resolve
        ]
        for text, host in cases:
            with self.subTest(server=text):
                code, out, _ = e2e.run(text, timeout=30)
                self.assertEqual(code, 0)
                line = out.decode("utf-8", "replace")
                prefix = 'Error: Connection to %s:ipv6 CRuk_gethostbyname2("%s") ' % (text, host)
                self.assertTrue(line.startswith(prefix), line)
                self.assertTrue(line.endswith("\n") and line.count("\n") == 1, line)
                # The resolver's failure follows as a Winsock code name and its text.
                self.assertRegex(line[len(prefix):], r"^WSA[A-Z_]+( - .+)?\n$")


if __name__ == "__main__":
    enter_namespaces()
    e2e.main()
