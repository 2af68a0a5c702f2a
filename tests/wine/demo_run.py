#!/usr/bin/env python3
"""The demo: the end-to-end happy path under Wine, in Wine's virtual desktop, narrated as it
happens.

    demo_run.py --out DIR --win32 DIR --pack TOOL --folder-tool TOOL --texts-tool TOOL
                [--docs-shot FILE]

Prepares a work folder in DIR (the test installer as SETUP.EXE and fourteen data files, packed
with pack_image), plays the happy_path case of e2e_cases.py with a narrating observer that
prints each step with a timestamp and saves screenshots of the preparation dialog and of the
test installer's "Setup" dialog, checks the run as the case does, and ends with a one-line
verdict.

The preparation dialog is on screen only while the package is extracted, a few hundredths of a
second. The demo does not slow anything down: the window probe saves the screen the moment it
first sees the dialog (its prep-shot mode), and the demo keeps that shot; should the dialog have
gone by the end of it, the demo keeps one of the screenshots it takes itself every few
milliseconds from the launcher's start until the dialog is gone, taken while the probe saw the
dialog on screen.
"""

import argparse
import copy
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
    """The observer of the run: turns new report lines and changes on disk into sentences,
    once each, and takes the screenshots."""

    PROBE_LINES = {
        "main_window.seen=DIZ": "launcher started: hidden main window \"DIZ\" (class MyWin) exists",
        "prep.visible=1": "preparation dialog on screen",
        "prep.hidden=1": "preparation dialog taken off the screen",
        "main_window.visible=1": "UNEXPECTED: the launcher's main window became visible",
    }
    INSTALLER_LINES = {
        "stage1.command_line": "installer started with command line: %s",
        "stage1.current_directory": "  in the launcher's current directory %s",
        "stage1.spool": "  spool file qobrutmpunz: %s",
        "stage1.prep_dialog": "  preparation dialog: %s",
        "stage2.setup_dialog": "installer's \"Setup\" dialog %s",
        "stage2.isw_window": "installer's \"InstallShield_Win\" window %s",
        "stage2.at_setup_close.other_files_present":
            "\"Setup\" dialog closes; the watcher has kept %s package files (and deleted the "
            "released _ISDEL.EXE)",
        "stage2.at_isw_close.other_files_present":
            "\"InstallShield_Win\" window closes; %s package files still kept",
        "stage2.done": "installer finished",
    }

    def __init__(self, shots):
        self.shots = shots
        self.seen = set()
        self.work_dir_state = None
        self.spool_state = False
        self.frames = []  # (path, taken while the probe reported the dialog visible)
        self.setup_shot = None

    def once(self, key, text):
        if key not in self.seen:
            self.seen.add(key)
            say(text)

    def __call__(self, run):
        for number, launcher in enumerate(run.launchers):
            if launcher.poll() is not None:
                self.once("exit %d" % number, "launcher exited with code %d" % launcher.poll())
        probe_lines = lines_of(run.report_path("probe_report.txt"))
        self.grab_frame(run, probe_lines)
        # In the order of the run, whatever order one look of the probe wrote them in.
        for line, text in self.PROBE_LINES.items():
            if line in probe_lines:
                self.once(line, text)
                if line == "prep.visible=1":
                    prep_text = [l for l in probe_lines if l.startswith("prep.control.0=")]
                    self.once("prep text", "  its text: " + prep_text[0].split("text=", 1)[1])
        for line in probe_lines:
            if line.startswith("box.") and line.split("=", 1)[0].endswith(".caption"):
                self.once(line, "UNEXPECTED message box: " + line)
        self.poll_disk(run)
        installer = lines_of(run.report_path("installer_report.txt"))
        for line in installer:
            key, _, value = line.partition("=")
            if key in self.INSTALLER_LINES:
                self.once(line, self.INSTALLER_LINES[key].replace(
                    "%s", wine_session.unescape(value)))
            elif key == "stage1.file._user1.cab":
                files_ok = sum(1 for other in installer
                               if other.startswith("stage1.file.") and other.endswith("=ok"))
                self.once(key, "  installer checked the package files: %d of %d complete" %
                          (files_ok, len(run.table)))
            elif key == "stage2.lock":
                self.once(line, "installer let go of _ISDEL.EXE" if value == "released" else
                          "installer locked _ISDEL.EXE (the watcher sees the lock)")
        if self.setup_shot is None and "stage2.setup_dialog=shown" in installer:
            time.sleep(0.5)  # lets the dialog paint
            path = os.path.join(self.shots, "setup-dialog.png")
            if run.session.screenshot(path):
                self.setup_shot = path
                say("screenshot of the \"Setup\" dialog: " + path)

    def grab_frame(self, run, probe_lines):
        """A raw screenshot (xwd format, fast enough to take many) while the preparation
        dialog may be up."""
        if "prep.hidden=1" in probe_lines or len(self.frames) >= MAX_FRAMES:
            return
        path = os.path.join(self.shots, "frame-%03d.xwd" % len(self.frames))
        visible_before = "prep.visible=1" in probe_lines
        with open(path, "wb") as file:
            taken = subprocess.run(["xwd", "-root", "-silent", "-display", run.session.display],
                                   stdout=file, stderr=subprocess.DEVNULL,
                                   timeout=20).returncode == 0
        if taken:
            still_visible = "prep.hidden=1" not in lines_of(run.report_path("probe_report.txt"))
            self.frames.append((path, visible_before and still_visible))

    def poll_disk(self, run):
        work_dir = e2e_harness.host_path(run, "qobrutmp")
        exists = os.path.isdir(work_dir)
        if exists != self.work_dir_state:
            if exists:
                say("work directory C:\\windows\\qobrutmp created")
            elif self.work_dir_state:
                say("package files deleted and work directory removed")
            self.work_dir_state = exists
        spool = os.path.exists(e2e_harness.host_path(run, "qobrutmpunz"))
        if spool != self.spool_state:
            say("spool file C:\\windows\\qobrutmpunz " + ("being written" if spool else "deleted"))
            self.spool_state = spool
        if exists and "extracted" not in self.seen:
            try:
                names = os.listdir(work_dir)
            except OSError:
                names = []
            if len(names) == len(run.table):
                self.once("extracted", "all %d package files extracted into the work directory"
                          % len(names))

    def keep_preparation_shot(self, run, docs_shot):
        """Converts the probe's shot, or else one frame taken while the dialog was on screen,
        and deletes the frames. Returns the PNG's path, or None."""
        visible = [path for path, shown in self.frames if shown]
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
        for path, _ in self.frames:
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

    say("building the demo package folder (test installer as SETUP.EXE, 14 data files)")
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
    case = copy.copy(e2e_harness.find_case(e2e_cases.CASES, "happy_path"))
    case.probe_mode = "watch prep-shot"
    narrator = Narrator(shots)
    checks = e2e_harness.Checks()
    with wine_session.WineSession(session_root, work.template, screen=DESKTOP,
                                  virtual_desktop="%dx%d" % DESKTOP) as session:
        say("Wine session on display %s (Xvfb), virtual desktop %dx%d" %
            ((session.display,) + DESKTOP))
        say("starting the package image with the window probe watching")
        run = e2e_harness.play(case, work, session, cwd, observer=narrator)
        e2e_harness.check_common(checks, run)
        case.check(checks, run)
    if not narrator.keep_preparation_shot(run, args.docs_shot) or not narrator.setup_shot:
        checks.failures.append("screenshots of both dialogs: not taken")
    if checks.failures:
        say("VERDICT: FAILED")
        for failure in checks.failures:
            print("  " + failure)
        return 1
    say("VERDICT: PASSED - extracted, handed off with -SMS, followed through lock and windows, "
        "cleaned up, exit code 0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
