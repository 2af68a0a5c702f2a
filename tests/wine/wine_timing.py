#!/usr/bin/env python3
"""Figures, not a test: how long the launcher takes under Wine from its start to the start of
the installer it carries, how long its split of the spool file takes, and how long its
preparation panel leaves a message unanswered.

    wine_timing.py --out DIR --win32 DIR --pack TOOL --folder-tool TOOL --texts-tool TOOL
                   [--runs N] [--release LABEL IMAGE TABLE FOLDER]... [--rounds N]
                   [--baseline-launcher EXE --baseline-label LABEL]

The built-in package image is measured beside a bare Win32 program's start to end, N runs each,
in Wine's virtual desktop and on a bare X display; in the virtual desktop also beside the same
package packed with the --baseline-launcher (an earlier commit's), alternated in the same runs,
which gives the built-in package's goal: start → installer at most 0.9 of the baseline's. Each
--release (a package image of another table, the table file it was made with and the folder it
was packed from) is measured in the virtual desktop beside the block-copy reference
(block_copy_reference.exe), which inflates the same payload in one pass and writes the files in
64 KiB blocks: one checked run of each, then --rounds rounds of the two alternated. Everything
runs in one Wine session per display (one prefix, one display, started once and warmed up), and
the medians are printed. Each launcher
run is played as the end-to-end cases play theirs (e2e_harness.play_case, the panel probe
beside the window probe) and checked as they are: exit code, windows, no process left, the
installer finished, the work directory removed; a run that fails a check ends the timing.

- start → installer: from the host starting `wine <package image>` to the test installer's own
  first statement, which notes the wall-clock time.
- split: from the first package file's appearance in the work directory to the spool file's
  deletion, which follows the split at once (the host looks every 2 ms).
- longest wait: panel_probe.exe sends the preparation panel a message every 100 ms while it is
  on screen; the longest time one of them waited for its answer. Windows marks a window "Not
  Responding" when its thread handles no message for about 5 s.
- reference: the reference program's start to end; the ratio is start → installer over it.
"""

import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_harness  # noqa: E402
import wine_session  # noqa: E402
import wine_work  # noqa: E402

# A short install: the watcher still sees the lock and pauses, then cleans up at once.
QUICK_INSTALL = "lock_ms=1000\nsetup_dialog_ms=0\nisw_window_ms=0\n"
RUN_TIMEOUT = 900
SPLIT_POLL_SECONDS = 0.002
# Without a window manager, Wine waits up to about 2 s for the X server to confirm that a hidden
# window is withdrawn, and the launcher hides its preparation dialog before it starts the
# installer. Inside Wine's own desktop no such wait happens, so both are measured.
VIRTUAL_DESKTOP = ("Wine virtual desktop 800x600", "800x600")
BARE_DISPLAY = ("bare X display without a window manager", None)
# The goals, at the release of GOAL_LABEL: the split's cost per byte, start → installer as a
# share of the launcher's whose split makes a library call per byte (its figure on the machine
# of docs/performance.md), and the longest unanswered message.
GOAL_LABEL = "128MiB"
GOAL_NS_PER_BYTE = 5.0
PER_CALL_SPLIT_START_TO_INSTALLER_128MIB = 26.3
GOAL_SHARE_OF_PER_CALL = 0.4
GOAL_LONGEST_WAIT_MS = 2000
GOAL_REFERENCE_RATIO = 2.5  # start → installer over the block-copy reference's time
GOAL_SHARE_OF_BASELINE = 0.9  # the built-in package's start → installer over the baseline's


class SplitWatch(threading.Thread):
    """Notes when the first package file appears and when the spool file then goes."""

    def __init__(self, first_file, spool):
        super().__init__(daemon=True)
        self.first_file = first_file
        self.spool = spool
        self.started = None
        self.ended = None
        self.stop = False

    def run(self):
        # Ends once both moments are seen, or when told to stop.
        while not self.stop and self.ended is None:
            now = time.time()
            if self.started is None:
                if os.path.exists(self.first_file):
                    self.started = now
            elif not os.path.exists(self.spool):
                self.ended = now
            time.sleep(SPLIT_POLL_SECONDS)

    def seconds(self):
        if self.started is None or self.ended is None:
            return None
        return self.ended - self.started


class Figures:
    """The figures of one launcher run."""

    def __init__(self, start_to_installer, split, longest_wait_ms):
        self.start_to_installer = start_to_installer
        self.split = split
        self.longest_wait_ms = longest_wait_ms


class Place:
    """Where the runs happen: a started WineSession, the prepared Work, the folder the bare
    programs run in (holding them and the window probe) and the folder each launcher run is
    played in, emptied before each."""

    def __init__(self, session, work, cwd, play_dir):
        self.session = session
        self.work = work
        self.cwd = cwd
        self.play_dir = play_dir


class KeptAwake:
    """A window probe that keeps the prefix's wineserver and desktop running while bare
    programs are timed, as a launcher's play has its own probe started before it: no run pays
    for the start of either. Use as a context manager."""

    def __init__(self, session, cwd):
        self.session = session
        self.cwd = cwd

    def __enter__(self):
        for name in ("probe_report.txt", "probe_stop"):
            remove_if_there(os.path.join(self.cwd, name))
        self.probe = e2e_harness.start_ready(self.session, ["window_probe.exe"], self.cwd,
                                             "probe_report.txt", "probe.ready=1")
        return self

    def __exit__(self, *exc):
        open(os.path.join(self.cwd, "probe_stop"), "w").close()
        try:
            self.probe.wait(timeout=e2e_harness.PROBE_END_TIMEOUT)
        except subprocess.TimeoutExpired:
            pass
        if not self.session.wait_idle(e2e_harness.IDLE_TIMEOUT) and exc[0] is None:
            raise wine_session.WineError("the prefix's processes did not end")
        return False


def time_bare(place, args=("bare_program.exe",)):
    """Runs `args` once in the bare programs' folder, to its end, beside a probe that keeps Wine
    awake. Returns the seconds from its start to its end."""
    with KeptAwake(place.session, place.cwd):
        started = time.time()
        code = place.session.run(list(args), place.cwd, RUN_TIMEOUT)
        elapsed = time.time() - started
    if code != 0:
        raise wine_session.WineError("%s exited with %d" % (args[0], code))
    return elapsed


def remove_if_there(path):
    if os.path.exists(path):
        os.remove(path)


# The probe of the panel's answers, played beside the window probe: its program, its report,
# the line that says it is ready and the file that tells it to end.
PANEL_PROBE = ("panel_probe.exe", "panel_report.txt", "panel_probe.ready=1", "panel_stop")


def check_timed_run(checks, run):
    """A timed run installs as any: the installer finishes and the launcher cleans up."""
    checks.equal("installer finished", "1", e2e_harness.last(run.installer, "stage2.done"))
    e2e_harness.check_cleaned_up(checks, run)


def time_launcher(place, image, table, behaviour=QUICK_INSTALL, on_lock=None):
    """Plays the package image `image` (a host path) of `table` ([(name, size)]) once, as a
    case is played, in the emptied play folder. With `on_lock`, calls it with the work directory
    while the installer holds its lock. Returns the Figures; raises WineError when the run fails
    a check."""
    shutil.rmtree(place.play_dir, ignore_errors=True)
    os.makedirs(place.play_dir)
    watches = []

    def start_split_watch(run):
        watch = SplitWatch(os.path.join(run.work_dir, table[0][0]), run.spool)
        watch.start()
        watches.append(watch)

    locked = []

    def observe(run):
        if on_lock is not None and not locked and "stage2.lock" in run.installer_report():
            locked.append(True)
            on_lock(run.work_dir)

    case = e2e_harness.Case("timed_run", e2e_harness.Plan(
        image=image, table=table, behaviour=behaviour, setup=start_split_watch,
        companions=[PANEL_PROBE], timeout=RUN_TIMEOUT), e2e_harness.Expect(check_timed_run))
    try:
        run, failures = e2e_harness.play_case(case, place.work, place.session, place.play_dir,
                                              observer=observe)
    finally:
        for watch in watches:
            watch.stop = True
    if on_lock is not None and not locked:
        failures.append("the installer did not take its lock")
    if failures:
        raise wine_session.WineError("the timed run failed:\n  " + "\n  ".join(failures))
    installer_started = float(run.installer["stage1.started_unix"][0])
    panel = wine_session.read_report(run.report_path(PANEL_PROBE[1]))
    return Figures(installer_started - run.started_unix[0], watches[0].seconds(),
                   float(panel["panel.longest_wait_ms"][0]))


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def compare_files(folder, table, where):
    """Raises WineError unless every file of `table` in `folder` equals the packed one in
    `where`."""
    for name, size in table:
        got = os.path.join(folder, name)
        if not os.path.isfile(got) or os.path.getsize(got) != size:
            raise wine_session.WineError("%s: %s is missing or not %d bytes" % (folder, name, size))
        if file_digest(got) != file_digest(os.path.join(where, name)):
            raise wine_session.WineError("%s: %s differs from the packed file" % (folder, name))


def checked_launcher_run(place, image, table, folder):
    """One run whose installer holds its lock until the package files have been compared with
    the folder they were packed from."""
    size_mib = sum(size for _, size in table) >> 20
    time_launcher(place, image, table,
                  behaviour="lock_ms=%d\nsetup_dialog_ms=0\nisw_window_ms=0\n" %
                  (5000 + 40 * size_mib),
                  on_lock=lambda work_dir: compare_files(work_dir, table, folder))


def reference_runner(place, image, table_file):
    """A function that runs the reference program once over `image` and returns its time; its
    files go to C:\\windows\\reference, emptied before each run."""
    out = os.path.join(place.session.windows_dir, "reference")
    args = ["block_copy_reference.exe", wine_session.to_windows_path(image),
            wine_session.to_windows_path(table_file), "C:\\windows\\reference"]

    def run():
        shutil.rmtree(out, ignore_errors=True)
        return time_bare(place, args)
    return run, out


def median(values):
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None


def describe(name, values):
    return "%-44s median %6.0f ms   (min %5.0f, max %5.0f, %d runs)" % (
        name, statistics.median(values) * 1000, min(values) * 1000, max(values) * 1000,
        len(values))


def describe_runs(runs, bytes_split):
    """The split and panel line of a set of launcher runs."""
    split = median([run.split for run in runs])
    waits = [run.longest_wait_ms for run in runs]
    share = median([run.split / run.start_to_installer for run in runs if run.split])
    if split is None:
        return "  split not seen; longest wait for the panel: median %.0f ms (max %.0f)" % (
            statistics.median(waits), max(waits))
    return ("  split: median %.0f ms, %.1f ns per byte, %.2f of start to installer; longest "
            "wait for the panel: median %.0f ms (max %.0f)" %
            (split * 1000, split * 1e9 / bytes_split, share, statistics.median(waits),
             max(waits)))


def measure_built_in(place, image, table, runs, baseline=None):
    """The built-in package image beside the bare program, alternated; with `baseline` (the
    label and the image of the same package packed with another launcher), beside that too.
    Returns (label, this launcher's median, the baseline's median) with a baseline, else None."""
    bare, launcher, before = [], [], []
    # Warm-up: the first start of a prefix loads and maps everything once.
    time_bare(place)
    time_launcher(place, image, table)
    if baseline:
        time_launcher(place, baseline[1], table)
    for _ in range(runs):  # alternating, so drifts touch all alike
        bare.append(time_bare(place))
        launcher.append(time_launcher(place, image, table))
        if baseline:
            before.append(time_launcher(place, baseline[1], table).start_to_installer)
    starts = [run.start_to_installer for run in launcher]
    print("  " + describe("bare Win32 program, start to end:", bare))
    print("  " + describe("launcher start to installer start:", starts))
    print("  difference of the medians: %.0f ms" %
          ((statistics.median(starts) - statistics.median(bare)) * 1000))
    print(describe_runs(launcher, sum(size for _, size in table)), flush=True)
    if not baseline:
        return None
    print("  " + describe("launcher of %s, start to installer:" % baseline[0], before), flush=True)
    return baseline[0], statistics.median(starts), statistics.median(before)


def payload_bytes(pack, image):
    """The bytes of the image's zlib stream and what follows it, by `pack_image verify`."""
    report = subprocess.run([pack, "verify", "--", image], stdout=subprocess.PIPE,
                            universal_newlines=True, timeout=600).stdout
    found = re.search(r"zlib stream at (\d+)", report)
    if found is None:
        raise wine_session.WineError("pack_image verify %s found no payload" % image)
    return os.path.getsize(image) - int(found.group(1))


class ReleaseFigures:
    def __init__(self, label, table, payload):
        self.label = label
        self.files = sum(size for _, size in table)
        self.payload = payload
        self.start = self.split = self.share = self.wait = self.wait_max = None
        self.reference = None


def count_drains(place, label, image, table):
    """Plays once the counting twin of `image` (IMAGE.counting.exe beside it: the same package
    with a launcher whose drain counts and times itself, tests/wine/programs/counting_pump.cpp)
    and prints its drains: how many, the time in them and its share of start → installer, and
    the longest time between two. Prints nothing when the twin is not there."""
    twin = os.path.splitext(image)[0] + ".counting.exe"
    if not os.path.exists(twin):
        return
    run = time_launcher(place, twin, table)
    drains = wine_session.read_report(os.path.join(place.play_dir, "drain_report.txt"))
    drain_ms = float(drains["drain.ms"][0])
    print("  %-10s drains %s (%s peeks), %.0f ms in them, %.3f of start to installer (%.0f ms); "
          "longest time between two drains %.0f ms" % (
              label, drains["drain.count"][0], drains["drain.peeks"][0], drain_ms,
              drain_ms / 1000 / run.start_to_installer, run.start_to_installer * 1000,
              float(drains["drain.longest_gap_ms"][0])), flush=True)


def measure_release(place, pack, release, rounds):
    label, image, table_file, folder = release
    image = os.path.abspath(image)
    table = wine_work.read_table(pack, table_file)
    figures = ReleaseFigures(label, table, payload_bytes(pack, image))
    reference, reference_out = reference_runner(place, image, table_file)
    checked_launcher_run(place, image, table, folder)
    reference()
    compare_files(reference_out, table, folder)
    launcher, references = [], []
    for _ in range(rounds):  # alternating, so drifts touch both alike
        launcher.append(time_launcher(place, image, table))
        references.append(reference())
    shutil.rmtree(reference_out, ignore_errors=True)
    figures.start = median([run.start_to_installer for run in launcher])
    figures.split = median([run.split for run in launcher])
    figures.share = median([run.split / run.start_to_installer for run in launcher if run.split])
    figures.wait = median([run.longest_wait_ms for run in launcher])
    figures.wait_max = max(run.longest_wait_ms for run in launcher)
    figures.reference = median(references)
    print("  %-10s start to installer %7.0f ms (%s), reference %6.0f ms (%s)" % (
        label, figures.start * 1000,
        ", ".join("%.0f" % (run.start_to_installer * 1000) for run in launcher),
        figures.reference * 1000, ", ".join("%.0f" % (value * 1000) for value in references)),
        flush=True)
    count_drains(place, label, image, table)
    return figures


def print_release_summary(all_figures, rounds):
    print()
    print("Releases (the built-in table's names scaled up, mixed content), medians of %d "
          "rounds, launcher and reference alternated:" % rounds)
    print("  %-10s %9s %8s %11s %9s %8s %6s %9s %10s %7s" % (
        "package", "files MB", "deflate", "start->inst", "split ms", "ns/byte", "share",
        "wait ms", "reference", "ratio"))
    for f in all_figures:
        split_ms = "%9.0f" % (f.split * 1000) if f.split else "%9s" % "-"
        per_byte = "%8.1f" % (f.split * 1e9 / f.files) if f.split else "%8s" % "-"
        share = "%6.2f" % f.share if f.share else "%6s" % "-"
        print("  %-10s %9.2f %7.2f:1 %9.0f ms %s %s %s %9.0f %7.0f ms %7.1f" % (
            f.label, f.files / 1e6, f.files / f.payload, f.start * 1000, split_ms, per_byte,
            share, f.wait, f.reference * 1000, f.start / f.reference))
    for f in all_figures:
        if f.label != GOAL_LABEL:
            continue
        print()
        per_byte = f.split * 1e9 / f.files if f.split else float("inf")
        limit = GOAL_SHARE_OF_PER_CALL * PER_CALL_SPLIT_START_TO_INSTALLER_128MIB
        print("Goals at %s:" % GOAL_LABEL)
        print("  split %.1f ns per byte (<= %.0f) %s" % (
            per_byte, GOAL_NS_PER_BYTE, "MET" if per_byte <= GOAL_NS_PER_BYTE else "MISSED"))
        print("  start to installer %.2f s (<= %.1f x %.1f s = %.2f s) %s" % (
            f.start, GOAL_SHARE_OF_PER_CALL, PER_CALL_SPLIT_START_TO_INSTALLER_128MIB, limit,
            "MET" if f.start <= limit else "MISSED"))
        print("  longest wait for the panel %.0f ms, at most %.0f ms in a round (< %d) %s" % (
            f.wait, f.wait_max, GOAL_LONGEST_WAIT_MS,
            "MET" if f.wait_max < GOAL_LONGEST_WAIT_MS else "MISSED"))
        ratio = f.start / f.reference
        print("  start to installer %.1f x the block-copy reference (<= %.1f) %s" % (
            ratio, GOAL_REFERENCE_RATIO, "MET" if ratio <= GOAL_REFERENCE_RATIO else "MISSED"))


def built_in_table_file(work):
    """The built-in table as a table file, for the reference program."""
    path = os.path.join(work.path, "built-in.table")
    with open(path, "w") as file:
        for name, size in work.table:
            file.write("%d %s\n" % (size, name))
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="where the timing run puts its files")
    wine_work.add_tool_arguments(parser)
    parser.add_argument("--runs", type=int, default=7, help="runs of the built-in image")
    parser.add_argument("--release", action="append", nargs=4, default=[],
                        metavar=("LABEL", "IMAGE", "TABLE", "FOLDER"),
                        help="a package image of another table to measure")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of each release")
    parser.add_argument("--counting-launcher",
                        help="the launcher whose drain counts itself, for the built-in table")
    parser.add_argument("--baseline-launcher",
                        help="an earlier launcher, for the built-in table, to time beside this one")
    parser.add_argument("--baseline-label", default="the baseline",
                        help="what the baseline launcher is called in the figures")
    args = parser.parse_args()
    work = wine_work.prepare_work(args.out, args)
    image = work.image_path("package.exe")
    session_root = os.path.join(work.path, "session")
    cwd = wine_session.fresh_run_folder(session_root, [
        work.program("bare_program.exe"), work.program("window_probe.exe"),
        work.program("block_copy_reference.exe")])

    def twin(launcher, kind):
        """The built-in package packed with `launcher` beside the image, as IMAGE.KIND.exe."""
        path = os.path.splitext(image)[0] + "." + kind + ".exe"
        subprocess.run([args.pack, "pack", "--program", launcher, "--package",
                        os.path.join(work.path, "package"), "--out", path],
                       stdout=subprocess.DEVNULL, check=True, timeout=600)
        return path
    if args.counting_launcher:  # the built-in package's counting twin (count_drains)
        twin(args.counting_launcher, "counting")
    baseline = None
    if args.baseline_launcher:  # the same package with the earlier launcher
        baseline = (args.baseline_label, twin(args.baseline_launcher, "baseline"))

    print("Wine %s, %d cores, package image %d bytes (%d inflated)" % (
        subprocess.run(["wine", "--version"], stdout=subprocess.PIPE,
                       universal_newlines=True).stdout.strip(), os.cpu_count(),
        os.path.getsize(image), sum(size for _, size in work.table)), flush=True)
    figures = judged = None
    for title, desktop in (VIRTUAL_DESKTOP, BARE_DISPLAY):
        with wine_session.WineSession(session_root, work.template,
                                      virtual_desktop=desktop) as session:
            place = Place(session, work, cwd, os.path.join(session_root, "play"))
            print(title + ":")
            judged = measure_built_in(place, image, work.table, args.runs,
                                      baseline if desktop else None) or judged
            if desktop is None or not args.release:
                continue
            built_in = ("built-in", image, built_in_table_file(work),
                        os.path.join(work.path, "package"))
            print("Releases in the %s, a checked run and %d rounds each:" % (title, args.rounds))
            figures = [measure_release(place, args.pack, release, args.rounds)
                       for release in [built_in] + args.release]
    if figures:
        print_release_summary(figures, args.rounds)
    if judged:
        label, start, before = judged
        print()
        print("Goal of the built-in package, in the virtual desktop:")
        share = start / before
        print("  start to installer %.0f ms against %.0f ms of the launcher of %s: "
              "%.2f (<= %.1f) %s" % (start * 1000, before * 1000, label, share,
                                     GOAL_SHARE_OF_BASELINE,
                                     "MET" if share <= GOAL_SHARE_OF_BASELINE else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
