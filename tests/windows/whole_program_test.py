#!/usr/bin/env python3
"""The whole Windows program under Wine, as a user runs it, on an X server of the test's own.

quillmarsh.exe is started from a folder of its own with the fake WebDriver server beside it as
geckodriver.exe: its window is held against what Windows and Qt under Wine say (window_probe.exe),
links are typed into its fields and the button is clicked with xdotool, the box is dismissed,
and the window is closed as the desktop closes it. Start-ups that must fail show no window.

The banners of the Linux tests' table (banner_dump) show as the Linux build shows them, and
those it refuses are refused in the same words.

Usage: whole_program_test.py --exe E --fake-driver F --probe P --banner B --banner-dump D
    --linux-banner-dump L --prefix DIR --wine-run S
"""

import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
SCREEN = (1365, 767)  # odd on purpose: the halves of the centring are dropped
GREY = (190, 190, 190)
# The mean colour of the opaque part of the program's icon at 32x32 (packaging/make_icon.sh).
ICON_TEAL = (72, 108, 119)
WHITE = (255, 255, 255)
NOTICE = ("Twitter's embed CSS has been altered and the program code needs to be updated to "
          "properly retrieve it")
LINKS = [
    "http://tweets.test/jack/status/20",
    "http://tweets.test/ada/status/21",
    "http://tweets.test/grace/status/22",
    "http://tweets.test/noauthor/status/1",
    "http://tweets.test/linus/status/23",
    "http://tweets.test/jack/status/20",
]
# Every Wine program of this test runs under a bound: a program that hangs (a missing plugin
# shows a modal box nobody sees) must not hold the run.
WINE_BOUND = 240
# Qt's windows plugin warns on every start that Wine 8 lacks per-monitor DPI awareness v2;
# Windows 10 has it. That one line is Wine's, so the program's own error output is the rest.
WINE_DPI_WARNING = re.compile(
    rb"qt\.qpa\.windows: SetProcessDpiAwarenessContext\(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2\) "
    rb"failed: [^\r\n]*\r?\n")


def eventually(check, bound, step=0.1):
    end = time.monotonic() + bound
    while True:
        value = check()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def unix_path(prefix, windows_path):
    """Where a drive-letter path of prefix is on Linux, as winepath -u finds it (each name
    matched without regard to case, as Wine does), without starting a Wine process, so that a
    check after an uninstall or a kill does not hang on one."""
    drive, rest = re.match(r"([A-Za-z]):\\?(.*)$", windows_path).groups()
    path = os.path.join(prefix, "dosdevices", drive.lower() + ":")
    for name in [name for name in rest.split("\\") if name]:
        if not os.path.exists(os.path.join(path, name)) and os.path.isdir(path):
            name = next((entry for entry in os.listdir(path) if entry.lower() == name.lower()),
                        name)
        path = os.path.join(path, name)
    return path


def form_encoded(text):
    keep = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789*-._")
    return "".join(c if c in keep else "+" if c == " " else "%%%02X" % ord(c) for c in text)


def archived(link):
    return "http://archive.today/submit/?url=" + form_encoded(link)


def handle(link):
    return "@" + link.split("/")[3]


def embed_code(link):
    name = link.split("/")[3]
    return ('<blockquote class="twitter-tweet"><p lang="de">Grüße von @%s ✓ \U0001D54F</p>'
            '</blockquote>' % name)


def job_trace(link):
    """The lines one job prints, in its own order."""
    lines = [link, handle(link), archived(link),
             "['%s', '%s']" % (handle(link), archived(link)), "i stop here"]
    if "noauthor" in link:
        lines.append(("Find Element", "no such element"))  # the remote end's words follow
    else:
        lines.append(embed_code(link))
    lines += ["at the end", handle(link), archived(link)]
    if "noauthor" in link:
        lines.append(NOTICE)
    return lines


def record(link):
    items = [handle(link), archived(link)] + ([NOTICE] if "noauthor" in link else [])
    return "\r\n\r\n" + "\r\n".join(items)


class X:
    """An Xvfb of the test's own, and what the test does on it."""

    def __init__(self, width, height):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as numbers:
            self.display = ":" + numbers.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XInternAtom.restype = ctypes.c_ulong
        self.xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.c_long, ctypes.c_void_p]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def close(self):
        self.server.terminate()
        self.server.wait(30)

    def run(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=60)

    def windows(self, title):
        """Mapped top-level windows titled exactly title."""
        found = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title))
        return [int(w) for w in found.stdout.split()]

    def icon(self, window):
        """The first picture of _NET_WM_ICON: width, height and the mean (r, g, b) of its
        opaque pixels; None when there is none."""
        out = subprocess.run(["xprop", "-notype", "-id", str(window), "32c", "_NET_WM_ICON"],
                             env=self.env, capture_output=True, timeout=60).stdout.decode()
        if "=" not in out:
            return None
        values = [int(v) for v in out.split("=", 1)[1].replace("\n", "").split(",") if v.strip()]
        if len(values) < 2:
            return None
        width, height = values[0], values[1]
        pixels = values[2:2 + width * height]
        opaque = [p for p in pixels if (p >> 24) > 200]
        if not opaque:
            return None
        mean = tuple(sum((p >> shift) & 0xFF for p in opaque) // len(opaque)
                     for shift in (16, 8, 0))
        return width, height, mean

    def geometry(self, window):
        info = self.run("xwininfo", "-id", str(window)).stdout
        value = lambda name: int(re.search(r"%s:\s+(-?\d+)" % name, info).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
                value("Height"))

    def screenshot(self):
        return Picture(subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8",
                                       "ppm:-"], capture_output=True, timeout=60,
                                      check=True).stdout)

    def click(self, x, y):
        self.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def type(self, text):
        self.run("xdotool", "type", "--delay", "4", text)

    def key(self, name):
        self.run("xdotool", "key", name)

    def request_close(self, window):
        """WM_DELETE_WINDOW, as a desktop's close button sends it."""

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 12)]

        display = self.xlib.XOpenDisplay(self.display.encode())
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self.xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        sent = self.xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        self.xlib.XSync(display, 0)
        self.xlib.XCloseDisplay(display)
        return sent != 0


class Picture:
    """A PPM (P6, 8 bits) as ImageMagick writes it."""

    def __init__(self, data):
        fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        self.width, self.height = int(fields.group(1)), int(fields.group(2))
        self.pixels = data[fields.end():]

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])


class Pam:
    """A PAM of RGB_ALPHA, as banner_dump writes it."""

    def __init__(self, data):
        header, self.data = data.split(b"ENDHDR\n", 1)
        fields = dict(line.split(b" ", 1) for line in header.split(b"\n")[1:] if b" " in line)
        self.width, self.height = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
        self.pixels = self.data

    def at(self, x, y):
        i = 4 * (y * self.width + x)
        return tuple(self.data[i:i + 4])


def banner_cases():
    """The Linux tests' table of banners: (name, ratio, refusal or "")."""
    listed = subprocess.run([ARGS.linux_banner_dump, "list"], capture_output=True, text=True,
                            timeout=60, check=True).stdout
    return [(name, float(ratio), refusal) for name, ratio, refusal in
            (line.split("\t") for line in listed.splitlines())]


def write_case(name, path):
    subprocess.run([ARGS.linux_banner_dump, "write", name, path], timeout=120, check=True)


def linux_banner(path, ratio):
    """The banner of that file as the Linux build shows it at that ratio."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "banner.pam")
        subprocess.run([ARGS.linux_banner_dump, "show", path, "%g" % ratio, out], timeout=120,
                       check=True)
        with open(out, "rb") as pam:
            return Pam(pam.read())


def windows_banner(path, ratio):
    """The same by this build, under Wine."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "banner.pam")
        done = subprocess.run(["timeout", "-k", "10", str(WINE_BOUND), ARGS.wine_run,
                               ARGS.prefix, ARGS.banner_dump, "show", "Z:" + path, "%g" % ratio,
                               "Z:" + out], capture_output=True, timeout=WINE_BOUND + 30)
        assert done.returncode == 0, done.stderr
        with open(out, "rb") as pam:
            return Pam(pam.read())


def banner_difference(x, window, linux):
    """The largest difference between the window's banner strip and the Linux build's banner
    (a Pam) laid over the strip's own colour, once the window shows it: bounded, for a window
    that never does."""
    left, top, _, _ = x.geometry(window)
    bx, by = left + 150, top + 300

    def difference(shot):
        ground = shot.at(left + 20, by + 50)  # beside the picture: the label's colour
        most = 0
        for y in range(100):
            for x_ in range(300):
                r, g, b, a = linux.at(x_, y)
                over = [round((c * a + d * (255 - a)) / 255) for c, d in zip((r, g, b), ground)]
                most = max([most] + [abs(p - q) for p, q in zip(shot.at(bx + x_, by + y), over)])
        return most

    shot = eventually(lambda: (lambda s: s if difference(s) <= 2 else None)(x.screenshot()),
                      60, 0.5)
    return difference(x.screenshot() if shot is None else shot)


def lanczos_by_imagemagick(path, width, height):
    """The oracle of the Linux tests: convert -filter Lanczos -resize WxH!, as RGBA."""
    rgba = subprocess.run(["convert", path, "-filter", "Lanczos", "-resize",
                           "%dx%d!" % (width, height), "-depth", "8", "rgba:-"],
                          capture_output=True, timeout=120, check=True).stdout
    return Pam(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nENDHDR\n" % (width, height) + rgba)


class Program:
    """quillmarsh.exe (or another program) under Wine, in a working folder, output in files."""

    def __init__(self, x, exe, work, *args):
        self.out_path = work + ".out"
        self.err_path = work + ".err"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                ["timeout", "-k", "10", str(WINE_BOUND), ARGS.wine_run, ARGS.prefix, exe] +
                list(args), cwd=work, env=x.env, stdout=out, stderr=err,
                stdin=subprocess.DEVNULL)

    def output(self):
        with open(self.out_path, "rb") as out:
            return out.read()

    def errors(self):
        with open(self.err_path, "rb") as err:
            return WINE_DPI_WARNING.sub(b"", err.read(), count=1)

    def wait(self, bound):
        try:
            return self.process.wait(bound)
        except subprocess.TimeoutExpired:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(30)
            return None

    def end(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(30)

    def lines(self):
        return self.output().decode("utf-8").split("\r\n")


def text_of(path):
    with open(path, "rb") as file:
        return file.read().decode("utf-8")


def drivers_left(folder):
    """Processes whose command line names the fake driver in folder."""
    left = []
    needle = os.path.basename(folder).encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                line = cmdline.read()
        except OSError:
            continue
        if b"geckodriver.exe" in line and needle in line:
            left.append(pid)
    return left


def column_runs(shot, x, top, bottom, colour, minimum):
    """(first, last) rows of each vertical run of colour along one column."""
    runs, start = [], None
    for y in range(top, bottom + 2):
        inside = y <= bottom and shot.at(x, y) == colour
        if inside and start is None:
            start = y
        if not inside and start is not None:
            if y - start >= minimum:
                runs.append((start, y - 1))
            start = None
    return runs


def extent_in_row(shot, y, left, right, background):
    """First and last column of the row that differ from the background."""
    other = [x for x in range(left, right) if shot.at(x, y) != background]
    return (other[0], other[-1]) if other else None


class WholeProgramTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.x = X(*SCREEN)
        cls.scratch = tempfile.mkdtemp(prefix="quillmarsh-wine-")

    @classmethod
    def tearDownClass(cls):
        # Wine's desktop process keeps its X connection until the server of its prefix ends.
        subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=ARGS.prefix),
                       timeout=60)
        cls.x.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def folder(self, name, banner=None):
        """A folder with the program and the fake driver beside it, and optionally a banner."""
        path = os.path.join(self.scratch, name)
        os.makedirs(path)
        shutil.copy(ARGS.exe, os.path.join(path, "quillmarsh.exe"))
        shutil.copy(ARGS.fake_driver, os.path.join(path, "geckodriver.exe"))
        if banner is not None:
            banner(os.path.join(path, "quillmarsh.jpg"))
        return path

    def test_start_ups_that_fail_show_no_window(self):
        def fifo(path):
            os.mkfifo(path)

        cases = [
            ("missing", None, "No such file or directory"),
            ("directory", os.mkdir, "it is a directory, not a picture"),
            # Wine opens the Linux file below: a pipe with no writer, endless bytes.
            ("pipe", fifo, "it is not a regular file"),
            ("endless_bytes", lambda path: os.symlink("/dev/zero", path),
             "it is not a regular file"),
        ]
        # What the Linux tests refuse for its content: cut short, too large, no picture, empty.
        for name, _, refusal in banner_cases():
            if refusal:
                cases.append((name, lambda path, name=name: write_case(name, path), refusal))
        for name, banner, reason in cases:
            with self.subTest(name):
                work = self.folder("fails-" + name, banner)
                program = Program(self.x, os.path.join(work, "quillmarsh.exe"), work)
                seen = []
                status = None
                end = time.monotonic() + WINE_BOUND
                while status is None and time.monotonic() < end:
                    seen += self.x.windows("Quillmarsh")
                    status = program.process.poll()
                    time.sleep(0.1)
                self.assertEqual(status, 1, program.errors())
                self.assertEqual(program.output(), b"")
                self.assertEqual(program.errors().decode(),
                                 'quillmarsh: cannot load the banner "quillmarsh.jpg": %s\r\n' %
                                 reason)
                self.assertEqual(seen, [], "a window was shown")

    def test_every_banner_shows_the_linux_builds_pixels(self):
        """Each picture of the Linux tests' table: the Windows build's banner is the Linux
        build's, byte for byte, at its pixel ratio; the real window shows it."""
        print("\n%-30s %5s  %s  %s  %s" % ("banner", "ratio", "to ImageMagick",
                                           "Windows = Linux", "on screen"), file=sys.stderr)
        for name, ratio, refusal in banner_cases():
            if refusal:
                continue
            with self.subTest(name):
                work = self.folder("banner-" + name,
                                   lambda path, name=name: write_case(name, path))
                banner = os.path.join(work, "quillmarsh.jpg")
                linux = linux_banner(banner, ratio)
                windows = windows_banner(banner, ratio)
                self.assertEqual(windows.data, linux.data, "not the Linux build's pixels")
                oracle = lanczos_by_imagemagick(banner, linux.width, linux.height)
                to_oracle = max(abs(a - b) for a, b in zip(linux.pixels, oracle.pixels))
                self.assertLessEqual(to_oracle, 2)
                shown = "-"
                if ratio == 1:  # the window under Wine is at 1x
                    shown = "%d" % self.shown_difference(work, linux)
                print("%-30s %5s  %14d  %15s  %s" % (name, ratio, to_oracle, "yes", shown),
                      file=sys.stderr)

    def shown_difference(self, work, linux):
        """The real program's window with that banner, as banner_difference finds it."""
        program = Program(self.x, os.path.join(work, "quillmarsh.exe"), work)
        self.addCleanup(program.end)
        windows = eventually(lambda: self.x.windows("Quillmarsh"), 120)
        self.assertTrue(windows, "no window: %r" % program.errors())
        most = banner_difference(self.x, windows[0], linux)
        self.assertLessEqual(most, 2, "the window's banner is not the Linux build's")
        self.assertTrue(self.x.request_close(windows[0]))
        self.assertEqual(program.wait(60), 0, program.errors())
        return most

    def test_window_then_batches_then_a_kept_close(self):
        work = self.folder("whole", lambda path: shutil.copy(ARGS.banner, path))
        program = Program(self.x, os.path.join(work, "quillmarsh.exe"), work)
        self.addCleanup(program.end)
        windows = eventually(lambda: self.x.windows("Quillmarsh"), 120)
        self.assertTrue(windows, "no window titled Quillmarsh: %r" % program.errors())
        window = windows[0]

        probe = subprocess.run(
            ["timeout", "-k", "10", str(WINE_BOUND), ARGS.wine_run, ARGS.prefix, ARGS.probe,
             "Quillmarsh"], env=self.x.env, capture_output=True, timeout=WINE_BOUND + 30)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        facts = json.loads(probe.stdout.decode().strip().splitlines()[-1])
        print("window_probe:", facts, file=sys.stderr)

        # 600x400 inside, the frame's corner where the geometry text puts it: 1365x767 gives
        # 600x400+382+183. Qt counts the frame from its visible edge, as Windows 10 draws it:
        # the resize borders left, right and below are left out, the title bar counts. So the
        # interior starts at x = 382, and Windows' own outer rectangle (borders included)
        # begins one border further left. Without a window manager the X window is the
        # interior alone.
        # The window carries the program's icon: Wine hands what Qt set to the X server,
        # the first picture of _NET_WM_ICON, whose opaque part has the tile's teal.
        icon = self.x.icon(window)
        self.assertIsNotNone(icon, "the window has no icon")
        print("icon:", icon, file=sys.stderr)
        self.assertTrue(all(abs(a - b) <= 24 for a, b in zip(icon[2], ICON_TEAL)),
                        "the window's icon is not the program's: %r" % (icon,))
        self.assertEqual(facts["screen"], list(SCREEN))
        left, top, width, height = facts["client"]
        self.assertEqual((width, height), (600, 400))
        outer_left, outer_top, outer_width, outer_height = facts["outer"]
        border = (outer_width - width) // 2
        self.assertEqual((left, outer_top), (382, 183))
        self.assertEqual(outer_left, left - border)
        self.assertEqual(outer_top + outer_height, top + height + border)
        self.assertEqual(self.x.geometry(window), (left, top, 600, 400))

        # The drawn banner is 600x200: at 1x it shows resampled, as the Linux build shows it.
        banner = linux_banner(os.path.join(work, "quillmarsh.jpg"), 1)
        self.assertEqual(banner_difference(self.x, window, banner), 0,
                         "the window's banner is not the Linux build's")
        by = top + 300
        shot = eventually(lambda: (lambda s: s if s.at(left + 5, top + 295) == GREY else None)(
            self.x.screenshot()), 60, 0.2)
        # The form: grey below the button and at its sides, six white fields down the middle.
        for x, y in [(5, 295), (594, 295), (2, 150)]:
            self.assertEqual(shot.at(left + x, top + y), GREY, (x, y))
        # (Off the middle: the native style draws the button's face near white, whatever
        # its colour.)
        fields = column_runs(shot, left + 100, top, top + 299, WHITE, 8)
        self.assertEqual(len(fields), 6, fields)
        self.assertEqual(column_runs(shot, left + 499, top, top + 299, WHITE, 8), fields)
        # Each field 70 widths of "0" of its font wide, the button 20 and one line high.
        for first, last in fields:
            middle = (first + last) // 2
            x0, x1 = extent_in_row(shot, middle, left, left + 600, GREY)
            self.assertEqual(x1 - x0 + 1, facts["fieldWidth"], "field at row %d" % middle)
            self.assertLessEqual(abs(x0 - left + (x1 - left) - 599), 1, "the field is centred")
        button_rows = [y for y in range(fields[-1][1] + 2, top + 300)
                       if extent_in_row(shot, y, left, left + 600, GREY)]
        self.assertTrue(button_rows)
        bx0, bx1 = extent_in_row(shot, (button_rows[0] + button_rows[-1]) // 2, left, left + 600,
                                 GREY)
        self.assertEqual([bx1 - bx0 + 1, button_rows[-1] - button_rows[0] + 1], facts["button"])
        # The label's Courier is monospaced: "i" as wide as "W".
        self.assertTrue(facts["courierFixedPitch"], facts)
        self.assertEqual(facts["courierAdvances"][0], facts["courierAdvances"][1], facts)
        self.assertIn(facts["courierFamily"], ["Courier New", "Nimbus Mono PS", "Courier"])
        # The default colour beside the banner, all along the strip.
        self.assertNotEqual(shot.at(left + 20, by + 50), GREY)
        self.assertEqual(shot.at(left + 20, by + 50), shot.at(left + 579, by + 50))

        # Six links typed into the six fields, then the button.
        for (first, last), link in zip(fields, LINKS):
            self.x.click(left + 300, (first + last) // 2)
            self.x.type(link)
        button_at = (left + 300, (button_rows[0] + button_rows[-1]) // 2)
        self.x.click(*button_at)

        box = eventually(lambda: self.x.windows("Archive"), 180)
        self.assertTrue(box, program.output())
        self.assertNotIn(b"started", program.output())
        records = text_of(os.path.join(work, "tweetsSaved.txt"))
        self.dismiss(box[0])
        self.assertTrue(eventually(lambda: b"Current Thread: Thread-10\r\n" in program.output(),
                                   60), program.output())

        # The trace: UTF-8, CR LF, the six jobs' lines interleaved, each in its own order.
        lines = program.lines()
        self.assertEqual(lines[-3:], ["started", "Current Thread: Thread-10", ""])
        self.assertTrue(self.interleaves(lines[:-3], [job_trace(link) for link in LINKS]),
                        "\n".join(lines))
        self.assertEqual(sorted(records.split("\r\n\r\n")[1:]),
                         sorted(record(link)[4:] for link in LINKS))
        self.assertTrue(records.startswith("\r\n\r\n"))
        self.assertNotIn("\n", records.replace("\r\n", ""), "a line ending without CR")

        # A second press with a close while its jobs run: kept until the box has gone.
        self.x.click(*button_at)
        self.assertTrue(eventually(lambda: program.output().count(b"i stop here") >= 7, 120))
        self.assertEqual(self.x.windows("Archive"), [])
        self.assertNotEqual(drivers_left(work), [], "the jobs' drivers are not seen")
        self.assertTrue(self.x.request_close(window))
        box = eventually(lambda: self.x.windows("Archive"), 180)
        self.assertTrue(box, program.output())
        self.assertEqual(program.process.poll(), None)
        self.assertEqual(self.x.windows("Quillmarsh"), [window], "the close was not kept")
        self.dismiss(box[0])
        status = program.wait(60)
        self.assertEqual(status, 0, program.errors())
        self.assertEqual(program.output().count(b"started\r\n"), 2)
        saved = text_of(os.path.join(work, "tweetsSaved.txt"))
        self.assertEqual(saved.count("\r\n\r\n@"), 12)
        # The Job object leaves no driver behind.
        left_over = eventually(lambda: not drivers_left(work), 30) or drivers_left(work)
        self.assertTrue(left_over is True, "drivers left: %r" % left_over)

    def dismiss(self, box):
        bx, by, bw, bh = self.x.geometry(box)
        self.x.click(bx + bw // 2, by + 5)
        self.x.key("Return")
        self.assertTrue(eventually(lambda: not self.x.windows("Archive"), 60), "the box stays")

    @staticmethod
    def interleaves(lines, traces):
        """Whether lines are exactly the traces merged, each keeping its own order."""

        def fits(expected, line):
            if isinstance(expected, tuple):
                return line.startswith("%s: %s (" % expected)
            return line == expected

        positions = {tuple(0 for _ in traces)}
        for line in lines:
            after = set()
            for at in positions:
                for i, trace in enumerate(traces):
                    if at[i] < len(trace) and fits(trace[at[i]], line):
                        after.add(at[:i] + (at[i] + 1,) + at[i + 1:])
            if not after:
                return False
            positions = after
        return tuple(len(t) for t in traces) in positions


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ["--exe", "--fake-driver", "--probe", "--banner", "--banner-dump",
                 "--linux-banner-dump", "--prefix", "--wine-run"]:
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name, value in vars(ARGS).items():
        setattr(ARGS, name, os.path.abspath(value))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
