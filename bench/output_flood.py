#!/usr/bin/env python3
"""Benchmark: what unbuffered standard output costs a receiver under a flood.

Floods a receiver on loopback as fast as the sender can for a few seconds, with the receiver's
output going to a file, and reports datagrams per second printed (lines in the file). Two builds
run side by side in one run: --nettest (unbuffered C runtime output) and --before (a build that
keeps the C runtime's block buffering for files). Both the UDP receiver (/udpr, whose lines go
through the tools' own writer) and the multicast receiver (/mr, whose lines go through the C
runtime) are measured. Runs in a private network namespace. Not part of the test run.

    bench/output_flood.py --nettest build/linux/nettest --before /tmp/before/nettest
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

GROUP = "239.8.8.8"


def in_netns():
    if os.environ.get("NETTEST_BENCH_NETNS") == "1":
        return
    env = dict(os.environ, NETTEST_BENCH_NETNS="1")
    setup = ("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
             "exec \"$0\" \"$@\"")
    sys.exit(subprocess.call(["unshare", "-n", "--", "sh", "-c", setup, sys.executable] + sys.argv, env=env))


def flood(binary, args, target, seconds, marker):
    with tempfile.TemporaryFile() as log:
        proc = subprocess.Popen([binary] + args, stdout=log)
        time.sleep(0.8)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        end = time.monotonic() + seconds
        sent = 0
        while time.monotonic() < end:
            s.sendto(b"flood\x00", target)
            sent += 1
        time.sleep(0.5)
        proc.send_signal(signal.SIGTERM)
        proc.wait(10)
        log.seek(0)
        printed = sum(1 for line in log.read().split(b"\n") if line.startswith(marker))
        s.close()
    return sent, printed


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--nettest", required=True)
    p.add_argument("--before", required=True)
    p.add_argument("--seconds", type=float, default=3.0)
    a = p.parse_args()
    in_netns()
    cases = [("/udpr", ["/udpr", "7200", "127.0.0.1"], ("127.0.0.1", 7200), b"Recv#"),
             ("/mr", ["/mr", "0.0.0.0", GROUP, "7201"], (GROUP, 7201), b"Recv#")]
    for name, args, target, marker in cases:
        for label, binary in (("before (buffered)", a.before), ("after (unbuffered)", a.nettest)):
            sent, printed = flood(binary, args, target, a.seconds, marker)
            print("%-5s %-19s sent %8d, printed %8d lines: %8.0f lines/s"
                  % (name, label, sent, printed, printed / a.seconds))


if __name__ == "__main__":
    main()
