"""The stand-in cloud: a broker (Debian's mosquitto) on the loopback and the cloud's own client
(paho-mqtt, MQTT v5) that answers the devices' account messages, plays the phone application and
keeps the timer's snapshots and profiles.

Listeners, all on 127.0.0.1:
- plain MQTT ("mqtt://"): a device logs in as "KuvoBar device SERIAL"; it must be registered
  (`device add SERIAL`) so that the access list names it.
- TLS 1.3 ("mqtts://"): a small TLS front (Python's ssl) with ALPN "mqtt" alone, a certificate for
  the ".test" host name, and the device's own certificate required (issued by the development
  device CA); the certificate's common name becomes the device's user name at the broker, whatever
  the device sent. The front hands the plain MQTT stream to the broker's internal listener.
The access list lets a device read only its own "down" topics and write only its own "up" topics
(device scope, and session scope once linked); only the cloud itself may publish on "down" topics.
"""

import getpass
import json
import os
import queue
import random
import secrets
import shutil
import signal
import socket
import ssl
import string
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, "/usr/lib/python3/dist-packages")  # Debian's paho-mqtt beside any other python
import paho.mqtt.client as mqtt  # noqa: E402
from paho.mqtt.properties import Properties  # noqa: E402
from paho.mqtt.packettypes import PacketTypes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DEVICE_CA = os.path.join(REPO, "keys", "development", "device_ca.crt.pem")
DEVICE_CA_KEY = os.path.join(REPO, "keys", "development", "device_ca.key.pem")
HOST_NAME = "mqtt.cloud.test"
CLOUD_USER = "cloud"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def device_user(serial):
    return "KuvoBar device " + serial


class Cloud:
    """One broker and the cloud's client. Events go to `events` as tuples and, with `echo`, to
    standard output as lines ("otp SERIAL CODE", "linked SERIAL SESSION", "up SERIAL TOPIC PAYLOAD")."""

    def __init__(self, folder=None, plain_port=0, tls_port=0, echo=False):
        self.folder = folder or tempfile.mkdtemp(prefix="standin-cloud-")
        os.makedirs(self.folder, exist_ok=True)
        self.plain_port = plain_port or free_port()
        self.internal_port = free_port()
        self.tls_port = tls_port or free_port()
        self.echo = echo
        self.events = queue.Queue()
        self.lock = threading.Lock()
        self.devices = set()       # serials in the access list
        self.codes = {}            # code -> serial, while outstanding
        self.sessions = {}         # serial -> {"session_id", "token", "email", "user_id"}
        self.snapshots = {}        # serial -> last snapshot text from either side
        self.profiles = {}         # (serial, slot) -> text
        self.messages = 0          # messages the cloud's client received
        self.password = secrets.token_hex(16)
        # For the broker's own clients (mosquitto_pub -u cloud -P ...), which act as the cloud.
        with open(os.path.join(self.folder, "cloud.password"), "w") as f:
            f.write(self.password)
        self.broker = None
        self._make_certificates()
        self._write_config()
        self.start_broker()
        self._start_tls_front()
        self._start_client()

    # ---- files ---------------------------------------------------------------------------------

    def _path(self, name):
        return os.path.join(self.folder, name)

    def _make_certificates(self):
        """A CA of its own and a server certificate for HOST_NAME (EC P-256)."""
        if os.path.exists(self._path("server.crt")):
            return
        run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "3650",
            "-subj", "/CN=Stand-in cloud CA", "-keyout", self._path("ca.key"), "-out", self._path("ca.crt"))
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=" + HOST_NAME,
            "-keyout", self._path("server.key"), "-out", self._path("server.csr"))
        with open(self._path("server.ext"), "w") as f:
            # The name, and the address of the computer on the USB cable (which has no name server).
            f.write("subjectAltName=DNS:%s,IP:10.0.4.21\nextendedKeyUsage=serverAuth\n" % HOST_NAME)
        run("x509", "-req", "-in", self._path("server.csr"), "-CA", self._path("ca.crt"), "-CAkey",
            self._path("ca.key"), "-CAcreateserial", "-days", "3650", "-extfile", self._path("server.ext"),
            "-out", self._path("server.crt"))

    def _write_config(self):
        """Devices log in without a password on the device listener, where the access list alone
        decides (a name it does not list gets nothing); the cloud's own client logs in with a
        password on a listener of its own."""
        acl = self._path("acl")
        with open(self._path("mosquitto.conf"), "w") as f:
            # Run as whoever started it (as root, mosquitto would otherwise become "mosquitto", who
            # cannot read this folder).
            f.write("user %s\n" % getpass.getuser())
            f.write("per_listener_settings true\npersistence false\nmax_inflight_messages 100\n")
            f.write("log_dest file %s\nlog_type error\nlog_type warning\nlog_type notice\n" % self._path("broker.log"))
            f.write("listener %d 127.0.0.1\nallow_anonymous true\nacl_file %s\n" % (self.plain_port, acl))
            f.write("listener %d 127.0.0.1\nallow_anonymous false\npassword_file %s\nacl_file %s\n" % (
                self.internal_port, self._path("passwords"), acl))
        self._write_passwords()
        self._write_acl()

    def _write_passwords(self):
        path = self._path("passwords")
        with open(path, "w") as f:
            f.write("")
        subprocess.run(["mosquitto_passwd", "-b", path, CLOUD_USER, self.password], check=True, capture_output=True)

    def _write_acl(self):
        lines = ["user %s" % CLOUD_USER, "topic readwrite #", ""]
        for serial in sorted(self.devices):
            session = self.sessions.get(serial)
            # The same rights for the name a device logs in with and for its certificate's name (the
            # co-processor's development identity names the unique id in the OTP's byte order, the
            # reverse of the firmware's serial: both are taken).
            for user in (device_user(serial), serial, bytes.fromhex(serial)[::-1].hex()):
                lines += ["user %s" % user, "topic read devices/%s/down/#" % serial,
                          "topic write devices/%s/up/#" % serial]
                if session:
                    lines += ["topic read sessions/%s/down/#" % session["session_id"],
                              "topic write sessions/%s/up/#" % session["session_id"]]
                lines.append("")
        tmp = self._path("acl.tmp")
        with open(tmp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, self._path("acl"))

    def _reload_broker(self):
        if self.broker and self.broker.poll() is None:
            self.broker.send_signal(signal.SIGHUP)
            time.sleep(0.2)

    # ---- broker ----------------------------------------------------------------------------------

    def start_broker(self):
        self.broker = subprocess.Popen(["mosquitto", "-c", self._path("mosquitto.conf")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.internal_port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the broker did not start")

    def stop_broker(self):
        if self.broker and self.broker.poll() is None:
            self.broker.terminate()
            self.broker.wait(5)

    def restart_broker(self):
        self.stop_broker()
        self.start_broker()

    # ---- the TLS front ---------------------------------------------------------------------------

    def _start_tls_front(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_3
        context.maximum_version = ssl.TLSVersion.TLSv1_3
        context.load_cert_chain(self._path("server.crt"), self._path("server.key"))
        context.load_verify_locations(DEVICE_CA)
        context.verify_mode = ssl.CERT_REQUIRED
        context.set_alpn_protocols(["mqtt"])
        self.tls_context = context
        self.tls_listener = socket.socket()
        self.tls_listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tls_listener.bind(("127.0.0.1", self.tls_port))
        self.tls_listener.listen(64)
        threading.Thread(target=self._tls_accept, daemon=True).start()

    def _tls_accept(self):
        while True:
            try:
                raw, _ = self.tls_listener.accept()
            except OSError:
                return
            threading.Thread(target=self._tls_serve, args=(raw,), daemon=True).start()

    def _tls_serve(self, raw):
        try:
            tls = self.tls_context.wrap_socket(raw, server_side=True)
            if tls.selected_alpn_protocol() != "mqtt":
                tls.close()
                return
            subject = dict(item[0] for item in tls.getpeercert()["subject"])
            name = subject.get("commonName", "")
            inner = socket.create_connection(("127.0.0.1", self.plain_port))
        except (OSError, ssl.SSLError, KeyError):
            raw.close()
            return
        connect = read_packet(tls)
        if connect is None:
            tls.close()
            inner.close()
            return
        inner.sendall(rewrite_connect_user(connect, name))
        threading.Thread(target=pipe, args=(inner, tls), daemon=True).start()
        pipe(tls, inner)

    # ---- the cloud's client ----------------------------------------------------------------------

    def _start_client(self):
        client = mqtt.Client(client_id="standin-cloud", protocol=mqtt.MQTTv5)
        client.username_pw_set(CLOUD_USER, self.password)
        client.on_connect = self._on_connect
        client.on_message = self._on_message
        client.reconnect_delay_set(min_delay=1, max_delay=2)
        client.connect("127.0.0.1", self.internal_port)
        self.client = client
        self.connected = threading.Event()
        client.loop_start()
        if not self.connected.wait(10):
            raise RuntimeError("the cloud's client did not connect")

    def _on_connect(self, client, userdata, flags, reason, properties=None):
        client.subscribe([("devices/+/up/v1/#", 2), ("sessions/+/up/v1/#", 2)])
        self.connected.set()

    def _emit(self, *event):
        self.events.put(event)
        if self.echo:
            print(" ".join(str(part) for part in event), flush=True)

    def _serial_of_session(self, session_id):
        for serial, session in self.sessions.items():
            if session["session_id"] == session_id:
                return serial
        return None

    def _on_message(self, client, userdata, message):
        with self.lock:
            self.messages += 1
        parts = message.topic.split("/", 4)
        if len(parts) < 5:
            return
        root, identity, _, _, topic = parts
        payload = message.payload.decode("utf-8", "replace")
        if root == "devices" and topic == "link/request":
            code = "".join(random.choice(string.ascii_uppercase + string.digits) for _ in range(4))
            with self.lock:
                self.codes[code] = identity
            expires_at = int(time.time()) + 300
            self.publish("devices/%s/down/v1/link/otp" % identity, '{"code":"%s","expires_at":%d}' % (code, expires_at), 2)
            self._emit("otp", identity, code)
            return
        serial = self._serial_of_session(identity) if root == "sessions" else identity
        if root == "sessions" and topic == "kuvo/snapshot":
            with self.lock:
                self.snapshots[serial] = payload
        elif root == "sessions" and topic.startswith("kuvo/profiles/"):
            with self.lock:
                self.profiles[(serial, topic.rsplit("/", 1)[1])] = payload
        if topic == "displays/front":
            payload = "<frame of %d bytes>" % len(message.payload)  # pixels, not text
        self._emit("up", serial, topic, payload)

    def publish(self, topic, payload, qos=1):
        info = self.client.publish(topic, payload, qos=qos, properties=Properties(PacketTypes.PUBLISH))
        return info

    # ---- what a person does ----------------------------------------------------------------------

    def add_device(self, serial):
        with self.lock:
            self.devices.add(serial)
            self._write_acl()
        self._reload_broker()

    def phone_link(self, code, email=None):
        """The owner typed the code into the phone: a session and token for that device."""
        with self.lock:
            serial = self.codes.pop(code.upper(), None)
            if serial is None:
                return None
            number = len(self.sessions) + 1
            session = {"session_id": secrets.token_hex(8), "token": secrets.token_urlsafe(48),
                       "email": email or "owner%d@example.test" % number, "user_id": "user-%d" % number}
            self.sessions[serial] = session
            self._write_acl()
            with open(self._path("sessions.json"), "w") as f:  # the account service's own records
                json.dump(self.sessions, f)
        self._reload_broker()
        self.publish("devices/%s/down/v1/link/token" % serial, json.dumps(session), 2)
        self._emit("linked", serial, session["session_id"])
        return session

    def phone_send(self, serial, topic, payload, qos=1):
        """The phone changed something: the cloud sends it down the device's session."""
        session = self.sessions.get(serial)
        if session is None:
            return False
        if topic == "kuvo/snapshot":
            with self.lock:
                self.snapshots[serial] = payload
        self.publish("sessions/%s/down/v1/%s" % (session["session_id"], topic), payload, qos)
        return True

    def wait_event(self, kind, serial=None, timeout=60, topic=None):
        """The next event of that kind (and device, and topic); None after the time-out."""
        deadline = time.time() + timeout
        kept = []
        try:
            while True:
                left = deadline - time.time()
                if left <= 0:
                    return None
                try:
                    event = self.events.get(timeout=left)
                except queue.Empty:
                    return None
                if event[0] == kind and (serial is None or event[1] == serial) and (topic is None or event[2] == topic):
                    return event
                kept.append(event)
        finally:
            for event in kept:
                self.events.put(event)

    def device_identity(self, serial):
        """The identity files of a device's custom profile (device.crt, signing-ca.crt, device.key):
        a key and a certificate named after its serial from the development device CA, which is
        then the chain's "signing CA". Made once per serial; the folder that holds them."""
        folder = self._path(os.path.join("identities", serial))
        if os.path.exists(os.path.join(folder, "device.key")):
            return folder
        os.makedirs(folder, exist_ok=True)
        run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
        path = lambda name: os.path.join(folder, name)
        with open(path("device.ext"), "w") as f:
            f.write("extendedKeyUsage=clientAuth\n")
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
            "/O=Development only/CN=" + serial, "-keyout", path("key.tmp"), "-out", path("device.csr"))
        run("x509", "-req", "-in", path("device.csr"), "-CA", DEVICE_CA, "-CAkey", DEVICE_CA_KEY, "-CAserial",
            path("ca.srl"), "-CAcreateserial", "-days", "3650", "-extfile", path("device.ext"),
            "-out", path("device.crt"))
        shutil.copyfile(DEVICE_CA, path("signing-ca.crt"))
        os.replace(path("key.tmp"), path("device.key"))
        return folder

    def simulator_options(self, tls=False, serial=None):
        """What a simulated device needs to reach this cloud from its USB cable. Over TLS the
        custom profile presents its own identity files, made for `serial`."""
        options = ["--card-file", "/ext/apps_assets/ca/cacert.pem=" + self._path("ca.crt")]
        if tls:
            if serial is not None:
                folder = self.device_identity(serial)
                options += ["--card-file", "/ext/apps_assets/mqtt/device.crt=" + os.path.join(folder, "device.crt"),
                            "--card-file", "/ext/apps_assets/mqtt/signing-ca.crt=" + os.path.join(folder, "signing-ca.crt"),
                            "--card-file", "/ext/apps_assets/mqtt/device.key=" + os.path.join(folder, "device.key")]
            # Over the USB cable the broker is the computer's address (its certificate names it too).
            options += ["--host-service", "8883=%d" % self.tls_port,
                        "--setting", "mqtt.profile=custom", "--setting", "mqtt.custom_url=mqtts://10.0.4.21:8883"]
        else:
            options += ["--host-service", "1883=%d" % self.plain_port,
                        "--setting", "mqtt.profile=custom", "--setting", "mqtt.custom_url=mqtt://10.0.4.21:1883"]
        return options

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()
        self.tls_listener.close()
        self.stop_broker()


# ---- MQTT bytes for the TLS front ---------------------------------------------------------------

def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_packet(sock):
    first = read_exact(sock, 1)
    if first is None:
        return None
    length, shift, header = 0, 0, first
    for _ in range(4):
        byte = read_exact(sock, 1)
        if byte is None:
            return None
        header += byte
        length |= (byte[0] & 0x7F) << shift
        shift += 7
        if not byte[0] & 0x80:
            break
    body = read_exact(sock, length)
    return None if body is None else header + body


def varint(n):
    out = b""
    while True:
        digit, n = n % 128, n // 128
        out += bytes([digit | 0x80 if n else digit])
        if not n:
            return out


def rewrite_connect_user(packet, user):
    """The CONNECT with its user name replaced by `user` (the certificate's name) and no password:
    the broker then grants what the certificate's owner may do, not what the device claimed."""
    i = 1
    while packet[i] & 0x80:
        i += 1
    body = packet[i + 1:]
    name_len = int.from_bytes(body[0:2], "big")
    p = 2 + name_len
    level, flags = body[p], body[p + 1]
    keep_alive = body[p + 2:p + 4]
    p += 4
    if level == 5:
        props_len, shift, q = 0, 0, p
        while True:
            props_len |= (body[q] & 0x7F) << shift
            shift += 7
            q += 1
            if not body[q - 1] & 0x80:
                break
        p = q + props_len
    head = body[:2 + name_len + 1]
    props = body[2 + name_len + 4:p]

    def text(at):
        n = int.from_bytes(body[at:at + 2], "big")
        return body[at:at + 2 + n], at + 2 + n

    client_id, p = text(p)
    will = b""
    if flags & 0x04:
        start = p
        if level == 5:
            wl, shift, q = 0, 0, p
            while True:
                wl |= (body[q] & 0x7F) << shift
                shift += 7
                q += 1
                if not body[q - 1] & 0x80:
                    break
            p = q + wl
        _, p = text(p)
        _, p = text(p)
        will = body[start:p]
    flags = (flags | 0x80) & ~0x40
    user_bytes = user.encode()
    new_body = head + bytes([flags]) + keep_alive + props + client_id + will + len(user_bytes).to_bytes(2, "big") + user_bytes
    return bytes([packet[0]]) + varint(len(new_body)) + new_body


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    # Either side's end ends both: a shutdown reaches the peer even while the other direction's
    # thread still waits in its read.
    for s in (source, target):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except (OSError, ValueError):
            pass
        try:
            s.close()
        except OSError:
            pass
