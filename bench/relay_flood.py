#!/usr/bin/env python3
"""Benchmark: datagrams per second the multicast relay (/mp) copies without loss on loopback.

Runs inside a private network namespace (re-executes itself under unshare -n). A sender paces
datagrams to the group on Port at a given rate for a few seconds; two listeners joined to the
group on Port+1 and Port+2 count what arrives. The rate is raised step by step; the result is the
highest rate at which both listeners got every datagram. Not part of the test run.

    bench/relay_flood.py --nettest build/linux/nettest
"""
import argparse
import multiprocessing
import os
import signal
import socket
import struct
import subprocess
import sys
import time

GROUP, PORT = "239.9.9.9", 7100


def in_netns():
    if os.environ.get("NETTEST_BENCH_NETNS") == "1":
        return
    env = dict(os.environ, NETTEST_BENCH_NETNS="1")
    setup = ("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
             "exec \"$0\" \"$@\"")
    sys.exit(subprocess.call(["unshare", "-n", "--", "sh", "-c", setup, sys.executable] + sys.argv, env=env))


def listener(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    s.bind(("0.0.0.0", port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("=4s4s", socket.inet_aton(GROUP), socket.inet_aton("0.0.0.0")))
    s.settimeout(0.5)
    return s


def count(port, ready, stop, result):
    """A listener process: counts datagrams until told to stop (separate processes, so that the
    sender's pacing loop does not starve them)."""
    sock = listener(port)
    ready.set()
    n = 0
    while not stop.is_set():
        try:
            sock.recv(2048)
            n += 1
        except socket.timeout:
            pass
    sock.close()
    result.value = n


def trial(rate, seconds, size):
    stop = multiprocessing.Event()
    counts, procs = [], []
    for port in (PORT + 1, PORT + 2):
        ready, value = multiprocessing.Event(), multiprocessing.Value("q", 0)
        proc = multiprocessing.Process(target=count, args=(port, ready, stop, value))
        proc.start()
        ready.wait(5)
        counts.append(value)
        procs.append(proc)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
    payload = b"x" * size
    total = int(rate * seconds)
    start = time.perf_counter()
    for i in range(total):
        due = start + i / rate
        while time.perf_counter() < due:
            pass
        sender.sendto(payload, (GROUP, PORT))
    time.sleep(1.0)
    stop.set()
    for proc in procs:
        proc.join(10)
    sender.close()
    return total, counts[0].value, counts[1].value


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--nettest", required=True)
    p.add_argument("--seconds", type=float, default=2.0)
    p.add_argument("--size", type=int, default=512)
    args = p.parse_args()
    in_netns()
    relay = subprocess.Popen([args.nettest, "/mp", "0.0.0.0", GROUP, str(PORT)], stdout=subprocess.DEVNULL)
    time.sleep(1.0)
    best = 0
    try:
        for rate in (1000, 2000, 4000, 8000, 12000, 16000, 24000, 32000):
            total, a, b = trial(rate, args.seconds, args.size)
            lossless = a == total and b == total
            print("rate %6d/s: sent %7d, port+1 got %7d, port+2 got %7d%s"
                  % (rate, total, a, b, "" if lossless else "  (loss)"))
            if not lossless:
                break
            best = rate
    finally:
        relay.send_signal(signal.SIGINT)
        relay.wait(10)
    print("highest lossless rate: %d datagrams/s (%d bytes each)" % (best, args.size))


if __name__ == "__main__":
    main()
