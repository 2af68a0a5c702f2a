#!/usr/bin/env python3
"""The demo: a real package image run under Wine on a virtual display, narrated as it happens.

    demo_run.py --build DIR --win32 DIR --out DIR [--docs-shot FILE]

Builds a demo package folder (the test installer as SETUP.EXE and fourteen files with the
table's names and sizes), packs it with pack_image, runs it in Wine's virtual desktop with the
window probe watching, prints each step with a timestamp, saves screenshots of the preparation
dialog and of the demo installer's "Setup" dialog, and ends with a one-line verdict.

The preparation dialog is on screen only while the package is extracted, about a second. The
demo does not slow anything down: it takes a screenshot every few milliseconds from the moment
the launcher starts until the dialog is gone, and keeps one taken while the probe saw the dialog
on screen.
"""

import argparse
import datetime
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402

DESKTOP = (800, 600)
RUN_TIMEOUT = 120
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
    """Turns new report lines and changes on disk into sentences, once each."""

    PROBE_LINES = {
        "main_window.seen=DIZ": "launcher started: hidden main window \"DIZ\" (class MyWin) exists",
        "prep.visible=1": "preparation dialog on screen",
        "prep.hidden=1": "preparation dialog taken off the screen",
        "main_window.visible=1": "UNEXPECTED: the launcher's main window became visible",
    }

    def __init__(self, cwd, windows_dir):
        self.cwd = cwd
        self.work_dir = os.path.join(windows_dir, "qobrutmp")
        self.spool = os.path.join(windows_dir, "qobrutmpunz")
        self.seen = set()
        self.work_dir_state = None
        self.spool_state = False
        self.files_ok = 0

    def once(self, key, text):
        if key not in self.seen:
            self.seen.add(key)
            say(text)

    def poll(self):
        for line in lines_of(os.path.join(self.cwd, "probe_report.txt")):
            if line in self.PROBE_LINES:
                self.once(line, self.PROBE_LINES[line])
            elif line.startswith("prep.control.0="):
                self.once(line, "  its text: " + line.split("text=", 1)[1])
            elif line.startswith("box.") and line.split("=", 1)[0].endswith(".caption"):
                self.once(line, "UNEXPECTED message box: " + line)
        self.poll_disk()
        for line in lines_of(os.path.join(self.cwd, "installer_report.txt")):
            key, _, value = line.partition("=")
            if key == "stage1.command_line":
                self.once(line, "installer started with command line: " + value.replace("\\\\", "\\"))
            elif key == "stage1.current_directory":
                self.once(line, "  in the launcher's current directory " + value.replace("\\\\", "\\"))
            elif key.startswith("stage1.file.") and key not in self.seen:
                self.seen.add(key)
                self.files_ok += value == "ok"
                if key.endswith("_user1.cab"):
                    self.once("files", "  installer checked the package files: %d of 15 complete"
                              % self.files_ok)
            elif key == "stage1.spool":
                self.once(line, "  spool file qobrutmpunz: " + value)
            elif key == "stage1.prep_dialog":
                self.once(line, "  preparation dialog: " + value)
            elif key == "stage2.lock" and value.startswith("taken"):
                self.once(line, "installer locked _ISDEL.EXE (the watcher sees the lock)")
            elif key == "stage2.setup_dialog":
                self.once(line, "installer's \"Setup\" dialog " + value)
            elif line == "stage2.lock=released":
                self.once(line, "installer let go of _ISDEL.EXE")
            elif key == "stage2.isw_window":
                self.once(line, "installer's \"InstallShield_Win\" window " + value)
            elif key == "stage2.at_setup_close.other_files_present":
                self.once(line, "\"Setup\" dialog closes; the watcher has kept %s package files "
                          "(and deleted the released _ISDEL.EXE)" % value)
            elif key == "stage2.at_isw_close.other_files_present":
                self.once(line, "\"InstallShield_Win\" window closes; %s package files still kept"
                          % value)
            elif key == "stage2.done":
                self.once(line, "installer finished")

    def poll_disk(self):
        exists = os.path.isdir(self.work_dir)
        if exists != self.work_dir_state:
            if exists:
                say("work directory C:\\windows\\qobrutmp created")
            elif self.work_dir_state:
                say("package files deleted and work directory removed")
            self.work_dir_state = exists
        spool = os.path.exists(self.spool)
        if spool != self.spool_state:
            say("spool file C:\\windows\\qobrutmpunz " + ("being written" if spool else "deleted"))
            self.spool_state = spool
        if exists and "extracted" not in self.seen:
            try:
                names = os.listdir(self.work_dir)
            except OSError:
                names = []
            if len(names) == 15:
                self.once("extracted", "all 15 package files extracted into the work directory")


def grab(session, path):
    """A raw screenshot (xwd format), fast enough to take many. Returns True when taken."""
    with open(path, "wb") as file:
        return subprocess.run(["xwd", "-root", "-silent", "-display", session.display],
                              stdout=file, stderr=subprocess.DEVNULL, timeout=20).returncode == 0


def to_png(xwd_path, png_path):
    return subprocess.run(["convert", "xwd:" + xwd_path, png_path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60).returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the host build folder")
    parser.add_argument("--win32", required=True, help="the Win32 build folder")
    parser.add_argument("--out", required=True, help="where the demo puts its files")
    parser.add_argument("--docs-shot", help="also copy the preparation dialog's shot here")
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    win32_tests = os.path.join(args.win32, "tests", "wine", "programs")
    launcher = os.path.join(args.win32, "src", "app", "launcher.exe")
    pack_tool = os.path.join(args.build, "tools", "pack_image")
    folder_tool = os.path.join(args.build, "tests", "write_package_folder")

    say("building the demo package folder (test installer as SETUP.EXE, 14 data files)")
    folder = os.path.join(out, "package")
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run([folder_tool, "--installer", os.path.join(win32_tests, "test_installer.exe"),
                    "--out", folder], check=True, timeout=60)
    image = os.path.join(out, "demo-package.exe")
    subprocess.run([pack_tool, "pack", "--program", launcher, "--package", folder, "--out", image],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)
    verify = subprocess.run([pack_tool, "verify", image, "--package", folder],
                            stdout=subprocess.PIPE, universal_newlines=True, timeout=120)
    say("packed %s: %d bytes; pack_image verify: %s" %
        (image, os.path.getsize(image), "OK" if verify.returncode == 0 else "FAILED"))

    template = os.path.join(out, "template-prefix")
    if not os.path.isfile(os.path.join(template, "system.reg")):
        say("making a Wine prefix (once; kept in %s)" % template)
    wine_session.make_template_prefix(template)

    shots = os.path.join(out, "shots")
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    session_root = os.path.join(out, "session")
    cwd = wine_session.fresh_run_folder(session_root,
                                        [image, os.path.join(win32_tests, "window_probe.exe")])

    verdict = []
    with wine_session.WineSession(session_root, template, screen=DESKTOP,
                                  virtual_desktop="%dx%d" % DESKTOP) as session:
        say("Wine session on display %s (Xvfb), virtual desktop %dx%d" %
            ((session.display,) + DESKTOP))
        probe_report = os.path.join(cwd, "probe_report.txt")
        probe = session.spawn(["window_probe.exe", "watch"], cwd)
        if not wine_session.wait_for_line(probe_report, "probe.ready=1", 60, probe):
            say("the window probe did not start")
            return 1
        narrator = Narrator(cwd, session.windows_dir)
        say("starting the package image: wine demo-package.exe")
        launcher_process = session.spawn([os.path.basename(image)], cwd)

        frames = []  # (path, taken while the probe reported the dialog visible)
        setup_shot = None
        deadline = time.monotonic() + RUN_TIMEOUT
        # Ends when the launcher has exited, or at the deadline.
        while launcher_process.poll() is None and time.monotonic() < deadline:
            narrator.poll()
            probe_lines = lines_of(probe_report)
            if "prep.hidden=1" not in probe_lines and len(frames) < 400:
                path = os.path.join(shots, "frame-%03d.xwd" % len(frames))
                visible_before = "prep.visible=1" in probe_lines
                if grab(session, path):
                    still_visible = "prep.hidden=1" not in lines_of(probe_report)
                    frames.append((path, visible_before and still_visible))
            else:
                time.sleep(0.05)
            narrator.poll()
            if setup_shot is None and "stage2.setup_dialog=shown" in lines_of(
                    os.path.join(cwd, "installer_report.txt")):
                time.sleep(0.5)  # lets the dialog paint
                setup_shot = os.path.join(shots, "setup-dialog.png")
                if session.screenshot(setup_shot):
                    say("screenshot of the \"Setup\" dialog: " + setup_shot)
                else:
                    setup_shot = None
        exit_code = launcher_process.poll()
        narrator.poll()
        if exit_code is None:
            say("the launcher did not end within %d s" % RUN_TIMEOUT)
        else:
            say("launcher exited with code %d" % exit_code)
        with open(os.path.join(cwd, "probe_stop"), "w"):
            pass
        session.wait_idle(30)

        prep_frames = [path for path, visible in frames if visible]
        prep_shot = None
        if prep_frames:
            prep_shot = os.path.join(shots, "preparation-dialog.png")
            to_png(prep_frames[len(prep_frames) // 2], prep_shot)
            say("screenshot of the preparation dialog: %s (one of %d frames taken while it was "
                "on screen, %d taken in all)" % (prep_shot, len(prep_frames), len(frames)))
        for path, _ in frames:
            os.remove(path)
        if prep_shot and args.docs_shot:
            os.makedirs(os.path.dirname(os.path.abspath(args.docs_shot)), exist_ok=True)
            # The dialog is centred on the desktop; the README shows it with a little margin.
            subprocess.run(["convert", prep_shot, "-gravity", "center", "-crop", "300x90+0+0",
                            "+repage", args.docs_shot], check=True, timeout=60)
            say("copied to " + args.docs_shot)

        installer = wine_session.read_report(os.path.join(cwd, "installer_report.txt"))
        probe_seen = wine_session.read_report(probe_report)
        expectations = [
            ("exit code 0", exit_code == 0),
            ("preparation dialog shown", "1" in probe_seen.get("prep.visible", [])),
            ("no message box", probe_seen.get("boxes.count") == ["0"]),
            ("main window never visible", probe_seen.get("main_window.ever_visible") == ["0"]),
            ("installer started with -SMS", installer.get("stage1.command_line", [""])[-1]
             .endswith("setup.exe -SMS")),
            ("15 files complete", narrator.files_ok == 15),
            ("installer finished", "1" in installer.get("stage2.done", [])),
            ("work directory removed", not os.path.isdir(
                os.path.join(session.windows_dir, "qobrutmp"))),
            ("spool file gone", not os.path.exists(os.path.join(session.windows_dir,
                                                                "qobrutmpunz"))),
            ("screenshots saved", prep_shot is not None and setup_shot is not None),
        ]
        verdict = [name for name, good in expectations if not good]
    if verdict:
        say("VERDICT: FAILED (%s)" % ", ".join(verdict))
        return 1
    say("VERDICT: PASSED - extracted, handed off with -SMS, followed through lock and windows, "
        "cleaned up, exit code 0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
