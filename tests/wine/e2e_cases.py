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
    check_cleaned_up(checks, run)  # the empty first file and spool file it wrote went too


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
    check_cleaned_up(checks, run)


def image_with_bad_check_value(work):
    """Every byte of the stream intact but the last of its Adler-32 check value."""
    image = bytearray(work.image("package.exe"))
    image[-1] ^= 0xFF
    return bytes(image)


def check_bad_check_value(checks, run):
    texts = run.work.texts
    check_one_box(checks, run, texts["payload_unverified_caption"], texts["payload_corrupted_text"])
    check_nothing_started(checks, run)
    check_cleaned_up(checks, run)


def setup_spool_blocked(run):
    os.makedirs(run.spool)


def check_spool_blocked(checks, run):
    texts = run.work.texts
    check_one_box(checks, run, texts["error_caption"],
                  texts["spool_unopenable_format"] % run.spool_windows)
    check_nothing_started(checks, run)
    # The work directory it made went; the folder in the spool file's way is not the run's.
    checks.equal("work directory after the run", None, work_dir_listing(run))
    checks.equal("the folder in the spool file's way, untouched", [],
                 sorted(os.listdir(run.spool)) if os.path.isdir(run.spool) else None)


BLOCKED_ROW = 4


def setup_package_file_blocked(run):
    os.makedirs(os.path.join(run.work_dir, run.table[BLOCKED_ROW][0]))


def check_package_file_blocked(checks, run):
    texts = run.work.texts
    check_one_box(checks, run, texts["error_caption"], texts["package_file_unopenable_text"])
    check_nothing_started(checks, run)
    # The folder in the way of a package file is not the run's: it keeps the work directory.
    check_cleaned_up(checks, run, expected_left=[run.table[BLOCKED_ROW][0]])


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
    # check_common holds the rest: one launcher exits with 0, the other with 11 (another is at
    # work), one main window, no process left.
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


def mount_tmpfs(mount_point, size, source):
    """Mounts a tmpfs of `size` bytes, named `source`, on the folder `mount_point`; a mount that
    fails skips the case."""
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, source,
                              mount_point],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True, timeout=30)
    if mounted.returncode != 0:
        raise SkipCase("mount -t tmpfs failed: %s" % " ".join(mounted.stdout.split()))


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
        mount_tmpfs(work_dir, room, "launcher-test-work-dir")
        run.extra["tmpfs_bytes"] = room
    return setup


def unmount_small_work_dir(session, work):
    work_dir = os.path.join(session.windows_dir, work.texts["layout"]["work_dir"])
    if os.path.ismount(work_dir):
        subprocess.run(["umount", work_dir], timeout=30, check=True)


def check_small_work_dir(short_row, short_pages=None):
    """Row `short_row` is the first file whose bytes find no room: its box, nothing started, and
    nothing of the run left but the mount point. When its last page is refused, the closing
    flush reports it, and the caption names every byte of the file; when a page in its middle
    is, the write of a byte reports it a stream buffer later, and the caption names the first
    byte not on disk."""
    def check(checks, run):
        texts = run.work.texts
        _, size = run.table[short_row]
        written = pages_left(size, short_pages) * PAGE_SIZE
        check_one_box(checks, run, texts["write_failed_caption"] %
                      (short_row, size if short_pages is None else written),
                      texts["disk_full_text"])
        check_nothing_started(checks, run)
        # The mount point stays, empty: a directory in use cannot be removed.
        check_cleaned_up(checks, run, expected_left=[])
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
         Expect(check_started_twice, exit_code=["success", "another_at_work"]))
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


# ---------------------------------------------------------------- the watch as installers need it

# The launcher answers every message while it watches, follows the whole installer through its
# job until the lock is seen, leaves a running installation alone, and tells the installer's
# exit code.

# The installer broadcasts a settings change with SendMessage while its "Setup" dialog is up, 8 s
# after it went up: by then the launcher has seen the lock, paused and deleted the lock file, and
# checks the windows every 3 s. The broadcast returns once every top-level window has answered.
BROADCASTING_INSTALL = ("lock_ms=2000\nsetup_dialog_ms=12000\nbroadcast_at_ms=8000\n"
                        "isw_window_ms=0\n")
BROADCAST_LONGEST_MS = 2000


def check_broadcast_answered(checks, run):
    check_no_box(checks, run)
    check_installer_run(checks, run)
    took = last(run.installer, "stage2.broadcast_ms")
    checks.true("the broadcast returned within %d ms" % BROADCAST_LONGEST_MS,
                took is not None and int(took) < BROADCAST_LONGEST_MS, took)
    check_held_back(checks, run, "at_setup_close", len(run.table) - 1)
    check_cleaned_up(checks, run)


# Another program sends the hidden main window WM_NULL with a 5 s time-out every 200 ms, from the
# window's creation until it is gone, as the shell does to tell a hung program.
PINGER = "pinger.exe"
PING_LONGEST_MS = 1000


def setup_pinger(run):
    shutil.copy(run.work.program(PINGER), run.cwd)
    run.extra["pinger"] = run.session.spawn([PINGER], run.cwd)


def check_pings_answered(checks, run):
    check_no_box(checks, run)
    check_installer_run(checks, run)
    check_cleaned_up(checks, run)
    pinger = wine_session.read_report(run.report_path("pinger_report.txt"))
    checks.equal("pinger saw the main window and its end", ["seen", "1"],
                 [last(pinger, "pinger.window"), last(pinger, "pinger.end")])
    # The watch, from the installer's start, lasts some 15 s: dozens of pings, each answered.
    pings = int(last(pinger, "pinger.pings", "0"))
    checks.true("pings through the whole watch", pings >= 20, pings)
    checks.equal("pings that timed out", "0", last(pinger, "pinger.timeouts"))
    longest = last(pinger, "pinger.longest_ms")
    checks.true("longest round trip under %d ms" % PING_LONGEST_MS,
                longest is not None and int(longest) < PING_LONGEST_MS, longest)


# The installer starts its copy in %TEMP% and ends at once; the copy takes the lock 15 s later,
# without a window first: past the ten quiet seconds after which a launcher without the job would
# take the installer for gone.
SLOW_SECOND_STAGE = "lock_delay_ms=15000\n" + QUICK_INSTALL


def check_slow_second_stage(checks, run):
    check_no_box(checks, run)
    check_installer_run(checks, run)
    installer = run.installer
    checks.equal("second stage started from %TEMP%", "starting", last(installer, "stage1.stage2"))
    # Nothing removed before the lock, nor while the installer's dialog was up after its release.
    for moment in ("stage2.at_lock", "stage2.at_setup_close"):
        checks.equal("%s: lock file" % moment, "present", last(installer, moment + ".isdel"))
        checks.equal("%s: other package files present" % moment, str(len(run.table) - 1),
                     last(installer, moment + ".other_files_present"))
    check_cleaned_up(checks, run)


# The first launcher is ended from outside (as Task Manager or a log-off ends it) while its
# installer holds the lock, and the image is started again: the second launcher finds the
# installation at work, writes nothing and ends with 11 at once; the installer completes.
LONG_LOCK_INSTALL = "lock_ms=20000\nsetup_dialog_ms=1500\nisw_window_ms=0\n"
RESTART_EXIT_WITHIN_SECONDS = 5.0


def package_file_stamps(run):
    """{name: (size, modification time in ns)} of the work directory's files."""
    work_dir = run.work_dir
    stamps = {}
    for name in sorted(os.listdir(work_dir)):
        info = os.stat(os.path.join(work_dir, name))
        stamps[name] = (info.st_size, info.st_mtime_ns)
    return stamps


def end_first_launcher_while_locked(run):
    """The second start is due once the installer holds its lock and the first launcher has been
    ended with taskkill; the work directory's files are noted as the second starts."""
    if not run.installer_report().get("stage2.lock"):
        return False
    first = run.launchers[0]
    if first.poll() is None:
        run.extra["taskkill"] = run.session.run(["taskkill", "/f", "/im", IMAGE_NAME], run.cwd,
                                                60)
        first.wait(timeout=30)
        run.extra["stamps_at_restart"] = package_file_stamps(run)
    return True


def check_restarted_beside_running_install(checks, run):
    checks.equal("launchers started", 2, len(run.exit_codes))
    checks.equal("taskkill's exit code", 0, run.extra.get("taskkill"))
    checks.equal("second launcher's exit code (another is at work)",
                 run.work.texts["exit_codes"]["another_at_work"],
                 run.exit_codes[1] if len(run.exit_codes) == 2 else None)
    took = None if run.gap is None else round(run.launcher_seconds - run.gap, 2)
    checks.true("second launcher ended within %g s" % RESTART_EXIT_WITHIN_SECONDS,
                took is not None and took <= RESTART_EXIT_WITHIN_SECONDS, took)
    check_no_box(checks, run)
    check_installer_run(checks, run)
    # No file rewritten: each as it was when the second launcher started. Nobody removes them
    # now: the launcher that watched this installer is gone.
    checks.equal("package files after the run, as at the second start",
                 run.extra.get("stamps_at_restart"), package_file_stamps(run))
    checks.equal("work directory after the run", sorted(name for name, _ in run.table),
                 work_dir_listing(run))


# The installer waits for its second stage and then ends asking for a reboot (3010), or crashes with
# an access violation (0xC0000005): after its clean-up the launcher ends with that code, which a
# batch file sees whole in %ERRORLEVEL% (the Unix exit status keeps only its low byte).
REBOOT_REQUIRED = 3010
ACCESS_VIOLATION = -1073741819  # 0xC0000005 as cmd prints it


def check_installer_code(code, stage1_key):
    def check(checks, run):
        batch = wine_session.read_report(run.report_path("batch_report.txt"))
        checks.equal("exit code the batch file saw", str(code), last(batch, "batch.errorlevel"))
        checks.equal("launcher's exit status (its low byte)", [code & 0xFF], run.exit_codes)
        checks.true("the installer's first stage reached its end (%s)" % stage1_key,
                    last(run.installer, stage1_key) is not None, sorted(run.installer))
        check_no_box(checks, run)
        check_installer_run(checks, run)
        check_cleaned_up(checks, run)
    return check


CASES += [
    Case("broadcast_while_setup_dialog_up", Plan(behaviour=BROADCASTING_INSTALL),
         Expect(check_broadcast_answered)),
    Case("pinged_through_the_watch", Plan(setup=setup_pinger), Expect(check_pings_answered)),
    Case("second_stage_locks_late", Plan(behaviour=SLOW_SECOND_STAGE),
         Expect(check_slow_second_stage)),
    Case("restarted_beside_running_install",
         Plan(behaviour=LONG_LOCK_INSTALL, second_start=end_first_launcher_while_locked),
         Expect(check_restarted_beside_running_install, exit_code=None)),
    Case("installer_asks_for_reboot",
         Plan(setup=setup_batch_file, command=BATCH_COMMAND,
              behaviour=QUICK_INSTALL + "end_code=%d\n" % REBOOT_REQUIRED),
         Expect(check_installer_code(REBOOT_REQUIRED, "stage1.end_code"), exit_code=None)),
    Case("installer_crashes_at_its_end",
         Plan(setup=setup_batch_file, command=BATCH_COMMAND,
              behaviour=QUICK_INSTALL + "crash_at_end=1\n"),
         Expect(check_installer_code(ACCESS_VIOLATION, "stage1.crashing_unix"), exit_code=None)),
]


# ---------------------------------------------------------------- what a failed run leaves

# A tmpfs far smaller than the inflated payload, for the spool file alone.
SPOOL_FS_BYTES = 256 * 1024
SPOOL_FS_FOLDER = "spool_fs"


def setup_spool_on_small_tmpfs(run):
    """The spool file's path is a link to a file on a small tmpfs mounted in the case's folder:
    the disk fills while the payload inflates."""
    if os.geteuid() != 0:
        raise SkipCase("mounting a tmpfs for the spool file needs root")
    mount_point = os.path.join(run.session.root, SPOOL_FS_FOLDER)
    os.makedirs(mount_point)
    mount_tmpfs(mount_point, SPOOL_FS_BYTES, "launcher-test-spool")
    target = os.path.join(mount_point, "spool")
    open(target, "wb").close()
    os.symlink(target, run.spool)


def unmount_spool_fs(session, work):
    mount_point = os.path.join(session.root, SPOOL_FS_FOLDER)
    if os.path.ismount(mount_point):
        subprocess.run(["umount", mount_point], timeout=30, check=True)


def check_spool_on_small_tmpfs(checks, run):
    texts = run.work.texts
    check_one_box(checks, run, texts["spool_write_failed_caption_format"] % run.spool_windows,
                  texts["disk_full_text"])
    check_nothing_started(checks, run)
    # Wine deletes the file a link leads to, and leaves the link, which leads to nothing: no
    # spool file for a Windows program, and the small tmpfs empty again.
    checks.equal("spool file after the run", False, os.path.exists(run.spool))
    checks.equal("the small tmpfs after the run", [],
                 os.listdir(os.path.join(run.session.root, SPOOL_FS_FOLDER)))
    checks.equal("work directory after the run", None, work_dir_listing(run))


LEFTOVER = b"left by an interrupted run"


def setup_read_only_leftovers(run):
    """Every package file of the table and the spool file, left read-only by a run that was
    interrupted."""
    os.makedirs(run.work_dir)
    paths = [os.path.join(run.work_dir, name) for name, _ in run.table]
    for path in paths + [run.spool]:
        with open(path, "wb") as file:
            file.write(LEFTOVER)
        os.chmod(path, 0o444)


# A plain file where the work directory goes.
NAME_TAKEN_CONTENT = b"a file of the user's, named like the work directory\r\n"


def setup_work_dir_name_taken(run):
    with open(run.work_dir, "wb") as file:
        file.write(NAME_TAKEN_CONTENT)


def check_work_dir_name_taken(checks, run):
    texts = run.work.texts
    check_one_box(checks, run, texts["error_caption"],
                  texts["work_dir_unmakeable_format"] % (run.work_dir_windows,
                                                        texts["name_taken_cause"]))
    check_nothing_started(checks, run)
    checks.equal("the file named like the work directory, unchanged", NAME_TAKEN_CONTENT,
                 read_host_file(run.work_dir))
    checks.equal("spool file after the run", False,
                 os.path.lexists(run.spool))


CASES += [
    # What a failed run leaves, and leftovers that would stop a run: a disk that fills while the
    # payload inflates (box 7, nothing left); read-only leftovers of an interrupted run (the run
    # installs and cleans up); a file where the work directory goes (its own box, exit 13).
    Case("spool_on_small_tmpfs",
         Plan(setup=setup_spool_on_small_tmpfs, teardown=unmount_spool_fs),
         Expect(check_spool_on_small_tmpfs, exit_code="disk_full")),
    Case("read_only_leftovers", Plan(setup=setup_read_only_leftovers, behaviour=QUICK_INSTALL),
         Expect(check_installed)),
    Case("work_dir_name_taken", Plan(setup=setup_work_dir_name_taken),
         Expect(check_work_dir_name_taken, exit_code="work_dir_unmakeable")),
]


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
