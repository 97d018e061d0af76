#!/usr/bin/python3
# A WebSocket client of the device's button family, as a page or a script holds a button:
#   ws_keys.py URL STEP...
# with steps "send:TEXT" (one text message), "wait:MS" (host milliseconds) and "close". Prints
# "closed CODE" when the device closes the socket, "open" when the socket stays open to the end,
# "refused STATUS" when the upgrade is refused.
import sys
import time

import websocket

try:
    socket = websocket.create_connection(sys.argv[1], timeout=20)
except websocket.WebSocketBadStatusException as refusal:
    print(f"refused {refusal.status_code}")
    sys.exit(0)
for step in sys.argv[2:]:
    action, _, argument = step.partition(":")
    if action == "send":
        socket.send(argument)
    elif action == "wait":
        time.sleep(int(argument) / 1000)
    elif action == "close":
        socket.close()
        print("closed by client")
        sys.exit(0)
try:
    socket.settimeout(0.5)
    frame = socket.recv_data_frame(True)
    code = int.from_bytes(frame[1].data[:2], "big") if frame[0] == websocket.ABNF.OPCODE_CLOSE else 0
    print(f"closed {code}")
except websocket.WebSocketTimeoutException:
    print("open")
    socket.close()
except websocket.WebSocketConnectionClosedException:
    print("closed 0")
