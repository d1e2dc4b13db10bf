#!/usr/bin/env python3
"""Under Wine, no profile outlives the whole Windows program, however it ends.

quillmarsh.exe keeps every profile (its own for Firefox alone, the driver's beside
geckodriver) in a run folder of its own, %TEMP%\\quillmarsh-run-*, with a lock beside it that
the system deletes when the program ends. A run is started with a link whose page never
loads, and once its stand-in has made its profile in the run folder the program is killed
(SIGKILL of its Wine process: as after TerminateProcess, none of its code runs): its Job objects
end the stand-ins, but the folder stays. The next start removes it, while the folder of a
run still living is left alone; the living runs then end in order (a Ctrl-C, a window
close), and nothing of the program's is left in %TEMP%.

Usage: run_folder_test.py --exe E --fake-driver F --fake-firefox F --banner B --prefix DIR
       --wine-run S
"""

import argparse
import glob
import os
import shutil
import signal
import sys
import unittest

import termination_test as termination
import whole_program_test as whole

ARGS = None
STALLING = "http://tweets.test/stall/status/9"


class RunFolderTest(unittest.TestCase):

    setUpClass = termination.TerminationTest.__dict__["setUpClass"]
    tearDownClass = termination.TerminationTest.__dict__["tearDownClass"]
    form = termination.TerminationTest.form

    def temp(self):
        """The prefix's %TEMP%; None before the first program has made the prefix."""
        users = os.path.join(ARGS.prefix, "drive_c", "users")
        # Wine 8 has it at the user's Temp; Windows itself under AppData\\Local.
        found = [path for user in (os.listdir(users) if os.path.isdir(users) else [])
                 if user != "Public"
                 for path in [os.path.join(users, user, "Temp"),
                              os.path.join(users, user, "AppData", "Local", "Temp")]
                 if os.path.isdir(path)]
        self.assertLessEqual(len(found), 1, found)
        return found[0] if found else None

    def run_folders(self):
        temp = self.temp()
        return set() if temp is None else \
            {path for path in glob.glob(os.path.join(temp, "quillmarsh-run-*"))
             if os.path.isdir(path)}

    def left_in_temp(self):
        return sorted(name for name in os.listdir(self.temp())
                      if name.startswith(("quillmarsh-", "rust_mozprofile")))

    def start(self, work, name, beside, stand_in):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        shutil.copy(ARGS.exe, os.path.join(folder, "quillmarsh.exe"))
        shutil.copy(ARGS.banner, os.path.join(folder, "quillmarsh.jpg"))
        shutil.copy(stand_in, os.path.join(folder, beside))
        before = self.run_folders()
        program = whole.Program(self.x, os.path.join(folder, "quillmarsh.exe"), folder)
        self.programs.append(program)
        return folder, program, before

    def own_folder(self, program, before):
        """The run folder the program made, the one new beside those before. A start sweeps
        before it makes its own, so once it is there the sweep is done."""
        made = whole.eventually(lambda: self.run_folders() - before, 120)
        self.assertEqual(len(made), 1, "run folders made: %r, %r" % (made, program.errors()))
        return made.pop()

    def test_a_killed_runs_profiles_go_at_the_next_start_and_only_they(self):
        cases = [
            # geckodriver's profile, in the temporary folder of its own that the program gives it
            ("geckodriver", "geckodriver.exe", ARGS.fake_driver, "geckodriver",
             "quillmarsh-geckodriver-"),
            ("firefox-alone", "firefox.exe", ARGS.fake_firefox, "firefox",
             "quillmarsh-firefox-"),
        ]
        for name, beside, stand_in, logged, profile in cases:
            with self.subTest(name):
                work = os.path.join(self.scratch, name)
                os.makedirs(work)
                self.programs = []
                try:
                    self.kill_then_start_again(work, beside, stand_in, logged, profile)
                finally:
                    for program in self.programs:
                        program.end()

    def kill_then_start_again(self, work, beside, stand_in, logged, profile):
        folder, killed, before = self.start(work, "killed", beside, stand_in)
        run = self.own_folder(killed, before)
        fields, button = self.form(killed)
        self.x.click(*fields[0])
        self.x.type(STALLING)
        self.x.click(*button)
        self.assertTrue(whole.eventually(lambda: STALLING.encode() in killed.output(), 120),
                        "the job did not start: %r" % killed.errors())
        profiles = whole.eventually(
            lambda: glob.glob(os.path.join(run, profile + "*", "*")), 60)
        self.assertTrue(profiles, "no profile in the run folder: %r" % os.listdir(run))
        self.assertTrue(whole.eventually(
            lambda: termination.wine_processes(ARGS.prefix, folder, beside.encode()), 60),
            "the stand-in's processes are not seen")
        (target,) = termination.wine_processes(ARGS.prefix, folder, b"quillmarsh.exe")
        os.kill(target, signal.SIGKILL)
        killed.wait(120)
        left = whole.eventually(
            lambda: not termination.wine_processes(ARGS.prefix, folder, beside.encode()), 60) \
            or termination.wine_processes(ARGS.prefix, folder, beside.encode())
        self.assertTrue(left is True, "stand-ins left: %r" % left)
        # Nothing ran to remove it: the profile is there until a start sweeps it.
        self.assertTrue(os.path.isdir(run), "the killed run's folder went before any start")
        self.assertTrue(glob.glob(os.path.join(run, profile + "*", "*")))

        _, living, before = self.start(work, "living", beside, stand_in)
        living_run = self.own_folder(living, before)
        self.assertFalse(os.path.exists(run), "the killed run's folder was not removed: " +
                         run)
        # A second run at once removes nothing of the first's.
        _, closed, before = self.start(work, "closed", beside, stand_in)
        closed_run = self.own_folder(closed, before)
        self.assertTrue(os.path.isdir(living_run), "a living run's folder was removed")
        self.assertEqual(len(whole.eventually(
            lambda: len(self.x.windows("Quillmarsh")) == 2 and self.x.windows("Quillmarsh"),
            120) or []), 2, "both windows are not up")

        (target,) = termination.wine_processes(ARGS.prefix, os.path.join(work, "living"),
                                               b"quillmarsh.exe")
        os.kill(target, signal.SIGINT)
        status = living.wait(120)
        self.assertTrue(termination.exited_as_asked(status), "exit %r: %r" % (
            status, living.errors()))
        self.assertFalse(os.path.exists(living_run), "a Ctrl-C left its run folder")
        self.assertTrue(os.path.isdir(closed_run))
        windows = self.x.windows("Quillmarsh")
        self.assertEqual(len(windows), 1, windows)
        self.assertTrue(self.x.request_close(windows[0]))
        self.assertEqual(closed.wait(120), 0, closed.errors())
        self.assertEqual(self.left_in_temp(), [], "left in %TEMP% after orderly ends")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ["--exe", "--fake-driver", "--fake-firefox", "--banner", "--prefix",
                 "--wine-run"]:
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name, value in vars(ARGS).items():
        setattr(ARGS, name, os.path.abspath(value))
    termination.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
