#!/usr/bin/env python3
"""The demo: the end-to-end happy path under Wine, in Wine's virtual desktop, narrated as it
happens.

    demo_run.py --out DIR --win32 DIR --pack TOOL --folder-tool TOOL --texts-tool TOOL
                [--docs-shot FILE]

Prepares a work folder in DIR (the test installer as the package's installer and fourteen data
files, packed with pack_image), plays the happy_path case of e2e_cases.py through the harness's
play_case, as the tests play it, with a narrating observer that prints each step with a
timestamp and saves screenshots of the preparation dialog and of the test installer's "Setup"
dialog; checks the run as the case does (exit code, windows, the installer's view, clean-up),
and ends with a one-line verdict.

The preparation dialog is on screen only while the package is extracted, a few hundredths of a
second, and painted only when the launcher drains its messages, so its picture is caught most
times, not every time (a run that misses it says so and still passes on the case's checks; one
given --docs-shot fails without it). The demo does not slow anything down: the window probe saves the screen when it first
finds the dialog on screen (its prep-shot mode), and the demo keeps that shot; should the
dialog have gone by then, the demo keeps one of the screenshots it takes itself every few
milliseconds from the launcher's start until the X server unmaps the dialog, taken while the
dialog was mapped.
"""

import argparse
import dataclasses
import datetime
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_cases  # noqa: E402
import e2e_harness  # noqa: E402
import wine_session  # noqa: E402
import wine_work  # noqa: E402

DESKTOP = (800, 600)
MAX_FRAMES = 400
STARTED = time.monotonic()


def say(text):
    now = datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3]
    print("[%s +%6.2fs] %s" % (now, time.monotonic() - STARTED, text), flush=True)


def lines_of(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as file:
        return file.read().decode("latin-1").splitlines()


class Narrator:
    """The observer of the run: turns new report lines, map events and changes on disk into
    sentences, once each, and takes the screenshots."""

    def __init__(self, shots, layout):
        self.shots = shots
        self.layout = layout
        self.seen = set()
        self.work_dir_state = None
        self.spool_state = False
        self.frames = []  # (path, X events arrived before it was taken, and after)
        self.setup_shot = None
        lock = layout["lock_file"]
        self.installer_lines = {
            "stage1.command_line": "installer started with command line: %s",
            "stage1.current_directory": "  in the launcher's current directory %s",
            "stage1.spool": "  spool file %s: %%s" % layout["spool"],
            "stage1.prep_dialog": "  preparation dialog: %s",
            "stage2.setup_dialog": "installer's \"Setup\" dialog %s",
            "stage2.isw_window": "installer's \"InstallShield_Win\" window %s",
            "stage2.at_setup_close.other_files_present":
                "\"Setup\" dialog closes; the watcher has kept %%s package files (and deleted the "
                "released %s)" % lock,
            "stage2.at_isw_close.other_files_present":
                "\"InstallShield_Win\" window closes; %s package files still kept",
            "stage2.done": "installer finished",
        }

    def once(self, key, text):
        if key not in self.seen:
            self.seen.add(key)
            say(text)

    def __call__(self, run):
        for number, launcher in enumerate(run.launchers):
            if launcher.poll() is not None:
                self.once("exit %d" % number, "launcher exited with code %d" % launcher.poll())
        probe = wine_session.read_report(run.report_path("probe_report.txt"))
        prep_life = run.maps.lifetime(e2e_harness.last(probe, "prep.x11_window"),
                                      e2e_harness.last(probe, "prep.x11_marker"))
        self.grab_frame(run, probe)
        title = e2e_harness.last(probe, "main_window.seen")
        if title is not None:
            self.once("main window", "launcher started: hidden main window \"%s\" (class %s) "
                      "exists" % (title, self.layout["main_window_class"]))
        if prep_life is not None:
            self.once("prep text", "preparation dialog's text: " +
                      e2e_harness.last(probe, "prep.control.0", "").split("text=", 1)[-1])
        # In the order the X server reported them.
        for number, kind, _ in prep_life or []:
            if kind in ("MapNotify", "UnmapNotify"):
                self.once(("map", number), "preparation dialog on screen" if kind == "MapNotify"
                          else "preparation dialog taken off the screen")
        for window, marker in zip(probe.get("main_window.x11_window", []),
                                  probe.get("main_window.x11_marker", [])):
            if run.maps.mapped(window, marker):
                self.once(("main", window), "UNEXPECTED: the launcher's main window came on "
                          "the screen")
        for key, values in probe.items():
            if key.startswith("box.") and key.endswith(".caption"):
                self.once(key, "UNEXPECTED message box: %s=%s" % (key, values[-1]))
        self.poll_disk(run)
        installer = lines_of(run.report_path("installer_report.txt"))
        for line in installer:
            key, _, value = line.partition("=")
            if key in self.installer_lines:
                self.once(line, self.installer_lines[key].replace(
                    "%s", wine_session.unescape(value)))
            elif key.startswith("stage1.file.") and key == "stage1.file." + run.table[-1][0]:
                files_ok = sum(1 for other in installer
                               if other.startswith("stage1.file.") and other.endswith("=ok"))
                self.once(key, "  installer checked the package files: %d of %d complete" %
                          (files_ok, len(run.table)))
            elif key == "stage2.lock":
                lock = self.layout["lock_file"]
                self.once(line, "installer let go of %s" % lock if value == "released" else
                          "installer locked %s (the watcher sees the lock)" % lock)
        if self.setup_shot is None and "stage2.setup_dialog=shown" in installer:
            time.sleep(0.5)  # lets the dialog paint
            path = os.path.join(self.shots, "setup-dialog.png")
            if run.session.screenshot(path):
                self.setup_shot = path
                say("screenshot of the \"Setup\" dialog: " + path)

    @staticmethod
    def prep_life(run, probe):
        """The map events of the preparation dialog's X window, [(order of arrival, kind)];
        None while the probe has not reported the dialog."""
        life = run.maps.lifetime(e2e_harness.last(probe, "prep.x11_window"),
                                 e2e_harness.last(probe, "prep.x11_marker"))
        return None if life is None else [(number, kind) for number, kind, _ in life
                                          if kind in ("MapNotify", "UnmapNotify")]

    def grab_frame(self, run, probe):
        """A raw screenshot (xwd format, fast enough to take many) until the preparation
        dialog is known to have left the screen, each with the number of X events that had
        arrived before it was taken and after."""
        life = self.prep_life(run, probe) or []
        if any(kind == "UnmapNotify" for _, kind in life) or len(self.frames) >= MAX_FRAMES:
            return
        path = os.path.join(self.shots, "frame-%03d.xwd" % len(self.frames))
        before = len(run.maps.snapshot())
        with open(path, "wb") as file:
            taken = subprocess.run(["xwd", "-root", "-silent", "-display", run.session.display],
                                   stdout=file, stderr=subprocess.DEVNULL,
                                   timeout=20).returncode == 0
        if taken:
            self.frames.append((path, before, len(run.maps.snapshot())))

    def frames_on_screen(self, run):
        """The frames taken while the X server had the preparation dialog mapped: after its map
        event and before its unmap event arrived."""
        life = self.prep_life(run, wine_session.read_report(run.report_path("probe_report.txt")))
        mapped = [number for number, kind in life or [] if kind == "MapNotify"]
        unmapped = [number for number, kind in life or [] if kind == "UnmapNotify"]
        if not mapped:
            return []
        return [path for path, before, after in self.frames
                if mapped[0] < before and (not unmapped or after <= unmapped[0])]

    def poll_disk(self, run):
        work_dir_windows, spool_windows = run.work_dir_windows, run.spool_windows
        exists = os.path.isdir(run.work_dir)
        if exists != self.work_dir_state:
            if exists:
                say("work directory %s created" % work_dir_windows)
            elif self.work_dir_state:
                say("package files deleted and work directory removed")
            self.work_dir_state = exists
        spool = os.path.exists(run.spool)
        if spool != self.spool_state:
            say("spool file %s " % spool_windows + ("being written" if spool else "deleted"))
            self.spool_state = spool
        if exists and "extracted" not in self.seen:
            try:
                names = os.listdir(run.work_dir)
            except OSError:
                names = []
            if len(names) == len(run.table):
                self.once("extracted", "all %d package files extracted into the work directory"
                          % len(names))

    def keep_preparation_shot(self, run, docs_shot):
        """Converts the probe's shot, or else one frame taken while the dialog was on screen,
        and deletes the frames. Returns the PNG's path, or None."""
        visible = self.frames_on_screen(run)
        shot = None
        probe_shot = run.report_path("prep_shot.bmp")
        if "prep.shot=taken" in lines_of(run.report_path("probe_report.txt")):
            shot = os.path.join(self.shots, "preparation-dialog.png")
            subprocess.run(["convert", "bmp:" + probe_shot, shot], check=True, timeout=60)
            say("screenshot of the preparation dialog: %s (taken by the window probe as it saw "
                "the dialog)" % shot)
        elif visible:
            shot = os.path.join(self.shots, "preparation-dialog.png")
            subprocess.run(["convert", "xwd:" + visible[len(visible) // 2], shot], check=True,
                           timeout=60)
            say("screenshot of the preparation dialog: %s (one of %d frames taken while it was "
                "on screen, %d taken in all)" % (shot, len(visible), len(self.frames)))
        for path, _, _ in self.frames:
            os.remove(path)
        if shot and docs_shot:
            os.makedirs(os.path.dirname(os.path.abspath(docs_shot)), exist_ok=True)
            # The dialog is centred on the desktop; the README shows it with a little margin.
            subprocess.run(["convert", shot, "-gravity", "center", "-crop", "300x90+0+0",
                            "+repage", docs_shot], check=True, timeout=60)
            say("copied to " + docs_shot)
        return shot


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="where the demo puts its files")
    wine_work.add_tool_arguments(parser)
    parser.add_argument("--docs-shot", help="also copy the preparation dialog's shot here")
    args = parser.parse_args()
    out = os.path.abspath(args.out)

    say("building the demo package folder (the test installer and 14 data files)")
    work = wine_work.prepare_work(out, args, log=say)
    image = work.image_path("package.exe")
    verify = subprocess.run([args.pack, "verify", "--package", os.path.join(out, "package"),
                             "--", image], stdout=subprocess.DEVNULL, timeout=120)
    say("packed %s: %d bytes; pack_image verify: %s" %
        (image, os.path.getsize(image), "OK" if verify.returncode == 0 else "FAILED"))

    shots = os.path.join(out, "shots")
    session_root = os.path.join(out, "session")
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    cwd = wine_session.fresh_run_folder(session_root, [])
    happy_path = e2e_harness.find_case(e2e_cases.CASES, "happy_path")
    case = dataclasses.replace(happy_path, plan=dataclasses.replace(
        happy_path.plan, probe_mode="watch prep-shot"))
    narrator = Narrator(shots, work.texts["layout"])
    session = wine_session.WineSession(session_root, work.template, screen=DESKTOP,
                                       virtual_desktop="%dx%d" % DESKTOP)
    try:
        with session:
            say("Wine session on display %s (Xvfb), virtual desktop %dx%d" %
                ((session.display,) + DESKTOP))
            say("starting the package image with the window probe watching")
            run, failures = e2e_harness.play_case(case, work, session, cwd, observer=narrator)
    except wine_session.WineError as error:
        say("VERDICT: FAILED - %s" % error)
        e2e_harness.print_wine_stderr(session)
        return 1
    # The preparation dialog is painted when the launcher drains its messages and is on the
    # screen for a few hundredths of a second, so a picture of it is caught most times, not every
    # time; the case's own checks saw it mapped and read its texts all the same. Only a run asked
    # for the picture of the docs needs it.
    if not narrator.keep_preparation_shot(run, args.docs_shot):
        if args.docs_shot:
            failures.append("screenshot of the preparation dialog for %s: not caught; run it "
                            "again" % args.docs_shot)
        else:
            say("screenshot of the preparation dialog: not caught this time (it was on the screen "
                "for a few hundredths of a second); the case's checks saw it mapped and read its "
                "texts")
    if not narrator.setup_shot:
        failures.append("screenshot of the \"Setup\" dialog: not taken")
    if failures:
        say("VERDICT: FAILED")
        for failure in failures:
            print("  " + failure)
        e2e_harness.print_wine_stderr(session)
        return 1
    say("VERDICT: PASSED - extracted, handed off with %s, followed through lock and windows, "
        "cleaned up, exit code 0" % work.texts["layout"]["installer_switch"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
