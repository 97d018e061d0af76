"""The cloud's reach into a linked device, as the phone application behind the cloud uses it:

- request: a raw HTTP request published on the session's "http-request" topic with a response
  topic and correlation data; the device's web server answers, and the raw answer comes back on
  that topic with the same correlation data.
- stream: "stream-request" with a Message Expiry Interval; the device then publishes its front
  display on "displays/front" twice a second (72x16 pixels, blue, green, red bytes), each frame
  written here as a PNG file.

It uses a connection of its own to the stand-in cloud's broker, as the cloud user.
"""
import os
import queue
import secrets
import struct
import threading
import time
import zlib

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

import standin_cloud

FRONT_WIDTH = 72
FRONT_HEIGHT = 16
FRONT_FRAME_SIZE = FRONT_WIDTH * FRONT_HEIGHT * 3


def png_of_front_frame(frame):
    """A PNG file's bytes for one front frame (rows of blue, green, red pixels)."""
    rows = b""
    for y in range(FRONT_HEIGHT):
        row = frame[y * FRONT_WIDTH * 3:(y + 1) * FRONT_WIDTH * 3]
        rgb = bytearray(len(row))
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::3], row[1::3], row[0::3]
        rows += b"\x00" + bytes(rgb)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", FRONT_WIDTH, FRONT_HEIGHT, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class CloudReach:
    def __init__(self, cloud):
        self.cloud = cloud
        self.answers = {}  # response topic -> queue of (payload bytes, correlation bytes)
        self.frames = queue.Queue()
        self.lock = threading.Lock()
        client = mqtt.Client(client_id="standin-cloud-reach-%s" % secrets.token_hex(3), protocol=mqtt.MQTTv5)
        client.username_pw_set(standin_cloud.CLOUD_USER, cloud.password)
        client.on_connect = self._on_connect
        client.on_message = self._on_message
        self.connected = threading.Event()
        client.connect("127.0.0.1", cloud.internal_port)
        client.loop_start()
        self.client = client
        if not self.connected.wait(10):
            raise RuntimeError("the cloud's reach did not connect to the broker")

    def _on_connect(self, client, userdata, flags, reason, properties=None):
        client.subscribe([("sessions/+/up/v1/http-response/#", 1), ("sessions/+/up/v1/displays/front", 0)])
        self.connected.set()

    def _on_message(self, client, userdata, message):
        if message.topic.endswith("/displays/front"):
            self.frames.put((time.time(), bytes(message.payload)))
            return
        correlation = getattr(message.properties, "CorrelationData", None) if message.properties else None
        with self.lock:
            waiting = self.answers.get(message.topic)
        if waiting is not None:
            waiting.put((bytes(message.payload), correlation))

    def _session(self, serial):
        session = self.cloud.sessions.get(serial)
        if session is None:
            raise KeyError("not linked: %s" % serial)
        return session["session_id"]

    def request(self, serial, raw, correlation=None, timeout=10.0):
        """Carries one raw HTTP request (bytes) to the device; (answer bytes, correlation bytes), or
        None when no answer came within the time-out."""
        session = self._session(serial)
        correlation = correlation if correlation is not None else secrets.token_bytes(8)
        response_topic = "sessions/%s/up/v1/http-response/%s" % (session, secrets.token_hex(4))
        waiting = queue.Queue()
        with self.lock:
            self.answers[response_topic] = waiting
        properties = Properties(PacketTypes.PUBLISH)
        properties.ResponseTopic = response_topic
        properties.CorrelationData = correlation
        self.client.publish("sessions/%s/down/v1/http-request" % session, raw, qos=2, properties=properties)
        try:
            return waiting.get(timeout=timeout)
        except queue.Empty:
            return None
        finally:
            with self.lock:
                self.answers.pop(response_topic, None)

    def stream(self, serial, seconds, folder):
        """Asks for the front display for `seconds` and writes each frame that comes as
        front-<milliseconds since the request>.png in `folder`; the files written."""
        session = self._session(serial)
        os.makedirs(folder, exist_ok=True)
        while not self.frames.empty():
            self.frames.get_nowait()
        properties = Properties(PacketTypes.PUBLISH)
        properties.MessageExpiryInterval = int(seconds)
        start = time.time()
        self.client.publish("sessions/%s/down/v1/stream-request" % session, b"1", qos=1, properties=properties)
        written = []
        deadline = start + seconds + 1.0
        while True:
            left = deadline - time.time()
            if left <= 0:
                break
            try:
                when, frame = self.frames.get(timeout=left)
            except queue.Empty:
                break
            if len(frame) != FRONT_FRAME_SIZE:
                continue
            path = os.path.join(folder, "front-%08d.png" % int((when - start) * 1000))
            with open(path, "wb") as out:
                out.write(png_of_front_frame(frame))
            written.append(path)
        return written

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def raw_request(method, path, body=None):
    """The bytes of a request as a client on the device's network would send it."""
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" % (method, path)
    data = body.encode() if body else b""
    if body is not None:
        head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(data)
    return head.encode() + b"\r\n" + data
