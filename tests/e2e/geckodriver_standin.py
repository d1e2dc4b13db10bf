#!/usr/bin/env python3
"""Stands in for geckodriver in end-to-end tests of the GUI binary.

Takes geckodriver's arguments, starts Debian's chromedriver, and forwards every
WebDriver request to it. New Session is rewritten into a headless Chromium one
whose host resolver maps the hosts named in QUILLMARSH_STANDIN_HOSTS
(comma-separated) to 127.0.0.1:QUILLMARSH_STANDIN_PORT, the fixture server.
Each New Session's own capabilities are appended to QUILLMARSH_STANDIN_LOG.

After Delete Session its chromedriver is ended, as geckodriver is left alone
once its Firefox has gone; the next request starts a new one.

With QUILLMARSH_STANDIN_LEAVE_GROUP=1 it behaves as a careless driver: its
chromedriver runs in a session (and process group) of its own, and is not
ended when the stand-in is.
"""
import argparse
import http.client
import http.server
import json
import os
import re
import signal
import subprocess
import sys
import threading


def parse_args():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", "-p", type=int, default=4444)
    parser.add_argument("--websocket-port", type=int)
    args, _ = parser.parse_known_args()
    return args


LEAVE_GROUP = os.environ.get("QUILLMARSH_STANDIN_LEAVE_GROUP") == "1"


def chromium_environment():
    """The stand-in's environment, but for TMPDIR: the temporary folder the program gives its
    geckodriver (for Firefox) lies one level deeper than Chromium can take, whose singleton
    socket under TMPDIR must fit a socket address (107 bytes): the folder that holds it
    serves, within the run's own as well."""
    env = dict(os.environ)
    given = env.get("TMPDIR", "")
    if os.path.basename(given).startswith("quillmarsh-geckodriver-"):
        env["TMPDIR"] = os.path.dirname(given)
    return env


def start_chromedriver(attempts=3):
    # chromedriver has been seen to exit before it was ready on a loaded machine; a real
    # geckodriver has no such step, so try again, and keep what it said for the message.
    said = []
    for _ in range(attempts):
        driver = subprocess.Popen(
            ["chromedriver", "--port=0"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True, start_new_session=LEAVE_GROUP, env=chromium_environment(),
        )
        said = []
        for line in driver.stdout:
            found = re.search(r"started successfully on port (\d+)", line)
            if found:
                # Keep draining, so a chatty driver never blocks on a full pipe.
                threading.Thread(target=lambda: [None for _ in driver.stdout], daemon=True).start()
                return driver, int(found.group(1))
            said.append(line.strip())
        driver.wait()
    sys.exit("geckodriver stand-in: chromedriver exited before it was ready: " + " | ".join(said[-5:]))


def chromium_session(body):
    requested = json.loads(body or b"{}").get("capabilities", {}).get("alwaysMatch", {})
    fixture = "127.0.0.1:" + os.environ["QUILLMARSH_STANDIN_PORT"]
    hosts = [h for h in os.environ.get("QUILLMARSH_STANDIN_HOSTS", "").split(",") if h]
    rules = ",".join(f"MAP {host} {fixture}" for host in hosts)
    args = ["--headless=new", f"--host-resolver-rules={rules}"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    always = {
        "browserName": "chrome",
        "pageLoadStrategy": requested.get("pageLoadStrategy", "normal"),
        "goog:chromeOptions": {"args": args},
    }
    # Keep what the program asked for, so a test can read it back.
    log = os.environ.get("QUILLMARSH_STANDIN_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as out:
            out.write(json.dumps(requested, sort_keys=True) + "\n")
    return json.dumps({"capabilities": {"alwaysMatch": always}}).encode()


class Upstream:
    """The chromedriver behind the stand-in, started when a request needs one."""

    def __init__(self):
        self.lock = threading.Lock()
        self.driver = None
        self.port = 0

    def ensure(self):
        with self.lock:
            if self.driver is None:
                self.driver, self.port = start_chromedriver()
            return self.port

    def end(self):
        with self.lock:
            driver, self.driver = self.driver, None
        if driver is not None and not LEAVE_GROUP:
            driver.terminate()
            driver.wait()


UPSTREAM = Upstream()


class Forwarder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in two writes: no waiting for a delayed acknowledgement.
    disable_nagle_algorithm = True

    def forward(self):
        length = int(self.headers.get("Content-Length", 0))
        body = self.rfile.read(length) if length else b""
        if self.command == "POST" and self.path.rstrip("/") == "/session":
            body = chromium_session(body)
        upstream = http.client.HTTPConnection("127.0.0.1", UPSTREAM.ensure(), timeout=330)
        upstream.request(self.command, self.path, body,
                         {"Content-Type": "application/json; charset=utf-8"})
        answer = upstream.getresponse()
        payload = answer.read()
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.getheader("Content-Type", "application/json"))
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()
        upstream.close()
        # One session at a time, as geckodriver: once it is deleted its browser
        # has gone, and nothing of ours but the stand-in itself stays.
        if (self.command == "DELETE" and answer.status == 200
                and re.fullmatch(r"/session/[^/]+/?", self.path)):
            UPSTREAM.end()

    do_GET = do_POST = do_DELETE = forward

    def log_message(self, *_):
        pass


def main():
    args = parse_args()
    try:
        server = http.server.ThreadingHTTPServer((args.host, args.port), Forwarder)
    except OSError as error:
        # geckodriver's own words for a taken port.
        sys.exit(f"geckodriver stand-in: {error.strerror}: Address in use")
    UPSTREAM.ensure()

    def stop(*_):
        UPSTREAM.end()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    print(f"Listening on {args.host}:{args.port}", flush=True)
    try:
        server.serve_forever()
    finally:
        UPSTREAM.end()


if __name__ == "__main__":
    main()
