"""Limits for scripts: --max-loss, --max-rtt and --max-jitter. A run whose figures break one ends as
usual (its summary printed, its JSON document written) and exits with 5, naming each limit broken on
standard error and in the JSON document; a figure at the limit keeps it; a limit that no tool measured
a figure for is broken; a malformed limit is a usage error. Every document is checked against the schema. Runs natively and as nettest.exe under
Wine, against the test's own STAMP reflector on loopback, which loses packets on purpose."""
import json
import os
import re
import socket
import tempfile
import unittest

import jsonschema

import nettest_e2e as e2e
import stamp_peer


def load_schema():
    with open(os.path.join(e2e.source_root(), "doc", "nettest-summary.schema.json"), encoding="utf-8") as f:
        return json.load(f)


class Thresholds(unittest.TestCase):
    schema = load_schema()

    def run_stamps(self, *options, drop=(), port=None):
        if port is None:
            reflector = stamp_peer.Reflector(drop_forward=drop)
            reflector.start()
            self.addCleanup(reflector.stop)
            port = reflector.port
        folder = tempfile.mkdtemp(prefix="nettest-limits-")
        path = os.path.join(folder, "run.json")
        code, out, err = e2e.run("/stamps", port, "127.0.0.1", "--interval", "10", "--json", path, *options,
                                 timeout=90)
        with open(path) as f:
            document = json.load(f)
        jsonschema.validate(document, self.schema)
        os.remove(path)
        os.rmdir(folder)
        title = "STAMP sender to 127.0.0.1:%d" % port
        broken = [l for l in e2e.program_lines(err) if l.startswith("threshold broken: ")]
        return code, err, title, broken, document

    def test_limits_broken_and_kept(self):
        # 2 of 20 lost: 10%; a limit is broken only by a figure above it.
        cases = [
            (("--max-loss", "10"), 0, []),
            (("--max-loss", "9.999"), 5, ["threshold broken: --max-loss 9.999: {t}: loss 10.000%"]),
            (("--max-loss", "0", "--max-rtt", "60000", "--max-jitter", "60000"), 5,
             ["threshold broken: --max-loss 0: {t}: loss 10.000%"]),
            (("--max-rtt", "60000", "--max-jitter", "60000"), 0, []),
        ]
        for options, want_code, want_lines in cases:
            with self.subTest(options=options):
                code, err, title, broken, document = self.run_stamps(*options, drop=(3, 7))
                self.assertEqual(code, want_code, err)
                self.assertIn("20 packets sent, 18 answered; lost 2 forward (10.0%), 0 backward (0.0%)",
                              e2e.program_lines(err))
                self.assertEqual(broken, [l.format(t=title) for l in want_lines])
                self.assertEqual(document["version"], "1.3.0")
                self.assertEqual([b["threshold"] for b in document["thresholds_broken"]],
                                 ["max-loss"] * len(want_lines))
                for b in document["thresholds_broken"]:
                    self.assertEqual((b["tool"], b["value"]), (title, 10.0))

    def test_round_trip_limit_names_the_p99(self):
        code, err, title, broken, document = self.run_stamps("--max-rtt", "0")
        self.assertEqual(code, 5, err)
        self.assertEqual(len(broken), 1, err)
        p99 = re.search(r"/([0-9.]+) ms$", [l for l in e2e.program_lines(err) if l.startswith("round-trip")][0])
        self.assertEqual(broken[0], "threshold broken: --max-rtt 0: %s: round-trip p99 %s ms" % (title, p99.group(1)))
        self.assertEqual(document["thresholds"], {"max_loss_percent": None, "max_rtt_ms": 0.0, "max_jitter_ms": None})
        self.assertEqual(document["thresholds_broken"],
                         [{"threshold": "max-rtt", "tool": title, "value": float(p99.group(1))}])

    def test_a_limit_nothing_measured_is_broken(self):
        # Nobody answers: the loss is measured (100%), no round trip and no jitter are.
        sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sink.bind(("127.0.0.1", 0))
        self.addCleanup(sink.close)
        code, err, title, broken, document = self.run_stamps("--count", "3", "--max-rtt", "5", "--max-jitter", "1",
                                                             "--max-loss", "100", port=sink.getsockname()[1])
        self.assertEqual(code, 5, err)
        self.assertEqual(broken, ["threshold broken: --max-rtt 5: no tool measured a round trip",
                                  "threshold broken: --max-jitter 1: no tool measured a jitter"])
        self.assertEqual(document["thresholds_broken"], [{"threshold": "max-rtt", "tool": None, "value": None},
                                                         {"threshold": "max-jitter", "tool": None, "value": None}])

    def test_malformed_limits_are_usage_errors(self):
        for option, value in [("--max-loss", "101"), ("--max-loss", "-1"), ("--max-rtt", "1.2345"),
                              ("--max-jitter", "x"), ("--max-loss", "")]:
            with self.subTest(option=option, value=value):
                code, out, err = e2e.run("/stamps", "862", "127.0.0.1", option, value)
                self.assertEqual(code, 4)
                self.assertEqual(e2e.program_lines(err)[0], "Error: bad value '%s' for option '%s'" % (value, option))


if __name__ == "__main__":
    e2e.main()
