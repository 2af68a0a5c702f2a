#!/usr/bin/env python3
"""The harness of the end-to-end cases (e2e_cases.py): how a case is played under Wine and what
every case checks. The cases, the demo (demo_run.py) and the timings (wine_timing.py) all play
a case through `play_case`.

A Case is a name, a Plan (how it is played: the package image, its set-up and tear-down, the
test installer's behaviour, the starts) and an Expect (what the play must show: every
launcher's exit code, how many main windows, and the case's own check of boxes, the
installer's view and what is left on disk). `play_case` runs the image in a WineSession (its
own prefix and display) from an empty folder, with the window probe and the X server's map
events watching, a second time when the plan says so; gathers what the launcher, the probe, the
X server and the test installer reported into a Run; applies the checks every case shares
(`check_common`: exit codes, no process left, the hidden main window, the preparation dialog as
built and on the screen) and the case's own; and tears down what the set-up made. Each
difference is a line "what: expected X, got Y". `main` is the command line of a file of cases.

The names of the layout (the work directory, the spool file, the lock file, the main window's
class and title) come from the tests' expected layout through print_expected_texts
(Work.texts["layout"]), as the texts do.
"""

import argparse
import dataclasses
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402
import wine_work  # noqa: E402

# Guards against a hang; nothing here waits for a number of seconds to pass.
LAUNCHER_TIMEOUT = 120
PROBE_READY_TIMEOUT = 60
PROBE_END_TIMEOUT = 60
# From the last launcher's end until every process of the prefix has ended: the installer of a
# case may run on for a while.
IDLE_TIMEOUT = 120
POLL_SECONDS = 0.02

# Every prefix's Windows directory.
WINDOWS_DIR = r"C:\windows"
IMAGE_NAME = "package-image.exe"
# When a plan starts the image a second time, besides a number of seconds after the first start.
WHILE_WATCHING = "while the first launcher watches its installer"
AFTER_FIRST_ENDS = "once the first launcher has ended"


# ---------------------------------------------------------------- a case


@dataclasses.dataclass
class Plan:
    """How a case is played.

    image          the package image: a name of the work folder's images, or a host path
    make_image     make_image(work) makes the image's bytes instead, when given
    table          the table the image carries: one of the work folder's ("built-in",
                   "second") or its rows, [(name, size)]
    image_folder   the folder below the current directory the image is started from (None:
                   the current directory)
    command        what is started instead of the image (its Windows command line as a list)
    setup          setup(run), before the first start
    teardown       teardown(session, work), after the checks, whatever happened
    behaviour      the test installer's installer_behaviour.txt
    probe_mode     the window probe's arguments
    extra_env      environment for the launchers
    second_start   None (one start), seconds after the first start, WHILE_WATCHING,
                   AFTER_FIRST_ENDS, or a function of the Run that says when (and may act on
                   the first launcher before)
    companions     programs of the work folder started before the launcher, each as (program,
                   its report file, the line of it that says it is ready, the file that tells
                   it to end)
    timeout        how long the launchers may run: a guard against a hang
    """

    image: str = "package.exe"
    make_image: object = None
    table: object = "built-in"
    image_folder: str = None
    command: list = None
    setup: object = None
    teardown: object = None
    behaviour: str = ""
    probe_mode: str = "watch"
    extra_env: dict = None
    second_start: object = None
    companions: tuple = ()
    timeout: float = LAUNCHER_TIMEOUT


@dataclasses.dataclass
class Expect:
    """What a play of the case must show beyond what every play shows: `check(checks, run)`,
    the case's own; `exit_code`, the name (of the expected exit codes) of every launcher's exit
    code, a list of names, one per launcher in any order, or None, which leaves the codes to
    the case's check; `main_windows`, how many launchers get as far as their main window."""

    check: object
    exit_code: object = "success"
    main_windows: int = 1


@dataclasses.dataclass
class Case:
    name: str
    plan: Plan
    expect: Expect


class SkipCase(Exception):
    """A case that cannot be played here; the message says why."""


# ---------------------------------------------------------------- playing a case


class Run:
    """What one play of a case observed. The reports are {key: [values in order]}."""

    def __init__(self, work, session, cwd, image_file, table):
        self.work = work
        self.session = session
        self.cwd = cwd
        self.image_file = image_file  # the host path of the package image started
        self.layout = work.texts["layout"]
        # Which of the work folder's tables the image carries ("built-in" or "second"; None:
        # a table of its own), and its rows.
        self.table_name = table if isinstance(table, str) else None
        self.table = work.tables[table] if isinstance(table, str) else table
        self.timeout = None  # the guard's seconds for the launchers
        self.launchers = []  # the Popen of each start
        self.started_unix = []  # the host's wall clock at each start
        self.exit_codes = []
        self.gap = None  # seconds between the two starts, when there were two
        self.work_dir_at_second_start = None  # its listing (None: no folder) as it started
        self.work_dir_seen = False
        self.work_dir_removed_unix = None  # the host's wall clock when it was first seen gone
        self.launcher_seconds = None
        self.idle = None
        self.probe = {}
        self.installer = {}
        self.maps = None  # the MapWatch, read once everything has ended
        self.extra = {}  # what a case's set-up found out

    def report_path(self, name):
        return os.path.join(self.cwd, name)

    @property
    def image(self):
        """The package image's bytes."""
        with open(self.image_file, "rb") as file:
            return file.read()

    def installer_report(self):
        return wine_session.read_report(self.report_path("installer_report.txt"))

    def host_path(self, *names):
        """The host path of a file or folder of the prefix's Windows directory."""
        return os.path.join(self.session.windows_dir, *names)

    @property
    def work_dir(self):
        return self.host_path(self.layout["work_dir"])

    @property
    def spool(self):
        return self.host_path(self.layout["spool"])

    @property
    def work_dir_windows(self):
        return WINDOWS_DIR + "\\" + self.layout["work_dir"]

    @property
    def spool_windows(self):
        return WINDOWS_DIR + "\\" + self.layout["spool"]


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


def place_image(plan, work, cwd):
    """Writes the plan's package image into `cwd` (below it, in its image folder). Returns its
    path relative to `cwd`."""
    image_path = IMAGE_NAME if plan.image_folder is None else os.path.join(plan.image_folder,
                                                                           IMAGE_NAME)
    target = os.path.join(cwd, image_path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if plan.make_image:
        image = plan.make_image(work)
        with open(target, "wb") as file:
            file.write(image)
        return image_path
    source = plan.image if os.path.isabs(plan.image) else work.image_path(plan.image)
    try:
        os.link(source, target)  # large release images are not copied for every play
    except OSError:
        shutil.copy(source, target)
    return image_path


def start_ready(session, args, cwd, report, line):
    """Starts `args` (a program and its arguments) in `cwd` and waits until its report `report`
    holds `line`. Returns its Popen."""
    process = session.spawn(args, cwd)
    if not wine_session.wait_for_line(os.path.join(cwd, report), line, PROBE_READY_TIMEOUT,
                                      process):
        raise wine_session.WineError("%s did not start" % " ".join(args))
    return process


def play(case, work, session, cwd, observer=None):
    """Runs the case's package image in `session`, from the empty folder `cwd`, with the window
    probe and the map events watching; a second time when the plan says so. `observer(run)`, if
    given, is called every few milliseconds from the first start until the launchers have
    ended. Returns the Run, once every process of the prefix has ended (or the guard gave up)."""
    plan = case.plan
    image_path = place_image(plan, work, cwd)
    shutil.copy(work.program("window_probe.exe"), cwd)
    for program, _, _, _ in plan.companions:
        shutil.copy(work.program(program), cwd)
    if plan.behaviour:
        with open(os.path.join(cwd, "installer_behaviour.txt"), "w") as file:
            file.write(plan.behaviour)
    run = Run(work, session, cwd, os.path.join(cwd, image_path), plan.table)
    run.timeout = plan.timeout
    if plan.setup:
        plan.setup(run)

    def observe():
        note_work_dir_removal(run)
        if observer:
            observer(run)

    probe = start_ready(session, ["window_probe.exe"] + plan.probe_mode.split(), cwd,
                        "probe_report.txt", "probe.ready=1")
    companions = [start_ready(session, [program], cwd, report, line)
                  for program, report, line, _ in plan.companions]
    run.maps = session.watch_maps(run.report_path("x_events.txt"))
    with run.maps:
        command = plan.command or [image_path]

        def start():
            run.started_unix.append(time.time())
            run.launchers.append(session.spawn(command, cwd, extra_env=plan.extra_env))

        started = time.monotonic()
        start()
        wanted = 1 if plan.second_start is None else 2

        def second_due():
            if callable(plan.second_start):
                return plan.second_start(run)
            if plan.second_start == WHILE_WATCHING:
                return bool(run.installer_report().get("stage2.lock"))
            if plan.second_start == AFTER_FIRST_ENDS:
                return run.launchers[0].poll() is not None
            return time.monotonic() - started >= plan.second_start

        def launchers_ended():
            if len(run.launchers) < wanted and second_due():
                note_work_dir_removal(run)
                run.gap = time.monotonic() - started
                run.work_dir_at_second_start = work_dir_listing(run)
                start()
            return len(run.launchers) == wanted and all(p.poll() is not None
                                                        for p in run.launchers)

        wait_until(launchers_ended, plan.timeout, observe)
        run.launcher_seconds = time.monotonic() - started
        run.exit_codes = [p.poll() for p in run.launchers]
        observe()
        # Whatever the launchers started is a process of the prefix until it ends: once every
        # process has ended, every report is complete.
        for name in ["probe_stop"] + [stop for _, _, _, stop in plan.companions]:
            with open(os.path.join(cwd, name), "w"):
                pass
        for process in [probe] + companions:
            try:
                process.wait(timeout=PROBE_END_TIMEOUT)
            except subprocess.TimeoutExpired:
                pass
        run.idle = session.wait_idle(IDLE_TIMEOUT)
        observe()
    run.probe = wine_session.read_report(run.report_path("probe_report.txt"))
    run.installer = run.installer_report()
    return run


def play_case(case, work, session, cwd, observer=None):
    """Plays `case` in `session` from the empty folder `cwd` (see `play`), checks the run as
    every case and as the case's Expect says, and tears down what the plan's set-up made,
    whatever happened. Returns (run, failures: a line for each difference); raises SkipCase
    when the case cannot be played here, WineError when Wine could not play it."""
    checks = Checks()
    try:
        run = play(case, work, session, cwd, observer)
        check_common(checks, run, case.expect)
        case.expect.check(checks, run)
    finally:
        if case.plan.teardown:
            case.plan.teardown(session, work)
    return run, checks.failures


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


def read_host_file(path):
    """The contents of the host file `path`; None when there is no such file."""
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as file:
        return file.read()


def work_dir_listing(run):
    """The work directory's names, sorted; None when there is no such folder, also when a
    launcher removes it while it is listed."""
    try:
        return sorted(os.listdir(run.work_dir))
    except (FileNotFoundError, NotADirectoryError):
        return None


def note_work_dir_removal(run):
    """Records the host's wall clock the first time the work directory is gone after it was
    there: when a launcher cleaned up, before Wine took its time to end the process."""
    if run.work_dir_removed_unix is not None:
        return
    if os.path.isdir(run.work_dir):
        run.work_dir_seen = True
    elif run.work_dir_seen:
        run.work_dir_removed_unix = time.time()


def check_common(checks, run, expect):
    """What every run shows: every launcher exits with the code `expect` names and leaves no
    process behind; `expect.main_windows` main windows, never on the screen; the preparation
    dialog as built, on the screen (the X server mapped its window)."""
    codes = run.work.texts["exit_codes"]
    if isinstance(expect.exit_code, list):
        checks.equal("launcher exit codes, in any order (None: still running after %d s)"
                     % run.timeout, sorted(codes[name] for name in expect.exit_code),
                     sorted(run.exit_codes, key=lambda code: (code is None, code or 0)))
    elif expect.exit_code is not None:
        checks.equal("launcher exit codes (None: still running after %d s)" % run.timeout,
                     [codes[expect.exit_code]] * len(run.exit_codes), run.exit_codes)
    checks.equal("all Windows processes ended", True, run.idle)
    probe = run.probe
    checks.equal("probe ended normally", "1", last(probe, "probe.end"))
    checks.equal("main window title", run.layout["main_window_title"],
                 last(probe, "main_window.seen"))
    checks.equal("main windows created", str(expect.main_windows),
                 last(probe, "main_windows.count"))
    main_windows = list(zip(probe.get("main_window.x11_window", []),
                            probe.get("main_window.x11_marker", [])))
    checks.equal("main windows on the screen (X windows mapped; None: not in the X events)",
                 [False] * len(main_windows),
                 [run.maps.mapped(window, marker) for window, marker in main_windows])
    prep_window = last(probe, "prep.x11_window")
    checks.equal("preparation dialog seen on screen (its X window %s mapped)" % prep_window, True,
                 run.maps.mapped(prep_window, last(probe, "prep.x11_marker")))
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
    checks.equal("installer command line", "%s\\%s %s" % (
        run.work_dir_windows, run.layout["installer"], run.layout["installer_switch"]),
        last(installer, "stage1.command_line"))
    checks.equal("installer current directory (the launcher's)",
                 wine_session.to_windows_path(run.cwd), last(installer, "stage1.current_directory"))
    # The installer's file is named as the table spells it.
    installer_name = [name for name, _ in run.table if name.lower() == run.layout["installer"]]
    checks.equal("installer program", run.work_dir_windows + "\\" + installer_name[0],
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
    """At `moment` the installer's window was still up: the watcher had taken the lock file for
    released and kept every other package file."""
    installer = run.installer
    checks.equal("%s: lock file" % moment, "absent", last(installer, "stage2.%s.isdel" % moment))
    checks.equal("%s: other package files present" % moment, str(files_besides_lock),
                 last(installer, "stage2.%s.other_files_present" % moment))


def check_cleaned_up(checks, run, expected_left=None):
    checks.equal("work directory after the run", expected_left, work_dir_listing(run))
    checks.equal("spool file after the run", False, os.path.exists(run.spool))


def check_files_complete(checks, run, rows):
    for name, size in [run.table[row] for row in rows]:
        got = read_host_file(os.path.join(run.work_dir, name))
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


# ---------------------------------------------------------------- the command line


# The exit status that tells CTest a case was skipped (SKIP_RETURN_CODE in CMakeLists.txt).
SKIPPED = 77


def find_case(cases, name):
    for case in cases:
        if case.name == name:
            return case
    return None


def run_case(cases, args):
    """Plays the case `args.case` in a session of its own under `args.work`/cases/ARCH/CASE and
    prints the outcome. Returns the exit status: 0 passed, 1 failed, 77 skipped, 2 unknown."""
    case = find_case(cases, args.case)
    if case is None:
        print("unknown case %s; known: %s" % (args.case, ", ".join(c.name for c in cases)))
        return 2
    work = wine_work.Work(args.work)
    # The two arches play the same case at the same time.
    case_root = os.path.join(work.path, "cases", args.arch, case.name)
    cwd = wine_session.fresh_run_folder(case_root, [])
    started = time.monotonic()
    session = wine_session.WineSession(case_root, work.template_prefix(args.arch), args.arch)
    try:
        with session:
            run, failures = play_case(case, work, session, cwd)
    except SkipCase as reason:
        print("%s (%s) skipped: %s" % (case.name, args.arch, reason))
        return SKIPPED
    except wine_session.WineError as error:
        print("%s FAILED (reports kept in %s): %s" % (case.name, cwd, error))
        print_wine_stderr(session)
        return 1
    gap = "" if run.gap is None else ", second start after %.2f s" % run.gap
    print("%s (%s): launchers ran %.1f s%s, case %.1f s; work directory after the run: %s" %
          (case.name, args.arch, run.launcher_seconds, gap, time.monotonic() - started,
           work_dir_listing(run)))
    if failures:
        print("%s FAILED (reports kept in %s):" % (case.name, cwd))
        for failure in failures:
            print("  " + failure)
        print_wine_stderr(session)
        return 1
    print("%s passed" % case.name)
    return 0


def print_wine_stderr(session):
    text = session.stderr_files.text()
    print("Wine's standard error:\n" + text if text else
          "Wine's standard error: empty (kept in %s)" % session.stderr_files.folder)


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
        try:
            wine_work.prepare_template_prefix(args.work, args.arch)
        except wine_session.WineError as error:
            print("the %s template prefix could not be made: %s" % (args.arch, error))
            return 1
        return 0
    if args.command == "run":
        return run_case(cases, args)
    if args.command == "cleanup":
        shutil.rmtree(os.path.join(os.path.abspath(args.work),
                                   wine_work.TEMPLATE_PREFIXES[args.arch]), ignore_errors=True)
        return 0
    print("\n".join(case.name for case in cases))
    return 0
