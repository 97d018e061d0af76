#!/usr/bin/env python3
"""A time server for rehearsals: answers SNTP requests on 127.0.0.1 as told.

It listens on 127.0.0.1 only, prints "listening on 127.0.0.1:PORT" once it does, and answers every
request with the chosen behaviour:

  good             a proper server answer (stratum 2)
  silent           no answer at all
  kiss-of-death    stratum 0 with the kiss code (--kiss, default RATE)
  short            the answer cut to 40 bytes
  client-mode      mode 3 instead of 4
  stratum-16       an unsynchronised stratum
  unsynchronised   leap indicator 3 ("clock not synchronised")
  wrong-originate  an originate time that is not the request's transmit time
  zero-transmit    no transmit time
  ancient          a time in 2001, long before any firmware was built

The time it gives is the host's clock plus --offset seconds (--clock host), or the request's own
transmit time plus --offset (--clock client: "the client is -OFFSET seconds off"), which is what a
device in virtual time needs, since its clock does not follow the host's.

    tools/sntp_responder.py --port 0 --clock client --offset -2.5
"""
import argparse
import socket
import struct
import sys
import time

NTP_UNIX_DELTA = 2208988800
BEHAVIOURS = ("good", "silent", "kiss-of-death", "short", "client-mode", "stratum-16", "unsynchronised",
              "wrong-originate", "zero-transmit", "ancient")


def to_ntp(unix_seconds):
    seconds = int(unix_seconds // 1) + NTP_UNIX_DELTA
    fraction = int(round((unix_seconds % 1) * (1 << 32))) & 0xFFFFFFFF
    return (seconds & 0xFFFFFFFF) << 32 | fraction


def shift(timestamp, offset_seconds):
    """An NTP timestamp moved by a number of seconds, exactly for offsets in 1/2^32 steps."""
    return (timestamp + int(round(offset_seconds * (1 << 32)))) & 0xFFFFFFFFFFFFFFFF


def answer(request, behaviour, clock, offset, kiss):
    if len(request) < 48:
        return None
    transmit_of_request = struct.unpack(">Q", request[40:48])[0]
    if clock == "client":
        now = shift(transmit_of_request, offset)
    else:
        now = to_ntp(time.time() + offset)
    leap, mode, stratum, reference = 0, 4, 2, b"TEST"
    originate, transmit = transmit_of_request, now
    if behaviour == "kiss-of-death":
        stratum, reference = 0, kiss.encode("ascii")[:4].ljust(4, b"\0")
    elif behaviour == "client-mode":
        mode = 3
    elif behaviour == "stratum-16":
        stratum = 16
    elif behaviour == "unsynchronised":
        leap = 3
    elif behaviour == "wrong-originate":
        originate ^= 0x1
    elif behaviour == "zero-transmit":
        transmit = 0
    elif behaviour == "ancient":
        transmit = now = to_ntp(978307200 + offset)  # 2001-01-01
    flags = leap << 6 | 4 << 3 | mode
    packet = struct.pack(">BBbbII4sQQQQ", flags, stratum, 3, -20, 0, 0, reference, now, originate, now, transmit)
    return packet[:40] if behaviour == "short" else packet


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="UDP port on 127.0.0.1 (0: a free one)")
    parser.add_argument("--behaviour", choices=BEHAVIOURS, default="good")
    parser.add_argument("--clock", choices=("host", "client"), default="host")
    parser.add_argument("--offset", type=float, default=0.0, help="seconds added to the time given")
    parser.add_argument("--kiss", default="RATE", help="kiss code of kiss-of-death answers")
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    print("listening on 127.0.0.1:%d" % sock.getsockname()[1], flush=True)
    while True:
        request, peer = sock.recvfrom(2048)
        print("request from %s:%d" % peer, flush=True)
        if args.behaviour == "silent":
            continue
        reply = answer(request, args.behaviour, args.clock, args.offset, args.kiss)
        if reply is not None:
            sock.sendto(reply, peer)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
