#!/usr/bin/env python3
"""The Windows user's path under Wine, in a fresh prefix: the installer run silently, the Start
menu entry started as the desktop starts it, batches in the user's own folder through the
stand-in geckodriver and through the stand-in Firefox alone (found as Windows users have it:
App Paths in the registry), and the uninstaller run silently.

The window shows the installed banner, and a banner of the user's own, as the Linux build does.

Usage: installer_test.py --installer EXE --zip ZIP --fake-driver F --fake-firefox F --banner B
                         --linux-banner-dump L --prefix DIR --wine-run S
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import whole_program_test as whole  # noqa: E402  (the X server, the links, the records)

ARGS = None
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmarsh"
APP_PATHS = r"Software\Microsoft\Windows\CurrentVersion\App Paths\firefox.exe"
INSTALLED = {"quillmarsh.exe", "quillmarsh-launcher.exe", "quillmarsh.jpg", "LICENSE.txt",
             "README.md", "Uninstall.exe"}


class InstallerTest(unittest.TestCase):
    """One user's path, step by step: each test leaves what the next one starts from."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="quillmarsh-installer-")
        # Wine links the user's folders (Documents) into the Linux home: a home of the test's own.
        cls.home = os.path.join(cls.scratch, "home")
        os.makedirs(cls.home)
        cls.log = os.path.join(cls.scratch, "fake.log")
        cls.x = whole.X(*whole.SCREEN)
        cls.env = dict(cls.x.env, HOME=cls.home, QUILLMARSH_FAKE_LOG=cls.log)
        cls.x.env = cls.env
        shutil.rmtree(ARGS.prefix, ignore_errors=True)
        cls.folders = {name: cls.reg_value(SHELL_FOLDERS, name)
                       for name in ["Personal", "Local AppData", "Programs"]}
        cls.install_dir = cls.folders["Local AppData"] + r"\Programs\Quillmarsh"
        cls.user_folder = cls.folders["Personal"] + r"\Quillmarsh"
        cls.shortcut = cls.folders["Programs"] + r"\Quillmarsh.lnk"

    @classmethod
    def tearDownClass(cls):
        # What a failed step left running in the test's prefix, then the prefix's server.
        for how in ["-k", "-w"]:
            subprocess.run(["wineserver", how], env=dict(cls.env, WINEPREFIX=ARGS.prefix),
                           timeout=120)
        cls.x.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def wine(cls, *command, bound=whole.WINE_BOUND, check=False):
        return subprocess.run(["timeout", "-k", "10", str(bound), ARGS.wine_run, ARGS.prefix] +
                              list(command), env=cls.env, capture_output=True,
                              timeout=bound + 30, check=check)

    @classmethod
    def reg_value(cls, key, name):
        """The value `name` of `key` (None: the default value), or None when there is none."""
        query = cls.wine("reg", "query", key, *(["/v", name] if name else ["/ve"]))
        if query.returncode != 0:
            return None
        for line in query.stdout.decode("utf-8", "replace").splitlines():
            found = re.match(r"\s+(.+?)\s+REG_\w+\s+(.*)$", line)
            if found and (found.group(1) == name or (name is None and
                                                     found.group(1).startswith("("))):
                return found.group(2).strip()
        return None

    @classmethod
    def unix(cls, windows_path):
        return whole.unix_path(ARGS.prefix, windows_path)

    def register_firefox(self, root, windows_path):
        """A stand-in firefox.exe at windows_path, registered as Firefox's installer does."""
        target = self.unix(windows_path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(ARGS.fake_firefox, target)
        added = self.wine("reg", "add", root + "\\" + APP_PATHS, "/ve", "/d", windows_path, "/f")
        self.assertEqual(added.returncode, 0, added.stderr)

    def log_lines(self, word):
        """The stand-ins' log lines of `word` ("": every line), split at their tabs."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            lines = [line.rstrip("\n").split("\t") for line in log]
        return [line for line in lines if not word or line[0] == word]

    def firefox_lines(self):
        """The stand-in Firefox's launches: the jobs', and those the window makes its
        profile template with as it opens (one a run, a press ending it aside)."""
        lines = self.log_lines("firefox")
        template = [line for line in lines if "quillmarsh-firefox-template-" in line[3]]
        return [line for line in lines if line not in template], template

    def start_from_the_start_menu(self):
        """The entry as the desktop starts it: the shell opens the shortcut."""
        InstallerTest.starts = getattr(InstallerTest, "starts", 0) + 1
        self.start_errors = os.path.join(self.scratch, "start-%d.err" % InstallerTest.starts)
        with open(self.start_errors, "wb") as errors:
            return subprocess.Popen(
                ["timeout", "-k", "10", str(whole.WINE_BOUND), ARGS.wine_run, ARGS.prefix,
                 "start", "/wait", "/unix", self.unix(self.shortcut)],
                env=self.env, stdout=subprocess.DEVNULL, stderr=errors, stdin=subprocess.DEVNULL)

    def start_ended(self, started):
        status = started.wait(120)
        with open(self.start_errors, "rb") as errors:
            self.assertEqual(status, 0, errors.read())

    def form(self, console=True):
        """The window, its six fields' and its button's centres, once it is painted."""
        windows = whole.eventually(lambda: self.x.windows("Quillmarsh"), 120)
        self.assertTrue(windows, "no window titled Quillmarsh")
        window = windows[0]
        left, top, _, _ = self.x.geometry(window)
        # The console window beside it, which the trace goes to, titled by what it runs.
        if console:
            consoles = self.x.windows(self.install_dir + "\\quillmarsh-launcher.exe")
            self.assertEqual(len(consoles), 1, "no console window beside the program's")

        def painted():
            shot = self.x.screenshot()
            fields = whole.column_runs(shot, left + 100, top, top + 299, whole.WHITE, 8)
            return (shot, fields) if len(fields) == 6 and shot.at(left + 5, top + 295) == \
                whole.GREY else None

        found = whole.eventually(painted, 60, 0.2)
        self.assertIsNotNone(found, "the window was never painted with its form")
        shot, fields = found
        rows = [y for y in range(fields[-1][1] + 2, top + 300)
                if whole.extent_in_row(shot, y, left, left + 600, whole.GREY)]
        self.assertTrue(rows, "no button")
        return window, [(left + 300, (a + b) // 2) for a, b in fields], \
            (left + 300, (rows[0] + rows[-1]) // 2)

    def text_width(self, x, y):
        """How far the dark text in the field through (x, y) reaches from its left, in pixels."""
        shot = self.x.screenshot()
        # Inside the field's borders: it is 450 pixels wide around x.
        dark = [i for i in range(x - 215, x + 215) if sum(shot.at(i, y)) < 300]
        return dark[-1] - dark[0] if dark else 0

    def batch(self, window, fields, button):
        # One field at a time, the next clicked once the last one's text shows.
        for (x, y), link in zip(fields, whole.LINKS):
            self.x.click(x, y)
            self.x.type(link)
            self.assertTrue(whole.eventually(lambda: self.text_width(x, y) > 2 * len(link), 60),
                            "the link typed into the field at %d,%d does not show" % (x, y))
        self.x.click(*button)
        box = whole.eventually(lambda: self.x.windows("Archive"), 180)
        self.assertTrue(box, "no completion box; the stand-ins' log: %r" % self.log_lines(""))
        return box[0]

    def dismiss(self, box):
        bx, by, bw, _ = self.x.geometry(box)
        self.x.click(bx + bw // 2, by + 5)
        self.x.key("Return")
        self.assertTrue(whole.eventually(lambda: not self.x.windows("Archive"), 60),
                        "the box stays")

    def records(self):
        with open(os.path.join(self.unix(self.user_folder), "tweetsSaved.txt"), "rb") as saved:
            return saved.read().decode("utf-8")

    def check_records(self, batches, trace=b""):
        records = self.records()
        self.assertTrue(records.startswith("\r\n\r\n"))
        self.assertNotIn("\n", records.replace("\r\n", ""), "a line ending without CR")
        self.assertEqual(sorted(records.split("\r\n\r\n")[1:]),
                         sorted(whole.record(link)[4:] for link in whole.LINKS * batches),
                         trace.decode("utf-8", "replace"))

    def from_a_console(self, launcher):
        """The launcher at that (Linux) path started from the test's console."""
        InstallerTest.starts = getattr(InstallerTest, "starts", 0) + 1
        run_in = os.path.join(self.scratch, "console-run-%d" % InstallerTest.starts)
        os.makedirs(run_in)
        program = whole.Program(self.x, launcher, run_in)
        self.addCleanup(program.end)
        return program

    def check_trace_and_records(self, program, batches):
        """The trace of one batch of the six links, in UTF-8 and CR LF; the records of
        `batches` batches in the user's folder."""
        self.assertTrue(whole.eventually(
            lambda: b"Current Thread: Thread-10\r\n" in program.output(), 60), program.output())
        lines = program.lines()
        self.assertEqual(lines[-3:], ["started", "Current Thread: Thread-10", ""])
        self.assertTrue(whole.WholeProgramTest.interleaves(
            lines[:-3], [whole.job_trace(link) for link in whole.LINKS]), "\n".join(lines))
        self.check_records(batches, program.output())

    def close_and_wait(self, window, started):
        self.assertTrue(self.x.request_close(window))
        self.start_ended(started)
        self.assertTrue(whole.eventually(lambda: window not in self.x.windows("Quillmarsh"), 60),
                        "the window stays after the program has ended")

    def test_1_installs_silently_for_the_user_alone(self):
        installed = self.wine("Z:" + ARGS.installer.replace("/", "\\"), "/S")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertEqual(set(os.listdir(self.unix(self.install_dir))), INSTALLED)
        self.assertTrue(os.path.isfile(self.unix(self.shortcut)), "no Start menu entry")
        key = "HKCU\\" + UNINSTALL_KEY
        self.assertEqual(self.reg_value(key, "DisplayName"), "Quillmarsh")
        self.assertEqual(self.reg_value(key, "UninstallString"),
                         '"%s\\Uninstall.exe"' % self.install_dir)
        self.assertEqual(self.reg_value(key, "QuietUninstallString"),
                         '"%s\\Uninstall.exe" /S' % self.install_dir)
        self.assertEqual(self.reg_value(key, "InstallLocation"), self.install_dir)
        # Nothing of the machine's: no administrator rights were asked for.
        self.assertIsNone(self.reg_value("HKLM\\" + UNINSTALL_KEY, "DisplayName"))
        # The portable ZIP holds the same files in one folder, less the uninstaller.
        with zipfile.ZipFile(ARGS.zip) as portable:
            names = [name for name in portable.namelist() if not name.endswith("/")]
        tops = {name.split("/")[0] for name in names}
        self.assertEqual(len(tops), 1, names)
        self.assertEqual({name.split("/", 1)[1] for name in names}, INSTALLED - {"Uninstall.exe"})

    def test_2_start_menu_entry_then_geckodriver(self):
        # A user who has put geckodriver.exe beside the program, and Firefox for every user.
        install = self.unix(self.install_dir)
        shutil.copy(ARGS.fake_driver, os.path.join(install, "geckodriver.exe"))
        # Found by its App Paths entry alone: not on PATH, not in Program Files.
        machine_firefox = self.folders["Local AppData"].split("\\")[0] + \
            r"\Firefox of the machine\firefox.exe"
        self.register_firefox("HKLM", machine_firefox)
        self.assertFalse(os.path.exists(self.unix(self.user_folder)))

        # The entry as the desktop starts it: the window, a console window beside it, the
        # folder made on first start with the installed banner in it.
        started = self.start_from_the_start_menu()
        window, _, _ = self.form()
        folder = self.unix(self.user_folder)
        with open(os.path.join(folder, "quillmarsh.jpg"), "rb") as copied, \
                open(ARGS.banner, "rb") as banner:
            self.assertEqual(copied.read(), banner.read())
        self.close_and_wait(window, started)

        # The batch through the same launcher started from a console, whose trace the test
        # reads. (The console window that the entry opens lies over part of the program's
        # window, and under Wine without a window manager it takes clicks and keys meant
        # for the program now and then.)
        program = self.from_a_console(os.path.join(install, "quillmarsh-launcher.exe"))
        window, fields, button = self.form(console=False)
        # The installed banner, 600x200, resampled at 1x as the Linux build does it.
        self.assertEqual(whole.banner_difference(self.x, window, whole.linux_banner(
            os.path.join(folder, "quillmarsh.jpg"), 1)), 0)
        self.dismiss(self.batch(window, fields, button))
        self.check_trace_and_records(program, 1)
        # geckodriver was told where Firefox is.
        binaries = self.log_lines("geckodriver")
        self.assertEqual(len(binaries), 6, binaries)
        self.assertTrue(all(line[1] == machine_firefox for line in binaries), binaries)
        self.assertTrue(self.x.request_close(window))
        self.assertEqual(program.wait(120), 0, program.errors())
        os.remove(os.path.join(install, "geckodriver.exe"))

    def test_3_portable_launcher_with_firefox_alone(self):
        # The ZIP unpacked and its launcher started from a console, whose trace the test
        # reads; Firefox installed for this user alone; no geckodriver anywhere. The user's
        # own banner (the drawn one, flipped) stays as it is.
        portable = os.path.join(self.unix("C:\\"), "Portable")
        with zipfile.ZipFile(ARGS.zip) as archive:
            archive.extractall(portable)
        (top,) = os.listdir(portable)
        launcher = os.path.join(portable, top, "quillmarsh-launcher.exe")
        user_firefox = self.folders["Local AppData"] + r"\Mozilla Firefox\firefox.exe"
        self.register_firefox("HKCU", user_firefox)
        own = os.path.join(self.unix(self.user_folder), "quillmarsh.jpg")
        subprocess.run(["convert", ARGS.banner, "-flop", "-quality", "95", own], check=True)
        with open(own, "rb") as banner:
            own_bytes = banner.read()

        program = self.from_a_console(launcher)
        window, fields, button = self.form(console=False)
        self.assertEqual(whole.banner_difference(self.x, window, whole.linux_banner(own, 1)), 0)
        self.dismiss(self.batch(window, fields, button))
        self.check_trace_and_records(program, 2)
        with open(own, "rb") as banner:
            self.assertEqual(banner.read(), own_bytes, "the user's banner was replaced")
        firefoxes, templates = self.firefox_lines()
        self.assertEqual(len(firefoxes), 6, firefoxes)
        # The user's own Firefox, before the machine's (still registered).
        self.assertTrue(all(line[2] == user_firefox for line in firefoxes), firefoxes)
        self.assertTrue(templates, "no Firefox started for the template")

        # A second batch closed while it runs: kept until its box has gone, then every
        # Firefox is ended by the Job object and every profile removed.
        self.x.click(*button)
        self.assertTrue(whole.eventually(lambda: len(self.firefox_lines()[0]) >= 12, 120))
        self.assertTrue(self.x.request_close(window))
        box = whole.eventually(lambda: self.x.windows("Archive"), 180)
        self.assertTrue(box, "no completion box after the close")
        self.assertEqual(self.x.windows("Quillmarsh"), [window], "the close was not kept")
        self.dismiss(box[0])
        self.assertEqual(program.wait(120), 0, program.errors())
        firefoxes, templates = self.firefox_lines()
        self.assertEqual(len(firefoxes), 12, firefoxes)
        temp = self.reg_value(r"HKCU\Environment", "TEMP")
        temp = self.wine("cmd", "/c", "echo", temp, check=True).stdout.decode().strip()
        for line in firefoxes + templates:
            profile = line[3]
            self.assertTrue(profile.lower().startswith(temp.lower() + "\\"), (profile, temp))
            self.assertFalse(os.path.exists(self.unix(profile)), "profile left: " + profile)
        left = whole.eventually(lambda: not self.firefoxes_running(), 30) or \
            self.firefoxes_running()
        self.assertTrue(left is True, "Firefoxes left: %r" % left)
        self.check_records(3)

    @staticmethod
    def firefoxes_running():
        """Processes of the stand-in Firefox, by where the test registered it."""
        running = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                    program = cmdline.read().split(b"\0")[0]
            except OSError:
                continue
            if program.endswith(b"\\firefox.exe"):
                running.append(pid)
        return running

    def test_4_uninstalls_silently_keeping_the_users_data(self):
        records = self.records()
        uninstall = self.reg_value("HKCU\\" + UNINSTALL_KEY, "QuietUninstallString")
        self.assertIsNotNone(uninstall)
        program = re.match(r'"([^"]+)"', uninstall).group(1)
        done = self.wine(program, "/S")
        self.assertEqual(done.returncode, 0, done.stderr)
        # The uninstaller finishes from a copy of itself in %TEMP%.
        subprocess.run(["wineserver", "-w"], env=dict(self.env, WINEPREFIX=ARGS.prefix),
                       timeout=120)
        self.assertFalse(os.path.exists(self.unix(self.install_dir)), "the program's folder stays")
        self.assertFalse(os.path.exists(self.unix(self.shortcut)), "the Start menu entry stays")
        self.assertIsNone(self.reg_value("HKCU\\" + UNINSTALL_KEY, "DisplayName"))
        self.assertEqual(self.records(), records)
        self.assertTrue(os.path.isfile(os.path.join(self.unix(self.user_folder),
                                                    "quillmarsh.jpg")))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ["--installer", "--zip", "--fake-driver", "--fake-firefox", "--banner",
                 "--linux-banner-dump", "--prefix", "--wine-run"]:
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name, value in vars(ARGS).items():
        setattr(ARGS, name, os.path.abspath(value))
    whole.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, failfast=True)


if __name__ == "__main__":
    main()
