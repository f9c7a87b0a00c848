"""Drives Dravo.exe under Wine on a private Xvfb, as a user would.

An end-to-end test is a unittest script in tests/e2e/ that ends with
``dravo.main()`` and does its work inside a Session:

    with dravo.Session(self.id(), wintab="simulated",
                       env={"DRAVO_TABLET_MODE": "script"}) as s:
        s.start()                       # wine app/Dravo.exe, cwd work/
        s.wait_window()                 # visible and in the foreground
        self.assertEqual(s.caption(), b"Dravo v0.15")
        s.ctrl_key("s")                 # xdotool keydown ctrl; key s; keyup ctrl
        s.close()                       # WM_CLOSE
        self.assertEqual(s.wait_exit(), 0)

Coordinates. Every position that a method takes or returns is a Wine screen
coordinate: what GetCursorPos, GetWindowRect and ClientToScreen say inside
the program's desktop. Wine shows each virtual desktop as one X window named
"NAME - Wine desktop" on the Xvfb screen (measured: both Default and Small
sit at X position 0,0, and the later one is on top); methods that talk to X
(click, move, drop, grab) add that window's origin, found with Xlib.

Environment (set by ctest from tests/win32.cmake; the defaults are for runs
by hand from the source tree): DRAVO_SOURCE, DRAVO_BUILD (default
DRAVO_SOURCE/build/win32), DRAVO_PREFIX (default DRAVO_BUILD/wineprefix,
made by prepare_prefix.py), DRAVO_ARTIFACTS (default DRAVO_BUILD/e2e-artifacts).

Artefacts. Each session works in DRAVO_ARTIFACTS/NAME/, emptied
when the session starts and kept afterwards:
    app/          Dravo.exe and the shipped files of DRAVO_BUILD/bin, plus the
                  simulated Wintab32.dll and the test plug-ins asked for
    work/         the program's working folder (snapshots land here)
    dravo.log     what wine printed for the program
    session.log   every helper command the session ran, with its output
    *.png         screenshots (at-exit.png is taken when the block raised)

Processes. A session owns its Xvfb, the Wine processes of its prefix and the
wineserver, which it starts persistent so that program starts are warm
(0.15-0.2 s to a visible window). On exit it runs ``wineserver -k`` for the
prefix and stops Xvfb. Sessions of one prefix must not overlap; ctest's lock
"wine" runs them one at a time.
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree from later imports
HARNESS = os.path.dirname(os.path.abspath(__file__))
SCREEN = "1280x1024x24"
WINDOW_CLASS = "QuorelWClass"
WS_HSCROLL = 0x00100000
WS_VSCROLL = 0x00200000
PR_SET_PDEATHSIG = 1
# How long a wait for something the program should do may take before the
# test calls it a fault: far longer than the slowest loaded machine needs, so
# that only a program that never does it reaches it.
DEADLINE = 60

# What Session(wintab=...) means for the tablet library: the folder under
# DRAVO_BUILD/standins whose Wintab32.dll is placed in app/, and the
# WINEDLLOVERRIDES value.
WINTAB_CHOICES = {
    None: (None, None),                           # Wine's own: no tablet on Xvfb
    "simulated": ("wintab", "wintab32=n,b"),      # the project's simulated driver
    "partial": ("wintab-partial", "wintab32=n,b"),  # the same without WTOverlap
    "disabled": (None, "wintab32=d"),             # the library cannot be loaded
}


def source_dir():
    """Returns the source tree: $DRAVO_SOURCE, else the tree holding this file."""
    return os.environ.get("DRAVO_SOURCE") or os.path.dirname(os.path.dirname(HARNESS))


def build_dir():
    """Returns the win32 build tree: $DRAVO_BUILD, else SOURCE/build/win32."""
    return os.environ.get("DRAVO_BUILD") or os.path.join(source_dir(), "build", "win32")


def prefix_dir():
    """Returns the Wine prefix: $DRAVO_PREFIX, else BUILD/wineprefix."""
    return os.environ.get("DRAVO_PREFIX") or os.path.join(build_dir(), "wineprefix")


def root_prefix_dir():
    """Returns the prefix without virtual desktops, for sessions under a
    window manager: BUILD/wineprefix-root."""
    return prefix_dir() + "-root"


def ensure_prefix(desktops=True):
    """Makes the Wine prefix if it is not ready (ctest's fixture wine_prefix
    has made it already; this serves runs by hand). Returns its path. With
    desktops=False: the prefix without virtual desktops (made on first use)."""
    import prepare_prefix  # imported late: it imports this module
    prefix = os.path.abspath(prefix_dir() if desktops else root_prefix_dir())
    prepare_prefix.prepare(prefix, desktops)
    return prefix


def probe_exe():
    """Returns the path of probe.exe in the build tree."""
    return os.path.join(build_dir(), "standins", "probe", "probe.exe")


def wine_path(path):
    """Returns the Windows form of a Unix path (Wine maps Z: to /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def strip_cr(text):
    """Removes the CRs that Wine's console output puts before each LF."""
    return text.replace("\r\n", "\n").replace("\r", "")


def die_with_parent():
    """preexec_fn: the child gets SIGTERM when this process dies, even by SIGKILL."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def raise_on_sigterm():
    """Turns SIGTERM (ctest's time-out) into SystemExit so cleanup code runs."""
    def handler(signum, frame):
        raise SystemExit("terminated by signal %d" % signum)
    signal.signal(signal.SIGTERM, handler)


def start_xvfb(screen=SCREEN):
    """Starts a private Xvfb on a free display; returns (process, ":N")."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        proc.kill()
        proc.wait()
        raise RuntimeError("Xvfb did not report a display (exit %s)" % proc.poll())
    return proc, ":" + number.decode().strip()


def stop_process(proc, timeout=5):
    """Ends a child process: SIGTERM, then SIGKILL if it lingers."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wine_environment(prefix, display=None, extra=None):
    """Returns the caller's environment with the settings every Wine run needs:
    the prefix, quiet Wine, code page 932 (LC_ALL=ja_JP.UTF-8) and the display."""
    env = dict(os.environ)
    env.pop("WINEDLLOVERRIDES", None)
    env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all", "LC_ALL": "ja_JP.UTF-8"})
    if display is None:
        env.pop("DISPLAY", None)
    else:
        env["DISPLAY"] = display
    env.update(extra or {})
    return env


def stop_wine(env, timeout=20):
    """Kills every Wine process of the prefix in env and waits for its wineserver."""
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["wineserver", "-w"], env=env, timeout=timeout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        pass


def run_captured(argv, env, timeout=60, cwd=None):
    """Runs a command and returns CompletedProcess with its CR-free text output.

    Output goes through files, not pipes: Wine's system processes (explorer,
    services) started by the first Wine call inherit its standard handles and
    would keep a pipe open long after the command ended.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err)
        try:
            code = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(argv, code,
                                           strip_cr(out.read().decode("utf-8", "replace")),
                                           strip_cr(err.read().decode("utf-8", "replace")))


def safe_name(name):
    """Returns a folder name for a test id ("__main__.Test.test_x" -> "window.Test.test_x")."""
    script = os.path.splitext(os.path.basename(sys.argv[0] or "e2e"))[0]
    name = name.replace("__main__", re.sub(r"^test_", "", script))
    return re.sub(r"[^A-Za-z0-9._-]", "_", name)


def artifacts_root():
    """Returns the folder of every session's artefacts: $DRAVO_ARTIFACTS,
    else BUILD/e2e-artifacts. Nothing makes it in advance: whoever writes
    into it makes the folders it needs."""
    return os.environ.get("DRAVO_ARTIFACTS") or os.path.join(build_dir(), "e2e-artifacts")


def artifacts_for(name):
    """Returns the artefact folder of the session of that name (a test's
    self.id()), e.g. to name a tablet log or script in Session(env=...).
    Entering the session empties it: write files there after entering."""
    return os.path.join(artifacts_root(), safe_name(name))


def wait_for(condition, timeout=DEADLINE, interval=0.05):
    """Polls condition() until it returns a true value or timeout seconds
    pass; returns its last value (assert it: a wait whose result is ignored
    decides nothing)."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class ProbeResult:
    """What one probe.exe call gave: returncode, stdout (no CRs) and its
    "key value..." lines as fields: {"window": ["674", "0", ...], ...}."""

    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.fields = {}
        for line in stdout.splitlines():
            key, _, value = line.partition(" ")
            self.fields[key] = value.split()

    def number(self, key, index=0):
        """Returns field key's value number index as an int (decimal or 0x hex)."""
        return int(self.fields[key][index], 0)

    def hex_bytes(self, key):
        """Returns field key, printed as hex by probe, as bytes (b"" when empty)."""
        values = self.fields.get(key, [])
        return bytes.fromhex(values[0]) if values else b""


class Screen:
    """A grab of the whole X screen as RGB bytes, addressed in the Wine
    coordinates of one desktop (origin = that desktop's X position)."""

    def __init__(self, width, height, rgb, origin=(0, 0)):
        self.width = width
        self.height = height
        self.rgb = rgb
        self.origin = origin

    def pixel(self, x, y):
        """Returns (r, g, b) at Wine screen position (x, y)."""
        x += self.origin[0]
        y += self.origin[1]
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def colors(self, x, y, width, height):
        """Returns {(r, g, b): count} over a rectangle in Wine screen coordinates,
        clipped to the X screen."""
        counts = {}
        left = max(0, x + self.origin[0])
        top = max(0, y + self.origin[1])
        right = min(self.width, x + self.origin[0] + width)
        bottom = min(self.height, y + self.origin[1] + height)
        for row in range(top, bottom):
            line = self.rgb[(row * self.width + left) * 3:(row * self.width + right) * 3]
            for i in range(0, len(line), 3):
                key = (line[i], line[i + 1], line[i + 2])
                counts[key] = counts.get(key, 0) + 1
        return counts


class Session:
    """One private X screen and one run folder for starting Dravo.exe.

    name: the test's id (self.id()); names the artefact folder.
    wintab: None (Wine's own wintab32, which reports no tablet on Xvfb),
        "simulated" (DRAVO_BUILD/standins/wintab/Wintab32.dll copied into
        app/, WINEDLLOVERRIDES=wintab32=n,b), "partial" (the same from
        standins/wintab-partial/, a driver without WTOverlap) or "disabled"
        (wintab32=d: the library cannot be loaded).
    plugins: test plug-ins to copy into app/: file names in
        DRAVO_BUILD/standins/plugins/ or paths.
    exclude: names of DRAVO_BUILD/bin files to leave out of app/.
    env: extra environment for the program, passed through as given
        (DRAVO_TABLET_MODE, DRAVO_TABLET_SCRIPT, DRAVO_TABLET_LOG, ...).
    program: the folder whose files fill app/ instead of DRAVO_BUILD/bin
        (an unpacked release, say).
    app_name, work_name: the names of app/ and work/ in the artefact
        folder; they may hold blanks, non-ASCII characters and slashes.
    screen: the Xvfb screen, "WxHxD".
    window_manager: None, or "openbox": the session then runs that window
        manager on its X screen and uses the prefix without virtual
        desktops, so that the program's windows are X windows that it
        manages and the program's screen is the X screen.
    prefix: a Wine prefix made and kept by the caller, instead of the
        build tree's (the start command's demo).
    """

    def __init__(self, name, wintab=None, plugins=(), exclude=(), env=None, program=None,
                 app_name="app", work_name="work", screen=SCREEN, window_manager=None,
                 prefix=None):
        if wintab not in WINTAB_CHOICES:
            raise ValueError("wintab must be one of %s" % list(WINTAB_CHOICES))
        self.name = safe_name(name)
        self.wintab = wintab
        self.plugins = list(plugins)
        self.exclude = set(exclude)
        self.extra_env = dict(env or {})
        self.screen = screen
        self.window_manager = window_manager
        self.prefix = prefix
        self.wm = None
        self.folder = artifacts_for(name)
        self.program = program or os.path.join(build_dir(), "bin")
        self.app = os.path.join(self.folder, app_name)
        self.work = os.path.join(self.folder, work_name)
        self.xvfb = None
        self.display = None
        self.env = None
        self.process = None
        self.program_log = None
        self.desktop = None
        self.hwnd = None
        self.exit_code = None

    # -- setting up and tearing down ---------------------------------------

    def __enter__(self):
        raise_on_sigterm()
        try:
            self.set_up()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def set_up(self):
        """Makes the run folder, starts Xvfb and a warm wineserver."""
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.work)
        self.copy_app()
        self.xvfb, self.display = start_xvfb(self.screen)
        overrides = WINTAB_CHOICES[self.wintab][1]
        extra = dict(self.extra_env)
        if overrides is not None:
            extra["WINEDLLOVERRIDES"] = overrides
        prefix = self.prefix or ensure_prefix(desktops=self.window_manager is None)
        self.env = wine_environment(prefix, self.display, extra)
        self.log("session %s on display %s, prefix %s" % (self.name, self.display, prefix))
        if self.window_manager is not None:
            self.start_window_manager()
        # A wineserver left by a killed run would hold a dead display.
        stop_wine(self.env)
        subprocess.run(["wineserver", "-p30"], env=self.env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Boots the Default desktop and its explorer, so program starts are warm.
        self.probe("cursor", check=True)

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and self.display is not None:
            try:
                self.screenshot("at-exit.png")
            except Exception as e:  # the screenshot must not hide the failure
                self.log("no screenshot at exit: %s" % e)
        if self.env is not None:
            stop_wine(self.env)
        stop_process(self.process)
        if self.program_log is not None:
            self.program_log.close()
        stop_process(self.wm)
        stop_process(self.xvfb)
        return False

    def start_window_manager(self, timeout=DEADLINE):
        """Starts the window manager on the session's display and waits
        until it has taken the screen (_NET_SUPPORTING_WM_CHECK on the root)."""
        from Xlib import display as xdisplay
        self.wm = subprocess.Popen([self.window_manager], env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   preexec_fn=die_with_parent)
        disp = xdisplay.Display(self.display)
        try:
            check = disp.intern_atom("_NET_SUPPORTING_WM_CHECK")
            root = disp.screen().root
            if not wait_for(lambda: root.get_full_property(check, 0) is not None, timeout):
                raise RuntimeError("%s did not take the screen" % self.window_manager)
        finally:
            disp.close()
        self.log("window manager %s running" % self.window_manager)

    def copy_app(self):
        """Fills app/: the shipped files of DRAVO_BUILD/bin (or of the
        program folder given), the simulated tablet driver and the test
        plug-ins asked for."""
        bin_dir = self.program
        os.makedirs(self.app)
        for entry in sorted(os.listdir(bin_dir)):
            path = os.path.join(bin_dir, entry)
            if os.path.isfile(path) and entry not in self.exclude:
                shutil.copy2(path, self.app)
        if not os.path.isfile(os.path.join(self.app, "Dravo.exe")):
            raise FileNotFoundError("no Dravo.exe in %s" % bin_dir)
        driver_folder = WINTAB_CHOICES[self.wintab][0]
        if driver_folder is not None:
            shutil.copy2(os.path.join(build_dir(), "standins", driver_folder, "Wintab32.dll"),
                         self.app)
        for plugin in self.plugins:
            if os.sep not in plugin:
                plugin = os.path.join(build_dir(), "standins", "plugins", plugin)
            shutil.copy2(plugin, self.app)

    def log(self, text):
        """Appends a line to session.log."""
        with open(os.path.join(self.folder, "session.log"), "a", encoding="utf-8") as f:
            f.write("%8.3f %s\n" % (time.monotonic(), text))

    def run_tool(self, argv, check=False, timeout=60):
        """Runs an X or Wine helper with the session's environment; returns
        CompletedProcess with CR-free text output; logs the call."""
        done = run_captured(argv, self.env, timeout)
        self.log("%s -> %d\n%s%s" % (" ".join(argv), done.returncode, done.stdout, done.stderr))
        if check and done.returncode != 0:
            raise RuntimeError("%s failed (%d): %s%s" % (argv, done.returncode, done.stdout,
                                                         done.stderr))
        return done

    # -- the program ----------------------------------------------------------

    def start(self, desktop=None, args=()):
        """Starts app/Dravo.exe with cwd work/: `wine app/Dravo.exe ARGS`, or
        on another virtual desktop (e.g. "Small", 500x600) through
        `probe run DESKTOP ...`. Later probe look-ups use that desktop."""
        exe = os.path.join(self.app, "Dravo.exe")
        if desktop is None:
            argv = ["wine", exe] + list(args)
        else:
            argv = ["wine", probe_exe(), "run", desktop, wine_path(exe)] + list(args)
        self.desktop = desktop
        self.hwnd = None
        self.exit_code = None
        if self.program_log is None:
            self.program_log = open(os.path.join(self.folder, "dravo.log"), "ab")
        self.log("start: %s" % " ".join(argv))
        self.process = subprocess.Popen(argv, cwd=self.work, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self.program_log,
                                        stderr=subprocess.STDOUT)
        return self.process

    def wait_window(self, timeout=DEADLINE, window_class=WINDOW_CLASS, active=True):
        """Waits until a visible top-level window of the class exists on the
        program's desktop and, with active=True, is the foreground window (so
        that keys reach it; pass False when a message box may be in front).
        Returns its handle (int). Raises AssertionError on time-out or when
        the program ends first (with its exit code)."""
        deadline = time.monotonic() + timeout
        self.find_window(deadline, window_class)
        if active:
            foreground = wait_for(lambda: self.rects()["foreground"] == self.hwnd,
                                  deadline - time.monotonic())
            if not foreground:
                raise AssertionError("window 0x%x is visible but not in the foreground after "
                                     "%.0f s: %s" % (self.hwnd, timeout, self.rects()))
        return self.hwnd

    def find_window(self, deadline, window_class):
        """Polls probe wait-window until deadline (monotonic); sets self.hwnd."""
        while True:
            if self.process is not None and self.process.poll() is not None:
                raise AssertionError("Dravo.exe ended with exit code %d before its window "
                                     "appeared" % self.process.returncode)
            left_ms = int((deadline - time.monotonic()) * 1000)
            if left_ms <= 0:
                raise AssertionError("no visible %s window in time" % window_class)
            result = self.probe("wait-window", window_class, str(min(left_ms, 1000)))
            if result.returncode == 0:
                self.hwnd = result.number("window")
                return self.hwnd

    def target(self, window=None):
        """Returns the probe argument for a window: the given handle, the main
        window found by wait_window, or the class name."""
        if window is not None:
            return hex(window)
        return hex(self.hwnd) if self.hwnd is not None else WINDOW_CLASS

    def caption(self, window=None):
        """Returns the caption as the exact bytes GetWindowTextA gives (CP932)."""
        return self.probe("caption", self.target(window), check=True).hex_bytes("caption")

    def wait_caption(self, expected, timeout=DEADLINE, window=None):
        """Waits until the caption is the bytes expected; returns the last
        caption seen (compare it with expected for the failure message)."""
        last = [None]

        def matches():
            last[0] = self.caption(window)
            return last[0] == expected
        wait_for(matches, timeout)
        return last[0]

    def rects(self, window=None):
        """Returns the window's geometry in screen coordinates:
        {"window": (left, top, right, bottom), "client": (width, height),
         "origin": (x, y) of the client area, "style": int, "exstyle": int,
         "visible", "iconic", "zoomed": bool, "foreground": hwnd}."""
        r = self.probe("rect", self.target(window), check=True)
        return {
            "window": tuple(int(v) for v in r.fields["window"]),
            "client": tuple(int(v) for v in r.fields["client"]),
            "origin": tuple(int(v) for v in r.fields["origin"]),
            "style": r.number("style"),
            "exstyle": r.number("exstyle"),
            "visible": r.number("visible") == 1,
            "iconic": r.number("iconic") == 1,
            "zoomed": r.number("zoomed") == 1,
            "foreground": r.number("foreground"),
        }

    def close(self, window=None):
        """Posts WM_CLOSE to the window (default: the main window)."""
        self.probe("close", self.target(window), check=True)

    def post(self, message, wparam=0, lparam=0, window=None):
        """Posts a raw message to the window (default: the main window)."""
        self.probe("post", self.target(window), str(message), str(wparam), str(lparam), check=True)

    def send(self, message, wparam=0, lparam=0, window=None):
        """Sends a raw message (10 s time-out); returns the result as an int."""
        r = self.probe("send", self.target(window), str(message), str(wparam), str(lparam),
                       check=True)
        return r.number("result")

    def wait_exit(self, timeout=DEADLINE):
        """Waits for the program to end; returns its exit code as wine gives
        it, or None when it still runs after timeout seconds."""
        try:
            self.exit_code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.log("still running after %.0f s" % timeout)
            return None
        self.log("exit code %d" % self.exit_code)
        return self.exit_code

    # -- keyboard and mouse (xdotool) ---------------------------------------

    def key(self, name):
        """Presses and releases a key by its xdotool name ("Tab", "1", "alt+F4")."""
        self.run_tool(["xdotool", "key", name], check=True)

    def keydown(self, name):
        """Presses a key and holds it."""
        self.run_tool(["xdotool", "keydown", name], check=True)

    def keyup(self, name):
        """Releases a held key."""
        self.run_tool(["xdotool", "keyup", name], check=True)

    def ctrl_key(self, name):
        """Ctrl+key, Ctrl held across the key's release (as the program tests it)."""
        self.keydown("ctrl")
        self.key(name)
        self.keyup("ctrl")

    def desktop_origin(self):
        """Returns the X position of the program's virtual desktop window
        ("NAME - Wine desktop"), or (0, 0) when there is none."""
        from Xlib import display as xdisplay, error as xerror
        wanted = "%s - Wine desktop" % (self.desktop or "Default")
        disp = xdisplay.Display(self.display)
        try:
            root = disp.screen().root
            for child in root.query_tree().children:
                try:
                    if child.get_wm_name() == wanted:
                        pos = root.translate_coords(child, 0, 0)
                        return (pos.x, pos.y)
                except xerror.XError:
                    continue  # a window that went away meanwhile
        finally:
            disp.close()
        return (0, 0)

    def to_x(self, x, y):
        """Returns X screen coordinates for Wine screen coordinates."""
        ox, oy = self.desktop_origin()
        return x + ox, y + oy

    def move(self, x, y):
        """Moves the mouse to Wine screen position (x, y)."""
        xx, yy = self.to_x(x, y)
        self.run_tool(["xdotool", "mousemove", str(xx), str(yy)], check=True)

    def click(self, x, y, button=1):
        """Clicks a mouse button (1 left, 2 middle, 3 right) at Wine screen (x, y)."""
        xx, yy = self.to_x(x, y)
        self.run_tool(["xdotool", "mousemove", str(xx), str(yy), "click", str(button)],
                      check=True)

    def cursor(self):
        """Returns the cursor position that GetCursorPos gives, as (x, y)."""
        r = self.probe("cursor", check=True)
        return (r.number("cursor", 0), r.number("cursor", 1))

    # -- eyes -----------------------------------------------------------------

    def screenshot(self, name, rect=None):
        """Saves the X screen (or rect = (left, top, right, bottom) in Wine
        screen coordinates) as a PNG in the artefact folder; returns its path."""
        path = os.path.join(self.folder, name)
        argv = ["import", "-window", "root"]
        if rect is not None:
            left, top = self.to_x(rect[0], rect[1])
            argv += ["-crop", "%dx%d+%d+%d" % (rect[2] - rect[0], rect[3] - rect[1], left, top),
                     "+repage"]
        self.run_tool(argv + [path], check=True)
        return path

    def grab(self):
        """Returns a Screen: the X screen's pixels, in the desktop's coordinates."""
        width, height = (int(v) for v in self.screen.split("x")[:2])
        path = os.path.join(self.folder, "grab.rgb")
        self.run_tool(["import", "-window", "root", "-depth", "8", "rgb:" + path], check=True)
        with open(path, "rb") as f:
            rgb = f.read()
        os.remove(path)
        if len(rgb) != width * height * 3:
            raise RuntimeError("screen grab gave %d bytes" % len(rgb))
        return Screen(width, height, rgb, self.desktop_origin())

    def find_box(self, caption, timeout=DEADLINE):
        """Waits for a visible message box (class #32770) with these caption
        bytes (None: any caption). Returns {"box": hwnd, "caption": bytes,
        "text": bytes (GetDlgItemTextA 0xFFFF), "owner": hwnd}, or None."""
        key = "-" if caption is None else caption.hex()
        r = self.probe("find-box", key, str(int(timeout * 1000)), timeout=timeout + 30)
        if r.returncode != 0:
            return None
        return {"box": r.number("box"), "caption": r.hex_bytes("caption"),
                "text": r.hex_bytes("text"), "owner": r.number("owner")}

    def click_ok(self, box):
        """Clicks the box's OK button (else Cancel, else its first button)."""
        self.probe("click-ok", hex(box), check=True)

    # -- clipboard ----------------------------------------------------------

    def clipboard_put(self, dib):
        """Empties the clipboard and puts dib (bytes) on it as CF_DIB."""
        path = os.path.join(self.folder, "clip-put.bin")
        with open(path, "wb") as f:
            f.write(dib)
        self.probe("clip-put", wine_path(path), check=True)

    def clipboard_text(self, text):
        """Empties the clipboard and puts only CF_TEXT on it."""
        self.probe("clip-text", text, check=True)

    def clipboard_empty(self):
        """Empties the clipboard."""
        self.probe("clip-empty", check=True)

    def clipboard_get(self, format_name="CF_DIB"):
        """Returns the block of a format on the clipboard (GlobalSize bytes),
        or None: CF_DIB, or a registered format's name ("PNG")."""
        path = os.path.join(self.folder, "clip-get.bin")
        if os.path.exists(path):
            os.remove(path)
        if self.probe("clip-get", wine_path(path), format_name).returncode != 0:
            return None
        with open(path, "rb") as f:
            return f.read()

    def clipboard_formats(self):
        """Returns the clipboard's format numbers in EnumClipboardFormats order."""
        r = self.probe("clip-formats", check=True)
        return [int(line.split()[1]) for line in r.stdout.splitlines() if line.startswith("format")]

    # -- files ----------------------------------------------------------------

    def drop(self, paths, x, y):
        """Drops files on the window at Wine screen (x, y) by XDND, as a file
        manager does. Raises xdnd_drop.DropError when the window refuses."""
        import xdnd_drop
        xx, yy = self.to_x(x, y)
        self.log("drop %s at %d,%d (X %d,%d)" % (list(paths), x, y, xx, yy))
        xdnd_drop.drop_files(list(paths), xx, yy, display_name=self.display)

    def probe(self, *args, desktop=None, check=False, timeout=60):
        """Runs probe.exe with args on the program's desktop (or the one
        given); returns a ProbeResult. check=True raises when it fails."""
        desktop = desktop or self.desktop
        argv = ["wine", probe_exe()] + (["--desktop", desktop] if desktop else []) + list(args)
        done = self.run_tool(argv, check=check, timeout=timeout)
        return ProbeResult(done.returncode, done.stdout, done.stderr)


def main():
    """Runs the script's unittest tests; exits 1 when any failed or none ran."""
    program = unittest.main(exit=False, verbosity=2)
    result = program.result
    if result.testsRun == 0:
        print("no test ran", file=sys.stderr)
        sys.exit(1)
    sys.exit(0 if result.wasSuccessful() else 1)
