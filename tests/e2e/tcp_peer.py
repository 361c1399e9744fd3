"""A TCP peer on loopback for the terminal client's end-to-end tests: it listens, accepts one
connection, collects what arrives in a background thread and sends, closes or resets on request."""
import select
import socket
import struct
import threading
import time


class Peer:
    """Listens on host:port (port 0: a free one) and serves exactly one connection."""

    def __init__(self, host="::1", port=0, receive_buffer=None):
        """receive_buffer: a small SO_RCVBUF (bytes) makes a fast sender fill it and wait often."""
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if receive_buffer is not None:
            # Set before listening, so that the accepted connection has it from its start.
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.listener.bind((host, port))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self._data = bytearray()
        self._eof = False
        self._cond = threading.Condition()
        self._reader = None
        self._stop = False

    def accept(self, timeout=60.0):
        """Waits for the client and starts collecting what it sends. The bound is generous: a
        Windows program's first start in a namespace also starts its Wine server, which can take
        long on a loaded machine."""
        self.listener.settimeout(timeout)
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(None)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        return self

    def _read(self):
        # select with a short time-out instead of a blocking recv, so that reset() can stop the
        # reader: a socket that a thread is blocked in is not really closed by close().
        while not self._stop:
            ready, _, _ = select.select([self.conn], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = self.conn.recv(1 << 16)
            except OSError:
                chunk = b""
            with self._cond:
                if not chunk:
                    self._eof = True
                else:
                    self._data += chunk
                self._cond.notify_all()
            if not chunk:
                return

    def received(self):
        with self._cond:
            return bytes(self._data)

    def wait_bytes(self, count, timeout=20.0):
        """Waits until at least count bytes have arrived (or the client closed); returns them all."""
        end = time.monotonic() + timeout
        with self._cond:
            while len(self._data) < count and not self._eof:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            return bytes(self._data)

    def quiet_for(self, seconds):
        """Everything received after seconds have passed (to show that nothing more comes)."""
        time.sleep(seconds)
        return self.received()

    def send(self, data):
        self.conn.sendall(data)

    def send_in_background(self, data):
        """Sends data from another thread, so that the test can read at the same time."""
        thread = threading.Thread(target=self.conn.sendall, args=(data,), daemon=True)
        thread.start()
        return thread

    def close(self, timeout=20.0):
        """An orderly close: the client sees the end of the stream; what it still sends is read
        until it closes too (unread data would turn the close into a reset)."""
        if self.conn is not None:
            try:
                self.conn.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            self.wait_eof(timeout)
            self._stop_reader()
            self.conn.close()
            self.conn = None
        self.listener.close()

    def wait_eof(self, timeout=20.0):
        """Waits until the client has closed its side; returns whether it did."""
        end = time.monotonic() + timeout
        with self._cond:
            while not self._eof:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            return self._eof

    def reset(self):
        """An abortive close: the client sees a reset."""
        if self.conn is not None:
            self._stop_reader()
            self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.conn.close()
            self.conn = None
        self.listener.close()

    def _stop_reader(self):
        self._stop = True
        if self._reader is not None:
            self._reader.join(5)

    def dispose(self):
        """Closes whatever is still open, without waiting for the client."""
        self._stop_reader()
        if self.conn is not None:
            self.conn.close()
            self.conn = None
        self.listener.close()


def refused_port(host="::1"):
    """A port on host where nothing listens (bound a moment ago, never listened on)."""
    s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port
