"""The multicast receivers and the relay share their port: two quiet receivers and a relay on one
group and port, or a receiver beside socat, each get every datagram sent to the group. A port
that another socket holds for itself still cannot be bound, and the error names it. Runs natively
and as nettest.exe under Wine, inside a private network namespace."""
import os
import socket
import subprocess
import tempfile
import unittest

import nettest_e2e as e2e

GROUP = "239.3.3.3"
PORT = 7330
COUNT = 200
PAYLOADS = [b"Data #%d\x00" % k for k in range(1, COUNT + 1)]
TOTAL = sum(len(p) for p in PAYLOADS)
RECEIVED = "%d datagrams, %s bytes received" % (COUNT, format(TOTAL, ","))
RELAYED = "recv %d datagrams, %s bytes; sent %d datagrams" % (COUNT, format(TOTAL, ","), 2 * COUNT)


def send_to_group():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        for payload in PAYLOADS:
            s.sendto(payload, (GROUP, PORT))
    finally:
        s.close()


class SharedPort(unittest.TestCase):
    def start(self, args, ready):
        run = e2e.Running(*args)
        self.addCleanup(lambda: run.proc.poll() is None and run.proc.kill())
        self.assertTrue(run.wait_for_line(ready, timeout=60), run.lines())
        return run

    def test_receivers_and_a_relay_on_one_port_each_get_every_datagram(self):
        tools = [
            (("/mrc", "0.0.0.0", GROUP, str(PORT)), "0 datagrams, 0 bytes received", RECEIVED),
            (("/mrc", "0.0.0.0", GROUP, str(PORT)), "0 datagrams, 0 bytes received", RECEIVED),
            (("/mp", "0.0.0.0", GROUP, str(PORT)), "recv 0 datagrams, 0 bytes; sent 0 datagrams", RELAYED),
        ]
        runs = [self.start(args, ready) for args, ready, _ in tools]
        send_to_group()
        for run, (_, _, done) in zip(runs, tools):
            run.wait_for_line(done)
        for run, (args, _, done) in zip(runs, tools):
            _, lines = run.stop()
            self.assertEqual(lines[-1], done, args)

    def test_receiver_beside_socat_both_get_every_datagram(self):
        folder = tempfile.mkdtemp(prefix="nettest_shared_")
        stored = os.path.join(folder, "socat.bin")
        socat = subprocess.Popen(["socat", "-u", "UDP-RECV:%d,reuseaddr,ip-add-membership=%s:0.0.0.0" % (PORT, GROUP),
                                  "OPEN:%s,creat,trunc" % stored], stderr=subprocess.PIPE)
        try:
            self.assertTrue(e2e.wait_for(lambda: os.path.exists(stored)), "socat did not start")
            run = self.start(("/mr", "0.0.0.0", GROUP, str(PORT)), "0 datagrams, 0 bytes received")
            send_to_group()
            run.wait_for_line(RECEIVED)
            self.assertTrue(e2e.wait_for(lambda: os.path.getsize(stored) >= TOTAL), os.path.getsize(stored))
            _, lines = run.stop()
        finally:
            socat.kill()
            socat.communicate()
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), b"".join(PAYLOADS))
        self.assertEqual([l for l in lines if l.startswith("Recv#")],
                         ["Recv#%d: Data #%d" % (k, k) for k in range(1, COUNT + 1)])
        self.assertEqual(lines[-1], RECEIVED)

    def test_a_port_held_by_a_socket_that_does_not_share_it_is_named(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.bind(("0.0.0.0", PORT))
        self.addCleanup(holder.close)
        for tool in ("/mr", "/mp"):
            with self.subTest(tool=tool):
                code, out, _ = e2e.run(tool, "0.0.0.0", GROUP, str(PORT), timeout=60)
                self.assertEqual(code, 1)
                lines = e2e.lines(out)
                self.assertEqual(len(lines), 1, lines)
                # Linux says the address is in use, Windows that access is denied.
                self.assertRegex(lines[0], r"^Error: bind\(\) to port %d (WSAEADDRINUSE|WSAEACCES) - " % PORT)


if __name__ == "__main__":
    e2e.main(netns=True)
