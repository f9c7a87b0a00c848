"""The simulated tablet driver seen from a test: a script that grows while
the program runs, and the driver's log.

    with tablet_pen.session(self.id()) as (s, pen):    # Dravo.exe with the driver
        pen.stroke(0, [(100, 100), (200, 100)])    # client points
        pen.sync()                                 # every packet handled
        pen.wait_pixel((150, 100), tablet_pen.GREY)

The driver reads the script as it grows (tablet/README.md has the format);
points given to the helpers here are client coordinates of the main window,
turned into the driver's output coordinates: screen pixels, y upwards.
"""

import contextlib
import os
import re

import dravo

SCREEN_HEIGHT = 1024  # the Default desktop is 1280 x 1024
GREY = (0x78, 0x78, 0x78)
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
STREAM_DROPPED = re.compile(r"^stream .* dropped=(\d+)")
WM_NULL = 0x0000
WM_SYSCOMMAND = 0x0112
SC_MINIMIZE = 0xF020
SC_RESTORE = 0xF120
# The driver's post line, with or without the packet's pressure at its end.
POST = re.compile(r"^post serial=(\d+) buttons=(0x[0-9a-f]+) x=(-?\d+) y=(-?\d+) message=0x7ff0"
                  r"(?: pressure=\d+)?\r?$",
                  re.M)
FETCHED = re.compile(r"^packet serial=(\d+) result=1\r?$", re.M)


class ScriptedPen:
    """The script and log files of one session, and the client origin."""

    def __init__(self, folder, scale=1):
        self.scale = scale  # output units per screen pixel (as the context's extents say)
        self.script = os.path.join(folder, "tablet-script.txt")
        self.log_path = os.path.join(folder, "tablet.log")
        self.session = None
        self.origin = (0, 0)
        self.marks = 0

    def env(self, mode="script"):
        """The program's environment for the driver (Unix paths: the driver
        adds the Z: itself)."""
        return {"DRAVO_TABLET_MODE": mode, "DRAVO_TABLET_SCRIPT": self.script,
                "DRAVO_TABLET_LOG": self.log_path}

    def begin(self, session, header=""):
        """Writes the script's header; call after entering the session (which
        empties its folder) and before starting the program."""
        self.session = session
        with open(self.script, "w", encoding="ascii") as f:
            f.write(header)

    def attach(self):
        """Learns where the client area lies; call once the window is up."""
        self.origin = self.session.rects()["origin"]

    def send(self, *lines):
        """Appends lines to the script; the driver plays them at once."""
        with open(self.script, "a", encoding="ascii") as f:
            for line in lines:
                f.write(line + "\n")

    def log(self):
        """The driver's log so far."""
        try:
            with open(self.log_path, encoding="ascii", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def lines(self, word):
        """The log's lines that start with word."""
        return [line for line in self.log().splitlines() if line.startswith(word + " ")]

    def sync(self, timeout=dravo.DEADLINE):
        """Waits until the driver has handed out every packet so far and the
        program has handled them (a sent message returns only after the
        last packet's handler)."""
        self.marks += 1
        mark = "mark m%d" % self.marks
        self.wait_fetched(timeout)
        self.send(mark)
        if not dravo.wait_for(lambda: mark in self.lines("mark"), timeout):
            raise AssertionError("the driver never reached %s; log:\n%s" % (mark, self.log()))
        if "wait fetched timeout" in self.log():
            raise AssertionError("the program stopped fetching packets; log:\n" + self.log())
        self.session.send(WM_NULL)

    def wait_fetched(self, timeout=dravo.DEADLINE):
        """Makes the driver wait, before the script's next line, until the
        program has fetched every packet posted so far (its queue holds 32:
        more would push the oldest out). sync() tells when it never did."""
        self.send("wait fetched %d" % (timeout * 1000))

    def screen(self, point):
        """Screen position of a client point."""
        return (self.origin[0] + point[0], self.origin[1] + point[1])

    def output(self, point):
        """The driver's output coordinates of a client point."""
        x, y = self.screen(point)
        return (x * self.scale, (SCREEN_HEIGHT - y) * self.scale)

    def packet(self, verb, point, button=None):
        """One packet line: down/up with a button, or move."""
        x, y = self.output(point)
        if button is None:
            self.send("%s %d %d" % (verb, x, y))
        else:
            self.send("%s %d %d %d" % (verb, button, x, y))

    def stroke(self, button, points):
        """Press at the first point, moves through the others, release at the last."""
        self.packet("down", points[0], button)
        for point in points[1:]:
            self.packet("move", point)
        self.packet("up", points[-1], button)

    def pixel(self, point):
        """Colour of a client point on the screen."""
        x, y = self.screen(point)
        return self.session.grab().pixel(x, y)

    def wait_pixel(self, point, colour, timeout=dravo.DEADLINE):
        """Waits until a client point shows the colour; returns the last colour
        seen (the window reaches the X screen a moment after it is drawn)."""
        last = [None]

        def shows():
            last[0] = self.pixel(point)
            return last[0] == colour
        dravo.wait_for(shows, timeout)
        return last[0]

    def wait_log(self, condition, what, timeout=dravo.DEADLINE, interval=0.05):
        """Waits until condition(log text) holds; returns that log. Raises
        AssertionError, saying what was awaited, when it never does."""
        seen = [""]

        def holds():
            seen[0] = self.log()
            return condition(seen[0])
        if not dravo.wait_for(holds, timeout, interval):
            raise AssertionError("the driver's log never showed %s:\n%s" % (what, seen[0]))
        return seen[0]

    def start_stream(self, points, rate, seconds):
        """Streams along the line from points[0] to points[1] at rate packets a
        second for that long, the button as it is; returns a mark for
        stream_dropped."""
        mark = len(self.lines("stream"))
        (x0, y0), (x1, y1) = self.output(points[0]), self.output(points[1])
        self.send("stream %d %d %d %d %d %d" % (rate * seconds, rate, x0, y0, x1, y1))
        return mark

    def stream_dropped(self, mark, timeout=dravo.DEADLINE):
        """Waits for the end of the stream started at mark; returns the
        packets the driver's queue dropped in it."""
        self.wait_log(lambda log: len(self.lines("stream")) > mark, "the stream", timeout)
        return int(STREAM_DROPPED.search(self.lines("stream")[mark]).group(1))

    def stream(self, points, rate, seconds, timeout=dravo.DEADLINE):
        """start_stream, then stream_dropped."""
        return self.stream_dropped(self.start_stream(points, rate, seconds), timeout + seconds)

    def posts(self):
        """The packets the driver has posted so far, in order: (serial,
        buttons, x, y), all ints."""
        return [tuple(int(v, 0) for v in match.groups())
                for match in POST.finditer(self.log())]

    def fetched(self):
        """The serials of the packets the program has fetched (WTPacket result 1)."""
        return {int(v) for v in FETCHED.findall(self.log())}


@contextlib.contextmanager
def session(name, header="", mode="script", scale=1):
    """A session of Dravo.exe with the simulated driver beside it, started,
    its window up: yields (session, pen). name: the test's self.id(). A
    header that changes the output extents gives the scale of output units
    per pixel."""
    pen = ScriptedPen(dravo.artifacts_for(name), scale)
    with dravo.Session(name, wintab="simulated", env=pen.env(mode)) as s:
        pen.begin(s, header)
        s.start()
        s.wait_window()
        pen.attach()
        yield s, pen

