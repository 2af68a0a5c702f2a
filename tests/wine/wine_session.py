"""Runs Win32 programs under Wine for the end-to-end tests, the demo and the timings.

One WineSession is one isolated little Windows: its own X display (Xvfb, on a display number
that Xvfb picks itself, so sessions can run side by side), its own Wine prefix (a copy of a
template prefix made once, of a 32-bit or a 64-bit Windows), and its own wineserver. Closing
the session kills every process of the prefix, stops the display and deletes the prefix,
whatever happened before.

Every wait has a time limit: a run that hangs fails the test instead of blocking it.
"""

import os
import shutil
import signal
import subprocess
import time

WINE_ENV = {
    "WINEDEBUG": "-all",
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


def run_wine_tool(env, args, timeout):
    """Runs a Wine command to its end. Returns its exit code; raises WineError on time-out."""
    try:
        return subprocess.run(["wine"] + args, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        raise WineError("wine %s did not end within %d s" % (" ".join(args), timeout))


def set_registry_value(env, key, name, value, timeout=60):
    """Writes a string value into the prefix's registry."""
    code = run_wine_tool(env, ["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"],
                         timeout)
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
    half-made template behind."""
    if os.path.isfile(os.path.join(path, "system.reg")):
        check_prefix_arch(path, arch)
        return False
    building = path + ".building"
    shutil.rmtree(building, ignore_errors=True)
    xvfb, display = start_xvfb()
    env = wine_environment(building, display, arch)
    try:
        code = run_wine_tool(env, ["wineboot", "-i"], PREFIX_BOOT_TIMEOUT)
        if code != 0:
            raise WineError("wineboot -i failed with %d" % code)
        set_registry_value(env, r"HKCU\Software\Wine\Fonts\Replacements", *FONT_REPLACEMENT)
        if not wait_for_wineserver(env, 60):
            raise WineError("the new prefix's processes did not end")
    finally:
        kill_wineserver(env)
        stop_process(xvfb)
    check_prefix_arch(building, arch)
    shutil.rmtree(path, ignore_errors=True)
    os.rename(building, path)
    return True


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


class WineSession:
    """A display, a prefix copied from `template` (a prefix of `arch`) into `root`/prefix, and
    its processes.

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
        shutil.rmtree(self.prefix, ignore_errors=True)
        subprocess.run(["cp", "-a", self.template, self.prefix], check=True, timeout=120)
        check_prefix_arch(self.prefix, self.arch)
        self._xvfb, self.display = start_xvfb(*self.screen)
        self.env = wine_environment(self.prefix, self.display, self.arch)
        if self.virtual_desktop:
            set_registry_value(self.env, r"HKCU\Software\Wine\Explorer", "Desktop", "Default")
            set_registry_value(self.env, r"HKCU\Software\Wine\Explorer\Desktops", "Default",
                               self.virtual_desktop)
            # The desktop is chosen when the prefix's first process starts: let the one that
            # wrote the setting end, so the next start reads it.
            if not wait_for_wineserver(self.env, 60):
                raise WineError("the prefix did not come to rest after the desktop setting")

    @property
    def windows_dir(self):
        """The host path of the prefix's Windows directory, C:\\windows."""
        return os.path.join(self.prefix, "drive_c", "windows")

    def spawn(self, args, cwd, extra_env=None, stderr=subprocess.DEVNULL, niceness=0):
        """Starts `wine args...` in `cwd` without waiting, `niceness` steps below the normal
        scheduling priority (as `nice -n`). Returns the Popen."""
        env = dict(self.env)
        env.update(extra_env or {})
        nice = ["nice", "-n", str(niceness)] if niceness else []
        process = subprocess.Popen(nice + ["wine"] + args, cwd=cwd, env=env,
                                   stdout=subprocess.DEVNULL, stderr=stderr,
                                   start_new_session=True)
        self._processes.append(process)
        return process

    def run(self, args, cwd, timeout, extra_env=None, stderr=subprocess.DEVNULL):
        """Runs `wine args...` in `cwd` to its end. Returns the exit code; raises WineError when
        it has not ended within `timeout` seconds."""
        process = self.spawn(args, cwd, extra_env, stderr)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise WineError("wine %s did not end within %d s" % (" ".join(args), timeout))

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
