#!/usr/bin/env python3
"""A WebDriver remote end that misbehaves on purpose, for faults a real one cannot show.

Takes chromedriver's --port=0 (and reports its port the way chromedriver does)
or geckodriver's --host H --port N --websocket-port 0, plus --mode=MODE:
  ok            answers Status, New Session and Delete Session
  hang          never answers New Session
  stall         answers Status and New Session, then nothing, Delete Session included,
                as a browser that has stopped answering
  refuse        stops listening once Status has answered
  html          answers New Session with a proxy's HTML error page
  die           exits while New Session is being asked
  exit-early    prints two lines and exits with status 3 before listening
  never-ready   prints nothing and never listens
  in-use-once   (with --marker=FILE) fails once as if its port were taken; each
                start adds a line to FILE, "port taken" or "serving"
  unannounced   listens on the port it was given without saying so
  escape        (with --marker=FILE) as ok, but first forks a process that leaves
                the process group (setsid), writes its pid to FILE and stays
  slow-browser  (with --marker=FILE) as ok, but Delete Session leaves a process
                in the group for 1.5 s (or --linger=SECONDS), as a browser that
                takes its time to end, and creates FILE once that process runs
  deep          answers New Session with a value nested 100,000 deep (about 200 KB)
  many          answers New Session with 15 MiB of empty objects, five million values
  huge          answers New Session with 256 MiB that are not JSON, its length declared
  huge-streamed the same in chunks, its length not known until the end
  odd-ids       (with --marker=FILE) as ok, but its session and element ids hold
                '/', '?', '#', '%', a space and UTF-8; only the ids percent-encoded
                as one path segment address the session and its element; a Delete
                Session that does creates FILE
  taken         answers New Session as geckodriver does when it has a session already
  chatty        (with --marker=FILE) as ok, but writes to its output without end,
                and creates FILE once 256 MiB are out
In every mode GET /bytes/N answers N bytes, GET /bytes/N/chunked the same in chunks;
GET /closes answers, then closes the connection without having said so, as an idle
connection is closed, and creates the --marker file; POST /drops adds a line to the
--marker file and closes the connection unanswered.
"""
import http.server
import json
import os
import socket
import sys
import threading
import time
import urllib.parse

args = sys.argv[1:]
mode = "ok"
port = 0
marker = None
linger = 1.5
i = 0
while i < len(args):
    a = args[i]
    if a.startswith("--mode="):
        mode = a.split("=", 1)[1]
    elif a.startswith("--linger="):
        linger = float(a.split("=", 1)[1])
    elif a.startswith("--marker="):
        marker = a.split("=", 1)[1]
    elif a.startswith("--port="):
        port = int(a.split("=", 1)[1])
    elif a == "--port":
        i += 1
        port = int(args[i])
    i += 1

if mode == "exit-early":
    print("fake: cannot open the profile", flush=True)
    print("fake: giving up", flush=True)
    sys.exit(3)
if mode == "never-ready":
    time.sleep(3600)
    sys.exit(0)
if mode == "escape":
    if os.fork() == 0:
        os.setsid()
        with open(marker + ".part", "w") as out:
            out.write(str(os.getpid()))
        os.rename(marker + ".part", marker)  # whole or not at all
        time.sleep(3600)
        os._exit(0)
if mode == "in-use-once" and marker:
    taken = not os.path.exists(marker)
    with open(marker, "a") as out:
        out.write("port taken\n" if taken else "serving\n")
    if taken:
        print("fake: error: Address in use (os error 98)", flush=True)
        sys.exit(1)


chatting = threading.Event()


def chatter():
    line = b"x" * ((1 << 20) - 1) + b"\n"
    written = 0
    while True:
        sys.stdout.buffer.write(line)
        sys.stdout.buffer.flush()
        written += len(line)
        if written == 256 << 20 and marker:
            open(marker, "w").close()


ODD_SESSION = "odd/../../status?x=1#top 50% \u00e9"
ODD_ELEMENT = "el/../text?#%2F"
ODD_SESSION_PATH = "/session/" + urllib.parse.quote(ODD_SESSION, safe="")
ODD_ELEMENT_PATH = ODD_SESSION_PATH + "/element/" + urllib.parse.quote(ODD_ELEMENT, safe="")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def answer(self, status, value, content_type="application/json; charset=utf-8", raw=None):
        body = raw if raw is not None else json.dumps({"value": value}).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stream(self, status, size, content_type, chunked):
        """Sends `size` bytes of x; a client that stops reading ends it early."""
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        piece = b"x" * (1 << 20)
        try:
            while size > 0:
                part = piece[: min(size, len(piece))]
                size -= len(part)
                if chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                else:
                    self.wfile.write(part)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def hang_up(self):
        """Closes the connection at once, whatever the request said of keeping it."""
        self.wfile.flush()
        self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = True

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        parts = self.path.split("/")
        if len(parts) >= 3 and parts[1] == "bytes":
            self.stream(200, int(parts[2]), "application/octet-stream", parts[-1] == "chunked")
            return
        if self.path == "/closes":
            self.answer(200, "closing")
            self.hang_up()
            open(marker, "w").close()
            return
        if self.path == "/status":
            if mode == "chatty" and not chatting.is_set():
                chatting.set()  # once the client has read the port
                threading.Thread(target=chatter, daemon=True).start()
            if mode == "refuse":
                # shutdown() stops the listening at once; close() alone waits for the
                # serving thread's poll to let go of the socket, and a connection made
                # meanwhile would be reset instead of refused.
                self.server.socket.shutdown(socket.SHUT_RDWR)
                self.server.socket.close()  # this connection stays; new ones are refused
            self.answer(200, {"ready": True, "message": "fake ready"})
            return
        if mode == "stall":
            time.sleep(3600)
        if mode == "odd-ids" and self.path == ODD_SESSION_PATH + "/url":
            self.answer(200, "http://odd.test/")
            return
        if mode == "odd-ids" and self.path == ODD_ELEMENT_PATH + "/text":
            self.answer(200, "odd text")
            return
        self.answer(404, {"error": "unknown command", "message": self.path, "stacktrace": ""})

    def do_POST(self):
        self.read_body()
        if self.path == "/drops":
            with open(marker, "a") as out:
                out.write("asked\n")
            self.hang_up()
            return
        if self.path == "/session":
            if mode == "hang":
                time.sleep(3600)
            if mode == "die":
                os._exit(1)
            if mode == "deep":
                depth = 100000
                self.answer(200, None, raw=b'{"value":' + b"[" * depth + b"]" * depth + b"}")
                return
            if mode == "many":
                count = (15 << 20) // 3
                self.answer(200, None, raw=b'{"value":[' + b"{}," * count + b"{}]}")
                return
            if mode in ("huge", "huge-streamed"):
                self.stream(200, 256 << 20, "text/plain", mode == "huge-streamed")
                return
            if mode == "html":
                page = b"<html><body><h1>502 Bad Gateway</h1></body></html>"
                self.answer(502, None, "text/html", page)
                return
            if mode == "odd-ids":
                self.answer(200, {"sessionId": ODD_SESSION, "capabilities": {}})
                return
            if mode == "taken":
                self.answer(500, {"error": "session not created", "stacktrace": "",
                                  "message": "Session is already started"})
                return
            self.answer(200, {"sessionId": "fake-session", "capabilities": {}})
            return
        if mode == "stall":
            time.sleep(3600)
        if mode == "odd-ids" and self.path == ODD_SESSION_PATH + "/element":
            self.answer(200, {"element-6066-11e4-a52e-4f735466cecf": ODD_ELEMENT})
            return
        self.answer(404, {"error": "unknown command", "message": self.path, "stacktrace": ""})

    def do_DELETE(self):
        if mode == "stall":
            time.sleep(3600)
        if mode == "slow-browser" and os.fork() == 0:
            open(marker, "w").close()
            time.sleep(linger)
            os._exit(0)
        if mode == "odd-ids":
            if self.path != ODD_SESSION_PATH:
                self.answer(404, {"error": "unknown command", "message": self.path, "stacktrace": ""})
                return
            open(marker, "w").close()
        self.answer(200, None)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True



server = Server(("127.0.0.1", port), Handler)
if port == 0:
    print("Fake remote end was started successfully on port %d." % server.server_address[1], flush=True)
elif mode != "unannounced":
    print("1700000000000\tgeckodriver\tINFO\tListening on 127.0.0.1:%d" % port, flush=True)
try:
    server.serve_forever()
except (OSError, ValueError):
    time.sleep(3600)  # listening socket closed on purpose ("refuse"): stay alive
