"""Runs Win32 programs under Wine for the end-to-end tests, the demo and the timings.

One WineSession is one isolated little Windows: its own X display (Xvfb, on a display number
that Xvfb picks itself, so sessions can run side by side), its own Wine prefix (a copy of a
template prefix made once, of a 32-bit or a 64-bit Windows), and its own wineserver. Closing
the session kills every process of the prefix, stops the display and deletes the prefix,
whatever happened before.

Every wait has a time limit: a run that hangs fails the test instead of blocking it. What
Wine writes to its standard error is kept, one file per Wine command, in the session's folder
(and beside a template prefix for the commands that made it), for the harness to show when
something fails.

Which windows came on the screen, and in what order, is read from the X server: a MapWatch
reads the map and unmap events of the session's top-level windows, which the server queues for
it however busy the machine is.
"""

import os
import re
import shutil
import signal
import subprocess
import threading
import time

WINE_ENV = {
    # Wine's error messages, kept with each command's standard error; not its notes on what it
    # leaves unimplemented, which every program prints by the dozen.
    "WINEDEBUG": "fixme-all",
    # No Gecko or Mono installer prompts in a fresh prefix.
    "WINEDLLOVERRIDES": "mscoree,mshtml=",
}

# The Windows a prefix is, by Wine's names for them: a 32-bit Windows, or a 64-bit one where
# every program of the tests, all 32-bit, runs under WOW64. Wine takes WINEARCH when it makes a
# prefix and refuses to start in a prefix of the other kind while it is set.
ARCHES = ("win32", "win64")

# The preparation dialog's font. A fresh prefix has no "Times New Roman"; Liberation Serif
# (Debian's fonts-liberation) has the same metrics.
FONT_REPLACEMENT = ("Times New Roman", "Liberation Serif")

PREFIX_BOOT_TIMEOUT = 180
XVFB_START_TIMEOUT = 20
# wineboot of a new prefix sometimes fails at once for no reason of the prefix's (it exited 53
# after a quarter of a second once); one more try in a fresh folder makes that harmless.
PREFIX_BOOT_TRIES = 2
WATCH_START_TIMEOUT = 60


class WineError(Exception):
    pass


def start_xvfb(width=1024, height=768):
    """Starts Xvfb on a free display. Returns (process, ":N")."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    os.close(write_end)
    deadline = time.monotonic() + XVFB_START_TIMEOUT
    number = b""
    # Ends when Xvfb has written its display number and a line feed, or at the deadline.
    while not number.endswith(b"\n"):
        if time.monotonic() > deadline or process.poll() is not None:
            os.close(read_end)
            stop_process(process)
            raise WineError("Xvfb did not start within %d s" % XVFB_START_TIMEOUT)
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        stop_process(process)
        raise WineError("Xvfb gave no display number")
    return process, ":" + number.decode().strip()


def stop_process(process, grace=3.0):
    """Ends `process` and its process group: SIGTERM, then SIGKILL after `grace` seconds."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except (ProcessLookupError, PermissionError):
        process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            process.kill()
        process.wait(timeout=grace)


def wine_environment(prefix, display, arch):
    env = dict(os.environ)
    env.update(WINE_ENV)
    env["WINEARCH"] = arch
    env["WINEPREFIX"] = prefix
    env["DISPLAY"] = display
    return env


class StderrFiles:
    """Names a file in `folder` for the standard error of each Wine command, in the order they
    were started, and reads them back."""

    def __init__(self, folder):
        self.folder = folder
        self.paths = []

    def open(self, args):
        """A new file for the command `args`, opened for writing."""
        os.makedirs(self.folder, exist_ok=True)
        name = re.sub(r"[^A-Za-z0-9_.-]+", "_", os.path.basename(args[0]))[:40]
        path = os.path.join(self.folder, "%02d-%s.stderr" % (len(self.paths) + 1, name))
        self.paths.append(path)
        return open(path, "wb")

    def text(self, limit=4000):
        """Every non-empty file's name and its last `limit` characters, for a failure report."""
        parts = []
        for path in self.paths:
            try:
                with open(path, "rb") as file:
                    content = file.read().decode("latin-1")
            except OSError:
                continue
            if content.strip():
                parts.append("--- %s:\n%s" % (path, content[-limit:].rstrip()))
        return "\n".join(parts)


def run_wine_tool(env, args, timeout, stderr_files):
    """Runs a Wine command to its end, its standard error into a file of `stderr_files`.
    Returns its exit code; raises WineError on time-out."""
    with stderr_files.open(args) as stderr:
        try:
            return subprocess.run(["wine"] + args, env=env, stdout=subprocess.DEVNULL,
                                  stderr=stderr, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            raise WineError("wine %s did not end within %d s" % (" ".join(args), timeout))


def set_registry_value(env, key, name, value, stderr_files, timeout=60):
    """Writes a string value into the prefix's registry."""
    code = run_wine_tool(env, ["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"],
                         timeout, stderr_files)
    if code != 0:
        raise WineError("reg add %s\\%s failed with %d" % (key, name, code))


def wait_for_wineserver(env, timeout):
    """Waits until every process of the prefix has ended. Returns False on time-out."""
    try:
        subprocess.run(["wineserver", "-w"], env=env, timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        return False


def kill_wineserver(env):
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)


def prefix_arch(prefix):
    """The arch a Wine prefix was made for ("win32", "win64"), from the "#arch=" line Wine
    writes at the top of its system.reg. Returns None when there is no such prefix or line."""
    try:
        with open(os.path.join(prefix, "system.reg"), "rb") as file:
            head = file.read(4096)
    except OSError:
        return None
    for line in head.decode("latin-1").splitlines():
        if line.startswith("#arch="):
            return line[len("#arch="):].strip()
    return None


def check_prefix_arch(prefix, arch):
    """Raises WineError unless `prefix` is a prefix of `arch`: a 64-bit Windows has, beside its
    own system folder, syswow64 for the 32-bit programs."""
    found = prefix_arch(prefix)
    wow64_folder = os.path.isdir(os.path.join(prefix, "drive_c", "windows", "syswow64"))
    if found != arch or wow64_folder != (arch == "win64"):
        raise WineError("%s: expected a %s prefix, found arch %s%s" %
                        (prefix, arch, found, " with syswow64" if wow64_folder else ""))


def make_template_prefix(path, arch="win32"):
    """Creates a booted Wine prefix of `arch` at `path` with the font replacement, unless one
    is there. Returns True when it made one; raises WineError when the one there is of another
    arch.

    Made in a neighbouring folder and renamed at the end, so an interrupted run never leaves a
    half-made template behind. Wine's standard error of every command goes to `path`.stderr/;
    a WineError's message ends with it."""
    if os.path.isfile(os.path.join(path, "system.reg")):
        check_prefix_arch(path, arch)
        return False
    building = path + ".building"
    stderr_files = StderrFiles(path + ".stderr")
    shutil.rmtree(stderr_files.folder, ignore_errors=True)
    try:
        for attempt in range(1, PREFIX_BOOT_TRIES + 1):
            shutil.rmtree(building, ignore_errors=True)
            if boot_prefix(building, arch, stderr_files, last_try=attempt == PREFIX_BOOT_TRIES):
                break
        check_prefix_arch(building, arch)
    except WineError as error:
        raise WineError("%s\nWine's standard error:\n%s" % (error, stderr_files.text()))
    shutil.rmtree(path, ignore_errors=True)
    os.rename(building, path)
    return True


def boot_prefix(prefix, arch, stderr_files, last_try):
    """Boots a new prefix of `arch` at `prefix` and writes the font replacement into it. Returns
    False when wineboot failed and this is not `last_try`; raises WineError otherwise."""
    xvfb, display = start_xvfb()
    env = wine_environment(prefix, display, arch)
    try:
        code = run_wine_tool(env, ["wineboot", "-i"], PREFIX_BOOT_TIMEOUT, stderr_files)
        if code != 0:
            if not last_try:
                return False
            raise WineError("wineboot -i failed with %d" % code)
        set_registry_value(env, r"HKCU\Software\Wine\Fonts\Replacements", *FONT_REPLACEMENT,
                           stderr_files)
        if not wait_for_wineserver(env, 60):
            raise WineError("the new prefix's processes did not end")
        return True
    finally:
        kill_wineserver(env)
        stop_process(xvfb)


def fresh_run_folder(root, files):
    """Empties `root` and makes `root`/run holding copies of `files`: the current directory a
    session's programs start in. Returns its path."""
    shutil.rmtree(root, ignore_errors=True)
    run = os.path.join(root, "run")
    os.makedirs(run)
    for path in files:
        shutil.copy(path, run)
    return run


def to_windows_path(host_path):
    """The Windows path Wine gives a host path through its drive Z: (the host's root)."""
    return "Z:" + os.path.abspath(host_path).replace("/", "\\")


class MapWatch:
    """Reads the creation, map, unmap and destruction events of the top-level windows on
    `display` (the children of each of `parents`, X window ids) from the X server, through one
    `xev` per parent, and logs them to `log_path`. The server queues the events, so none is lost
    however late the reading comes. Use as a context manager.

    The server gives a window's number to a new window once the old one is destroyed; a window
    is therefore named by its number and a marker, another window created while it existed
    (see `mapped`)."""

    EVENT = re.compile(r"^(CreateNotify|DestroyNotify|MapNotify|UnmapNotify) event")
    WINDOW = re.compile(r"\bwindow (0x[0-9a-f]+)")

    def __init__(self, display, parents, log_path):
        self.display = display
        self.parents = parents
        self.log_path = log_path
        self.events = []  # (order of arrival, "MapNotify" and so on, window id)
        self._lock = threading.Lock()
        self._processes = []
        self._threads = []

    def __enter__(self):
        self._log = open(self.log_path, "w")
        try:
            for parent in self.parents:
                self._watch(parent)
        except BaseException:
            self.__exit__()
            raise
        return self

    def _watch(self, parent):
        """Starts the xev of `parent` and returns once it reads the parent's events: it is told
        to report property changes too, and the change made here is the first it reports."""
        process = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-display", self.display, "-id", parent, "-event",
             "substructure", "-event", "property"], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, universal_newlines=True, start_new_session=True)
        self._processes.append(process)
        ready = threading.Event()
        thread = threading.Thread(target=self._read, args=(process, ready), daemon=True)
        thread.start()
        self._threads.append(thread)
        # Ends when xev reports a property change of the parent, or at the guard's time-out.
        deadline = time.monotonic() + WATCH_START_TIMEOUT
        while not ready.is_set():
            if time.monotonic() > deadline or process.poll() is not None:
                raise WineError("xev of window %s did not start" % parent)
            subprocess.run(["xprop", "-display", self.display, "-id", parent, "-f",
                            "WINE_TEST_MAP_WATCH", "8s", "-set", "WINE_TEST_MAP_WATCH", "ready"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
            ready.wait(0.2)

    def _read(self, process, ready):
        pending = None
        for line in process.stdout:
            if line.startswith("PropertyNotify"):
                ready.set()
            with self._lock:
                self._log.write(line)
                found = self.EVENT.match(line)
                if found:
                    pending = found.group(1)
                elif pending and line.startswith(" "):
                    # The event's own window is on its second line, after "event 0x...".
                    windows = self.WINDOW.findall(line)
                    if windows:
                        self.events.append((len(self.events), pending, int(windows[-1], 16)))
                        pending = None

    def lifetime(self, window, marker):
        """The events of the X window numbered `window` that existed when the window numbered
        `marker` was created (both as "0x..."), from its creation to its destruction; None when
        the events name no such window (or either is None)."""
        if window is None or marker is None:
            return None
        window, marker = int(window, 16), int(marker, 16)
        events = self.snapshot()
        marked = next((number for number, kind, subject in events
                       if kind == "CreateNotify" and subject == marker), None)
        if marked is None:
            return None
        created = None
        for number, kind, subject in events[:marked]:
            if subject == window:
                created = number if kind == "CreateNotify" else None if kind == "DestroyNotify" \
                    else created
        if created is None:
            return None
        life = []
        for event in events[created:]:
            if event[2] == window:
                life.append(event)
                if event[1] == "DestroyNotify":
                    break
        return life

    def mapped(self, window, marker):
        """Whether the window that `window` and `marker` name (see `lifetime`) was ever mapped;
        None when the events name no such window."""
        life = self.lifetime(window, marker)
        return None if life is None else any(kind == "MapNotify" for _, kind, _ in life)

    def snapshot(self):
        with self._lock:
            return list(self.events)

    def __exit__(self, *exc):
        for process in self._processes:
            stop_process(process)
        for thread in self._threads:
            thread.join(timeout=5)
        self._log.close()
        return False


def top_level_parents(display):
    """The X windows whose children are the top-level windows of Wine's programs on `display`:
    the root, and Wine's virtual desktop window when there is one."""
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          universal_newlines=True, timeout=20).stdout
    parents = [re.search(r"Window id: (0x[0-9a-f]+)", tree).group(1)]
    parents += [line.split()[0] for line in tree.splitlines()
                if "Wine desktop" in line and line.strip().startswith("0x")]
    return parents


class WineSession:
    """A display, a prefix copied from `template` (a prefix of `arch`) into `root`/prefix, and
    its processes; Wine's standard error of each command in `root`/wine-stderr.

    Use as a context manager; leaving it ends everything it started."""

    def __init__(self, root, template, arch="win32", screen=(1024, 768), virtual_desktop=None):
        self.root = os.path.abspath(root)
        self.template = template
        self.arch = arch
        self.screen = screen
        self.virtual_desktop = virtual_desktop  # "WxH" to run inside Wine's own desktop
        self.prefix = os.path.join(self.root, "prefix")
        self.display = None
        self.env = None
        self.stderr_files = StderrFiles(os.path.join(self.root, "wine-stderr"))
        self._xvfb = None
        self._processes = []

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        os.makedirs(self.root, exist_ok=True)
        shutil.rmtree(self.stderr_files.folder, ignore_errors=True)
        shutil.rmtree(self.prefix, ignore_errors=True)
        subprocess.run(["cp", "-a", self.template, self.prefix], check=True, timeout=120)
        check_prefix_arch(self.prefix, self.arch)
        self._xvfb, self.display = start_xvfb(*self.screen)
        self.env = wine_environment(self.prefix, self.display, self.arch)
        if self.virtual_desktop:
            set_registry_value(self.env, r"HKCU\Software\Wine\Explorer", "Desktop", "Default",
                               self.stderr_files)
            set_registry_value(self.env, r"HKCU\Software\Wine\Explorer\Desktops", "Default",
                               self.virtual_desktop, self.stderr_files)
            # The desktop is chosen when the prefix's first process starts: let the one that
            # wrote the setting end, so the next start reads it.
            if not wait_for_wineserver(self.env, 60):
                raise WineError("the prefix did not come to rest after the desktop setting")

    @property
    def windows_dir(self):
        """The host path of the prefix's Windows directory, C:\\windows."""
        return os.path.join(self.prefix, "drive_c", "windows")

    def spawn(self, args, cwd, extra_env=None):
        """Starts `wine args...` in `cwd` without waiting, its standard error into a file of
        the session's. Returns the Popen."""
        env = dict(self.env)
        env.update(extra_env or {})
        with self.stderr_files.open(args) as stderr:
            process = subprocess.Popen(["wine"] + args, cwd=cwd, env=env,
                                       stdout=subprocess.DEVNULL, stderr=stderr,
                                       start_new_session=True)
        self._processes.append(process)
        return process

    def watch_maps(self, log_path):
        """A MapWatch of the session's top-level windows, logging to `log_path`; to be entered
        once Wine's desktop is up (after the first program of the session has started)."""
        return MapWatch(self.display, top_level_parents(self.display), log_path)

    def run(self, args, cwd, timeout, extra_env=None):
        """Runs `wine args...` in `cwd` to its end, which it sees at once. Returns the exit code;
        ends the command and raises WineError when it has not ended within `timeout` seconds."""
        process = self.spawn(args, cwd, extra_env)
        # A blocking wait: Popen.wait with a timeout looks only now and then (at last every
        # 50 ms), which would stretch every timed run by up to that much.
        hung = threading.Event()

        def end_hung():
            hung.set()
            process.kill()
        guard = threading.Timer(timeout, end_hung)
        guard.daemon = True
        guard.start()
        try:
            code = process.wait()
        finally:
            guard.cancel()
        if hung.is_set():
            raise WineError("wine %s did not end within %d s" % (" ".join(args), timeout))
        return code

    def wait_idle(self, timeout):
        """Waits until every Windows process of the prefix has ended. Returns False on
        time-out."""
        return wait_for_wineserver(self.env, timeout)

    def screenshot(self, png_path):
        """Saves the whole display as a PNG. Returns True when it was written."""
        xwd = subprocess.run(["xwd", "-root", "-silent", "-display", self.display],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20)
        if xwd.returncode != 0:
            return False
        convert = subprocess.run(["convert", "xwd:-", png_path], input=xwd.stdout,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        return convert.returncode == 0

    def close(self, keep_prefix=False):
        if self.env is not None:
            try:
                kill_wineserver(self.env)
            except subprocess.TimeoutExpired:
                pass
        for process in self._processes:
            stop_process(process)
        stop_process(self._xvfb)
        self._xvfb = None
        if not keep_prefix:
            shutil.rmtree(self.prefix, ignore_errors=True)


def read_report(path):
    """Reads a report of "key=value" lines. Returns {key: [values in order]}; escapes \\n, \\r
    and \\\\ in values are undone."""
    report = {}
    if not os.path.exists(path):
        return report
    with open(path, "rb") as file:
        for raw in file.read().decode("latin-1").splitlines():
            key, separator, value = raw.partition("=")
            if separator:
                report.setdefault(key, []).append(unescape(value))
    return report


def unescape(value):
    out = []
    i = 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append({"n": "\n", "r": "\r", "\\": "\\"}.get(value[i + 1], value[i + 1]))
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def wait_for_line(path, line, timeout, process=None):
    """Waits until the file `path` holds the line `line`. Returns True when it appeared, False
    at the time-out or when `process` (if given) ended without writing it."""
    deadline = time.monotonic() + timeout
    # Ends when the line is there, the process has ended, or at the deadline.
    while True:
        ended = process is not None and process.poll() is not None
        if os.path.exists(path):
            with open(path, "rb") as file:
                if line.encode() in file.read().splitlines():
                    return True
        if ended or time.monotonic() > deadline:
            return False
        time.sleep(0.05)
