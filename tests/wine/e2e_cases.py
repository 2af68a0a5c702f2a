#!/usr/bin/env python3
"""End-to-end cases: the real package image run under Wine, one isolated session per case.

    e2e_cases.py prepare --work DIR --win32 DIR --pack TOOL --folder-tool TOOL
    e2e_cases.py run CASE --work DIR --win32 DIR
    e2e_cases.py cleanup --work DIR
    e2e_cases.py list

`prepare` makes what every case shares, once per test run: the template Wine prefix, the
package folders and the package images. `run` plays one case of CASES in its own prefix and
display and compares what the launcher, the window probe and the test installer did with what
the case expects; each difference is printed as "expected X, got Y" and fails the case.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PAYLOAD_OFFSET = 81920
LAUNCHER_TIMEOUT = 120
PROBE_READY_TIMEOUT = 60
INSTALLER_TIMEOUT = 90
IDLE_TIMEOUT = 30
# After a run that must start nothing: how long an installer would need to show up anyway.
NOTHING_STARTED_GRACE = 2.0

PREP_TEXT = "Preparing Velmora Tonalis installation....."
WORK_DIR_WINDOWS = r"C:\windows\qobrutmp"
SPOOL_WINDOWS = WORK_DIR_WINDOWS + "unz"


# ---------------------------------------------------------------- texts and the table


def read_c_texts(paths):
    """The string macros of the given headers, with the macros they use filled in:
    {NAME: text}."""
    texts = {}
    for path in paths:
        with open(path) as file:
            source = file.read().replace("\\\n", " ")
        for name, body in re.findall(r"^#define\s+(\w+)\s+(.*)$", source, re.M):
            parts = []
            for literal, macro in re.findall(r'"((?:[^"\\]|\\.)*)"|(\w+)', body):
                if macro:
                    parts.append(texts.get(macro, ""))
                else:
                    parts.append(literal.replace("\\n", "\n").replace('\\"', '"')
                                 .replace("\\\\", "\\"))
            texts[name] = "".join(parts)
    return texts


TEXTS = read_c_texts([os.path.join(SOURCE_DIR, "src", "payload", "support_contacts.h"),
                      os.path.join(SOURCE_DIR, "src", "payload", "extraction_texts.h"),
                      os.path.join(SOURCE_DIR, "src", "handoff", "launch_texts.h")])


def read_table(folder_tool):
    """The package table as the project builds it: [(name, size)] in payload order."""
    listing = subprocess.run([folder_tool, "--list"], stdout=subprocess.PIPE, check=True,
                             universal_newlines=True, timeout=30).stdout
    table = []
    for line in listing.splitlines():
        index, size, name = line.split(" ", 2)
        table.append((name, int(size)))
    return table


def load_table(work):
    with open(os.path.join(work, "table.txt")) as file:
        return [(name, int(size)) for size, name in
                (line.rstrip("\n").split(" ", 1) for line in file)]


def locate(table, offset):
    """The (file index, byte index) of inflated byte `offset`."""
    start = 0
    for index, (_, size) in enumerate(table):
        if offset < start + size:
            return index, offset - start
        start += size
    return len(table), 0


# ---------------------------------------------------------------- prepare


def pack(pack_tool, program, folder, out):
    subprocess.run([pack_tool, "pack", "--program", program, "--package", folder, "--out", out],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)


def sign_image(image, signed):
    """Signs `image` with Authenticode, with a self-signed certificate made here."""
    folder = os.path.dirname(signed)
    key, certificate = os.path.join(folder, "signing-key.pem"), os.path.join(folder, "signing.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", certificate, "-subj", "/CN=Package image test signer", "-days", "2"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    if os.path.exists(signed):
        os.remove(signed)
    subprocess.run(["osslsigncode", "sign", "-certs", certificate, "-key", key, "-n",
                    "Package image", "-in", image, "-out", signed], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)


def prepare(args):
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    win32_tests = os.path.join(args.win32, "tests", "wine", "programs")
    launcher = os.path.join(args.win32, "src", "app", "launcher.exe")
    for needed in [launcher, os.path.join(win32_tests, "test_installer.exe")]:
        if not os.path.isfile(needed):
            print("missing %s: build the Win32 side first (make win32)" % needed)
            return 1

    table = read_table(args.folder_tool)
    with open(os.path.join(work, "table.txt"), "w") as file:
        file.writelines("%d %s\n" % (size, name) for name, size in table)

    folder = os.path.join(work, "package")
    broken_folder = os.path.join(work, "package-broken-setup")
    for path in (folder, broken_folder):
        shutil.rmtree(path, ignore_errors=True)
    subprocess.run([args.folder_tool, "--installer", os.path.join(win32_tests, "test_installer.exe"),
                    "--out", folder], check=True, timeout=60)
    subprocess.run([args.folder_tool, "--broken-setup", "--out", broken_folder], check=True,
                   timeout=60)
    images = os.path.join(work, "images")
    os.makedirs(images, exist_ok=True)
    pack(args.pack, launcher, folder, os.path.join(images, "package.exe"))
    pack(args.pack, launcher, broken_folder, os.path.join(images, "broken-setup.exe"))

    sign_image(os.path.join(images, "package.exe"), os.path.join(images, "signed.exe"))

    started = time.monotonic()
    wine_session.make_template_prefix(os.path.join(work, "template-prefix"))
    print("template prefix ready in %.1f s" % (time.monotonic() - started))
    return 0


def cleanup(args):
    shutil.rmtree(os.path.join(os.path.abspath(args.work), "template-prefix"), ignore_errors=True)
    return 0


# ---------------------------------------------------------------- image variants


def image_bytes(work, name):
    with open(os.path.join(work, "images", name), "rb") as file:
        return file.read()


def image_without_payload(work):
    return image_bytes(work, "package.exe")[:PAYLOAD_OFFSET]


SHORT_STREAM_LENGTH = 400000  # bytes of the stream kept: ends inside _INST32I.EX_


def image_with_short_payload(work):
    return image_bytes(work, "package.exe")[:PAYLOAD_OFFSET + SHORT_STREAM_LENGTH]


def image_with_bad_check_value(work):
    """Every byte of the stream intact but the last of its Adler-32 check value."""
    image = bytearray(image_bytes(work, "package.exe"))
    image[-1] ^= 0xFF
    return bytes(image)


def inflated_prefix(image):
    """What zlib can inflate from the payload of `image`."""
    return zlib.decompressobj().decompress(image[PAYLOAD_OFFSET:])


# ---------------------------------------------------------------- checking


class Checks:
    def __init__(self, case):
        self.case = case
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


def package_contents(work, name):
    with open(os.path.join(work, "package", name), "rb") as file:
        return file.read()


def work_dir_listing(session):
    path = os.path.join(session.windows_dir, "qobrutmp")
    if not os.path.isdir(path):
        return None
    return sorted(os.listdir(path))


def check_common(checks, run):
    """What every run must show: exit code 0, the preparation dialog as built, the main window
    never on screen."""
    checks.equal("launcher exit code", 0, run["exit_code"])
    probe = run["probe"]
    checks.equal("probe ended normally", "1", last(probe, "probe.end"))
    checks.equal("main window created", "DIZ", last(probe, "main_window.seen"))
    checks.equal("main window ever visible", "0", last(probe, "main_window.ever_visible"))
    checks.equal("preparation dialog seen on screen", "1", last(probe, "prep.visible"))
    checks.equal("preparation dialog caption", "", last(probe, "prep.caption"))
    controls = [last(probe, "prep.control.%d" % i, "") for i in range(3)]
    checks.equal("preparation text control",
                 "class=Static id=1000 style=0x50020000 visible=1 text=" + PREP_TEXT, controls[0])
    checks.true("second text starts with 'Auto extractor'",
                controls[1].startswith("class=Static id=-1 style=0x50020000 visible=1 "
                                       "text=Auto extractor"), controls[1])
    checks.equal("icon control", "class=Static id=-1 style=0x50000003 visible=1 icon=shown text=",
                 controls[2])
    checks.equal("controls in the preparation dialog", None, last(probe, "prep.control.3"))


def check_one_box(checks, run, caption, text, prep_dialog="visible"):
    """Exactly one message box, with `caption` and `text`, no icon, one OK button. A failed
    extraction leaves the preparation dialog up behind it; a failed start comes after the
    dialog was ended."""
    probe = run["probe"]
    checks.equal("message boxes shown", "1", last(probe, "boxes.count"))
    checks.equal("box caption", caption, last(probe, "box.1.caption"))
    checks.equal("box text", text, last(probe, "box.1.text"))
    checks.equal("box icon", "none", last(probe, "box.1.icon"))
    checks.equal("box buttons", "OK#1", last(probe, "box.1.buttons"))
    checks.equal("preparation dialog while the box is up", prep_dialog,
                 last(probe, "box.1.prep_dialog"))


def check_no_box(checks, run):
    checks.equal("message boxes shown", "0", last(run["probe"], "boxes.count"))


def check_nothing_started(checks, run):
    checks.equal("installer report (nothing may be started)", {}, run["installer"])


def check_installer_run(checks, run, session):
    """The installer's view of a good hand-off: how it was started, what it found."""
    installer = run["installer"]
    checks.equal("installer command line", WORK_DIR_WINDOWS + r"\setup.exe -SMS",
                 last(installer, "stage1.command_line"))
    checks.equal("installer current directory (the launcher's)",
                 wine_session.to_windows_path(run["cwd"]),
                 last(installer, "stage1.current_directory"))
    checks.equal("installer program", WORK_DIR_WINDOWS + r"\SETUP.EXE",
                 last(installer, "stage1.module"))
    for name, _ in run["table"]:
        checks.equal("package file %s when the installer starts" % name, "ok",
                     last(installer, "stage1.file." + name))
    checks.equal("spool file when the installer starts", "absent", last(installer, "stage1.spool"))
    checks.true("preparation dialog gone when the installer starts",
                last(installer, "stage1.prep_dialog") in ("hidden", "absent"),
                last(installer, "stage1.prep_dialog"))
    checks.equal("main window when the installer starts", "hidden",
                 last(installer, "stage1.main_window"))
    lock = installer.get("stage2.lock", [])
    checks.true("installer took its lock, then let go", len(lock) == 2 and
                lock[0].startswith("taken") and lock[1] == "released", lock)
    checks.equal("installer finished", "1", last(installer, "stage2.done"))


def check_held_back(checks, run, moment, files_besides_lock):
    """At `moment` the installer's window was still up: the watcher had deleted _ISDEL.EXE but
    kept every other package file."""
    installer = run["installer"]
    checks.equal("%s: _ISDEL.EXE (deleted by the watcher once released)" % moment, "absent",
                 last(installer, "stage2.%s.isdel" % moment))
    checks.equal("%s: other package files still there" % moment, str(files_besides_lock),
                 last(installer, "stage2.%s.other_files_present" % moment))


def check_cleaned_up(checks, session, expected_left=None):
    checks.equal("work directory after the run", expected_left, work_dir_listing(session))
    checks.equal("spool file after the run", False,
                 os.path.exists(os.path.join(session.windows_dir, "qobrutmpunz")))


def read_host_file(session, name):
    path = os.path.join(session.windows_dir, name)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as file:
        return file.read()


def check_files_complete(checks, run, session, rows):
    for name, size in [run["table"][row] for row in rows]:
        got = read_host_file(session, "qobrutmp/" + name)
        expected = package_contents(run["work"], name)
        checks.true("package file %s complete (%d bytes)" % (name, size), got == expected,
                    "missing" if got is None else "%d bytes%s" %
                    (len(got), ", other contents" if len(got) == size else ""))


# ---------------------------------------------------------------- the cases

QUICK_INSTALL = "lock_ms=2000\nsetup_dialog_ms=1500\nisw_window_ms=0\n"


def setup_stale_work_dir(session, run):
    work_dir = os.path.join(session.windows_dir, "qobrutmp")
    os.makedirs(work_dir)
    for name, content in [("SETUP.EXE", b"old" * 40), ("DATA.TAG", b"\x01" * 5000),
                          ("_ISDEL.EXE", b"stale"), ("leftover.txt", b"not ours")]:
        with open(os.path.join(work_dir, name), "wb") as file:
            file.write(content)
    with open(os.path.join(session.windows_dir, "qobrutmpunz"), "wb") as file:
        file.write(b"\xAA" * 2000000)


def setup_spool_blocked(session, run):
    os.makedirs(os.path.join(session.windows_dir, "qobrutmpunz"))


BLOCKED_ROW = 4  # layout.bin


def setup_package_file_blocked(session, run):
    name = run["table"][BLOCKED_ROW][0]
    os.makedirs(os.path.join(session.windows_dir, "qobrutmp", name))


def check_happy_path(checks, run, session):
    check_no_box(checks, run)
    check_installer_run(checks, run, session)
    installer = run["installer"]
    checks.equal("Setup dialog shown", "shown", last(installer, "stage2.setup_dialog"))
    checks.equal("InstallShield_Win window shown", "shown", last(installer, "stage2.isw_window"))
    check_held_back(checks, run, "at_setup_close", len(run["table"]) - 1)
    check_held_back(checks, run, "at_isw_close", len(run["table"]) - 1)
    check_cleaned_up(checks, session)


def check_engine_window_only(checks, run, session):
    check_no_box(checks, run)
    check_installer_run(checks, run, session)
    checks.equal("Setup dialog shown", None, last(run["installer"], "stage2.setup_dialog"))
    check_held_back(checks, run, "at_isw_close", len(run["table"]) - 1)
    check_cleaned_up(checks, session)


def check_stale_work_dir(checks, run, session):
    check_no_box(checks, run)
    check_installer_run(checks, run, session)
    # The package files were overwritten and removed; the foreign file keeps the folder.
    check_cleaned_up(checks, session, expected_left=["leftover.txt"])


def check_no_payload(checks, run, session):
    check_one_box(checks, run, TEXTS["FORMAT_READ_FAILED"].replace("%d:%d", "0:0"),
                  TEXTS["TEXT_PAYLOAD_CORRUPTED"])
    check_nothing_started(checks, run)
    checks.equal("work directory left", ["SETUP.EXE"], work_dir_listing(session))
    checks.equal("SETUP.EXE left", b"", read_host_file(session, "qobrutmp/SETUP.EXE"))
    checks.equal("spool file left", b"", read_host_file(session, "qobrutmpunz"))


def check_short_payload(checks, run, session):
    inflated = inflated_prefix(run["image"])
    index, byte = locate(run["table"], len(inflated))
    checks.true("the short payload ends inside a file", 0 < index < len(run["table"]),
                (index, byte))
    check_one_box(checks, run, TEXTS["FORMAT_READ_FAILED"].replace("%d:%d", "%d:%d" % (index, byte)),
                  TEXTS["TEXT_PAYLOAD_CORRUPTED"])
    check_nothing_started(checks, run)
    names = [name for name, _ in run["table"]]
    checks.equal("work directory left", sorted(names[:index + 1]), work_dir_listing(session))
    check_files_complete(checks, run, session, range(index))
    partial = read_host_file(session, "qobrutmp/" + names[index])
    checks.true("%s left with its first %d bytes" % (names[index], byte),
                partial == package_contents(run["work"], names[index])[:byte],
                None if partial is None else "%d bytes" % len(partial))
    spool = read_host_file(session, "qobrutmpunz")
    checks.true("spool file left with all %d inflated bytes" % len(inflated), spool == inflated,
                None if spool is None else "%d bytes" % len(spool))


def check_bad_check_value(checks, run, session):
    check_one_box(checks, run, TEXTS["CAPTION_PAYLOAD_UNVERIFIED"], TEXTS["TEXT_PAYLOAD_CORRUPTED"])
    check_nothing_started(checks, run)
    check_files_complete(checks, run, session, range(len(run["table"])))
    spool = read_host_file(session, "qobrutmpunz")
    checks.equal("spool file left", sum(size for _, size in run["table"]),
                 None if spool is None else len(spool))


def check_spool_blocked(checks, run, session):
    check_one_box(checks, run, TEXTS["CAPTION_ERROR"],
                  TEXTS["FORMAT_SPOOL_UNOPENABLE"].replace("%s", SPOOL_WINDOWS))
    check_nothing_started(checks, run)
    checks.equal("work directory left, empty", [], work_dir_listing(session))


def check_package_file_blocked(checks, run, session):
    check_one_box(checks, run, TEXTS["CAPTION_ERROR"], TEXTS["TEXT_PACKAGE_FILE_UNOPENABLE"])
    check_nothing_started(checks, run)
    names = [name for name, _ in run["table"]]
    checks.equal("work directory left", sorted(names[:BLOCKED_ROW + 1]), work_dir_listing(session))
    check_files_complete(checks, run, session, range(BLOCKED_ROW))
    spool = read_host_file(session, "qobrutmpunz")
    checks.equal("spool file left", sum(size for _, size in run["table"]),
                 None if spool is None else len(spool))


def check_main_window_closed(checks, run, session):
    check_no_box(checks, run)
    checks.equal("close command sent", "1", last(run["probe"], "close.posted"))
    check_installer_run(checks, run, session)
    checks.equal("main window when the installer let go of its lock (already ended)", "absent",
                 last(run["installer"], "stage2.main_window_at_release"))
    # Nothing cleaned up: every package file stays, complete.
    check_files_complete(checks, run, session, range(len(run["table"])))


def check_installer_not_startable(checks, run, session):
    check_one_box(checks, run, TEXTS["CAPTION_INSTALLER_NOT_STARTED"],
                  TEXTS["TEXT_INSTALLER_NOT_STARTED"], prep_dialog="hidden")
    check_nothing_started(checks, run)
    check_cleaned_up(checks, session)


def check_signed_image(checks, run, session):
    unsigned = image_bytes(run["work"], "package.exe")
    checks.true("the image carries a signature after the stream", len(run["image"]) >
                len(unsigned) and run["image"][PAYLOAD_OFFSET:len(unsigned)] ==
                unsigned[PAYLOAD_OFFSET:], "%d bytes" % len(run["image"]))
    check_no_box(checks, run)
    check_installer_run(checks, run, session)
    check_cleaned_up(checks, session)


def setup_planted_dll(session, run):
    shutil.copy(os.path.join(run["win32_tests"], "planted_dll.dll"),
                os.path.join(run["cwd"], PLANTED_DLL))
    shutil.copy(os.path.join(run["win32_tests"], "unguarded_dialog.exe"), run["cwd"])
    # The control: a program without the restriction picks the planted copy up.
    run["control_exit_code"] = session.run(["unguarded_dialog.exe"], run["cwd"], 60,
                                           extra_env=PLANTING_ENV)
    run["control_marker"] = read_marker(run["cwd"])
    os.remove(os.path.join(run["cwd"], "planted_dll_loaded.txt"))


def read_marker(cwd):
    path = os.path.join(cwd, "planted_dll_loaded.txt")
    if not os.path.exists(path):
        return []
    with open(path) as file:
        return [line.strip() for line in file]


def check_planted_dll(checks, run, session):
    checks.equal("control program exit code", 0, run["control_exit_code"])
    checks.equal("planted DLL loaded into the unguarded control program",
                 ["loaded into %s" % wine_session.to_windows_path(
                     os.path.join(run["cwd"], "unguarded_dialog.exe"))], run["control_marker"])
    check_no_box(checks, run)
    check_installer_run(checks, run, session)
    checks.equal("planted DLL loaded by the launcher", [], read_marker(run["cwd"]))
    check_cleaned_up(checks, session)


# The DLL that Wine's user32 loads on demand when the first window of a process appears. Wine
# prefers its own built-in copy even when a file of that name lies beside the program; "n,b"
# makes it take a native file first, as Windows takes the first one its search finds.
PLANTED_DLL = "uxtheme.dll"
PLANTING_ENV = {"WINEDLLOVERRIDES": wine_session.WINE_ENV["WINEDLLOVERRIDES"] + ";uxtheme=n,b"}


class Case:
    def __init__(self, name, check, image="package.exe", make_image=None, setup=None,
                 behaviour="", probe_mode="watch", installer_runs=True, extra_env=None):
        self.name = name
        self.check = check
        self.image = image
        self.make_image = make_image
        self.setup = setup
        self.behaviour = behaviour
        self.probe_mode = probe_mode
        self.installer_runs = installer_runs
        self.extra_env = extra_env


CASES = [
    # Lock, then a "Setup" dialog, then an "InstallShield_Win" window: each holds the clean-up
    # back; then every package file and the work directory go.
    Case("happy_path", check_happy_path),
    Case("engine_window_only", check_engine_window_only,
         behaviour="lock_ms=2000\nsetup_dialog_ms=0\nisw_window_ms=6000\n"),
    Case("stale_work_dir", check_stale_work_dir, setup=setup_stale_work_dir,
         behaviour=QUICK_INSTALL),
    Case("no_payload", check_no_payload, make_image=image_without_payload, installer_runs=False),
    Case("short_payload", check_short_payload, make_image=image_with_short_payload,
         installer_runs=False),
    Case("bad_check_value", check_bad_check_value, make_image=image_with_bad_check_value,
         installer_runs=False),
    Case("spool_file_blocked", check_spool_blocked, setup=setup_spool_blocked,
         installer_runs=False),
    Case("package_file_blocked", check_package_file_blocked, setup=setup_package_file_blocked,
         installer_runs=False),
    # The lock is held long enough for the launcher to be closed while it watches.
    Case("main_window_closed", check_main_window_closed, probe_mode="close-main",
         behaviour="lock_ms=12000\nsetup_dialog_ms=500\nisw_window_ms=0\n"),
    Case("installer_not_startable", check_installer_not_startable, image="broken-setup.exe",
         installer_runs=False),
    # Authenticode appends its certificate after the stream; the payload is found by its
    # fixed offset and the bytes after the stream are ignored.
    Case("signed_image", check_signed_image, image="signed.exe", behaviour=QUICK_INSTALL),
    Case("planted_dll", check_planted_dll, setup=setup_planted_dll, behaviour=QUICK_INSTALL,
         extra_env=PLANTING_ENV),
]


def find_case(name):
    for case in CASES:
        if case.name == name:
            return case
    return None


def play(case, work, win32, session, cwd):
    """Runs the case's package image with the probe watching. Returns what was observed."""
    win32_tests = os.path.join(win32, "tests", "wine", "programs")
    table = load_table(work)
    image = case.make_image(work) if case.make_image else image_bytes(work, case.image)
    image_name = "package-image.exe"
    with open(os.path.join(cwd, image_name), "wb") as file:
        file.write(image)
    shutil.copy(os.path.join(win32_tests, "window_probe.exe"), cwd)
    if case.behaviour:
        with open(os.path.join(cwd, "installer_behaviour.txt"), "w") as file:
            file.write(case.behaviour)
    run = {"work": work, "cwd": cwd, "table": table, "image": image, "win32_tests": win32_tests}
    if case.setup:
        case.setup(session, run)

    probe_report = os.path.join(cwd, "probe_report.txt")
    probe = session.spawn(["window_probe.exe", case.probe_mode], cwd)
    if not wine_session.wait_for_line(probe_report, "probe.ready=1", PROBE_READY_TIMEOUT, probe):
        raise wine_session.WineError("the window probe did not start")

    started = time.monotonic()
    run["exit_code"] = session.run([image_name], cwd, LAUNCHER_TIMEOUT, extra_env=case.extra_env)
    run["launcher_seconds"] = time.monotonic() - started
    installer_report = os.path.join(cwd, "installer_report.txt")
    if case.installer_runs:
        wine_session.wait_for_line(installer_report, "stage2.done=1", INSTALLER_TIMEOUT)
    else:
        time.sleep(NOTHING_STARTED_GRACE)
    with open(os.path.join(cwd, "probe_stop"), "w"):
        pass
    try:
        probe.wait(timeout=30)
    except subprocess.TimeoutExpired:
        pass
    run["idle"] = session.wait_idle(IDLE_TIMEOUT)
    run["probe"] = wine_session.read_report(probe_report)
    run["installer"] = wine_session.read_report(installer_report)
    return run


def run_case(args):
    case = find_case(args.case)
    if case is None:
        print("unknown case %s; known: %s" % (args.case, ", ".join(c.name for c in CASES)))
        return 2
    work = os.path.abspath(args.work)
    template = os.path.join(work, "template-prefix")
    if not os.path.isfile(os.path.join(template, "system.reg")):
        print("no template prefix in %s: run the prepare step first" % work)
        return 1
    case_root = os.path.join(work, "cases", case.name)
    shutil.rmtree(case_root, ignore_errors=True)
    cwd = os.path.join(case_root, "run")
    os.makedirs(cwd)

    started = time.monotonic()
    checks = Checks(case.name)
    with wine_session.WineSession(case_root, template) as session:
        run = play(case, work, args.win32, session, cwd)
        checks.equal("all Windows processes ended", True, run["idle"])
        check_common(checks, run)
        case.check(checks, run, session)
        listing = work_dir_listing(session)
    print("%s: launcher ran %.1f s, case %.1f s; work directory after the run: %s" %
          (case.name, run["launcher_seconds"], time.monotonic() - started, listing))
    if checks.failures:
        print("%s FAILED (reports kept in %s):" % (case.name, cwd))
        for failure in checks.failures:
            print("  " + failure)
        return 1
    print("%s passed" % case.name)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("prepare")
    p.add_argument("--work", required=True)
    p.add_argument("--win32", required=True)
    p.add_argument("--pack", required=True)
    p.add_argument("--folder-tool", required=True)
    r = commands.add_parser("run")
    r.add_argument("case")
    r.add_argument("--work", required=True)
    r.add_argument("--win32", required=True)
    c = commands.add_parser("cleanup")
    c.add_argument("--work", required=True)
    commands.add_parser("list")
    args = parser.parse_args()
    if args.command == "prepare":
        return prepare(args)
    if args.command == "run":
        return run_case(args)
    if args.command == "cleanup":
        return cleanup(args)
    print("\n".join(case.name for case in CASES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
