#!/usr/bin/env python3
"""End-to-end cases: the real package image run under Wine, one isolated session per case.

    e2e_cases.py prepare --work DIR --win32 DIR --pack TOOL --folder-tool TOOL --texts-tool TOOL
                         [--second-folder-tool TOOL] [--launcher FILE]
    e2e_cases.py prefix ARCH --work DIR
    e2e_cases.py run CASE --work DIR [--arch ARCH]
    e2e_cases.py cleanup ARCH --work DIR
    e2e_cases.py list

`prepare` makes the work folder that every case shares, once per test run (wine_work.py), and
`prefix` its template prefix of ARCH: win32 (a 32-bit Windows) or win64 (a 64-bit one, where
the launcher and every test program run under WOW64); `cleanup` removes that template again.
`run` plays one case of CASES in its own prefix (of ARCH, win32 unless told) and display,
through e2e_harness.play_case as the demo and the timings play theirs, and compares what the
launcher, the window probe, the X server and the test installer did with what the case
expects; each difference is printed as "expected X, got Y" and fails the case, followed by
Wine's standard error. What the case left (reports, the X events, Wine's standard error of each
command) stays in WORK/cases/ARCH/CASE. `list` prints the case names, one a line, for CMake.

To play one case by hand, with the work folder and the template prefix made on the way:

    ctest --test-dir build/host -R '^wine32\.happy_path$' --output-on-failure

(wine64.CASE for the 64-bit prefix). CTest removes the template prefix at the end; to play
the case again from the same work folder, `e2e_cases.py prefix win32 --work
build/host/tests/wine/work`, then `e2e_cases.py run CASE --work build/host/tests/wine/work
--arch win32`.

A case is a name, a Plan (how it is played) and an Expect (its exit code, main windows and its
own check of boxes, the installer's view and what is left), all in CASES below. A case is here
when only the real runtime shows its point: real files and locks, real windows and message
boxes read off the screen, real process starts. The logic behind each is tested on the host. How
a case is played and what every case checks is the harness's (e2e_harness.py).
"""

import os
import shutil
import subprocess
import sys
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402
from e2e_harness import (  # noqa: E402
    AFTER_FIRST_ENDS, Case, Expect, IMAGE_NAME, Plan, SkipCase, WHILE_WATCHING,
    check_cleaned_up, check_files_complete, check_held_back, check_installer_run,
    check_no_box, check_nothing_started, check_one_box, last, locate, main, read_host_file,
    work_dir_listing,
)

# ---------------------------------------------------------------- the cases

# The test installer's timings (installer_behaviour.h); the defaults keep the lock for 2 s,
# then a "Setup" dialog for 7 s, then an "InstallShield_Win" window for 4 s.
QUICK_INSTALL = "lock_ms=2000\nsetup_dialog_ms=1500\nisw_window_ms=0\n"
# The lock file, or the whole work directory, goes while the watcher is in its 5 s pause after
# seeing the lock, so its first deletion finds nothing; the "Setup" dialog outlasts that.
VANISHING_INSTALL = "lock_ms=2000\nsetup_dialog_ms=6000\nisw_window_ms=0\nvanish_at_release=%d\n"


def check_happy_path(checks, run):
    # Lock, then a "Setup" dialog, then an "InstallShield_Win" window on its own: each holds
    # the clean-up back; then every package file and the work directory go.
    check_no_box(checks, run)
    check_installer_run(checks, run)
    checks.equal("Setup dialog shown", "shown", last(run.installer, "stage2.setup_dialog"))
    checks.equal("InstallShield_Win window shown", "shown",
                 last(run.installer, "stage2.isw_window"))
    check_held_back(checks, run, "at_setup_close", len(run.table) - 1)
    check_held_back(checks, run, "at_isw_close", len(run.table) - 1)
    check_cleaned_up(checks, run)


def setup_stale_work_dir(run):
    # Stale copies of the first two package files and of the lock file, and a file of no package.
    os.makedirs(run.work_dir)
    for name, content in [(run.table[0][0], b"old" * 40), (run.table[1][0], b"\x01" * 5000),
                          (run.layout["lock_file"], b"stale"), ("leftover.txt", b"not ours")]:
        with open(os.path.join(run.work_dir, name), "wb") as file:
            file.write(content)
    with open(run.spool, "wb") as file:
        file.write(b"\xAA" * 2000000)


def check_stale_work_dir(checks, run):
    check_no_box(checks, run)
    check_installer_run(checks, run)
    # The package files were overwritten and removed; the foreign file keeps the folder.
    check_cleaned_up(checks, run, expected_left=["leftover.txt"])


def payload_offset(work):
    """Where a package image's payload starts, as the tests' layout facts give it."""
    return work.texts["payload_offset"]


def image_without_payload(work):
    return work.image("package.exe")[:payload_offset(work)]


def check_no_payload(checks, run):
    texts = run.work.texts
    check_one_box(checks, run, texts["read_failed_caption"] % (0, 0),
                  texts["payload_corrupted_text"])
    check_nothing_started(checks, run)
    first = run.table[0][0]
    checks.equal("work directory left", [first], work_dir_listing(run))
    checks.equal("%s left" % first, b"", read_host_file(os.path.join(run.work_dir, first)))
    checks.equal("spool file left", b"", read_host_file(run.spool))


SHORT_STREAM_LENGTH = 400000  # bytes of the stream kept: the stream ends inside a later file


def short_payload_of(image_name):
    def make(work):
        return work.image(image_name)[:payload_offset(work) + SHORT_STREAM_LENGTH]
    return make


def check_short_payload(checks, run):
    inflated = zlib.decompressobj().decompress(run.image[payload_offset(run.work):])
    index, byte = locate(run.table, len(inflated))
    checks.true("the short payload ends inside a file", 0 < index < len(run.table), (index, byte))
    texts = run.work.texts
    check_one_box(checks, run, texts["read_failed_caption"] % (index, byte),
                  texts["payload_corrupted_text"])
    check_nothing_started(checks, run)
    names = [name for name, _ in run.table]
    checks.equal("work directory left", sorted(names[:index + 1]), work_dir_listing(run))
    check_files_complete(checks, run, range(index))
    partial = read_host_file(os.path.join(run.work_dir, names[index]))
    checks.true("%s left with its first %d bytes" % (names[index], byte),
                partial == run.work.package_file(names[index], run.table_name)[:byte],
                None if partial is None else "%d bytes" % len(partial))
    spool = read_host_file(run.spool)
    checks.true("spool file left with all %d inflated bytes" % len(inflated), spool == inflated,
                None if spool is None else "%d bytes" % len(spool))


def image_with_bad_check_value(work):
    """Every byte of the stream intact but the last of its Adler-32 check value."""
    image = bytearray(work.image("package.exe"))
    image[-1] ^= 0xFF
    return bytes(image)


def check_bad_check_value(checks, run):
    texts = run.work.texts
    check_one_box(checks, run, texts["payload_unverified_caption"], texts["payload_corrupted_text"])
    check_nothing_started(checks, run)
    check_files_complete(checks, run, range(len(run.table)))
    spool = read_host_file(run.spool)
    checks.equal("spool file left", sum(size for _, size in run.table),
                 None if spool is None else len(spool))


def setup_spool_blocked(run):
    os.makedirs(run.spool)


def check_spool_blocked(checks, run):
    texts = run.work.texts
    check_one_box(checks, run, texts["error_caption"],
                  texts["spool_unopenable_format"] % run.spool_windows)
    check_nothing_started(checks, run)
    checks.equal("work directory left, empty", [], work_dir_listing(run))


BLOCKED_ROW = 4


def setup_package_file_blocked(run):
    os.makedirs(os.path.join(run.work_dir, run.table[BLOCKED_ROW][0]))


def check_package_file_blocked(checks, run):
    texts = run.work.texts
    check_one_box(checks, run, texts["error_caption"], texts["package_file_unopenable_text"])
    check_nothing_started(checks, run)
    names = [name for name, _ in run.table]
    checks.equal("work directory left", sorted(names[:BLOCKED_ROW + 1]), work_dir_listing(run))
    check_files_complete(checks, run, range(BLOCKED_ROW))
    spool = read_host_file(run.spool)
    checks.equal("spool file left", sum(size for _, size in run.table),
                 None if spool is None else len(spool))


def check_main_window_closed(checks, run):
    check_no_box(checks, run)
    checks.equal("close command sent", "1", last(run.probe, "close.posted"))
    check_installer_run(checks, run)
    checks.equal("main window when the installer let go of its lock (already ended)", "absent",
                 last(run.installer, "stage2.main_window_at_release"))
    # Nothing cleaned up: every package file stays, complete.
    check_files_complete(checks, run, range(len(run.table)))


def check_installer_not_startable(checks, run):
    texts = run.work.texts
    check_one_box(checks, run, texts["error_caption"], texts["installer_not_started_text"],
                  prep_dialog="hidden")
    check_nothing_started(checks, run)
    check_cleaned_up(checks, run)


def check_signed_image(checks, run):
    unsigned = run.work.image("package.exe")
    offset = payload_offset(run.work)
    checks.true("the image carries a signature after the stream",
                len(run.image) > len(unsigned) and
                run.image[offset:len(unsigned)] == unsigned[offset:],
                "%d bytes" % len(run.image))
    check_no_box(checks, run)
    check_installer_run(checks, run)
    check_cleaned_up(checks, run)


# The DLL that Wine's user32 loads on demand when the first window of a process appears. Wine
# prefers its own built-in copy even when a file of that name lies beside the program; "n,b"
# makes it take a native file first, as Windows takes the first one its search finds.
PLANTED_DLL = "uxtheme.dll"
PLANTING_ENV = {"WINEDLLOVERRIDES": wine_session.WINE_ENV["WINEDLLOVERRIDES"] + ";uxtheme=n,b"}


def read_marker(cwd):
    path = os.path.join(cwd, "planted_dll_loaded.txt")
    if not os.path.exists(path):
        return []
    with open(path) as file:
        return [line.strip() for line in file]


def setup_planted_dll(run):
    shutil.copy(run.work.program("planted_dll.dll"), os.path.join(run.cwd, PLANTED_DLL))
    shutil.copy(run.work.program("unguarded_dialog.exe"), run.cwd)
    # The control: a program without the restriction picks the planted copy up.
    run.extra["control_exit_code"] = run.session.run(["unguarded_dialog.exe"], run.cwd, 60,
                                                     extra_env=PLANTING_ENV)
    run.extra["control_marker"] = read_marker(run.cwd)
    os.remove(os.path.join(run.cwd, "planted_dll_loaded.txt"))


def check_planted_dll(checks, run):
    checks.equal("control program exit code", 0, run.extra["control_exit_code"])
    checks.equal("planted DLL loaded into the unguarded control program",
                 ["loaded into %s" % wine_session.to_windows_path(
                     os.path.join(run.cwd, "unguarded_dialog.exe"))], run.extra["control_marker"])
    check_no_box(checks, run)
    check_installer_run(checks, run)
    checks.equal("planted DLL loaded by the launcher", [], read_marker(run.cwd))
    check_cleaned_up(checks, run)


def check_started_twice(checks, run):
    # check_common holds the rest: both exit with 0, one main window, no process left.
    checks.equal("launchers started", 2, len(run.exit_codes))
    check_no_box(checks, run)
    check_installer_run(checks, run)
    check_cleaned_up(checks, run)


def check_vanished(what):
    """The check of a run whose installer made `what` vanish while the watcher waited for the
    release of the lock file."""
    def check(checks, run):
        check_no_box(checks, run)
        check_installer_run(checks, run)
        checks.equal("what the installer made vanish", what, last(run.installer, "stage2.vanished"))
        # The watcher took the missing file for released and still waited for the dialog.
        check_held_back(checks, run, "at_setup_close",
                        len(run.table) - 1 if what == "lock file" else 0)
        check_cleaned_up(checks, run)
    return check


# Cyrillic, Greek and Chinese letters in one folder name: no ANSI code page holds them all. The
# case runs Wine under the C.UTF-8 locale, which it takes for en-US with code page 1252 (none of
# them), and under which it reads the host's file names as UTF-8.
FOLDER_OUTSIDE_CODE_PAGE = ("\u041f\u0430\u043f\u043a\u0430 "  # Cyrillic
                            "\u03a6\u03ac\u03ba\u03b5\u03bb\u03bf\u03c2 "  # Greek
                            "\u6587\u4ef6\u5939")  # Chinese
EN_US_LOCALE = {"LC_ALL": "C.UTF-8"}


def check_folder_outside_code_page(checks, run):
    check_no_box(checks, run)
    check_installer_run(checks, run)
    check_cleaned_up(checks, run)


# The installer's first start ends at once without its lock, as one cancelled on its first screen
# does; the next start installs as usual.
ENDS_WITHOUT_LOCK = "exit_at_once_starts=1\n" + QUICK_INSTALL
# When the first launcher may remove the work directory after its installer's last statement:
# ten quiet seconds after the first tick that finds the installer's process ended, at most half a
# second after Windows says so. The lower bound is the behaviour; the upper one allows for a
# machine busy with other tests, where Wine takes seconds to end the installer's process and the
# launcher ticks late; the exact ten seconds are the watcher's unit tests' to prove. From the
# launcher's own start, the extraction, the installer's start and the end of the launcher's
# process come on top: that bound is a guard against a launcher that waits on.
ENDED_AFTER_INSTALLER_SECONDS = (10.0, 20.0)
ENDED_AFTER_START_SECONDS = 30.0


def check_installer_ends_without_lock(checks, run):
    checks.equal("launchers started", 2, len(run.exit_codes))
    checks.equal("the first start's installer ended at once", ["1"],
                 run.installer.get("stage1.exited_at_once"))
    installer_ended = float(last(run.installer, "stage1.exited_at_once_unix", "nan"))
    after_installer = (None if run.work_dir_removed_unix is None else
                       round(run.work_dir_removed_unix - installer_ended, 2))
    low, high = ENDED_AFTER_INSTALLER_SECONDS
    checks.true("first launcher removed the work directory %g to %g s after its installer ended"
                % (low, high),
                after_installer is not None and low <= after_installer <= high, after_installer)
    checks.true("first launcher ended within %g s of its start" % ENDED_AFTER_START_SECONDS,
                run.gap is not None and run.gap <= ENDED_AFTER_START_SECONDS, run.gap)
    checks.equal("work directory when the first launcher had ended", None,
                 run.work_dir_at_second_start)
    # The second start: the whole installation.
    check_no_box(checks, run)
    check_installer_run(checks, run)
    check_cleaned_up(checks, run)


# The installer ends after starting itself again from the work directory, as one that restarts
# itself with administrator rights does; that copy starts the installation 20 s later, long
# past the ten quiet seconds after which the launcher takes an ended installer for gone.
RESTARTS_FROM_WORK_DIR = "relaunch_delay_ms=20000\n" + QUICK_INSTALL


def check_installer_restarts_from_work_dir(checks, run):
    installer = run.installer
    checks.equal("installer started again from the work directory", "started",
                 last(installer, "stage1.relaunch"))
    checks.equal("the copy started the second stage", "starting",
                 last(installer, "relaunch.stage2"))
    # Nothing removed while the copy ran, nor by the time the installation took its lock.
    for moment in ("relaunch.at_second_stage", "stage2.at_lock"):
        checks.equal("%s: lock file" % moment, "present", last(installer, moment + ".isdel"))
        checks.equal("%s: other package files present" % moment, str(len(run.table) - 1),
                     last(installer, moment + ".other_files_present"))
    check_no_box(checks, run)
    check_installer_run(checks, run)
    check_cleaned_up(checks, run)


# The package image started from a batch file, as a deployment script starts it: the batch file
# records the exit code it sees and exits with it. (Wine 8's cmd goes on after "&&" whatever the
# exit code, so the batch file reads %ERRORLEVEL%, which it sets right.)
BATCH_NAME = "run_package.bat"
BATCH_FILE = ("@echo off\r\n"
              + IMAGE_NAME + "\r\n"
              "set code=%ERRORLEVEL%\r\n"
              ">>batch_report.txt echo batch.errorlevel=%code%\r\n"
              "if \"%code%\"==\"0\" >>batch_report.txt echo batch.verdict=installed\r\n"
              "if not \"%code%\"==\"0\" >>batch_report.txt echo batch.verdict=failed\r\n"
              "exit /b %code%\r\n")
BATCH_COMMAND = ["cmd", "/c", BATCH_NAME]


def setup_batch_file(run):
    with open(run.report_path(BATCH_NAME), "w", newline="") as file:
        file.write(BATCH_FILE)


def check_batch_file(exit_code, verdict, check_run):
    """The batch file saw the exit code named `exit_code` and judged the run `verdict`; the run
    itself is `check_run`'s to check."""
    def check(checks, run):
        batch = wine_session.read_report(run.report_path("batch_report.txt"))
        checks.equal("exit code the batch file saw", str(run.work.texts["exit_codes"][exit_code]),
                     last(batch, "batch.errorlevel"))
        checks.equal("the batch file's verdict", verdict, last(batch, "batch.verdict"))
        check_run(checks, run)
    return check


def check_installed(checks, run):
    check_no_box(checks, run)
    check_installer_run(checks, run)
    check_cleaned_up(checks, run)


PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def pages(size):
    return -(-size // PAGE_SIZE)


def pages_left(size, short_pages):
    """The pages of a file of `size` bytes that the small work directory has room for: all but
    the last, or `short_pages`."""
    return pages(size) - 1 if short_pages is None else short_pages


def mount_small_work_dir(short_row, short_pages=None):
    """A set-up that mounts a tmpfs over the work directory with room for every page of the
    package files before row `short_row`, and all but the last page of that row's (or its
    first `short_pages`)."""
    def setup(run):
        sizes = [size for _, size in run.table]
        if short_pages is None and sizes[short_row] % PAGE_SIZE == 0:
            raise wine_session.WineError("row %d fills its last page: no short last write"
                                         % short_row)
        if short_pages is not None and short_pages >= pages(sizes[short_row]) - 1:
            raise wine_session.WineError("row %d has no %d pages before its last"
                                         % (short_row, short_pages))
        if os.geteuid() != 0:
            raise SkipCase("mounting a tmpfs over the work directory needs root")
        work_dir = run.work_dir
        os.makedirs(work_dir)
        room = (sum(pages(size) for size in sizes[:short_row]) +
                pages_left(sizes[short_row], short_pages)) * PAGE_SIZE
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % room,
                                  "launcher-test-work-dir", work_dir],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 universal_newlines=True, timeout=30)
        if mounted.returncode != 0:
            raise SkipCase("mount -t tmpfs failed: %s" % " ".join(mounted.stdout.split()))
        run.extra["tmpfs_bytes"] = room
    return setup


def unmount_small_work_dir(session, work):
    work_dir = os.path.join(session.windows_dir, work.texts["layout"]["work_dir"])
    if os.path.ismount(work_dir):
        subprocess.run(["umount", work_dir], timeout=30, check=True)


def check_small_work_dir(short_row, short_pages=None):
    """Row `short_row` is the first file whose bytes find no room: its box, every file before it
    whole, nothing started. When its last page is refused, the closing flush reports it, and the
    caption names every byte of the file; when a page in its middle is, the write of a byte
    reports it a stream buffer later, and the caption names the first byte not on disk."""
    def check(checks, run):
        texts = run.work.texts
        name, size = run.table[short_row]
        written = pages_left(size, short_pages) * PAGE_SIZE
        check_one_box(checks, run, texts["write_failed_caption"] %
                      (short_row, size if short_pages is None else written),
                      texts["disk_full_text"])
        check_nothing_started(checks, run)
        names = [row_name for row_name, _ in run.table]
        checks.equal("work directory left", sorted(names[:short_row + 1]), work_dir_listing(run))
        check_files_complete(checks, run, range(short_row))
        short = read_host_file(os.path.join(run.work_dir, name))
        checks.equal("%s left with %d of its %d pages" % (name, written // PAGE_SIZE, pages(size)),
                     written, None if short is None else len(short))
        checks.true("%s holds its first bytes" % name,
                    short == run.work.package_file(name, run.table_name)[:written],
                    "other contents")
        spool = read_host_file(run.spool)
        checks.equal("spool file left", sum(row_size for _, row_size in run.table),
                     None if spool is None else len(spool))
    return check


# A file in the middle of the table with a partial last page (setup.ins), and the last file.
MIDDLE_SHORT_ROW = 9
LAST_ROW = 14
# The largest file (data1.cab, 134 pages), and the pages of it that fit.
LARGEST_ROW = 2
LARGEST_ROW_PAGES = 64


# The package image started a second time, as after a double click that landed twice or a
# second try while the panel is up: the second launcher must leave the first alone.
SECOND_START_GAPS = [("at_once", 0.0), ("50ms", 0.05), ("300ms", 0.3), ("1s", 1.0),
                     ("while_watching", WHILE_WATCHING)]

CASES = [
    Case("happy_path", Plan(), Expect(check_happy_path)),
    Case("stale_work_dir", Plan(setup=setup_stale_work_dir, behaviour=QUICK_INSTALL),
         Expect(check_stale_work_dir)),
    Case("no_payload", Plan(make_image=image_without_payload),
         Expect(check_no_payload, exit_code="payload_short")),
    Case("short_payload", Plan(make_image=short_payload_of("package.exe")),
         Expect(check_short_payload, exit_code="payload_short")),
    Case("bad_check_value", Plan(make_image=image_with_bad_check_value),
         Expect(check_bad_check_value, exit_code="payload_unverified")),
    Case("spool_file_blocked", Plan(setup=setup_spool_blocked),
         Expect(check_spool_blocked, exit_code="spool_unopenable")),
    Case("package_file_blocked", Plan(setup=setup_package_file_blocked),
         Expect(check_package_file_blocked, exit_code="package_file_unopenable")),
    # The lock is held long enough for the launcher to be closed while it watches.
    Case("main_window_closed",
         Plan(probe_mode="close-main",
              behaviour="lock_ms=12000\nsetup_dialog_ms=500\nisw_window_ms=0\n"),
         Expect(check_main_window_closed)),
    Case("installer_not_startable", Plan(image="broken-setup.exe"),
         Expect(check_installer_not_startable, exit_code="installer_not_started")),
    # Authenticode appends its certificate after the stream; the payload is found by its
    # fixed offset and the bytes after the stream are ignored.
    Case("signed_image", Plan(image="signed.exe", behaviour=QUICK_INSTALL),
         Expect(check_signed_image)),
    Case("planted_dll",
         Plan(setup=setup_planted_dll, behaviour=QUICK_INSTALL, extra_env=PLANTING_ENV),
         Expect(check_planted_dll)),
] + [
    Case("started_twice_" + label, Plan(behaviour=QUICK_INSTALL, second_start=gap),
         Expect(check_started_twice))
    for label, gap in SECOND_START_GAPS
] + [
    # The lock file, or the whole work directory, goes while the watcher waits for the file's
    # release: Wine's DeleteFileA then fails with ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND.
    Case("lock_file_vanishes", Plan(behaviour=VANISHING_INSTALL % 1),
         Expect(check_vanished("lock file"))),
    Case("work_dir_vanishes", Plan(behaviour=VANISHING_INSTALL % 2),
         Expect(check_vanished("work directory"))),
    # Started from a folder whose name the ANSI code page cannot hold; the current directory
    # stays the run folder, where the reports are written.
    Case("folder_outside_code_page",
         Plan(image_folder=FOLDER_OUTSIDE_CODE_PAGE, behaviour=QUICK_INSTALL,
              extra_env=EN_US_LOCALE),
         Expect(check_folder_outside_code_page)),
] + [
    # A full disk that refuses only a file's last page, which the stream writes out as the
    # file is finished.
    Case("work_dir_full_at_" + label,
         Plan(setup=mount_small_work_dir(row), teardown=unmount_small_work_dir),
         Expect(check_small_work_dir(row), exit_code="disk_full"))
    for label, row in [("middle_file", MIDDLE_SHORT_ROW), ("last_file", LAST_ROW)]
] + [
    # A full disk in the middle of a file: the stream reports it on a later byte's write, when
    # its buffer is full.
    Case("work_dir_full_inside_a_file",
         Plan(setup=mount_small_work_dir(LARGEST_ROW, LARGEST_ROW_PAGES),
              teardown=unmount_small_work_dir),
         Expect(check_small_work_dir(LARGEST_ROW, LARGEST_ROW_PAGES), exit_code="disk_full")),
] + [
    # A package image of another release's table (nine rows, an empty one, one of 3 MiB, a
    # name with a space, the installer and the lock file elsewhere and in other letter case),
    # from its own launcher: the whole hand-off, and a box that names a file and a byte of that
    # table.
    Case("second_table_happy_path", Plan(image="second-table.exe", table="second"),
         Expect(check_happy_path)),
    Case("second_table_short_payload",
         Plan(make_image=short_payload_of("second-table.exe"), table="second"),
         Expect(check_short_payload, exit_code="payload_short")),
] + [
    # An installer gone without its lock: the launcher ends by itself, and a start afterwards
    # installs; an installer that starts itself again from the work directory holds it back.
    Case("installer_ends_without_lock",
         Plan(behaviour=ENDS_WITHOUT_LOCK, second_start=AFTER_FIRST_ENDS),
         Expect(check_installer_ends_without_lock, main_windows=2)),
    Case("installer_restarts_from_work_dir", Plan(behaviour=RESTARTS_FROM_WORK_DIR),
         Expect(check_installer_restarts_from_work_dir)),
    # The exit code as a batch file sees it: a failure box's, and a good run's.
    Case("batch_file_sees_a_box",
         Plan(make_image=image_without_payload, setup=setup_batch_file, command=BATCH_COMMAND),
         Expect(check_batch_file("payload_short", "failed", check_no_payload),
                exit_code="payload_short")),
    Case("batch_file_sees_a_good_run",
         Plan(setup=setup_batch_file, command=BATCH_COMMAND, behaviour=QUICK_INSTALL),
         Expect(check_batch_file("success", "installed", check_installed))),
]


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
