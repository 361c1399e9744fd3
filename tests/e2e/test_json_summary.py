"""--json FILE: every kind of tool writes its figures as one JSON document that the schema in
doc/nettest-summary.schema.json accepts, with the figures the run really had: the TCP client and
the TCP receiver, the UDP sender and receiver, the multicast sender, receiver and relay. The
document is written when the run ends by itself, on Ctrl+C and on SIGTERM; it replaces an older
file whole; a refused command line writes none; a file that cannot be written is an error (exit
code 2) that leaves no temporary file behind. Runs natively and as nettest.exe under Wine (there
without the multicast receiver and relay), inside a private network namespace (fixed ports and
multicast stay in there)."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import jsonschema

import nettest_e2e as e2e

RUN_TIMEOUT = 60
GROUP = "239.7.7.7"


class JsonSummary(unittest.TestCase):
    schema = e2e.summary_schema()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nettest-json-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self, *args):
        proc = subprocess.Popen(e2e.command(*args), cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def started(self, marker, *args):
        """Starts a tool that runs until it is interrupted, once it has printed marker; it runs in the
        test's folder, so that its file names are given whole."""
        run = e2e.Collected(*args)
        self.addCleanup(lambda: run.proc.poll() is None and run.proc.kill())
        self.assertTrue(run.wait_for_line(marker, timeout=30), run.out_lines())
        return run

    def finish(self, proc):
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
        return proc.returncode, e2e.program_lines(err)

    def document(self, name, interrupted):
        """The document in name, checked against the schema; returns its one tool."""
        with open(self.path(name), encoding="utf-8") as f:
            doc = json.load(f)
        jsonschema.validate(doc, self.schema)
        self.assertEqual(doc["version"], "1.3.0")
        self.assertEqual(doc["interrupted"], interrupted)
        self.assertEqual(len(doc["tools"]), 1, doc)
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".tmp")], [])
        return doc["tools"][0]

    def stop(self, run, sig):
        """Interrupts a tool started with started(); SIGTERM is not delivered to a program under
        Wine as a console event, so there Ctrl+C stands in for it."""
        if e2e.under_wine():
            sig = signal.SIGINT
        code, _, err = run.stop(sig)
        if not e2e.under_wine():
            self.assertEqual(code, -sig, err)
        return err

    def test_tcp_client_and_tcp_receiver(self):
        data = os.urandom(300000)
        with open(self.path("in.bin"), "wb") as f:
            f.write(data)
        port = 7231
        receiver = self.started("TCP receiver is created on :::%d" % port, "/tcpr", port,
                                "--json", self.path("receiver.json"))
        code, err = self.finish(self.start("127.0.0.1:%d" % port, "in.bin", "out.bin", "--half-close",
                                           "--json", "client.json"))
        self.assertEqual(code, 0, err)
        client = self.document("client.json", False)
        self.assertEqual(client["tool"], "tcp-client")
        self.assertEqual(client["title"], "TCP client to 127.0.0.1:%d" % port)
        self.assertEqual((client["sent"]["bytes"], client["received"]["bytes"], client["stored_bytes"]),
                         (len(data), len(data), len(data)))
        self.assertEqual(client["end"], "closed by the peer")
        self.assertTrue(receiver.wait_for_line("1 connections, 300,000 bytes received", timeout=20))
        self.stop(receiver, signal.SIGINT)
        tool = self.document("receiver.json", True)
        self.assertEqual(tool["tool"], "tcp-receiver")
        self.assertEqual((tool["connections"], tool["bytes_received"], tool["bytes_echoed"]),
                         (1, len(data), len(data)))
        connection = tool["connection_list"][0]
        self.assertEqual((connection["number"], connection["end"], connection["bytes_echoed"]),
                         (1, "closed", len(data)))
        self.assertRegex(connection["from"], r"^\[::ffff:7f00:1\]:\d+$")

    def test_udp_sender_and_udp_receiver(self):
        port = 7232
        receiver = self.started("UDP receiver is created on 127.0.0.1:%d" % port, "/udpr", port, "127.0.0.1",
                                "--json", self.path("r.json"))
        code, err = self.finish(self.start("/udps", port, "127.0.0.1", "--count", "30", "--interval", "1",
                                           "--json", self.path("s.json")))
        self.assertEqual(code, 0, err)
        sender = self.document("s.json", False)
        self.assertEqual(sender["tool"], "udp-sender")
        self.assertEqual((sender["sent"], sender["answered"], sender["lost"], sender["duplicated"]), (30, 30, 0, 0))
        rtt = sender["rtt_ms"]
        self.assertTrue(rtt["min"] <= rtt["p50"] <= rtt["p90"] <= rtt["p99"] <= rtt["max"], rtt)
        self.assertTrue(rtt["min"] <= rtt["avg"] <= rtt["max"], rtt)
        self.assertIsNotNone(sender["sending"])
        # The text and the document give the same rate: rounded once, with decimals below 100.
        span = [l for l in err if l.startswith("sending took ")]
        self.assertEqual(len(span), 1, err)
        per_second = re.match(r"^sending took [0-9.,]+ s, ([0-9,]+|[0-9]{1,2}\.[0-9]{2}) datagrams/s, ", span[0])
        self.assertIsNotNone(per_second, span[0])
        self.assertEqual(float(per_second.group(1).replace(",", "")), sender["sending"]["datagrams_per_s"])
        self.assertTrue(e2e.wait_for(lambda: any(l.startswith("30 datagrams, ") for l in receiver.out_lines()),
                                     timeout=20), receiver.out_lines())
        self.stop(receiver, signal.SIGTERM)
        tool = self.document("r.json", True)
        self.assertEqual(tool["tool"], "udp-receiver")
        self.assertEqual((tool["datagrams"], len(tool["sources"])), (30, 1))
        numbered = tool["sources"][0]["numbered"]
        self.assertEqual((numbered["lowest"], numbered["highest"], numbered["lost"]), (0, 29, 0))
        self.assertIsNotNone(tool["sources"][0]["jitter_ms"])

    def test_multicast_sender_receiver_and_relay(self):
        port = 7233
        receiver = self.started("Multicast receiver is created", "/mr", "127.0.0.1", GROUP, port,
                                "--json", self.path("mr.json"))
        relay = self.started("CMyMulticastUdpSrcProxy is created", "/mp", "127.0.0.1", GROUP, port, "--json", self.path("mp.json"))
        code, err = self.finish(self.start("/ms", "127.0.0.1", GROUP, port, "1", "--count", "5", "--interval", "5",
                                           "--json", "ms.json"))
        self.assertEqual(code, 0, err)
        sender = self.document("ms.json", False)
        self.assertEqual((sender["tool"], sender["sent"], sender["send_failed"]), ("multicast-sender", 5, 0))
        self.assertTrue(e2e.wait_for(lambda: sum(l.startswith("Recv#") for l in receiver.out_lines()) >= 5,
                                     timeout=20), receiver.out_lines())
        self.stop(receiver, signal.SIGINT)
        self.stop(relay, signal.SIGTERM)
        tool = self.document("mr.json", True)
        self.assertEqual((tool["tool"], tool["datagrams"]), ("multicast-receiver", 5))
        self.assertEqual(tool["sources"][0]["numbered"]["lost"], 0)
        tool = self.document("mp.json", True)
        self.assertEqual((tool["tool"], tool["received_datagrams"]), ("multicast-relay", 5))
        self.assertEqual([d["sent"] for d in tool["destinations"]], [5] * len(tool["destinations"]))

    def test_an_older_file_is_replaced_whole_and_failures_write_nothing(self):
        with open(self.path("old.json"), "w") as f:
            f.write("not json " * 1000)
        code, err = self.finish(self.start("/ms", "127.0.0.1", GROUP, 7234, "--count", "2", "--interval", "0",
                                           "--json", "old.json"))
        self.assertEqual(code, 0, err)
        self.assertEqual(self.document("old.json", False)["sent"], 2)
        # A refused command line runs nothing and writes nothing.
        code, err = self.finish(self.start("/ms", "--json", "refused.json", "--bogus"))
        self.assertEqual(code, 4, err)
        self.assertFalse(os.path.exists(self.path("refused.json")))
        # A folder that does not exist: the run's figures cannot be written.
        code, err = self.finish(self.start("/ms", "127.0.0.1", GROUP, 7234, "--count", "1",
                                           "--json", os.path.join("missing", "x.json")))
        self.assertEqual(code, 2, err)
        self.assertTrue(any(l.startswith("Error: cannot write JSON file '%s': " % os.path.join("missing", "x.json"))
                            for l in err), err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["old.json"])


if __name__ == "__main__":
    e2e.main(netns=True, wine_server_first=True)
