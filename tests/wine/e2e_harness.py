#!/usr/bin/env python3
"""The harness of the end-to-end cases (e2e_cases.py): how a case is played under Wine and what
every case checks.

A Case names its package image, its set-up, the test installer's behaviour and its own check.
`play` runs the image in one isolated WineSession (its own prefix and display) from an empty
folder, with the window probe watching, a second time when the case says so, and gathers what
the launcher, the probe and the test installer reported into a Run; `run_case` then applies the
checks every case shares (`check_common`: exit codes, no process left, the hidden main window,
the preparation dialog as built) and the case's own, and prints each difference as "expected X,
got Y". `main` is the command line of a file of cases.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402
import wine_work  # noqa: E402

LAUNCHER_TIMEOUT = 120
PROBE_READY_TIMEOUT = 60
INSTALLER_TIMEOUT = 90
IDLE_TIMEOUT = 30
POLL_SECONDS = 0.02
# The launcher, and the installer it starts, run this many steps below the window probe's
# priority: the preparation dialog is up for about a tenth of a second, and on a busy machine
# the probe must still get to look while it is.
LAUNCHER_NICENESS = 10
# After a run that must start nothing: how long an installer would need to show up anyway.
NOTHING_STARTED_GRACE = 2.0

# Every prefix's Windows directory is C:\windows.
WORK_DIR_WINDOWS = r"C:\windows\qobrutmp"
SPOOL_WINDOWS = WORK_DIR_WINDOWS + "unz"
IMAGE_NAME = "package-image.exe"
# When a case starts the image a second time, besides a number of seconds after the first start.
WHILE_WATCHING = "while the first launcher watches its installer"
AFTER_FIRST_ENDS = "once the first launcher has ended"


# ---------------------------------------------------------------- playing a case


class Run:
    """What one play of a case observed. The reports are {key: [values in order]}."""

    def __init__(self, work, session, cwd, image, table):
        self.work = work
        self.session = session
        self.cwd = cwd
        self.image = image
        self.table_name = table  # "built-in" or "second": which table the image carries
        self.table = work.tables[table]
        self.launchers = []  # the Popen of each start
        self.exit_codes = []
        self.gap = None  # seconds between the two starts, when there were two
        self.work_dir_at_second_start = None  # its listing (None: no folder) as it started
        self.work_dir_seen = False
        self.work_dir_removed_unix = None  # the host's wall clock when it was first seen gone
        self.launcher_seconds = None
        self.idle = None
        self.probe = {}
        self.installer = {}
        self.extra = {}  # what a case's set-up found out

    def report_path(self, name):
        return os.path.join(self.cwd, name)

    def installer_report(self):
        return wine_session.read_report(self.report_path("installer_report.txt"))


def wait_until(condition, timeout, observer):
    """Calls `observer` every few milliseconds until `condition()` holds. Returns whether it
    did within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        observer()
        time.sleep(POLL_SECONDS)
    return True


def play(case, work, session, cwd, observer=None):
    """Runs the case's package image in `session`, from the empty folder `cwd`, with the window
    probe watching; a second time when the case says so. `observer(run)`, if given, is called
    every few milliseconds from the first start until everything has ended. Returns the Run."""
    image = case.make_image(work) if case.make_image else work.image(case.image)
    image_path = IMAGE_NAME if case.image_folder is None else os.path.join(case.image_folder,
                                                                           IMAGE_NAME)
    os.makedirs(os.path.dirname(os.path.join(cwd, image_path)), exist_ok=True)
    with open(os.path.join(cwd, image_path), "wb") as file:
        file.write(image)
    shutil.copy(work.program("window_probe.exe"), cwd)
    if case.behaviour:
        with open(os.path.join(cwd, "installer_behaviour.txt"), "w") as file:
            file.write(case.behaviour)
    run = Run(work, session, cwd, image, case.table)
    if case.setup:
        case.setup(run)

    def observe():
        note_work_dir_removal(run)
        if observer:
            observer(run)

    probe_report = run.report_path("probe_report.txt")
    probe = session.spawn(["window_probe.exe", case.probe_mode], cwd)
    if not wine_session.wait_for_line(probe_report, "probe.ready=1", PROBE_READY_TIMEOUT, probe):
        raise wine_session.WineError("the window probe did not start")

    started = time.monotonic()
    command = case.command or [image_path]
    run.launchers.append(session.spawn(command, cwd, extra_env=case.extra_env,
                                       niceness=LAUNCHER_NICENESS))
    wanted = 1 if case.second_start is None else 2

    def second_due():
        if callable(case.second_start):
            return case.second_start(run)
        if case.second_start == WHILE_WATCHING:
            return bool(run.installer_report().get("stage2.lock"))
        if case.second_start == AFTER_FIRST_ENDS:
            return run.launchers[0].poll() is not None
        return time.monotonic() - started >= case.second_start

    def launchers_ended():
        if len(run.launchers) < wanted and second_due():
            note_work_dir_removal(run)
            run.gap = time.monotonic() - started
            run.work_dir_at_second_start = work_dir_listing(run)
            run.launchers.append(session.spawn(command, cwd, extra_env=case.extra_env,
                                               niceness=LAUNCHER_NICENESS))
        return len(run.launchers) == wanted and all(p.poll() is not None for p in run.launchers)

    wait_until(launchers_ended, LAUNCHER_TIMEOUT, observe)
    run.launcher_seconds = time.monotonic() - started
    run.exit_codes = [p.poll() for p in run.launchers]
    if case.installer_runs:
        wait_until(lambda: "1" in run.installer_report().get("stage2.done", []),
                   INSTALLER_TIMEOUT, observe)
    else:
        grace_end = time.monotonic() + NOTHING_STARTED_GRACE
        wait_until(lambda: time.monotonic() > grace_end, NOTHING_STARTED_GRACE + 1, observe)
    observe()
    with open(os.path.join(cwd, "probe_stop"), "w"):
        pass
    try:
        probe.wait(timeout=30)
    except subprocess.TimeoutExpired:
        pass
    run.idle = session.wait_idle(IDLE_TIMEOUT)
    run.probe = wine_session.read_report(probe_report)
    run.installer = run.installer_report()
    return run


# ---------------------------------------------------------------- checking


class Checks:
    def __init__(self):
        self.failures = []

    def equal(self, what, expected, got):
        if expected != got:
            self.failures.append("%s: expected %r, got %r" % (what, expected, got))
        return expected == got

    def true(self, what, condition, got):
        if not condition:
            self.failures.append("%s: got %r" % (what, got))
        return condition


def last(report, key, default=None):
    values = report.get(key)
    return values[-1] if values else default


def host_path(run, windows_name):
    """The host path of a file or folder of the prefix's Windows directory."""
    return os.path.join(run.session.windows_dir, windows_name)


def read_host_file(run, windows_name):
    path = host_path(run, windows_name)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as file:
        return file.read()


def work_dir_listing(run):
    """The work directory's names, sorted; None when there is no such folder, also when a
    launcher removes it while it is listed."""
    try:
        return sorted(os.listdir(host_path(run, "qobrutmp")))
    except (FileNotFoundError, NotADirectoryError):
        return None


def note_work_dir_removal(run):
    """Records the host's wall clock the first time the work directory is gone after it was
    there: when a launcher cleaned up, before Wine took its time to end the process."""
    if run.work_dir_removed_unix is not None:
        return
    if os.path.isdir(host_path(run, "qobrutmp")):
        run.work_dir_seen = True
    elif run.work_dir_seen:
        run.work_dir_removed_unix = time.time()


def check_common(checks, run, exit_code="success", main_windows=1):
    """What every run shows: every launcher exits with the code named `exit_code` (of the
    expected exit codes; 0 unless told; a list names one code per launcher, in any order, and
    None leaves the codes to the case) and leaves no process behind; `main_windows` main
    windows, never on screen; the preparation dialog as built."""
    codes = run.work.texts["exit_codes"]
    if isinstance(exit_code, list):
        checks.equal("launcher exit codes, in any order (None: still running after %d s)"
                     % LAUNCHER_TIMEOUT, sorted(codes[name] for name in exit_code),
                     sorted(run.exit_codes, key=lambda code: (code is None, code or 0)))
    elif exit_code is not None:
        checks.equal("launcher exit codes (None: still running after %d s)" % LAUNCHER_TIMEOUT,
                     [codes[exit_code]] * len(run.exit_codes), run.exit_codes)
    checks.equal("all Windows processes ended", True, run.idle)
    probe = run.probe
    checks.equal("probe ended normally", "1", last(probe, "probe.end"))
    checks.equal("main window title", "DIZ", last(probe, "main_window.seen"))
    checks.equal("main windows created", str(main_windows), last(probe, "main_windows.count"))
    checks.equal("main window ever visible", "0", last(probe, "main_window.ever_visible"))
    checks.equal("preparation dialog seen on screen", "1", last(probe, "prep.visible"))
    checks.equal("preparation dialog caption", "", last(probe, "prep.caption"))
    checks.equal("preparation text control", "class=Static id=1000 style=0x50020000 visible=1 "
                 "text=" + run.work.texts["preparation_text"], last(probe, "prep.control.0"))
    # The credit line's wording is the dialog template's, checked in the built image.
    credit = last(probe, "prep.control.1", "")
    checks.true("credit line: a visible static with text",
                credit.startswith("class=Static id=-1 style=0x50020000 visible=1 text=") and
                not credit.endswith("text="), credit)
    checks.equal("icon control", "class=Static id=-1 style=0x50000003 visible=1 icon=shown text=",
                 last(probe, "prep.control.2"))
    checks.equal("controls in the preparation dialog", None, last(probe, "prep.control.3"))


def check_one_box(checks, run, caption, text, prep_dialog="visible"):
    """Exactly one message box, with `caption` and `text`, no icon, one OK button. A failed
    extraction leaves the preparation dialog up behind it; a failed start comes after the
    dialog was ended."""
    probe = run.probe
    checks.equal("message boxes shown", "1", last(probe, "boxes.count"))
    checks.equal("box caption", caption, last(probe, "box.1.caption"))
    checks.equal("box text", text, last(probe, "box.1.text"))
    checks.equal("box icon", "none", last(probe, "box.1.icon"))
    checks.equal("box buttons", "OK#1", last(probe, "box.1.buttons"))
    checks.equal("preparation dialog while the box is up", prep_dialog,
                 last(probe, "box.1.prep_dialog"))


def check_no_box(checks, run):
    checks.equal("message boxes shown", "0", last(run.probe, "boxes.count"))


def check_nothing_started(checks, run):
    checks.equal("installer report (nothing may be started)", {}, run.installer)


def check_installer_run(checks, run):
    """The installer's view of a good hand-off: started once, how, and what it found."""
    installer = run.installer
    checks.equal("installer starts", 1, len(installer.get("stage1.command_line", [])))
    checks.equal("installer command line", WORK_DIR_WINDOWS + r"\setup.exe -SMS",
                 last(installer, "stage1.command_line"))
    checks.equal("installer current directory (the launcher's)",
                 wine_session.to_windows_path(run.cwd), last(installer, "stage1.current_directory"))
    # The installer's file is named as the table spells setup.exe.
    installer_name = [name for name, _ in run.table if name.lower() == "setup.exe"]
    checks.equal("installer program", WORK_DIR_WINDOWS + "\\" + installer_name[0],
                 last(installer, "stage1.module"))
    files = {name: last(installer, "stage1.file." + name) for name, _ in run.table}
    checks.equal("package files when the installer starts", {name: "ok" for name in files}, files)
    checks.equal("spool file when the installer starts", "absent", last(installer, "stage1.spool"))
    checks.true("preparation dialog gone when the installer starts",
                last(installer, "stage1.prep_dialog") in ("hidden", "absent"),
                last(installer, "stage1.prep_dialog"))
    checks.equal("main window when the installer starts", "hidden",
                 last(installer, "stage1.main_window"))
    lock = installer.get("stage2.lock", [])
    checks.true("installer took its lock, then let go",
                len(lock) == 2 and lock[0].startswith("taken") and lock[1] == "released", lock)
    checks.equal("installer finished", "1", last(installer, "stage2.done"))


def check_held_back(checks, run, moment, files_besides_lock):
    """At `moment` the installer's window was still up: the watcher had taken _ISDEL.EXE for
    released and kept every other package file."""
    installer = run.installer
    checks.equal("%s: _ISDEL.EXE" % moment, "absent", last(installer, "stage2.%s.isdel" % moment))
    checks.equal("%s: other package files present" % moment, str(files_besides_lock),
                 last(installer, "stage2.%s.other_files_present" % moment))


def check_cleaned_up(checks, run, expected_left=None):
    checks.equal("work directory after the run", expected_left, work_dir_listing(run))
    checks.equal("spool file after the run", False, os.path.exists(host_path(run, "qobrutmpunz")))


def check_files_complete(checks, run, rows):
    for name, size in [run.table[row] for row in rows]:
        got = read_host_file(run, "qobrutmp/" + name)
        checks.true("package file %s complete (%d bytes)" % (name, size),
                    got == run.work.package_file(name, run.table_name),
                    "missing" if got is None else
                    "%d bytes%s" % (len(got), ", other contents" if len(got) == size else ""))


def locate(table, offset):
    """The (file index, byte index) of inflated byte `offset`."""
    start = 0
    for index, (_, size) in enumerate(table):
        if offset < start + size:
            return index, offset - start
        start += size
    return len(table), 0


# ---------------------------------------------------------------- cases and their runs


class SkipCase(Exception):
    """A case that cannot be played here; the message says why."""


# The exit status that tells CTest a case was skipped (SKIP_RETURN_CODE in CMakeLists.txt).
SKIPPED = 77
class Case:
    def __init__(self, name, check, image="package.exe", make_image=None, setup=None,
                 behaviour="", probe_mode="watch", installer_runs=True, extra_env=None,
                 second_start=None, image_folder=None, teardown=None, table="built-in",
                 exit_code="success", main_windows=1, command=None):
        self.name = name
        self.check = check
        self.exit_code = exit_code  # the name of every launcher's expected exit code
        self.main_windows = main_windows  # how many launchers get as far as their main window
        # What is started instead of the image (its Windows command line as a list), or None.
        self.command = command
        self.image = image
        self.table = table  # the table the image carries: "built-in" or "second"
        self.make_image = make_image
        self.setup = setup
        self.behaviour = behaviour
        self.probe_mode = probe_mode
        self.installer_runs = installer_runs
        self.extra_env = extra_env
        # None: one start; seconds after the first start; WHILE_WATCHING or AFTER_FIRST_ENDS;
        # or a function of the Run that says when (and may act on the first launcher before).
        self.second_start = second_start
        # The folder below the current directory that the image is started from (None: there).
        self.image_folder = image_folder
        self.teardown = teardown  # teardown(session), after the checks, whatever happened


def find_case(cases, name):
    for case in cases:
        if case.name == name:
            return case
    return None


def run_case(cases, args):
    case = find_case(cases, args.case)
    if case is None:
        print("unknown case %s; known: %s" % (args.case, ", ".join(c.name for c in cases)))
        return 2
    work = wine_work.Work(args.work)
    # The two arches play the same case at the same time.
    case_root = os.path.join(work.path, "cases", args.arch, case.name)
    cwd = wine_session.fresh_run_folder(case_root, [])
    started = time.monotonic()
    checks = Checks()
    with wine_session.WineSession(case_root, work.template_prefix(args.arch),
                                  args.arch) as session:
        try:
            run = play(case, work, session, cwd)
            check_common(checks, run, case.exit_code, case.main_windows)
            case.check(checks, run)
            listing = work_dir_listing(run)
        except SkipCase as reason:
            print("%s (%s) skipped: %s" % (case.name, args.arch, reason))
            return SKIPPED
        finally:
            if case.teardown:
                case.teardown(session)
    gap = "" if run.gap is None else ", second start after %.2f s" % run.gap
    print("%s (%s): launchers ran %.1f s%s, case %.1f s; work directory after the run: %s" %
          (case.name, args.arch, run.launcher_seconds, gap, time.monotonic() - started, listing))
    if checks.failures:
        print("%s FAILED (reports kept in %s):" % (case.name, cwd))
        for failure in checks.failures:
            print("  " + failure)
        return 1
    print("%s passed" % case.name)
    return 0


def main(cases, description):
    """Runs the command line of a file of cases (its usage in `description`). Returns the exit
    status."""
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("prepare")
    p.add_argument("--work", required=True)
    wine_work.add_tool_arguments(p)
    f = commands.add_parser("prefix")
    f.add_argument("arch", choices=wine_session.ARCHES)
    f.add_argument("--work", required=True)
    r = commands.add_parser("run")
    r.add_argument("case")
    r.add_argument("--work", required=True)
    r.add_argument("--arch", choices=wine_session.ARCHES, default="win32")
    c = commands.add_parser("cleanup")
    c.add_argument("arch", choices=wine_session.ARCHES)
    c.add_argument("--work", required=True)
    commands.add_parser("list")
    args = parser.parse_args()
    if args.command == "prepare":
        if not args.second_folder_tool:
            parser.error("prepare needs --second-folder-tool for the second table's cases")
        wine_work.prepare_work(args.work, args, broken_setup=True, signed=True, arches=())
        return 0
    if args.command == "prefix":
        wine_work.prepare_template_prefix(args.work, args.arch)
        return 0
    if args.command == "run":
        return run_case(cases, args)
    if args.command == "cleanup":
        shutil.rmtree(os.path.join(os.path.abspath(args.work),
                                   wine_work.TEMPLATE_PREFIXES[args.arch]), ignore_errors=True)
        return 0
    print("\n".join(case.name for case in cases))
    return 0
