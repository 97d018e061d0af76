#!/usr/bin/env python3
"""Bytes per second each screen-stream client receives, in single mode (one front client, then one
back client), dual mode (one of each) and with four clients (two of each), and the device's CPU
share meanwhile as its "top" shows it (real time: host microseconds of the device's tasks, so a
guide to the device's load rather than a measurement of it). The device shows the applications
menu. Prints a table.

usage: benchmarks/screen_stream_benchmark.py [build dir] [seconds per phase]"""
import os
import re
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "screen"))
from device import Device, WebSocket  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/release"
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 10


def console_top(port):
    """One screen of "top" from the network console: {thread name: %CPU}."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    out = b""
    sock.sendall(b"top\r")
    end = time.time() + 4
    while time.time() < end:
        try:
            sock.settimeout(max(0.1, end - time.time()))
            out += sock.recv(65536)
        except socket.timeout:
            break
    sock.sendall(b"\x03exit\r")
    sock.close()
    screens = out.decode(errors="replace").split("Threads:")
    shares = {}
    for line in screens[-2].splitlines() if len(screens) > 2 else []:
        match = re.match(r"^\S+\s+(.+?)\s+(Blocked|Ready|Running|Suspended)\s.*\s([\d.]+)(?:\x1b\[0K)?$", line.strip())
        if match:
            shares[match.group(1)] = float(match.group(3))
    return shares


def phase(device, displays):
    clients = [WebSocket(device.port) for _ in displays]
    for client, display in zip(clients, displays):
        client.send('{"display":%d}' % display)
        assert client.text() == "Start streaming..."
    received = [0] * len(clients)

    def read(i):
        end = time.time() + SECONDS
        while time.time() < end:
            opcode, payload = clients[i].frame()
            if opcode == 2:
                received[i] += len(payload)

    threads = [threading.Thread(target=read, args=(i,)) for i in range(len(clients))]
    for thread in threads:
        thread.start()
    top = console_top(device.console_port) if len(clients) == 4 else None
    for thread in threads:
        thread.join()
    for client in clients:
        client.close()
    time.sleep(1)
    return [r / SECONDS for r in received], top


def main():
    work = tempfile.mkdtemp(prefix="orvex-screen-bench-")
    device = Device(os.path.join(BUILD, "targets/sim/orvex_sim"), work, "--forward", "0:23",
                    "--keys", "1000:switch 0, 1500:click start, 2500:switch 3")
    ports = re.findall(r"forwarding 127\.0\.0\.1:(\d+) to device port 23", device.log())
    device.console_port = int(ports[0])
    time.sleep(4)
    print("screen stream, applications menu on both displays, %g s per phase" % SECONDS)
    print("%-34s %s" % ("phase", "bytes per second per client"))
    for name, displays in (("single, one front client", [0]), ("single, one back client", [1]),
                           ("dual, one front and one back", [0, 1]), ("four clients, two of each", [0, 0, 1, 1])):
        rates, top = phase(device, displays)
        print("%-34s %s" % (name, "  ".join("%s %.0f" % ("front" if d == 0 else "back", r)
                                            for d, r in zip(displays, rates))))
        if top:
            idle = top.get("IDLE", 0.0)
            print("  device CPU while four clients stream: %.1f %% busy (IDLE %.1f %%); FrameUpd %.1f %%, "
                  "WebSrv %.1f %%, tcpip_thread %.1f %%" % (100 - idle, idle, top.get("FrameUpd", 0),
                                                           top.get("WebSrv", 0), top.get("tcpip_thread", 0)))
    device.stop()


if __name__ == "__main__":
    main()
