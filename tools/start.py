#!/usr/bin/python3
"""The start command's second half (tools/start.sh builds first).

Both paths use one 32-bit Wine prefix, made on the first start:
~/.local/share/dravo/wineprefix (layout "start" of prepare_prefix.py).

With a display: Dravo.exe runs on it under Wine, as X windows of its own
(no virtual desktop), with snapshots written to the current folder. When
Wine's tablet driver answers, the real tablet is the pen; otherwise the
program says "WinTab Services Not Available." and, after OK, takes the mouse
as the pen itself. With --mouse, the simulated driver is placed beside the
program in mouse mode instead (every move one tablet packet).

With no display: Dravo.exe runs on a private Xvfb, on the prefix's virtual
desktop "Demo" (1280 x 1024), with the simulated driver playing a short
sketch; Ctrl+S saves it, and the snapshot and a screenshot are copied to
./dravo-demo/. The demo ends every Wine process of the prefix when it
starts and when it ends, so it refuses to run while Dravo is open on a
display from the same prefix, and a start on a display refuses while a
demo runs (the lock DIR.inuse).
"""

import fcntl
import os
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "harness"))
import dravo  # noqa: E402
import prepare_prefix  # noqa: E402

BUILD = os.path.join(TOP, "build", "win32")
SCREEN_HEIGHT = 1024  # the Demo desktop is 1280 x 1024


def have_display():
    """True when $DISPLAY names an X server that answers."""
    if not os.environ.get("DISPLAY"):
        return False
    return subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


DEMO_DESKTOP = "Demo"  # the start layout's only virtual desktop


def start_prefix():
    """Makes the start command's Wine prefix unless it is ready; returns it."""
    data = os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share")
    prefix = os.path.join(data, "dravo", "wineprefix")
    if not prepare_prefix.is_ready(prefix, "start"):
        print("making the Wine prefix %s (once)" % prefix, flush=True)
    prepare_prefix.prepare(prefix, layout="start")
    return prefix


def hold_prefix(prefix, exclusive):
    """Takes the prefix's in-use lock (DIR.inuse): shared for a program on
    the display, exclusive for the demo. Returns the open lock file, or
    None when the other kind holds it."""
    lock = open(prefix + ".inuse", "w")
    try:
        fcntl.flock(lock, (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | fcntl.LOCK_NB)
    except BlockingIOError:
        lock.close()
        return None
    return lock


def run_on_display(force_mouse):
    """Runs Dravo on the user's display; returns its exit code."""
    prefix = start_prefix()
    lock = hold_prefix(prefix, exclusive=False)
    if lock is None:
        print("the no-display demo is running in %s; start Dravo when it has ended" % prefix)
        return 1
    with lock:
        app = os.path.join(os.path.dirname(prefix), "app")
        shutil.rmtree(app, ignore_errors=True)
        shutil.copytree(os.path.join(BUILD, "bin"), app)
        env = dravo.wine_environment(prefix, os.environ["DISPLAY"])
        check = subprocess.run(["wine", os.path.join(BUILD, "tools", "tablet_check.exe")],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not force_mouse and check.returncode != 0:
            print("no tablet answers: after Dravo's box, the mouse is the pen "
                  "(left button draws, middle erases)")
        if force_mouse:
            print("the simulated driver's mouse mode: the mouse is the pen "
                  "(left button draws, middle erases)")
            shutil.copy2(os.path.join(BUILD, "standins", "wintab", "Wintab32.dll"), app)
            env["WINEDLLOVERRIDES"] = "wintab32=n,b"
            env["DRAVO_TABLET_MODE"] = "mouse"
        print("snapshots go to %s" % os.getcwd())
        return subprocess.run(["wine", os.path.join(app, "Dravo.exe")], env=env).returncode


def demo_strokes():
    """The demo sketch as (button, client points): a house, a sun, the ground."""
    house = [(150, 420), (150, 300), (300, 300), (300, 420), (150, 420)]
    roof = [(140, 305), (225, 220), (310, 305)]
    door = [(205, 420), (205, 360), (245, 360), (245, 420)]
    sun = [(470 + int(40 * c), 140 + int(40 * s)) for c, s in
           [(1, 0), (0.7, 0.7), (0, 1), (-0.7, 0.7), (-1, 0), (-0.7, -0.7), (0, -1),
            (0.7, -0.7), (1, 0)]]
    ground = [(40 + 26 * i, 440 + (8 if i % 2 else 0)) for i in range(21)]
    return [(0, house), (0, roof), (0, door), (2, sun), (0, ground)]


def run_demo():
    """Draws and saves the demo sketch headless; returns 0 when it worked."""
    prefix = start_prefix()
    lock = hold_prefix(prefix, exclusive=True)
    if lock is None:
        print("Dravo is running from %s (on a display, or another demo); "
              "the demo would end it: close it first" % prefix)
        return 1
    with lock:
        return draw_demo(prefix)


def draw_demo(prefix):
    """Draws and saves the demo sketch in the prefix; returns 0 when it worked."""
    out = os.path.join(os.getcwd(), "dravo-demo")
    folder = dravo.artifacts_for("demo")
    os.makedirs(os.path.dirname(folder), exist_ok=True)  # a fresh build tree has none
    script = folder + "-tablet-script.txt"
    log = folder + "-tablet.log"
    with open(script, "w", encoding="ascii") as f:
        f.write("# the demo sketch follows once the window is up\n")
    if os.path.exists(log):
        os.remove(log)
    env = {"DRAVO_TABLET_MODE": "script", "DRAVO_TABLET_SCRIPT": script, "DRAVO_TABLET_LOG": log}
    with dravo.Session("demo", wintab="simulated", env=env, prefix=prefix) as s:
        s.start(desktop=DEMO_DESKTOP)
        s.wait_window()
        left, top = s.rects()["origin"]
        with open(script, "a", encoding="ascii") as f:
            for button, points in demo_strokes():
                # The release draws nothing, so the pen moves to the last
                # point before it lifts there.
                steps = ([("down", points[0])] + [("move", p) for p in points[1:]]
                         + [("up", points[-1])])
                for verb, (x, y) in steps:
                    pen = (left + x, SCREEN_HEIGHT - (top + y))
                    if verb == "move":
                        f.write("move %d %d\n" % pen)
                    else:
                        f.write("%s %d %d %d\n" % ((verb, button) + pen))
                    # Like a tablet's, the driver's queue is short: one
                    # packet at a time, so that none drops out of it.
                    f.write("wait fetched\n")
            f.write("wait fetched\nmark drawn\n")
        # Deadlines that only a fault reaches: the sketch is some 90 packets.
        drawn = dravo.wait_for(lambda: "mark drawn" in read_text(log), 120)
        saved = False
        if drawn:
            s.send(0)  # WM_NULL: returns once every packet before it was handled
            s.ctrl_key("s")
            saved = dravo.wait_for(lambda: b"saved _0000.PNG" in (s.caption() or b""), 60)
        os.makedirs(out, exist_ok=True)
        shot = s.screenshot("screenshot.png", rect=window_rect(s))
        shutil.copy2(shot, os.path.join(out, "screenshot.png"))
        if saved:
            shutil.copy2(os.path.join(s.work, "_0000.PNG"), os.path.join(out, "_0000.PNG"))
        s.close()
        s.wait_exit()
    if not saved:
        print("the demo sketch was not saved; see %s" % folder)
        return 1
    print("demo sketch saved: %s/_0000.PNG, screenshot %s/screenshot.png" % (out, out))
    return 0


def read_text(path):
    """A file's text, or "" while it does not exist."""
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def window_rect(session):
    """The main window's rectangle on the screen, for the screenshot."""
    rects = session.rects()
    return rects["window"]


def main(argv):
    # Each line is out before the program runs, in a terminal or in a log.
    sys.stdout.reconfigure(line_buffering=True)
    if have_display():
        return run_on_display("--mouse" in argv[1:])
    return run_demo()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
