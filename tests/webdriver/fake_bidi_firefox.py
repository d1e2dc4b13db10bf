#!/usr/bin/env python3
"""A Firefox that speaks WebDriver BiDi badly on purpose, for faults a real one cannot show.

Takes Firefox's arguments (-profile DIR, --remote-debugging-port 0, ...), says
"WebDriver BiDi listening on ws://127.0.0.1:N" as Firefox does, shakes hands on
/session, reads the first command and then, by --mode=MODE:
  silent      answers nothing, and keeps the connection open
  huge-frame  sends the header of a text frame of 2^62 bytes, then nothing
  events      sends events and nothing else, without end
  taken       answers session.new as Firefox does when another client holds the session
"""
import base64
import hashlib
import json
import socket
import struct
import sys
import time

mode = "silent"
for a in sys.argv[1:]:
    if a.startswith("--mode="):
        mode = a.split("=", 1)[1]

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print("WebDriver BiDi listening on ws://127.0.0.1:%d" % listener.getsockname()[1], flush=True)
conn, _ = listener.accept()

request = b""
while b"\r\n\r\n" not in request:
    piece = conn.recv(4096)
    if not piece:
        sys.exit(0)
    request += piece
key = ""
for line in request.decode("latin-1").split("\r\n"):
    if line.lower().startswith("sec-websocket-key:"):
        key = line.split(":", 1)[1].strip()
accept = base64.b64encode(
    hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()
).decode()
conn.sendall(
    (
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: %s\r\n\r\n" % accept
    ).encode()
)
first = conn.recv(65536)  # the first command, whatever it is


def text_frame(payload):
    if len(payload) < 126:
        return bytes([0x81, len(payload)]) + payload
    return bytes([0x81, 126]) + struct.pack(">H", len(payload)) + payload


def command_id(frame):
    """The id of a client's (masked) text frame's command."""
    length = frame[1] & 0x7F
    at = 2
    if length == 126:
        length, at = struct.unpack(">H", frame[2:4])[0], 4
    mask = frame[at:at + 4]
    payload = bytes(b ^ mask[i % 4] for i, b in enumerate(frame[at + 4:at + 4 + length]))
    return json.loads(payload)["id"]


try:
    if mode == "taken":
        conn.sendall(text_frame(json.dumps({
            "type": "error", "id": command_id(first), "error": "session not created",
            "message": "Maximum number of active sessions", "stacktrace": ""}).encode()))
    elif mode == "huge-frame":
        conn.sendall(bytes([0x81, 127]) + struct.pack(">Q", 1 << 62))
    elif mode == "events":
        event = text_frame(
            json.dumps(
                {"type": "event", "method": "log.entryAdded", "params": {"text": "x" * 200}}
            ).encode()
        )
        while True:
            conn.sendall(event * 64)
except OSError:
    pass  # the client has gone
time.sleep(3600)
