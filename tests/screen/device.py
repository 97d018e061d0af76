"""The simulated device behind a forward, as the screen tests reach it: start it, ask over HTTP,
and a small WebSocket client of the standard library that controls its own answers to pings."""
import base64
import os
import re
import socket
import struct
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import pictures  # noqa: E402

FRONT = (72, 16)
BACK = (160, 80)


class Device:
    def __init__(self, binary, data, *arguments):
        self.log_path = os.path.join(data, "log.txt")
        os.makedirs(data, exist_ok=True)
        self.log_file = open(self.log_path, "w")
        self.process = subprocess.Popen([binary, "--data", os.path.join(data, "card"), "--forward", "0:80", *arguments],
                                        stdout=self.log_file, stderr=subprocess.STDOUT)
        self.port = None
        deadline = time.time() + 60
        while self.port is None and time.time() < deadline:
            match = re.search(r"forwarding 127\.0\.0\.1:(\d+) to device port 80", self.log())
            if match:
                self.port = int(match.group(1))
            time.sleep(0.1)
        assert self.port, self.log()
        self.wait_for_server()

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_for_server(self):
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                self.get("/api/version")
                return
            except OSError:
                time.sleep(0.2)
        raise AssertionError("the web server did not answer\n" + self.log())

    def get(self, path, headers=None):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), headers=headers or {})
        with urllib.request.urlopen(request, timeout=20) as reply:
            return reply.status, reply.headers, reply.read()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log_file.close()


class WebSocket:
    """A client that answers pings only when asked to (answer_pings)."""

    def __init__(self, port, path="/api/screen/ws", answer_pings=True, extra_headers=""):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.answer_pings = answer_pings
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s\r\n" % (path, port, key, extra_headers)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split(b" ")[1]) if head else 0
        self.head = head.decode(errors="replace")
        self.buffer = b""
        if self.status != 101:  # the refusal's body
            length = re.search(r"Content-Length: (\d+)", self.head)
            self.body = self._read(int(length.group(1))) if length else b""

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def send(self, payload, opcode=1):
        if isinstance(payload, str):
            payload = payload.encode()
        mask = os.urandom(4)
        header = bytes([0x80 | opcode])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        else:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def frame(self):
        """The next frame as (opcode, payload); pings answered when answer_pings is set."""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)
            opcode = first & 0x0F
            if opcode == 9 and self.answer_pings:
                self.send(payload, 10)
            return opcode, payload

    def text(self, skip_binary=True):
        while True:
            opcode, payload = self.frame()
            if opcode == 1:
                return payload.decode()
            if not skip_binary and opcode == 2:
                raise AssertionError("binary frame before the reply")

    def close(self):
        self.sock.close()


def rle_decode(coded, block):
    out = bytearray()
    i = 0
    while i < len(coded):
        control = coded[i]
        i += 1
        count = control & 0x7F
        if control & 0x80:
            out += coded[i:i + count * block]
            i += count * block
        else:
            out += coded[i:i + block] * count
            i += block
    return bytes(out)


def front_rgb(frame):
    """The front's blue, green, red bytes as red, green, blue."""
    return b"".join(frame[i + 2:i + 3] + frame[i + 1:i + 2] + frame[i:i + 1] for i in range(0, len(frame), 3))


def back_grey(packed):
    """4-bit grey, even pixel in the low nibble, as one nibble a pixel."""
    return bytes(v for byte in packed for v in (byte & 0x0F, byte >> 4))


def png_pixels(data):
    """(width, height, colour type, pixel bytes) of an 8-bit PNG without interlacing."""
    width, height, colour, _, _, rows = pictures.png_rows(data)
    return width, height, colour, b"".join(bytes(row) for row in rows)
