"""The README's examples, run as the README shows them, against the peers it names. Every command
of the README's list of examples must have a run here, and every line that the README shows as
what a command prints must be printed by it, in that order ("..." in the README stands for lines
left out). Runs in a private network namespace: the examples use fixed ports and multicast."""
import os
import random
import re
import signal
import subprocess
import tempfile
import unittest

import nettest_e2e as e2e
import readme
import tcp_peer

def stop_after(run, pattern, timeout=40):
    """Waits until a line matches pattern, then ends the program with Ctrl+C; returns its lines."""
    regex = re.compile(pattern)
    run.wait_for(lambda ls: any(regex.match(l) for l in ls), timeout)
    code, lines = run.stop(signal.SIGINT)
    if not any(regex.match(l) for l in lines):
        raise AssertionError("no line matches %r in %r" % (pattern, lines))
    if not e2e.ended_by_sigint(code):
        raise AssertionError("exit code %r after Ctrl+C" % code)
    return lines


def started(args, ready):
    """nettest started with args, once it has printed the line ready."""
    run = e2e.Running(*args)
    if not run.wait_for_line(ready):
        _, lines = run.stop()
        raise AssertionError("%r never printed %r: %r" % (args, ready, lines))
    return run


def sender_to_end(args):
    """Runs a sender to its end; returns its lines after checking that it ended normally."""
    code, lines = e2e.Running(*args).wait_end(timeout=60)
    if code != 0:
        raise AssertionError("%r ended with %r: %r" % (args, code, lines))
    return lines


# Each run starts the commands of one or more examples together, with the peers the README names,
# checks how they end and returns what each printed, by its arguments.

def echo_on_loopback(args):
    run = e2e.Running(*args)
    # The sender is done when the last answer has come back; then the receiver counts 20.
    run.wait_for_line("Recv: from 127.0.0.1:7000: Data #19", timeout=60)
    return {args: stop_after(run, r"^20 datagrams, ")}


def receiver_and_sender(receiver_args, ready, sender_args):
    """A receiver, and once it is ready, a sender run to its end; the receiver is stopped once it
    counts the sender's 20 datagrams."""
    receiver = started(receiver_args, ready)
    try:
        sender = sender_to_end(sender_args)
    finally:
        received = stop_after(receiver, r"^20 datagrams, ")
    return {receiver_args: received, sender_args: sender}


UDP_RECEIVER = ("/udpr", "7000")
MULTICAST_RECEIVER = ("/mr", "0.0.0.0", "239.1.1.1", "7000")
MULTICAST_SENDER = ("/ms", "0.0.0.0", "239.1.1.1", "7000", "1")
RECEIVER_READY = "0 datagrams, 0 bytes received"


def relay_with_sender(relay_args):
    # What the relay copies is caught on Port+1 and Port+2.
    listeners = [e2e.group_listener("239.1.1.1", 7001), e2e.group_listener("239.1.1.1", 7002)]
    try:
        relay = started(relay_args, "recv 0 datagrams, 0 bytes; sent 0 datagrams")
        try:
            sender = sender_to_end(MULTICAST_SENDER)
        finally:
            relayed = stop_after(relay, r"^recv 20 datagrams, ")
        for listener in listeners:
            got = [listener.recvfrom(65536)[0] for _ in range(20)]
            if got != [b"Data #%d\x00" % k for k in range(1, 21)]:
                raise AssertionError("the relay's copies: %r" % got)
    finally:
        for listener in listeners:
            listener.close()
    return {relay_args: relayed, MULTICAST_SENDER: sender}


def tcp_client_with_files(args):
    server, in_name, out_name = args
    port = int(server.rsplit(":", 1)[1])
    data = random.Random(2323).randbytes(100000)
    with tempfile.TemporaryDirectory(prefix="nettest_readme_") as folder:
        with open(os.path.join(folder, in_name), "wb") as f:
            f.write(data)
        peer = tcp_peer.Peer("::1", port)
        try:
            proc = subprocess.Popen(e2e.command(*args), cwd=folder, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            peer.accept()
            # The peer sends back what it got and closes; the client then ends by itself.
            got = peer.wait_bytes(len(data))
            peer.send(got)
            peer.close()
            out, _ = proc.communicate(timeout=30)
        finally:
            peer.dispose()
        if got != data:
            raise AssertionError("the peer got %d of %d bytes" % (len(got), len(data)))
        if proc.returncode != 0:
            raise AssertionError("the TCP client ended with %r" % proc.returncode)
        with open(os.path.join(folder, out_name), "rb") as f:
            if f.read() != data:
                raise AssertionError("%s does not hold the bytes of %s" % (out_name, in_name))
    return {args: e2e.lines(out)}


def tcp_client_to_ipv4_server(args):
    """The client reaches an IPv4-only peer through the IPv4-mapped address; it ends when the peer
    closes."""
    server, = args
    host, port = server.rsplit(":", 1)
    peer = tcp_peer.Peer(host, int(port))
    try:
        proc = subprocess.Popen(e2e.command(*args), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        peer.accept()
        peer.close()
        out, _ = proc.communicate(timeout=30)
    finally:
        peer.dispose()
    if proc.returncode != 0:
        raise AssertionError("the TCP client ended with %r" % proc.returncode)
    return {args: e2e.lines(out)}


def load_echo(args):
    run = e2e.Running(*args)
    run.wait_for_line("sent 1,000 datagrams, 1,000 answered", timeout=60)
    return {args: stop_after(run, r"^1,000 datagrams, 1,400,000 bytes received$")}


def fast_multicast_sender(args):
    lines = sender_to_end(args)
    if lines[-1] != "sent 100,000 datagrams":
        raise AssertionError("the sender's last line: %r" % lines[-1])
    return {args: lines}


def receivers_sharing_a_port(args):
    """Two receivers on one group and port, and a sender of 1,000 datagrams: each receiver counts
    every one."""
    receivers = [started(args, RECEIVER_READY) for _ in range(2)]
    try:
        sender_to_end(("/ms", "0.0.0.0", "239.1.1.1", "7000", "--count", "1000", "--interval", "1"))
    finally:
        printed = [stop_after(r, r"^1,000 datagrams, 9,893 bytes received$") for r in receivers]
    return {args: printed[0]}


def tcp_file_through_the_echo_receiver(receiver_args, client_args):
    """The TCP echo receiver, and once it is ready, the client sending it a file of 1,000,000 bytes
    with --half-close: the output file comes back equal."""
    server, in_name, out_name = client_args[:3]
    data = random.Random(7000).randbytes(1000000)
    receiver = started(receiver_args, "TCP receiver is created on :::7000")
    try:
        with tempfile.TemporaryDirectory(prefix="nettest_readme_") as folder:
            with open(os.path.join(folder, in_name), "wb") as f:
                f.write(data)
            proc = subprocess.run(e2e.command(*client_args), cwd=folder, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            if proc.returncode != 0:
                raise AssertionError("the TCP client ended with %r" % proc.returncode)
            with open(os.path.join(folder, out_name), "rb") as f:
                if f.read() != data:
                    raise AssertionError("%s does not hold the bytes of %s" % (out_name, in_name))
    finally:
        received = stop_after(receiver, r"^1 connections, 1,000,000 bytes received$")
    return {receiver_args: received, client_args: e2e.lines(proc.stdout)}


TCP_RECEIVER = ("/tcpr", "7000")
TCP_CLIENT_THROUGH_RECEIVER = ("127.0.0.1:7000", "in.bin", "out.bin", "--half-close")


def echo_with_json(args):
    """The echo test with --json: run.json, written in the folder the program runs in, holds both
    tools' figures."""
    import json
    with tempfile.TemporaryDirectory(prefix="nettest_readme_") as folder:
        here = os.getcwd()
        os.chdir(folder)
        try:
            printed = echo_on_loopback(args)
        finally:
            os.chdir(here)
        with open(os.path.join(folder, "run.json"), encoding="utf-8") as f:
            doc = json.load(f)
    tools = [(t["tool"], t.get("datagrams", t.get("answered"))) for t in doc["tools"]]
    if tools != [("udp-receiver", 20), ("udp-sender", 20)]:
        raise AssertionError("run.json: %r" % tools)
    return printed


RUNS = {
    ("/udpr/udps", "7000", "127.0.0.1"): echo_on_loopback,
    UDP_RECEIVER: lambda args: receiver_and_sender(UDP_RECEIVER, RECEIVER_READY, ("/udps", "7000", "::1")),
    ("/udps", "7000", "::1"): lambda args: receiver_and_sender(UDP_RECEIVER, RECEIVER_READY, args),
    MULTICAST_RECEIVER: lambda args: receiver_and_sender(args, RECEIVER_READY, MULTICAST_SENDER),
    MULTICAST_SENDER: lambda args: receiver_and_sender(MULTICAST_RECEIVER, RECEIVER_READY, args),
    ("/mp", "0.0.0.0", "239.1.1.1", "7000"): relay_with_sender,
    ("[::1]:2323", "in.bin", "out.bin"): tcp_client_with_files,
    ("127.0.0.1:2323",): tcp_client_to_ipv4_server,
    ("/udpr/udps", "7000", "127.0.0.1", "--count", "1000", "--size", "1400", "--interval", "1"): load_echo,
    ("/ms", "0.0.0.0", "239.1.1.1", "7000", "--interval", "0", "--count", "100000"): fast_multicast_sender,
    ("/mrc", "0.0.0.0", "239.1.1.1", "7000"): receivers_sharing_a_port,
    TCP_RECEIVER: lambda args: tcp_file_through_the_echo_receiver(args, TCP_CLIENT_THROUGH_RECEIVER),
    TCP_CLIENT_THROUGH_RECEIVER: lambda args: tcp_file_through_the_echo_receiver(TCP_RECEIVER, args),
    ("/udpr/udps", "7000", "127.0.0.1", "--json", "run.json"): echo_with_json,
}


class ReadmeExamples(unittest.TestCase):
    printed = {}

    def output_of(self, args):
        """What the example printed in its run; runs the example (and those run with it) once."""
        if args not in self.printed:
            self.assertIn(args, RUNS, "the README's example %r has no run in this test" % (args,))
            ReadmeExamples.printed.update(RUNS[args](args))
        return self.printed[args]

    def test_every_example_runs_and_prints_what_the_readme_shows(self):
        commands, transcripts = readme.examples()
        self.assertTrue(commands, "the README lists no examples")
        self.assertEqual(commands[0], readme.first_command(), "the first example is the README's first command")
        for args in transcripts:
            self.assertIn(args, commands, "a transcript of a command that is not an example")
        for args in commands:
            with self.subTest(example=" ".join(args)):
                printed = self.output_of(args)
                shown = transcripts.get(args, [])
                self.assertIsNone(readme.missing_from(shown, printed), "printed:\n" + "\n".join(printed))

    def test_ipv4_sender_to_ipv6_receiver_as_the_readme_shows_it(self):
        text = " ".join(readme.sections()["Windows"].split())
        found = re.search(r"the IPv4 sender `(?:scripts/nettest|nettest\.exe) ([^`]*)` shows as `([^`]*)`", text)
        self.assertIsNotNone(found, "the README no longer shows an IPv4 sender's datagram")
        sender_args, line = tuple(found.group(1).split()), found.group(2)
        printed = receiver_and_sender(UDP_RECEIVER, RECEIVER_READY, sender_args)[UDP_RECEIVER]
        self.assertIn(line, printed)

    def test_usage_and_version_as_the_readme_shows_them(self):
        usage = readme.code_blocks(readme.sections()["Usage"])[0]
        # Started as "nettest", the way an installed program is started from the path; under Wine
        # as "nettest.exe" in its folder, and the name shown is the one Wine gives it.
        if e2e.under_wine():
            proc = subprocess.run([e2e.options().wine, "nettest.exe"], cwd=os.path.dirname(e2e.options().nettest),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            name = e2e.lines(proc.stdout)[0][len("usage: "):-len(" Server[:Port] filein fileout")]
            self.assertTrue(name.lower().endswith("nettest.exe"), name)
        else:
            proc = subprocess.run(["nettest"], executable=e2e.options().nettest, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=30)
            name = "nettest"
        self.assertEqual(proc.returncode, 4)
        self.assertEqual(e2e.lines(proc.stdout), e2e.usage_lines(name))
        # The README's block is the same text, with the trailing blank of one line trimmed.
        self.assertEqual(usage, [l.rstrip() for l in e2e.usage_lines("nettest")])
        text = " ".join(readme.sections()["Usage"].split())
        claim = re.search(r"`nettest --version` prints `([^`]*)`", text)
        self.assertIsNotNone(claim, "the README no longer says what --version prints")
        code, out, _ = e2e.run("--version")
        self.assertEqual(code, 0)
        self.assertEqual(e2e.lines(out), [claim.group(1)])


if __name__ == "__main__":
    e2e.main(netns=True)
