#!/usr/bin/env python3
"""A test-only geckodriver: W3C WebDriver over HTTP in front of a real Firefox.

Takes geckodriver's command line, prints its "Listening on HOST:PORT" line and
serves the classic endpoints that Quillmarsh uses, each mapped to the Marionette
command that Firefox implements itself. Every session gets a fresh headless
Firefox with a profile of its own, removed again when the session ends.

Hosts: with QUILLMARSH_STANDIN_PORT set, every request of the browser goes to
127.0.0.1 on that port (the fixture server) as to an HTTP proxy; a session's
own moz:firefoxOptions prefs can do the same and take precedence.
QUILLMARSH_STANDIN_LOG, when set, names a file to which each New Session's
alwaysMatch is appended as one JSON line. Standard library only; never shipped.
"""
import argparse
import base64
import http.server
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
PROFILE_PREFIX = "quillmarsh-firefox-"

# The standard's error codes and their HTTP statuses.
ERROR_STATUS = {
    "element click intercepted": 400,
    "element not interactable": 400,
    "insecure certificate": 400,
    "invalid argument": 400,
    "invalid cookie domain": 400,
    "invalid element state": 400,
    "invalid selector": 400,
    "invalid session id": 404,
    "javascript error": 500,
    "move target out of bounds": 500,
    "no such alert": 404,
    "no such cookie": 404,
    "no such element": 404,
    "no such frame": 404,
    "no such window": 404,
    "no such shadow root": 404,
    "script timeout": 500,
    "session not created": 500,
    "stale element reference": 404,
    "detached shadow root": 404,
    "timeout": 500,
    "unable to set cookie": 500,
    "unable to capture screen": 500,
    "unexpected alert open": 500,
    "unknown command": 404,
    "unknown error": 500,
    "unknown method": 405,
    "unsupported operation": 500,
}

# What geckodriver and Marionette set for automation, and what keeps Firefox
# off the network when nothing is asked of it: no updates, telemetry, safe
# browsing, portal or connectivity checks, experiments, plugin downloads.
QUIET_PREFS = {
    "app.normandy.api_url": "",
    "app.normandy.enabled": False,
    "app.update.auto": False,
    "app.update.checkInstallTime": False,
    "app.update.disabledForTesting": True,
    "app.update.enabled": False,
    "browser.contentblocking.report.monitor.url": "",
    "browser.dom.window.dump.enabled": True,
    "browser.discovery.enabled": False,
    "browser.newtabpage.activity-stream.default.sites": "",
    "browser.newtabpage.activity-stream.feeds.section.topstories": False,
    "browser.newtabpage.activity-stream.feeds.snippets": False,
    "browser.newtabpage.activity-stream.feeds.system.topstories": False,
    "browser.newtabpage.activity-stream.telemetry": False,
    "browser.newtabpage.enabled": False,
    "browser.ping-centre.telemetry": False,
    "browser.safebrowsing.blockedURIs.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.downloads.remote.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.provider.google.updateURL": "",
    "browser.safebrowsing.provider.google4.updateURL": "",
    "browser.safebrowsing.provider.mozilla.updateURL": "",
    "browser.search.geoip.url": "",
    "browser.search.update": False,
    "browser.sessionstore.resume_from_crash": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage": "about:blank",
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.tabs.warnOnClose": False,
    "browser.topsites.contile.enabled": False,
    "browser.uitour.enabled": False,
    "browser.urlbar.suggest.quicksuggest.sponsored": False,
    "browser.warnOnQuit": False,
    "captivedetect.canonicalURL": "",
    "datareporting.healthreport.service.enabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.policy.dataSubmissionPolicyBypassNotification": True,
    "dom.ipc.reportProcessHangs": False,
    "extensions.autoDisableScopes": 0,
    "extensions.blocklist.enabled": False,
    "extensions.enabledScopes": 5,
    "extensions.getAddons.cache.enabled": False,
    "extensions.installDistroAddons": False,
    "extensions.systemAddon.update.enabled": False,
    "extensions.update.enabled": False,
    "extensions.update.notifyUser": False,
    "focusmanager.testmode": True,
    "general.useragent.updates.enabled": False,
    "geo.provider.testing": True,
    "hangmonitor.timeout": 0,
    "media.gmp-gmpopenh264.enabled": False,
    "media.gmp-manager.cert.checkAttributes": False,
    "media.gmp-manager.updateEnabled": False,
    "media.gmp-manager.url": "",
    "media.gmp-manager.url.override": "",
    "media.sanity-test.disabled": True,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.dns.disablePrefetch": True,
    "network.http.speculative-parallel-limit": 0,
    "network.manage-offline-status": False,
    "network.prefetch-next": False,
    "network.sntp.pools": "",
    "network.trr.mode": 5,
    "remote.prefs.recommended": True,
    "security.certerrors.mitm.priming.enabled": False,
    # Ignored by ESR unless MOZ_REMOTE_SETTINGS_DEVTOOLS=1 is in its environment.
    "services.settings.server": "data:,#remote-settings-dummy/v1",
    "startup.homepage_welcome_url": "about:blank",
    "startup.homepage_welcome_url.additional": "",
    "toolkit.startup.max_resumed_crashes": -1,
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.server": "",
    "toolkit.telemetry.unified": False,
    # The embed entry opens its window from a click handler after a page load.
    "dom.disable_open_during_load": False,
}


def proxy_prefs(port):
    """Every request of the browser, localhost's too, to 127.0.0.1:port as a proxy."""
    return {
        "network.proxy.type": 1,
        "network.proxy.http": "127.0.0.1",
        "network.proxy.http_port": port,
        "network.proxy.ssl": "127.0.0.1",
        "network.proxy.ssl_port": port,
        "network.proxy.no_proxies_on": "",
        "network.proxy.allow_hijacking_localhost": True,
    }


class WebDriverError(Exception):
    def __init__(self, error, message, stacktrace=""):
        super().__init__(message)
        self.error = error
        self.message = message
        self.stacktrace = stacktrace

    @property
    def status(self):
        return ERROR_STATUS.get(self.error, 500)


LOG_LEVELS = ["fatal", "error", "warn", "info", "config", "debug", "trace"]
log_level = "info"
log_lock = threading.Lock()


def log(level, text):
    if LOG_LEVELS.index(level) > LOG_LEVELS.index(log_level):
        return
    with log_lock:
        print(f"{int(time.time() * 1000)}\tgeckodriver\t{level.upper()}\t{text}", flush=True)


# Capabilities, processed as geckodriver does.

STANDARD_CAPABILITIES = {
    "acceptInsecureCerts", "browserName", "browserVersion", "platformName", "pageLoadStrategy",
    "proxy", "setWindowRect", "timeouts", "strictFileInteractability", "unhandledPromptBehavior",
    "webSocketUrl", "userAgent",
}


def validate(capabilities, where):
    if not isinstance(capabilities, dict):
        raise WebDriverError("invalid argument", f"{where} is not an object")
    out = {}
    for name, value in capabilities.items():
        if value is None:
            continue  # the standard drops null members
        if ":" in name:
            if name == "moz:firefoxOptions":
                validate_firefox_options(value)
            out[name] = value
            continue
        if name not in STANDARD_CAPABILITIES:
            raise WebDriverError("invalid argument", f"{name} is not the name of a known capability")
        if name == "pageLoadStrategy" and value not in ("none", "eager", "normal"):
            raise WebDriverError("invalid argument", f"{value} is not a page load strategy")
        if name in ("browserName", "browserVersion", "platformName") and not isinstance(value, str):
            raise WebDriverError("invalid argument", f"{name} is not a string")
        out[name] = value
    return out


def validate_firefox_options(options):
    if not isinstance(options, dict):
        raise WebDriverError("invalid argument", "moz:firefoxOptions is not an object")
    if "binary" in options and not isinstance(options["binary"], str):
        raise WebDriverError("invalid argument", "moz:firefoxOptions.binary is not a string")
    args = options.get("args", [])
    if not isinstance(args, list) or not all(isinstance(a, str) for a in args):
        raise WebDriverError("invalid argument", "moz:firefoxOptions.args is not a list of strings")
    prefs = options.get("prefs", {})
    if not isinstance(prefs, dict) or not all(
            isinstance(v, (bool, int, str)) for v in prefs.values()):
        raise WebDriverError("invalid argument", "moz:firefoxOptions.prefs holds a value that is "
                             "not a boolean, an integer or a string")
    env = options.get("env", {})
    if not isinstance(env, dict) or not all(isinstance(v, str) for v in env.values()):
        raise WebDriverError("invalid argument", "moz:firefoxOptions.env is not a map of strings")
    if "profile" in options and not isinstance(options["profile"], str):
        raise WebDriverError("invalid argument", "moz:firefoxOptions.profile is not a string")


def process_capabilities(body):
    """The standard's Process Capabilities: the first firstMatch entry that matches."""
    try:
        request = json.loads(body or b"{}")
    except ValueError as error:
        raise WebDriverError("invalid argument", f"the body is not JSON: {error}")
    if not isinstance(request, dict) or not isinstance(request.get("capabilities"), dict):
        raise WebDriverError("invalid argument", "missing 'capabilities'")
    capabilities = request["capabilities"]
    always = validate(capabilities.get("alwaysMatch", {}), "alwaysMatch")
    first_list = capabilities.get("firstMatch", [{}])
    if not isinstance(first_list, list) or not first_list:
        raise WebDriverError("invalid argument", "firstMatch is not a non-empty list")
    candidates = []
    for first in first_list:
        first = validate(first, "firstMatch")
        overlap = set(always) & set(first)
        if overlap:
            raise WebDriverError("invalid argument",
                                 f"{sorted(overlap)[0]} is both in alwaysMatch and in firstMatch")
        candidates.append({**always, **first})
    for merged in candidates:
        if matches(merged):
            return always, merged
    raise WebDriverError("session not created", "Unable to find a matching set of capabilities")


def matches(merged):
    if merged.get("browserName", "firefox") != "firefox":
        return False
    if merged.get("platformName", sys.platform) not in (sys.platform, "linux"):
        return False
    return True


def marionette_capabilities(merged):
    # Firefox's own options are the driver's to apply; other vendors' are not Firefox's.
    return {name: value for name, value in merged.items()
            if ":" not in name or (name.startswith("moz:") and name != "moz:firefoxOptions")}


def js_pref(name, value):
    return f"user_pref({json.dumps(name)}, {json.dumps(value)});\n"


# Marionette: each message is "<length>:<json>"; a command is
# [0, id, name, params], its reply [1, id, error, result].

class Marionette:
    def __init__(self, host, port, bound):
        self.sock = socket.create_connection((host, port), timeout=bound)
        self.buffer = b""
        self.next_id = 0
        hello = self.receive()
        if not isinstance(hello, dict) or hello.get("marionetteProtocol") != 3:
            raise WebDriverError("session not created", f"unexpected Marionette greeting: {hello}")

    def receive(self):
        while b":" not in self.buffer:
            self.fill()
        length, _, rest = self.buffer.partition(b":")
        size = int(length)
        self.buffer = rest
        while len(self.buffer) < size:
            self.fill()
        message, self.buffer = self.buffer[:size], self.buffer[size:]
        return json.loads(message)

    def fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("Firefox closed the Marionette connection")
        self.buffer += chunk

    def send(self, name, params):
        self.next_id += 1
        payload = json.dumps([0, self.next_id, name, params]).encode()
        self.sock.sendall(str(len(payload)).encode() + b":" + payload)
        while True:
            reply = self.receive()
            if isinstance(reply, list) and len(reply) == 4 and reply[0] == 1 \
                    and reply[1] == self.next_id:
                break
        _, _, error, result = reply
        if error:
            raise WebDriverError(error.get("error", "unknown error"), error.get("message", ""),
                                 error.get("stacktrace", ""))
        return result

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def unwrap(result):
    # Some commands answer {"value": ...}, others the bare value.
    if isinstance(result, dict) and set(result) == {"value"}:
        return result["value"]
    return result


# Every Firefox started and not yet ended, so that a signal can end them all.
live_browsers = set()


class Browser:
    """One Firefox of a session: its process, its profile, its Marionette connection."""

    def __init__(self, binary, args, env, prefs, profile_zip, marionette, profile_root):
        marionette_host, marionette_port = marionette
        self.profile = tempfile.mkdtemp(prefix=f"{PROFILE_PREFIX}{os.getpid()}-", dir=profile_root)
        self.process = None
        self.marionette = None
        live_browsers.add(self)
        try:
            if profile_zip:
                with zipfile.ZipFile(io.BytesIO(base64.b64decode(profile_zip))) as archive:
                    archive.extractall(self.profile)
            # An old file would name an old port.
            for stale in ("MarionetteActivePort", "lock", ".parentlock"):
                if os.path.lexists(os.path.join(self.profile, stale)):
                    os.remove(os.path.join(self.profile, stale))
            with open(os.path.join(self.profile, "user.js"), "a", encoding="utf-8") as out:
                for name, value in prefs.items():
                    out.write(js_pref(name, value))
                out.write(js_pref("marionette.port", marionette_port))
            command = [binary, "--marionette", "--headless", "--no-remote", "--profile",
                       self.profile] + args
            log("info", f"Running command: {' '.join(command)}")
            # Output goes where ours goes; the process stays in our process group,
            # so whoever ends the group ends Firefox too.
            self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL)
            port = self.wait_for_port(marionette_port)
            self.marionette = self.connect(marionette_host, port)
        except BaseException:
            self.end()
            raise

    def wait_for_port(self, configured):
        deadline = time.monotonic() + 60
        path = os.path.join(self.profile, "MarionetteActivePort")
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise WebDriverError("session not created",
                                     f"Firefox exited before Marionette listened "
                                     f"(exit status {self.process.returncode})")
            if configured:
                return configured
            try:
                with open(path, encoding="ascii") as file:
                    text = file.read().strip()
                if text:
                    return int(text)
            except (OSError, ValueError):
                pass
            time.sleep(0.05)
        raise WebDriverError("session not created", "Firefox's Marionette did not listen within 60 s")

    def connect(self, host, port):
        deadline = time.monotonic() + 60
        while True:
            try:
                return Marionette(host, port, 600)
            except OSError as error:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise WebDriverError("session not created",
                                         f"cannot connect to Marionette on port {port}: {error}")
                time.sleep(0.1)

    def quit(self):
        """Asks Firefox to quit while its session is still active, then ends what is left."""
        if self.marionette is not None and self.process.poll() is None:
            try:
                tree = process_tree(self.process.pid)
                self.marionette.sock.settimeout(10)
                self.marionette.send("Marionette:Quit", {"flags": ["eForceQuit"]})
                self.process.wait(10)
                # Its helpers linger for seconds once it has gone; they hold nothing of worth.
                end_processes(tree, grace=1.0)
            except (OSError, ValueError, WebDriverError, subprocess.TimeoutExpired) as error:
                log("warn", f"Firefox did not quit when asked: {error}")
        self.end()

    def end(self):
        """Ends Firefox and its helpers if they still run, and removes its profile."""
        if self.marionette is not None:
            self.marionette.close()
        if self.process is not None:
            tree = process_tree(self.process.pid) if self.process.poll() is None else []
            self.process.terminate()
            try:
                self.process.wait(0.75)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            end_processes(tree, grace=0.75)
        remove_profile(self.profile)
        live_browsers.discard(self)


def process_tree(pid):
    """pid's descendants, found through /proc while they still hang from it."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat", encoding="ascii", errors="replace") as file:
                    fields = file.read().rsplit(")", 1)[1].split()
                parents.setdefault(int(fields[1]), []).append(int(name))
            except (OSError, IndexError):
                pass  # ended while we looked
    found, queue = [], [pid]
    while queue:
        children = parents.get(queue.pop(), [])
        found += children
        queue += children
    return found


def running(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as file:
            return file.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def end_processes(pids, grace):
    """TERM to those still running, KILL to those still running after grace."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        left = [pid for pid in pids if running(pid)]
        for pid in left:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + grace
        while left and time.monotonic() < deadline:
            time.sleep(0.02)
            left = [pid for pid in left if running(pid)]
        if not left:
            return


def remove_profile(path):
    # Firefox's helpers may still be writing for a moment after it ended.
    for _ in range(20):
        shutil.rmtree(path, ignore_errors=True)
        if not os.path.exists(path):
            return
        time.sleep(0.05)
    log("warn", f"cannot remove the profile {path}")


def sweep_stale_profiles(root):
    """Profiles of stand-ins that were killed without a chance to remove them."""
    pattern = re.compile(re.escape(PROFILE_PREFIX) + r"(\d+)-")
    try:
        names = os.listdir(root)
    except OSError:
        return
    for name in names:
        found = pattern.match(name)
        if not found:
            continue
        try:
            os.kill(int(found.group(1)), 0)
        except ProcessLookupError:
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)
        except OSError:
            pass


class Driver:
    """The one session a geckodriver holds at a time."""

    def __init__(self, options):
        self.options = options
        self.lock = threading.Lock()        # the session's state
        self.command_lock = threading.Lock()  # one Marionette command at a time
        self.session_id = None
        self.browser = None
        self.starting = False

    def new_session(self, body):
        always, merged = process_capabilities(body)
        record = os.environ.get("QUILLMARSH_STANDIN_LOG")
        if record:
            with open(record, "a", encoding="utf-8") as out:
                out.write(json.dumps(always, sort_keys=True) + "\n")
        with self.lock:
            if self.session_id is not None or self.starting:
                raise WebDriverError("session not created", "Session is already started")
            self.starting = True
        try:
            browser = self.start_browser(merged)
            try:
                with self.command_lock:
                    result = browser.marionette.send("WebDriver:NewSession",
                                                     marionette_capabilities(merged))
            except BaseException:
                browser.end()
                raise
            with self.lock:
                self.session_id = result["sessionId"]
                self.browser = browser
            capabilities = dict(result.get("capabilities", {}))
            capabilities["moz:geckodriverVersion"] = "0.0.0 (Quillmarsh test stand-in)"
            return {"sessionId": result["sessionId"], "capabilities": capabilities}
        finally:
            with self.lock:
                self.starting = False

    def start_browser(self, merged):
        firefox = merged.get("moz:firefoxOptions", {})
        binary = firefox.get("binary") or self.options.binary or shutil.which("firefox-esr") \
            or shutil.which("firefox")
        if not binary:
            raise WebDriverError("session not created", "Expected browser binary location, but "
                                 "unable to find binary in default location, no "
                                 "'moz:firefoxOptions.binary' capability provided, and no binary "
                                 "flag set on the command line")
        env = dict(os.environ)
        env.update({"MOZ_CRASHREPORTER_DISABLE": "1", "MOZ_NO_REMOTE": "1",
                    "MOZ_REMOTE_SETTINGS_DEVTOOLS": "1"})
        env.update(firefox.get("env", {}))
        prefs = dict(QUIET_PREFS)
        fixture_port = os.environ.get("QUILLMARSH_STANDIN_PORT")
        if fixture_port:
            prefs.update(proxy_prefs(int(fixture_port)))
        prefs.update(firefox.get("prefs", {}))
        try:
            return Browser(binary, firefox.get("args", []), env, prefs, firefox.get("profile"),
                           (self.options.marionette_host, self.options.marionette_port),
                           self.options.profile_root)
        except OSError as error:
            raise WebDriverError("session not created", f"cannot start {binary}: {error}")

    # Commands, and the ending of a session, take their turn as in geckodriver: one at a
    # time on the one Marionette connection.

    def command(self, session_id, name, params):
        with self.command_lock:
            browser = self.current(session_id)
            if browser is None:
                raise WebDriverError("invalid session id", f"Session {session_id} not found")
            try:
                return browser.marionette.send(name, params)
            except (OSError, ValueError) as error:
                # The browser is gone; so is the session.
                self.take(session_id)
                browser.end()
                raise WebDriverError("unknown error", f"Failed to talk to Firefox: {error}")

    def end_session(self, session_id):
        """Quits the session's Firefox; false when there is no such session."""
        with self.command_lock:
            browser = self.take(session_id)
            if browser is None:
                return False
            browser.quit()
            return True

    def current(self, session_id):
        with self.lock:
            return self.browser if session_id == self.session_id else None

    def take(self, session_id):
        with self.lock:
            if session_id != self.session_id:
                return None
            browser, self.browser, self.session_id = self.browser, None, None
            return browser


def w3c_handler(driver):
    routes = [
        ("POST", r"/session", "new"),
        ("DELETE", r"/session/([^/]+)", "delete"),
        ("GET", r"/status", "status"),
        ("POST", r"/session/([^/]+)/url", "WebDriver:Navigate"),
        ("GET", r"/session/([^/]+)/url", "WebDriver:GetCurrentURL"),
        ("GET", r"/session/([^/]+)/window/handles", "WebDriver:GetWindowHandles"),
        ("POST", r"/session/([^/]+)/window", "WebDriver:SwitchToWindow"),
        ("DELETE", r"/session/([^/]+)/window", "WebDriver:CloseWindow"),
        ("POST", r"/session/([^/]+)/element", "WebDriver:FindElement"),
        ("POST", r"/session/([^/]+)/element/([^/]+)/value", "WebDriver:ElementSendKeys"),
        ("POST", r"/session/([^/]+)/element/([^/]+)/click", "WebDriver:ElementClick"),
        ("GET", r"/session/([^/]+)/element/([^/]+)/text", "WebDriver:GetElementText"),
    ]
    routes = [(method, re.compile(pattern + "/?"), name) for method, pattern, name in routes]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body leave in two writes; with Nagle's algorithm the body
        # would wait for the client's delayed acknowledgement, 40 ms a command.
        disable_nagle_algorithm = True

        def handle_one(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            path = self.path.split("?", 1)[0]
            try:
                self.answer(200, {"value": self.dispatch(path, body)})
            except WebDriverError as error:
                log("debug", f"{self.command} {path}: {error.error}: {error.message}")
                self.answer(error.status, {"value": {"error": error.error,
                                                     "message": error.message,
                                                     "stacktrace": error.stacktrace}})

        do_GET = do_POST = do_DELETE = handle_one

        def dispatch(self, path, body):
            found = [(method, match, name) for method, pattern, name in routes
                     if (match := pattern.fullmatch(path))]
            if not found:
                raise WebDriverError("unknown command", f"{self.command} {path} did not match a "
                                     "known command")
            chosen = [(match, name) for method, match, name in found if method == self.command]
            if not chosen:
                raise WebDriverError("unknown method", f"{self.command} {path} did not match a "
                                     "known command")
            match, name = chosen[0]
            params = {}
            if self.command == "POST":
                try:
                    params = json.loads(body or b"")
                except ValueError as error:
                    raise WebDriverError("invalid argument", f"the body is not JSON: {error}")
                if not isinstance(params, dict):
                    raise WebDriverError("invalid argument", "the body is not a JSON object")
            if name == "new":
                return driver.new_session(body)
            if name == "status":
                busy = driver.session_id is not None
                return {"ready": not busy, "message": "Session already started" if busy else ""}
            session_id = match.group(1)
            if name == "delete":
                if not driver.end_session(session_id):
                    raise WebDriverError("invalid session id", f"Session {session_id} not found")
                return None
            if len(match.groups()) == 2:
                params = {**params, "id": match.group(2)}
            result = unwrap(driver.command(session_id, name, params))
            if name == "WebDriver:CloseWindow" and result == []:
                # Firefox leaves the last window to its driver, which ends the browser.
                driver.end_session(session_id)
            return result

        def answer(self, status, payload):
            data = json.dumps(payload).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Cache-Control", "no-cache")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, format, *args):
            log("trace", format % args)

    return Handler


def parse_args():
    parser = argparse.ArgumentParser(prog="geckodriver", description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("-p", "--port", type=int, default=4444)
    parser.add_argument("--websocket-port", type=int, default=9222)
    parser.add_argument("--marionette-host", default="127.0.0.1")
    parser.add_argument("--marionette-port", type=int, default=0)
    parser.add_argument("-b", "--binary")
    parser.add_argument("--log", choices=LOG_LEVELS, default="info")
    parser.add_argument("--profile-root", default=tempfile.gettempdir())
    return parser.parse_args()


def main():
    global log_level
    options = parse_args()
    log_level = options.log
    try:
        server = http.server.ThreadingHTTPServer((options.host, options.port), None)
    except OSError as error:
        # geckodriver's words for a taken port; its launcher retries on them.
        log("error", f"{error.strerror} (os error {error.errno})")
        print(f"geckodriver: error: Address in use (os error {error.errno})"
              if error.errno == 98 else f"geckodriver: error: {error}", file=sys.stderr, flush=True)
        return 69
    sweep_stale_profiles(options.profile_root)
    driver = Driver(options)
    server.RequestHandlerClass = w3c_handler(driver)
    server.daemon_threads = True

    def stop(signum, _frame):
        # No waiting for commands in flight: their browsers end under them.
        for browser in list(live_browsers):
            browser.end()
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(128 + signum)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)
    host, port = server.server_address[:2]
    log("info", f"Listening on {host}:{port}")
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
