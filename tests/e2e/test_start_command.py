#!/usr/bin/python3
"""The start command as a new user runs it: from an empty working folder,
with a home of its own (so no prefix of the user's is touched) and a build
tree that no test has written into yet.

With no display it draws the demo sketch headless and leaves the snapshot and
a screenshot in dravo-demo/. With a display (an Xvfb under openbox here) it
runs Dravo there, with --mouse in the simulated driver's mouse mode, else
alone (no tablet answers: its box, then the mouse): a drag with the left
button draws, Ctrl+S saves into the working folder, Alt+F4 ends it.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import canvas_view
import dravo

START = os.path.join(dravo.source_dir(), "tools", "start.py")
GREY = (0x78, 0x78, 0x78)  # the thin pen's colour
BLACK = (0, 0, 0)
WHITE_INDEX = 255


def user_environment(home, display=None):
    """The environment of a user who has never run Dravo: own HOME, no
    artefact folder yet (the harness's default would be the shared one)."""
    env = dict(os.environ)
    for name in ("DISPLAY", "XDG_DATA_HOME", "WINEPREFIX", "WINEDLLOVERRIDES"):
        env.pop(name, None)
    env["HOME"] = home
    env["DRAVO_ARTIFACTS"] = os.path.join(home, "not-made-yet", "e2e-artifacts")
    if display is not None:
        env["DISPLAY"] = display
    return env


def rgb_pixels(path):
    """The picture of an image file as (width, height, RGB bytes)."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          stdout=subprocess.PIPE).stdout.split()
    rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    return int(size[0]), int(size[1]), rgb


def read_text(path):
    """A file's text, or "" while it does not exist."""
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def posted_packets(log):
    """From the simulated driver's log: the serials it posted, in order, and
    the set of those the program fetched."""
    text = read_text(log)
    posted = [int(n) for n in re.findall(r"^post serial=(\d+) ", text, re.M)]
    taken = {int(n) for n in re.findall(r"^packet serial=(\d+) result=1$", text, re.M)}
    return posted, taken


_hover = [0]


def hover_step():
    """1 and 2 in turn: each hover move goes somewhere new."""
    _hover[0] = 3 - _hover[0] if _hover[0] else 1
    return _hover[0]


def count_colour(rgb, colour):
    """How many pixels of the RGB bytes have that colour."""
    want = bytes(colour)
    return sum(1 for i in range(0, len(rgb), 3) if rgb[i:i + 3] == want)


def colour_at(snapshot, point):
    """The colour of a snapshot pixel at canvas point (x, y)."""
    x, y = point
    return snapshot.palette[snapshot.rows[y][x]]


class StartCommandTest(unittest.TestCase):

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="dravo-user-")
        self.work = os.path.join(self.home, "sketches")
        os.makedirs(self.work)
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def test_without_display_draws_and_saves_the_demo_sketch(self):
        done = dravo.run_captured(["/usr/bin/python3", START], user_environment(self.home),
                                  timeout=300, cwd=self.work)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        demo = os.path.join(self.work, "dravo-demo")
        self.assertIn("demo sketch saved: %s/_0000.PNG" % demo, done.stdout)
        self.assertEqual(sorted(os.listdir(demo)), ["_0000.PNG", "screenshot.png"])

        snap = canvas_view.read_snapshot(os.path.join(demo, "_0000.PNG"))
        self.assertEqual((snap.width, snap.height), (600, 704))
        # Points on the demo's lines: the house's left wall and roof (thin
        # grey pen), the door, the ground, and the sun's rightmost point
        # (button 2's black line).
        for point, colour in [((150, 360), GREY), ((225, 220), GREY), ((205, 390), GREY),
                              ((40, 440), GREY), ((510, 140), BLACK), ((20, 20), (255, 255, 255))]:
            self.assertEqual(colour_at(snap, point), colour, "snapshot at %s" % (point,))
        values = snap.values()
        self.assertGreater(sum(n for v, n in values.items() if v != WHITE_INDEX), 1000, values)

        width, height, rgb = rgb_pixels(os.path.join(demo, "screenshot.png"))
        self.assertGreaterEqual((width, height), (600, 704), "screenshot size")
        self.assertGreater(count_colour(rgb, GREY), 1000, "grey pen pixels in the screenshot")
        self.assertGreater(count_colour(rgb, BLACK), 100, "black pixels in the screenshot")

    def test_on_a_display_the_mouse_draws_and_ctrl_s_saves(self):
        xvfb, display = dravo.start_xvfb()
        self.addCleanup(dravo.stop_process, xvfb)
        env = user_environment(self.home, display)
        tablet_log = os.path.join(self.home, "tablet.log")
        env["DRAVO_TABLET_LOG"] = tablet_log
        wm = subprocess.Popen(["openbox"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(dravo.stop_process, wm)
        log = open(os.path.join(self.home, "start.log"), "w")
        self.addCleanup(log.close)
        start = subprocess.Popen(["/usr/bin/python3", START, "--mouse"], env=env, cwd=self.work,
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        prefix = os.path.join(self.home, ".local", "share", "dravo", "wineprefix")
        self.addCleanup(dravo.stop_wine, dravo.wine_environment(prefix, display))
        self.addCleanup(dravo.stop_process, start)

        def xdotool(*args):
            return subprocess.run(["xdotool"] + list(args), env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL).stdout.decode().strip()

        def window_name():
            return xdotool("getwindowname", window) if window else ""

        # The first start makes the user's prefix: give it time.
        window = dravo.wait_for(lambda: xdotool("search", "--onlyvisible", "--name",
                                                "^Dravo v").split("\n")[0], 300, 0.5)
        self.assertTrue(window, "no Dravo window; start.py said:\n" + self.start_log())
        geometry = dict(line.split("=") for line in
                        xdotool("getwindowgeometry", "--shell", window).split("\n"))
        left, top = int(geometry["X"]), int(geometry["Y"])
        width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        self.assertGreaterEqual((width, height), (600, 704), geometry)

        def pen(*args, timeout=30):
            """Runs an xdotool pointer command and waits until the simulated
            driver has posted the packet that it makes and the program has
            fetched it: the drag goes one packet at a time, so none drops
            out of the driver's short queue, and Ctrl+S comes after the
            last. False when no packet came."""
            before = len(posted_packets(tablet_log)[0])
            xdotool(*args)

            def fetched():
                posted, taken = posted_packets(tablet_log)
                return len(posted) > before and posted[-1] in taken
            return dravo.wait_for(fetched, timeout)

        # Wine shows the client area as this X window; the bottom of the
        # canvas lies inside it however the frame is drawn.
        row = height - 100
        begin, end = left + 100, left + 500
        # The driver's mouse hook and the enabled context may come a little
        # after the window: hover left of the start, moving again each time,
        # until a move is a packet.
        hovered = dravo.wait_for(lambda: pen("mousemove", str(begin - hover_step()),
                                              str(top + row), timeout=2), 120, 0)
        self.assertTrue(hovered, "no packet for a hover; driver log:\n" + read_text(tablet_log))
        strokes = [("mousemove", str(begin), str(top + row)), ("mousedown", "1")]
        strokes += [("mousemove", str(x), str(top + row)) for x in range(begin + 5, end + 1, 5)]
        strokes += [("mouseup", "1")]
        for args in strokes:
            self.assertTrue(pen(*args), "no packet for %s; driver log:\n%s"
                            % (" ".join(args), read_text(tablet_log)))
        # The handler that fetched the release has returned before the
        # program reads the keys.
        xdotool("keydown", "ctrl")
        xdotool("key", "s")
        xdotool("keyup", "ctrl")
        snapshot = os.path.join(self.work, "_0000.PNG")
        saved = dravo.wait_for(lambda: "saved _0000.PNG" in window_name(), 60)
        self.assertTrue(saved, "caption %r; start.py said:\n%s" % (window_name(), self.start_log()))

        snap = canvas_view.read_snapshot(snapshot)
        drawn = [(x, y) for y, line in enumerate(snap.rows) for x, v in enumerate(line)
                 if v != WHITE_INDEX]
        rows = sorted({y for _, y in drawn})
        self.assertTrue(drawn, "nothing drawn")
        self.assertLessEqual(rows[-1] - rows[0], 2, "the drag was level: rows %s" % rows)
        span = max(x for x, _ in drawn) - min(x for x, _ in drawn)
        self.assertGreater(span, 360, "the line spans %d of the drag's 400 pixels" % span)
        self.assertTrue(all(colour_at(snap, p) == GREY for p in drawn), "the thin grey pen")

        xdotool("key", "alt+F4")
        self.assertEqual(start.wait(60), 0, self.start_log())
        self.assertEqual(os.listdir(self.work), ["_0000.PNG"], "only the snapshot is written")

    def test_on_a_display_without_a_tablet_the_box_then_the_mouse_draws(self):
        """Without --mouse and with no tablet (Wine's own wintab32 on Xvfb),
        the program runs alone: its box, then the window, where the mouse
        is the pen through the program's own mouse path."""
        xvfb, display = dravo.start_xvfb()
        self.addCleanup(dravo.stop_process, xvfb)
        env = user_environment(self.home, display)
        wm = subprocess.Popen(["openbox"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(dravo.stop_process, wm)
        log = open(os.path.join(self.home, "start.log"), "w")
        self.addCleanup(log.close)
        start = subprocess.Popen(["/usr/bin/python3", START], env=env, cwd=self.work,
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        prefix = os.path.join(self.home, ".local", "share", "dravo", "wineprefix")
        self.addCleanup(dravo.stop_wine, dravo.wine_environment(prefix, display))
        self.addCleanup(dravo.stop_process, start)

        def xdotool(*args):
            return subprocess.run(["xdotool"] + list(args), env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL).stdout.decode().strip()

        # The first start makes the user's prefix: give it time.
        box = dravo.wait_for(lambda: xdotool("search", "--onlyvisible", "--name",
                                             "^WinTab$").split("\n")[0], 300, 0.5)
        self.assertTrue(box, "no box; start.py said:\n" + self.start_log())
        xdotool("windowactivate", "--sync", box)
        xdotool("key", "--window", box, "Return")
        window = dravo.wait_for(lambda: xdotool("search", "--onlyvisible", "--name",
                                                "^Dravo v").split("\n")[0], 60, 0.2)
        self.assertTrue(window, "no Dravo window after the box; start.py said:\n"
                        + self.start_log())
        caption = "Dravo v0.15: 600x704 \u25b21 \u25a116  no tablet: mouse."
        named = dravo.wait_for(lambda: xdotool("getwindowname", window) == caption)
        self.assertTrue(named, "caption %r" % xdotool("getwindowname", window))
        geometry = dict(line.split("=") for line in
                        xdotool("getwindowgeometry", "--shell", window).split("\n"))
        left, top = int(geometry["X"]), int(geometry["Y"])
        row = int(geometry["HEIGHT"]) - 100
        # X delivers the events in order: the keys come after the drag.
        xdotool("mousemove", str(left + 100), str(top + row), "mousedown", "1")
        for x in range(left + 105, left + 501, 5):
            xdotool("mousemove", str(x), str(top + row))
        xdotool("mouseup", "1")
        xdotool("keydown", "ctrl")
        xdotool("key", "s")
        xdotool("keyup", "ctrl")
        saved = dravo.wait_for(lambda: "saved _0000.PNG" in xdotool("getwindowname", window), 60)
        self.assertTrue(saved, "caption %r" % xdotool("getwindowname", window))

        snap = canvas_view.read_snapshot(os.path.join(self.work, "_0000.PNG"))
        drawn = [(x, y) for y, line in enumerate(snap.rows) for x, v in enumerate(line)
                 if v != WHITE_INDEX]
        # Where the X window lies against the client area is Wine's and the
        # window manager's: the line is level and 400 pixels long, unbroken.
        self.assertEqual(len({y for _, y in drawn}), 1, "one level line: %s" % drawn[:5])
        xs = sorted(x for x, _ in drawn)
        self.assertEqual(xs, list(range(xs[0], xs[0] + 400)), "the drag's pixels")
        self.assertTrue(all(colour_at(snap, p) == GREY for p in drawn), "the thin grey pen")
        self.assertIn("no tablet answers", self.start_log())

        xdotool("key", "alt+F4")
        self.assertEqual(start.wait(60), 0, self.start_log())
        self.assertEqual(os.listdir(self.work), ["_0000.PNG"], "only the snapshot is written")

    def start_log(self):
        with open(os.path.join(self.home, "start.log"), errors="replace") as f:
            return f.read()


if __name__ == "__main__":
    dravo.main()
