#!/usr/bin/env python3
"""Figures, not a test: how long the launcher takes under Wine from its start to the start of
the installer it carries, beside how long a bare Win32 program takes to start and end.

    wine_timing.py --out DIR --win32 DIR --pack TOOL --folder-tool TOOL [--runs N]

Both are measured in the same Wine session (one prefix, one display, started once and warmed
up), alternating, N runs each; the medians and the ranges are printed. The launcher's time runs
from the host starting `wine <package image>` to the test installer's own first statement,
which notes the wall-clock time; the bare program's from the host starting `wine` to the
program's end.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402
import wine_work  # noqa: E402

# A short install: the watcher still sees the lock and pauses, then cleans up at once.
QUICK_INSTALL = "lock_ms=1000\nsetup_dialog_ms=0\nisw_window_ms=0\n"
RUN_TIMEOUT = 90
SETTLE_SECONDS = 1.0  # after a run, for the installer's second stage to end
# Without a window manager, Wine waits up to about 2 s for the X server to confirm that a hidden
# window is withdrawn, and the launcher hides its preparation dialog before it starts the
# installer. Inside Wine's own desktop no such wait happens, so both are measured.
DISPLAYS = [
    ("Wine virtual desktop 800x600:", "800x600"),
    ("bare X display without a window manager:", None),
]


def time_bare(session, cwd):
    started = time.time()
    code = session.run(["bare_program.exe"], cwd, RUN_TIMEOUT)
    elapsed = time.time() - started
    if code != 0:
        raise wine_session.WineError("bare_program.exe exited with %d" % code)
    return elapsed


def time_launcher(session, cwd, image_name):
    report = os.path.join(cwd, "installer_report.txt")
    if os.path.exists(report):
        os.remove(report)
    started = time.time()
    code = session.run([image_name], cwd, RUN_TIMEOUT)
    if code != 0:
        raise wine_session.WineError("the package image exited with %d" % code)
    if not wine_session.wait_for_line(report, "stage2.done=1", RUN_TIMEOUT):
        raise wine_session.WineError("the installer did not finish")
    time.sleep(SETTLE_SECONDS)
    installer_started = float(wine_session.read_report(report)["stage1.started_unix"][0])
    if os.path.isdir(os.path.join(session.windows_dir, "qobrutmp")):
        raise wine_session.WineError("the work directory was not removed")
    return installer_started - started


def describe(name, values):
    return "%-44s median %6.0f ms   (min %5.0f, max %5.0f, %d runs)" % (
        name, statistics.median(values) * 1000, min(values) * 1000, max(values) * 1000,
        len(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="where the timing run puts its files")
    wine_work.add_tool_arguments(parser, texts=False)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    work = wine_work.prepare_work(args.out, args)
    image = work.image_path("package.exe")
    folder = os.path.join(work.path, "package")
    session_root = os.path.join(work.path, "session")
    cwd = wine_session.fresh_run_folder(session_root, [image, work.program("bare_program.exe"),
                                                       work.program("window_probe.exe")])
    with open(os.path.join(cwd, "installer_behaviour.txt"), "w") as file:
        file.write(QUICK_INSTALL)

    print("Wine %s, %d cores, package image %d bytes (%d inflated)" % (
        subprocess.run(["wine", "--version"], stdout=subprocess.PIPE,
                       universal_newlines=True).stdout.strip(), os.cpu_count(),
        os.path.getsize(image), sum(os.path.getsize(os.path.join(folder, name))
                                    for name in os.listdir(folder))), flush=True)
    for title, desktop in DISPLAYS:
        bare, launcher = [], []
        with wine_session.WineSession(session_root, work.template,
                                      virtual_desktop=desktop) as session:
            # The probe only keeps the prefix's wineserver running, so no run pays for its
            # start. Warm-up: the first start of a prefix loads and maps everything once.
            if os.path.exists(os.path.join(cwd, "probe_report.txt")):
                os.remove(os.path.join(cwd, "probe_report.txt"))
            session.spawn(["window_probe.exe", "watch"], cwd)
            wine_session.wait_for_line(os.path.join(cwd, "probe_report.txt"), "probe.ready=1", 60)
            time_bare(session, cwd)
            time_launcher(session, cwd, os.path.basename(image))
            for run in range(args.runs):  # alternating, so drifts touch both alike
                bare.append(time_bare(session, cwd))
                launcher.append(time_launcher(session, cwd, os.path.basename(image)))
        print(title)
        print("  " + describe("bare Win32 program, start to end:", bare))
        print("  " + describe("launcher start to installer start:", launcher))
        print("  difference of the medians: %.0f ms" %
              ((statistics.median(launcher) - statistics.median(bare)) * 1000), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
