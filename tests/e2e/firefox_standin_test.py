#!/usr/bin/env python3
"""The Firefox stand-in as its users see it: geckodriver's command line and HTTP,
real Firefox behind it, and nothing left once a session or the stand-in ends."""
import json
import os
import re
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
STANDIN = os.path.join(HERE, "firefox_standin.py")
FIXTURE = os.path.join(SOURCE, "tests", "fixture", "fixture_server.py")
SITE = os.path.join(SOURCE, "tests", "archive", "site")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

sys.path.insert(0, HERE)
import firefox_standin  # noqa: E402


def live_processes_in_group(group):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="ascii", errors="replace") as file:
                fields = file.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[2]) == group and fields[0] not in ("Z", "X"):
            found.append(int(name))
    return found


def eventually(check, bound=20.0):
    deadline = time.monotonic() + bound
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class StandIn:
    """The stand-in in a process group of its own, as the program's launcher starts it."""

    def __init__(self, *args, env=None):
        self.profiles = tempfile.mkdtemp(prefix="quillmarsh-standin-test-")
        self.process = subprocess.Popen(
            [sys.executable, STANDIN, "--port", "0", "--profile-root", self.profiles, *args],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            env={**os.environ, **(env or {})}, start_new_session=True)
        self.output = []
        first = self.process.stdout.readline()
        self.output.append(first)
        self.reader = threading.Thread(target=lambda: self.output.extend(self.process.stdout),
                                       daemon=True)
        self.reader.start()
        found = re.search(r"\tListening on 127\.0\.0\.1:(\d+)$", first.rstrip("\n"))
        if not found:
            self.stop()
            raise AssertionError(f"no listening line: {first!r}")
        self.url = f"http://127.0.0.1:{found.group(1)}"

    def call(self, method, path, body=None, raw=None):
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=120) as answer:
                return answer.status, json.load(answer)["value"]
        except urllib.error.HTTPError as error:
            return error.code, json.load(error)["value"]

    def new_session(self, always=None, first=None):
        capabilities = {"alwaysMatch": always or {"browserName": "firefox"}}
        if first is not None:
            capabilities["firstMatch"] = first
        status, value = self.call("POST", "/session", {"capabilities": capabilities})
        if status != 200:
            raise AssertionError(f"New Session: {status} {value}")
        return value

    def firefox_pid(self):
        # The stand-in's only child is Firefox.
        children = firefox_standin.process_tree(self.process.pid)
        return children[0] if children else None

    def leftovers(self):
        return [pid for pid in live_processes_in_group(self.process.pid) if pid != self.process.pid]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        for pid in live_processes_in_group(self.process.pid):
            os.kill(pid, signal.SIGKILL)
        self.reader.join(10)
        self.process.stdout.close()
        profiles = os.listdir(self.profiles)
        for name in profiles:
            subprocess.run(["rm", "-rf", os.path.join(self.profiles, name)], check=False)
        os.rmdir(self.profiles)
        return profiles


class Fixture:
    def __init__(self):
        self.process = subprocess.Popen([sys.executable, FIXTURE, SITE], stdout=subprocess.PIPE,
                                        text=True)
        self.port = int(self.process.stdout.readline())

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


class CapabilityMatching(unittest.TestCase):
    """As geckodriver processes them: alwaysMatch merged with each firstMatch in turn."""

    def process(self, capabilities):
        return firefox_standin.process_capabilities(json.dumps({"capabilities": capabilities}))

    def test_chosen_capabilities(self):
        cases = [
            # (capabilities, the merged set that is chosen)
            ({"alwaysMatch": {"browserName": "firefox", "pageLoadStrategy": "eager"}},
             {"browserName": "firefox", "pageLoadStrategy": "eager"}),
            ({}, {}),  # no browserName matches any Firefox
            ({"alwaysMatch": {"pageLoadStrategy": "eager"},
              "firstMatch": [{"browserName": "chrome"}, {"browserName": "firefox"}]},
             {"pageLoadStrategy": "eager", "browserName": "firefox"}),  # the first that matches
            ({"alwaysMatch": {"browserName": "firefox", "proxy": None}},
             {"browserName": "firefox"}),  # null members are dropped
        ]
        for capabilities, chosen in cases:
            with self.subTest(capabilities=capabilities):
                self.assertEqual(self.process(capabilities)[1], chosen)

    def test_refused_capabilities(self):
        cases = [
            ({"alwaysMatch": {"browserName": "chrome"}}, "session not created"),
            ({"alwaysMatch": {"browserName": "firefox"}, "firstMatch": [{"browserName": "x"}]},
             "invalid argument"),  # in both
            ({"alwaysMatch": {"pageLoadStrategy": "quick"}}, "invalid argument"),
            ({"alwaysMatch": {"noSuchCapability": True}}, "invalid argument"),
            ({"firstMatch": []}, "invalid argument"),
            ({"alwaysMatch": {"moz:firefoxOptions": {"args": "--headless"}}}, "invalid argument"),
            ({"alwaysMatch": {"moz:firefoxOptions": {"prefs": {"a": 1.5}}}}, "invalid argument"),
        ]
        for capabilities, error in cases:
            with self.subTest(capabilities=capabilities):
                with self.assertRaises(firefox_standin.WebDriverError) as raised:
                    self.process(capabilities)
                self.assertEqual(raised.exception.error, error)

    def test_firefox_gets_no_driver_or_other_vendor_options(self):
        merged = {"browserName": "firefox", "moz:firefoxOptions": {"args": []},
                  "goog:chromeOptions": {"args": []}, "moz:webdriverClick": True}
        self.assertEqual(firefox_standin.marionette_capabilities(merged),
                         {"browserName": "firefox", "moz:webdriverClick": True})


class CommandLineAndErrors(unittest.TestCase):
    """What needs no browser: the listening line, routing and the W3C error shapes."""

    @classmethod
    def setUpClass(cls):
        cls.standin = StandIn()

    @classmethod
    def tearDownClass(cls):
        cls.standin.stop()

    def test_errors_carry_their_http_status(self):
        cases = [
            ("GET", "/status", None, 200, None),
            ("GET", "/session/nope/url", None, 404, "invalid session id"),
            ("DELETE", "/session/nope", None, 404, "invalid session id"),
            ("GET", "/no/such/command", None, 404, "unknown command"),
            ("GET", "/session/nope/element", None, 405, "unknown method"),
            ("POST", "/session/nope/url", b"{not json", 400, "invalid argument"),
            ("POST", "/session", b'{"capabilities": {"alwaysMatch": {"browserName": "chrome"}}}',
             500, "session not created"),
        ]
        for method, path, raw, status, error in cases:
            with self.subTest(method=method, path=path):
                got_status, value = self.standin.call(method, path, raw=raw)
                self.assertEqual(got_status, status)
                if error is None:
                    self.assertEqual(value, {"ready": True, "message": ""})
                else:
                    self.assertEqual(value["error"], error)
                    self.assertIsInstance(value["message"], str)

    def test_a_taken_port_is_reported_as_geckodriver_does(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            run = subprocess.run([sys.executable, STANDIN, "--port", str(port)],
                                 capture_output=True, text=True, timeout=30)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("Address in use", run.stderr)


class RealFirefox(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = Fixture()

    @classmethod
    def tearDownClass(cls):
        cls.fixture.stop()

    def start(self, *args, env=None):
        standin = StandIn(*args, env=env)
        self.addCleanup(lambda: self.assertEqual(standin.stop(), [], "profiles left behind"))
        return standin

    def test_firefox_options_are_honoured_and_delete_session_ends_firefox(self):
        scratch = tempfile.mkdtemp(prefix="quillmarsh-standin-binary-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", scratch], check=False))
        # A binary of our own that notes how it was started, then is Firefox.
        binary = os.path.join(scratch, "firefox")
        seen = os.path.join(scratch, "seen")
        with open(binary, "w", encoding="utf-8") as out:
            out.write(f'#!/bin/sh\nprintf "%s\\n" "$QUILLMARSH_PROBE" "$@" > {seen}\n'
                      'exec firefox-esr "$@"\n')
        os.chmod(binary, os.stat(binary).st_mode | stat.S_IXUSR)
        standin = self.start()
        options = {"binary": binary, "args": ["--window-size", "800,600"],
                   "env": {"QUILLMARSH_PROBE": "from env"},
                   "prefs": firefox_standin.proxy_prefs(self.fixture.port)}
        value = standin.new_session(
            always={"pageLoadStrategy": "eager", "goog:chromeOptions": {"args": []}},
            first=[{"browserName": "chrome"}, {"browserName": "firefox",
                                               "moz:firefoxOptions": options}])
        session = "/session/" + value["sessionId"]
        self.assertEqual(value["capabilities"]["browserName"], "firefox")
        self.assertEqual(value["capabilities"]["pageLoadStrategy"], "eager")
        self.assertNotIn("goog:chromeOptions", value["capabilities"])
        with open(seen, encoding="utf-8") as file:
            lines = file.read().splitlines()
        self.assertEqual(lines[0], "from env")
        self.assertEqual(lines[-2:], ["--window-size", "800,600"])

        # The prefs' proxy takes a made-up host to the fixture site.
        self.assertEqual(standin.call("POST", session + "/url",
                                      {"url": "http://tweets.test/embed/20/"}), (200, None))
        status, found = standin.call("POST", session + "/element",
                                     {"using": "xpath", "value": "//code[@class='EmbedCode-code']"})
        self.assertEqual(status, 200)
        self.assertEqual(standin.call("GET", f"{session}/element/{found[ELEMENT]}/text"),
                         (200, '<blockquote class="twitter-tweet"><p lang="en">just setting up '
                               'my twttr</p></blockquote>'))
        status, error = standin.call("POST", session + "/element",
                                     {"using": "xpath", "value": "//nothing"})
        self.assertEqual((status, error["error"]), (404, "no such element"))
        # One session at a time, as geckodriver.
        status, error = standin.call("POST", "/session",
                                     {"capabilities": {"alwaysMatch": {"browserName": "firefox"}}})
        self.assertEqual((status, error["error"]), (500, "session not created"))

        self.assertEqual(standin.call("DELETE", session), (200, None))
        self.assertEqual(standin.leftovers(), [])
        self.assertEqual(os.listdir(standin.profiles), [])
        status, error = standin.call("GET", session + "/url")
        self.assertEqual((status, error["error"]), (404, "invalid session id"))

    def test_closing_the_last_window_ends_firefox_and_the_session(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            marionette = probe.getsockname()[1]
        standin = self.start("--marionette-port", str(marionette),
                             env={"QUILLMARSH_STANDIN_PORT": str(self.fixture.port)})
        session = "/session/" + standin.new_session()["sessionId"]
        firefox = standin.firefox_pid()
        (profile,) = os.listdir(standin.profiles)
        with open(os.path.join(standin.profiles, profile, "user.js"), encoding="utf-8") as file:
            self.assertIn(f'user_pref("marionette.port", {marionette});', file.read())
        self.assertEqual(standin.call("POST", session + "/url", {"url": "http://archive.test/"}),
                         (200, None))
        self.assertEqual(standin.call("GET", session + "/url"), (200, "http://archive.test/"))

        self.assertEqual(standin.call("DELETE", session + "/window"), (200, []))
        self.assertFalse(firefox_standin.running(firefox))
        self.assertEqual(standin.leftovers(), [])
        self.assertEqual(os.listdir(standin.profiles), [])
        status, error = standin.call("GET", session + "/window/handles")
        self.assertEqual((status, error["error"]), (404, "invalid session id"))
        self.assertEqual(standin.call("GET", "/status"), (200, {"ready": True, "message": ""}))

    def test_a_browser_that_dies_ends_its_session_with_an_error(self):
        standin = self.start()
        session = "/session/" + standin.new_session()["sessionId"]
        os.kill(standin.firefox_pid(), signal.SIGKILL)
        status, error = standin.call("GET", session + "/url")
        self.assertEqual((status, error["error"]), (500, "unknown error"))
        self.assertIn("Firefox", error["message"])
        self.assertTrue(eventually(lambda: not standin.leftovers()), standin.leftovers())
        self.assertEqual(os.listdir(standin.profiles), [])
        status, error = standin.call("GET", session + "/url")
        self.assertEqual((status, error["error"]), (404, "invalid session id"))

    def test_termination_and_interruption_end_firefox_and_remove_its_profile(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                standin = self.start()
                standin.new_session()
                self.assertEqual(len(os.listdir(standin.profiles)), 1)
                standin.process.send_signal(sig)
                standin.process.wait(20)
                self.assertTrue(eventually(lambda: not standin.leftovers()), standin.leftovers())
                self.assertEqual(os.listdir(standin.profiles), [])


if __name__ == "__main__":
    unittest.main()
