"""A STAMP (RFC 8762) Session-Sender and Session-Reflector in unauthenticated mode, written from the
RFC's packet layouts (sections 4.2.1 and 4.3.1), for the end-to-end tests. Both check every packet
they receive field by field and keep what they found wrong in `problems`: the MBZ octets and the
padding must be zero, the lengths as the RFC says, the time stamps in NTP format.

Session-Sender packet:    seq(4) timestamp(8) error estimate(2) MBZ(30) [zero padding]
Session-Reflector packet: seq(4) timestamp(8) error estimate(2) MBZ(2) receive timestamp(8)
                          sender seq(4) sender timestamp(8) sender error estimate(2) MBZ(2)
                          sender TTL(1) MBZ(3) [padding]
Bytes 14-15 are MBZ in RFC 8762 and the session identifier in RFC 8972; a reflector copies them."""
import socket
import struct
import threading
import time

SIZE = 44
NTP_OFFSET = 2208988800
# The reflector's fields after its own header.
_REFLECTED = struct.Struct("!I II H H II I II H H B 3s")
_TEST = struct.Struct("!I II H H")
# Socket options Python's socket module may not name.
IP_RECVTTL = getattr(socket, "IP_RECVTTL", 12)
IP_TTL = getattr(socket, "IP_TTL", 2)
IPV6_RECVHOPLIMIT = getattr(socket, "IPV6_RECVHOPLIMIT", 51)
IPV6_HOPLIMIT = getattr(socket, "IPV6_HOPLIMIT", 52)


def ntp_now():
    """The NTP time stamp of now: (seconds since 1900 mod 2^32, fraction in units of 2^-32 s)."""
    t = time.time()
    seconds = int(t)
    return (seconds + NTP_OFFSET) & 0xFFFFFFFF, int((t - seconds) * 2 ** 32)


def ntp_seconds(stamp):
    """Seconds since 1970 of an NTP time stamp of this era (or the next, from 2036)."""
    seconds, fraction = stamp
    if not seconds & 0x80000000:
        seconds += 2 ** 32
    return seconds - NTP_OFFSET + fraction / 2 ** 32


def encode_test(seq, stamp=None, error_estimate=0x0C01, size=SIZE, session=0):
    stamp = stamp or ntp_now()
    return _TEST.pack(seq, stamp[0], stamp[1], error_estimate, session) + bytes(size - 16)


def encode_reflected(seq, stamp, error_estimate, session, receive, test, ttl, size):
    return _REFLECTED.pack(seq, stamp[0], stamp[1], error_estimate, session, receive[0], receive[1],
                           test["seq"], test["stamp"][0], test["stamp"][1], test["error_estimate"], 0, ttl,
                           bytes(3)) + bytes(size - SIZE)


def nonzero(data, start, end):
    """The offsets from start to end whose bytes are not zero."""
    return [i for i in range(start, min(end, len(data))) if data[i] != 0]


def decode_test(data, problems, strict_session=True):
    """The fields of a Session-Sender packet; wrong fields go to problems."""
    if len(data) < SIZE:
        problems.append("test packet of %d bytes" % len(data))
        return None
    seq, seconds, fraction, error_estimate, session = _TEST.unpack_from(data)
    bad = nonzero(data, 16, len(data)) + (nonzero(data, 14, 16) if strict_session else [])
    if bad:
        problems.append("test packet %d: MBZ or padding bytes not zero at %s" % (seq, bad))
    check_error_estimate(error_estimate, "test packet %d" % seq, problems)
    return {"seq": seq, "stamp": (seconds, fraction), "error_estimate": error_estimate, "session": session,
            "length": len(data)}


def decode_reflected(data, problems):
    """The fields of a Session-Reflector packet; wrong fields go to problems."""
    if len(data) < SIZE:
        problems.append("reflected packet of %d bytes" % len(data))
        return None
    (seq, seconds, fraction, error_estimate, session, rx_seconds, rx_fraction, sender_seq, s_seconds,
     s_fraction, sender_error_estimate, mbz1, ttl, mbz2) = _REFLECTED.unpack_from(data)
    bad = nonzero(data, 38, 40) + nonzero(data, 41, 44) + nonzero(data, 44, len(data))
    if bad:
        problems.append("reflected packet %d: MBZ or padding bytes not zero at %s" % (seq, bad))
    check_error_estimate(error_estimate, "reflected packet %d" % seq, problems)
    return {"seq": seq, "stamp": (seconds, fraction), "error_estimate": error_estimate, "session": session,
            "receive": (rx_seconds, rx_fraction), "sender_seq": sender_seq, "sender_stamp": (s_seconds, s_fraction),
            "sender_error_estimate": sender_error_estimate, "ttl": ttl, "length": len(data)}


def check_error_estimate(bits, what, problems):
    # S may be either; Z must say NTP format; the multiplier must not be zero (RFC 4656).
    if bits & 0x4000:
        problems.append("%s: error estimate 0x%04x says PTP format" % (what, bits))
    if bits & 0xFF == 0:
        problems.append("%s: error estimate 0x%04x has multiplier 0" % (what, bits))


def open_socket(family, port=0):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1" if family == socket.AF_INET else "::1", port))
    if family == socket.AF_INET:
        s.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
    else:
        s.setsockopt(socket.IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1)
    return s


def receive(s, size=65536):
    """One datagram: (data, sender, ttl or None)."""
    data, ancillary, _flags, sender = s.recvmsg(size, socket.CMSG_SPACE(4) * 2)
    ttl = None
    for level, kind, value in ancillary:
        if (level, kind) in ((socket.IPPROTO_IP, IP_TTL), (socket.IPPROTO_IPV6, IPV6_HOPLIMIT)):
            ttl = struct.unpack("i", value[:4])[0]
    return data, sender, ttl


class Reflector(threading.Thread):
    """A stateful Session-Reflector on loopback that can lose, duplicate and reorder on purpose:
    forward losses are packets it ignores (they take no sequence number), backward losses answers it
    numbers and does not send; forward duplicates are packets it answers twice as if they had arrived
    twice, backward duplicates answers it sends twice; a forward reordering holds a packet back until
    the next has been answered, a backward reordering holds an answer back until the next has left."""

    def __init__(self, family=socket.AF_INET, drop_forward=(), drop_backward=(), duplicate_forward=(),
                 duplicate_backward=(), hold_forward=(), hold_backward=()):
        super().__init__(daemon=True)
        self.sock = open_socket(family)
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.drop_forward = set(drop_forward)
        self.drop_backward = set(drop_backward)
        self.duplicate_forward = set(duplicate_forward)
        self.duplicate_backward = set(duplicate_backward)
        self.hold_forward = set(hold_forward)
        self.hold_backward = set(hold_backward)
        self.problems = []
        self.received = []  # (test fields, arrival time, ttl)
        self.next = {}      # sequence numbers per sender address, port and session
        self._stopping = threading.Event()
        self._held_packet = None
        self._held_answer = None

    def run(self):
        while not self._stopping.is_set():
            try:
                data, sender, ttl = receive(self.sock)
            except socket.timeout:
                continue
            arrival = ntp_now()
            test = decode_test(data, self.problems)
            if test is None:
                continue
            self.received.append((test, time.time(), ttl))
            if test["seq"] in self.drop_forward:
                continue
            if test["seq"] in self.hold_forward and self._held_packet is None:
                self._held_packet = (test, arrival, sender)
                continue
            self._answer(test, arrival, sender)
            if test["seq"] in self.duplicate_forward:
                self._answer(test, arrival, sender)
            if self._held_packet is not None:
                held, self._held_packet = self._held_packet, None
                self._answer(*held)

    def _answer(self, test, arrival, sender):
        key = (sender[0], sender[1], test["session"])
        seq = self.next.get(key, 0)
        self.next[key] = seq + 1
        answer = encode_reflected(seq, ntp_now(), 0x0C01, test["session"], arrival, test, 64, test["length"])
        if test["seq"] in self.drop_backward:
            return
        if test["seq"] in self.hold_backward and self._held_answer is None:
            self._held_answer = (answer, sender)
            return
        self.sock.sendto(answer, sender)
        if test["seq"] in self.duplicate_backward:
            self.sock.sendto(answer, sender)
        if self._held_answer is not None:
            held, self._held_answer = self._held_answer, None
            self.sock.sendto(*held)

    def stop(self):
        self._stopping.set()
        self.join(5)
        self.sock.close()


class Sender:
    """A Session-Sender on loopback: sends test packets to a reflector and takes its answers."""

    def __init__(self, port, family=socket.AF_INET):
        self.sock = open_socket(family)
        self.destination = ("127.0.0.1" if family == socket.AF_INET else "::1", port)
        self.problems = []
        self.sent = {}  # (session, seq) -> the packet's fields as sent

    def send(self, seq, size=SIZE, session=0, data=None):
        stamp = ntp_now()
        packet = data if data is not None else encode_test(seq, stamp, 0x0C01, size, session)
        self.sent[(session, seq)] = {"stamp": stamp, "error_estimate": 0x0C01, "length": len(packet),
                                     "time": time.time()}
        self.sock.sendto(packet, self.destination)

    def answers(self, count, timeout=30.0):
        """Up to count answers, each (fields, arrival time), in the order they came."""
        found = []
        end = time.monotonic() + timeout
        while len(found) < count and time.monotonic() < end:
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                data, sender, _ttl = receive(self.sock)
            except socket.timeout:
                break
            arrival = time.time()
            fields = decode_reflected(data, self.problems)
            if fields is not None:
                found.append((fields, arrival))
        return found

    def close(self):
        self.sock.close()
