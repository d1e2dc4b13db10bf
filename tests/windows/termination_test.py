#!/usr/bin/env python3
"""The whole Windows program under Wine, ended by a console control event mid-batch.

quillmarsh.exe runs from a folder of its own with a stand-in beside it (the fake WebDriver
server as geckodriver.exe, or the stand-in Firefox as firefox.exe for Firefox alone), on an X
server of the test's own. Two links whose pages never load are typed in and the button is
pressed; while their jobs are in flight the program gets a Ctrl-C. It must name each link as
asked to stop on its error output, show no box, leave no stand-in running and no profile
folder behind, and end with STATUS_CONTROL_C_EXIT.

Wine 8 cannot send the event the way Windows does: its GenerateConsoleCtrlEvent fails
(ERROR_INVALID_HANDLE with a console, ERROR_INVALID_ACCESS without). What Wine's console
does for a Ctrl-C is a SIGINT to the Wine process, which Wine hands to the program's console
control handlers as CTRL_C_EVENT on a thread of its own; the test sends that SIGINT.

Usage: termination_test.py --exe E --fake-driver F --fake-firefox F --banner B --prefix DIR
       --wine-run S
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import whole_program_test as whole

ARGS = None
STALLING = ["http://tweets.test/stall/status/7", "http://tweets.test/stall/status/8"]
ASKED_TO_STOP = "the program was asked to stop"
# STATUS_CONTROL_C_EXIT; Wine hands its low byte to Linux as the exit status.
CONTROL_C_EXIT = 0xC000013A & 0xFF
# Wine's server kills a process that is still there a second after its ExitProcess; on a
# loaded machine its Linux side may take that long to go, and then ends with this status.
ENDED_BY_WINE = -signal.SIGKILL


def exited_as_asked(status):
    return status in (CONTROL_C_EXIT, ENDED_BY_WINE)


def wine_processes(prefix, folder, program):
    """Linux pids of the Wine processes in prefix running program from folder."""
    found = []
    needle = os.path.basename(folder).encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                first = cmdline.read().split(b"\0")[0]
            with open("/proc/%s/environ" % pid, "rb") as environ:
                environment = environ.read().split(b"\0")
        except OSError:
            continue
        tail = first.lower().replace(b"/", b"\\")
        if tail.endswith(b"\\" + program) and needle in first and \
                b"WINEPREFIX=" + prefix.encode() in environment:
            found.append(int(pid))
    return found


class TerminationTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        whole.ARGS = ARGS
        cls.x = whole.X(*whole.SCREEN)
        cls.scratch = tempfile.mkdtemp(prefix="quillmarsh-wine-end-")
        cls.log = os.path.join(cls.scratch, "fake.log")
        cls.x.env = dict(cls.x.env, QUILLMARSH_FAKE_LOG=cls.log)

    @classmethod
    def tearDownClass(cls):
        for how in ["-k", "-w"]:
            subprocess.run(["wineserver", how], env=dict(os.environ, WINEPREFIX=ARGS.prefix),
                           timeout=120)
        cls.x.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def log_lines(self, word):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            lines = [line.rstrip("\n").split("\t") for line in log]
        return [line for line in lines if line[0] == word]

    def form(self, program):
        """The first two fields' centres and the button's, once the window is painted."""
        windows = whole.eventually(lambda: self.x.windows("Quillmarsh"), 120)
        self.assertTrue(windows, "no window titled Quillmarsh: %r" % program.errors())
        left, top, _, _ = self.x.geometry(windows[0])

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
        return [(left + 300, (a + b) // 2) for a, b in fields], \
            (left + 300, (rows[0] + rows[-1]) // 2)

    def ctrl_c(self, work):
        (target,) = wine_processes(ARGS.prefix, work, b"quillmarsh.exe")
        os.kill(target, signal.SIGINT)

    def end_session(self, work):
        """A log-off as Wine does it: WM_QUERYENDSESSION, then WM_ENDSESSION, to every
        top-level window of the prefix."""
        subprocess.run(["timeout", "-k", "10", str(whole.WINE_BOUND), ARGS.wine_run,
                        ARGS.prefix, "wineboot", "--end-session"], env=self.x.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=whole.WINE_BOUND + 30)

    def test_a_stop_mid_batch_names_the_links_and_leaves_nothing(self):
        modes = [
            ("geckodriver", "geckodriver.exe", ARGS.fake_driver, "geckodriver"),
            ("firefox-alone", "firefox.exe", ARGS.fake_firefox, "firefox"),
        ]
        stops = [("ctrl-c", self.ctrl_c), ("session-end", self.end_session)]
        for how, stop in stops:
            for name, beside, stand_in, logged in modes:
                with self.subTest(how=how, mode=name):
                    work = os.path.join(self.scratch, how + "-" + name)
                    os.makedirs(work)
                    shutil.copy(ARGS.exe, os.path.join(work, "quillmarsh.exe"))
                    shutil.copy(ARGS.banner, os.path.join(work, "quillmarsh.jpg"))
                    shutil.copy(stand_in, os.path.join(work, beside))
                    # The run before's window may outlive its process for a moment; the form
                    # must be found on this run's own.
                    self.assertTrue(whole.eventually(
                        lambda: not self.x.windows("Quillmarsh"), 60),
                        "the run before's window stays")
                    program = whole.Program(self.x, os.path.join(work, "quillmarsh.exe"), work)
                    try:
                        self.stop_mid_batch(program, work, beside, logged, stop)
                    finally:
                        program.end()

    def stop_mid_batch(self, program, work, beside, logged, stop):
        fields, button = self.form(program)
        for (x, y), link in zip(fields, STALLING):
            self.x.click(x, y)
            self.x.type(link)
        before = len(self.log_lines(logged))
        self.x.click(*button)
        # Both jobs have their remote end; their pages never load, so they stay in
        # flight until the program is stopped.
        self.assertTrue(whole.eventually(
            lambda: len(self.log_lines(logged)) >= before + len(STALLING), 120),
            "the jobs' %s did not start: %r, output %r, boxes %r, log %r" % (
                logged, program.errors(), program.output(), self.x.windows("Archive"),
                open(self.log).read()[-2000:] if os.path.exists(self.log) else None))
        self.assertTrue(whole.eventually(
            lambda: all(link.encode() in program.output() for link in STALLING), 60),
            program.output())
        # The processes of this run's stand-in, while they run.
        running = whole.eventually(
            lambda: wine_processes(ARGS.prefix, work, beside.encode()), 60)
        self.assertTrue(running, "the stand-in's processes are not seen")
        stop(work)

        status = program.wait(120)
        errors = program.errors().decode("utf-8", "replace")
        print("%s: exit %r, error output:\n%s" % (os.path.basename(work), status, errors),
              file=sys.stderr)
        self.assertTrue(exited_as_asked(status), "exit %r: %s" % (status, errors))
        failures = [line for line in errors.split("\r\n")
                    if line.startswith("Could not archive ")]
        self.assertEqual(
            sorted(failures),
            sorted('Could not archive "%s": %s' % (link, ASKED_TO_STOP)
                   for link in STALLING), errors)
        self.assertEqual(self.x.windows("Archive"), [], "a box was shown")
        self.assertNotIn(b"started", program.output())
        left = whole.eventually(
            lambda: not wine_processes(ARGS.prefix, work, beside.encode()), 30) or \
            wine_processes(ARGS.prefix, work, beside.encode())
        self.assertTrue(left is True, "stand-ins left: %r" % left)
        for line in self.log_lines(logged)[before:]:
            if logged == "firefox":
                profile = whole.unix_path(ARGS.prefix, line[3])
                self.assertTrue(profile, line)
                self.assertFalse(os.path.exists(profile), "profile left: " + line[3])
        records = os.path.join(work, "tweetsSaved.txt")
        self.assertFalse(os.path.exists(records) and os.path.getsize(records) > 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ["--exe", "--fake-driver", "--fake-firefox", "--banner", "--prefix",
                 "--wine-run"]:
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name, value in vars(ARGS).items():
        setattr(ARGS, name, os.path.abspath(value))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
