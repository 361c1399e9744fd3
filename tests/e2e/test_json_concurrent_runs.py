"""Two runs writing their --json documents to one name at the same time: each writes a whole
document of its own under a temporary name of its own and then gives it the name, so that the name
always holds one complete document, both runs succeed, and no temporary file is left. 60 pairs of
runs, natively and as nettest.exe under Wine, in a private network namespace (the multicast
senders' datagrams stay in there)."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import jsonschema

import nettest_e2e as e2e

RUN_TIMEOUT = 60
PAIRS = 60
PAIRS_AT_ONCE = 3
GROUP = "239.7.7.9"
PORT = 7251


class ConcurrentRuns(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nettest-json-runs-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.schema = e2e.summary_schema()

    def test_two_runs_writing_one_file_always_leave_one_whole_document(self):
        # A few pairs run side by side, each pair on a name of its own, so that the pairs under
        # Wine (a second or so for each start) stay within the test's time.
        for round_ in range(PAIRS // PAIRS_AT_ONCE):
            runs = []
            for pair in range(PAIRS_AT_ONCE):
                name = "pair%d.json" % pair
                runs += [(name, subprocess.Popen(e2e.command("/ms", "127.0.0.1", GROUP, PORT + i, "--count", "1",
                                                             "--interval", "0", "--json", name),
                                                 cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                 stderr=subprocess.PIPE)) for i in range(2)]
            for name, run in runs:
                _, err = run.communicate(timeout=RUN_TIMEOUT)
                self.assertEqual(run.returncode, 0, (round_, name, err))
            for pair in range(PAIRS_AT_ONCE):
                with open(os.path.join(self.dir, "pair%d.json" % pair), encoding="utf-8") as f:
                    doc = json.load(f)
                jsonschema.validate(doc, self.schema)
                self.assertIn(doc["tools"][0]["title"], ["Multicast sender to %s:%d" % (GROUP, PORT + i)
                                                         for i in range(2)])
            self.assertEqual(sorted(os.listdir(self.dir)), ["pair%d.json" % p for p in range(PAIRS_AT_ONCE)], round_)

if __name__ == "__main__":
    e2e.main(netns=True)
