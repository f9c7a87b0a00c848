#!/usr/bin/python3
"""Pen to pixel: from an input to the first changed pixel on the X screen.

    PYTHONPATH=tests/harness /usr/bin/python3 tests/e2e/bench_latency.py [N] [trace] [openbox]
        [mouse] [no-tablet] [tablet] [pressure]

Four paths, N moves each (default 1200), with the thin pen held down:

- mouse mode: an XTest pointer move, sent with the left button held, until
  the stroke's new segment shows on the X screen;
- no tablet: the same with Wine's own wintab32, which reports no tablet, so
  that the program takes the mouse messages themselves as the pen;
- scripted tablet: a `move` line appended to the driver's script (one
  write), until the same;
- scripted tablet with pressure on (the P key): the same, each move with a
  pressure that climbs and falls again, so that the segments are 1 to 4
  pixels wide.

The clock starts just before the request is flushed to the X server (or the
line is written) and stops at the first poll of the X screen that sees a
pixel of the segment's box change. The screen is polled by XGetImage of that
box alone through libX11 (python-xlib costs about three times as much per
poll); the cost of one poll is printed with the figures, as it bounds their
resolution. Moves go 3 pixels along rows that are 4 pixels apart, so every
segment lands on pixels not drawn before; a random pause of 1 to 5 ms
between moves keeps them out of step with any timer of the driver or of
Wine. A move that shows nothing within half a second counts as lost.

With `openbox`, the sessions run under that window manager without a
virtual desktop, the program's windows X windows of their own, as on a
user's desktop; without, on the tests' virtual desktop.

With `trace`, the simulated driver also times each packet on its way
(DRAVO_TABLET_TRACE, standins/wintab/packet_trace.h): the device event (the
mouse's raw event or hook call), the post, the fetch, the segment drawn, the flush to the X
server and the cursor move, on the performance counter, which under Wine is
CLOCK_MONOTONIC_RAW, read here too. The breakdown printed is
where the time of each stage goes, at the median and over the slowest
moves.
"""

import contextlib
import glob
import os
import random
import struct
import sys
import time

import dravo
import tablet_pen
import x_direct

STEP = 3      # pixels per move along a row
ROW_GAP = 4   # pixels between rows
LEFT, RIGHT, TOP = 20, 580, 20
LOST_AFTER = 0.5


def row_points(count):
    """Client points of a serpentine path: rows of STEP-pixel moves, joined
    by a ROW_GAP step down at either end."""
    points = [(LEFT, TOP)]
    x, y, direction = LEFT, TOP, 1
    while len(points) <= count:
        nx = x + direction * STEP
        if not LEFT <= nx <= RIGHT:
            y += ROW_GAP
            direction = -direction
        else:
            x = nx
        points.append((x, y))
    return points


def x_screen_of(session, pen):
    """Client point to X screen position; the desktop's place is looked up
    once, as each look-up is an X connection of its own (milliseconds)."""
    ox, oy = session.desktop_origin()
    return lambda x, y: (ox + pen.screen((x, y))[0], oy + pen.screen((x, y))[1])


def segment_box(screen_xy, a, b):
    """The X screen box (left, top, width, height) of the segment a-b."""
    left, top = screen_xy(min(a[0], b[0]), min(a[1], b[1]))
    return (left, top, abs(a[0] - b[0]) + 1, abs(a[1] - b[1]) + 1)


STARTS = []  # (monotonic start, ms to the pixel or None) of each move of the last measure()


def measure(xs, points, box_of, send):
    """Latencies in ms of each move after the first point; None when lost."""
    results = []
    del STARTS[:]
    for a, b in zip(points, points[1:]):
        time.sleep(random.uniform(0.001, 0.005))
        box = box_of(a, b)
        before = xs.box(*box)
        start = time.perf_counter()
        clock = time.clock_gettime(time.CLOCK_MONOTONIC_RAW)
        send(b)
        seen = None
        while True:
            now = time.perf_counter()
            if xs.box(*box) != before:
                seen = (now - start) * 1000.0
                break
            if now - start > LOST_AFTER:
                break
        results.append(seen)
        STARTS.append((clock * 1000.0, seen))
    return results


TRACE = {"on": False}
WINDOW_MANAGER = {"name": None}  # "openbox": X windows under a window manager, no virtual desktop
STAGES = (("input", "device event"), ("posted", "post"), ("taken", "message taken"),
          ("fetched", "fetch"), ("drawn", "segment drawn"), ("flushed", "flush"))


# serial, then the times (standins/wintab/packet_trace.cpp)
TRACE_NAMES = ("serial", "input", "posted", "taken", "fetched", "drawn", "flushed",
               "cursor", "next")


def read_trace(prefix):
    """The driver's trace files (PREFIX.PID): a dict of the times (ms) of
    each packet posted, by post time."""
    rows = []
    for path in glob.glob(glob.escape(prefix) + ".*"):
        with open(path, "rb") as f:
            data = f.read()
        frequency, slots, words = struct.unpack_from("<3q", data)
        slot = struct.Struct("<%dq" % words)
        for i in range(slots):
            values = slot.unpack_from(data, 64 + i * slot.size)
            if values[2] == 0:
                continue
            row = {"serial": values[0]}
            for name, v in zip(TRACE_NAMES[1:], values[1:]):
                row[name] = v * 1000.0 / frequency if v else 0.0
            rows.append(row)
    return sorted(rows, key=lambda r: r["posted"])


def trace_breakdown(what, path):
    """Each measured move joined to the first packet posted after it was
    sent; prints the stages' shares of the time to the pixel."""
    rows = read_trace(path)
    if not rows:
        print("  %-18s no trace written" % what)
        return
    joined = []
    i = 0
    for start, seen in STARTS:
        while i < len(rows) and rows[i]["posted"] < start:
            i += 1
        if i == len(rows) or seen is None:
            continue
        r = rows[i]
        if r["posted"] - start > LOST_AFTER * 1000.0 or not r["flushed"]:
            continue
        end = start + seen
        marks = [("sent", start)] + [(k, r[k]) for k, _ in STAGES if r[k]] + [("seen", end)]
        parts = {}
        for (k0, t0), (k1, t1) in zip(marks, marks[1:]):
            parts[k0 + ">" + k1] = t1 - t0
        if r["cursor"]:
            parts["cursor after flush"] = r["cursor"] - r["flushed"]
        joined.append((seen, parts))
    if not joined:
        print("  %-18s no move joined to the trace" % what)
        return
    joined.sort(key=lambda j: j[0])
    tail = joined[-max(1, len(joined) // 100):]
    print("  %-18s %d moves traced; ms per stage: median, and mean over the slowest 1%%"
          % (what, len(joined)))
    keys = []
    for _, parts in joined:
        keys += [k for k in parts if k not in keys]
    for k in keys:
        all_values = [p[k] for _, p in joined if k in p]
        tail_values = [p[k] for _, p in tail if k in p]
        print("    %-24s %6.3f  %6.3f" % (k, percentile(all_values, 50),
                                         sum(tail_values) / len(tail_values)
                                         if tail_values else float("nan")))


@contextlib.contextmanager
def pen_session(name, mode="script"):
    """tablet_pen.session, with the driver's trace on when asked for."""
    pen = tablet_pen.ScriptedPen(dravo.artifacts_for(name))
    env = pen.env(mode)
    trace = os.path.join(dravo.artifacts_for(name), "packet-trace.txt")
    if TRACE["on"]:
        env["DRAVO_TABLET_TRACE"] = trace
    with dravo.Session(name, wintab="simulated", env=env,
                       window_manager=WINDOW_MANAGER["name"]) as s:
        pen.begin(s)
        s.start()
        s.wait_window()
        pen.attach()
        pen.trace = trace
        yield s, pen


def poll_cost(xs, box, n=2000):
    start = time.perf_counter()
    for _ in range(n):
        xs.box(*box)
    return (time.perf_counter() - start) / n * 1000.0


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def report(what, results, cost):
    seen = [r for r in results if r is not None]
    lost = len(results) - len(seen)
    if not seen:
        print("  %-18s nothing showed (%d moves)" % (what, len(results)))
        return
    print("  %-18s p50 %5.2f  p90 %5.2f  p99 %5.2f  max %6.2f ms  (%d moves, %d lost, "
          "one poll %.3f ms)" % (what, percentile(seen, 50), percentile(seen, 90),
                                 percentile(seen, 99), max(seen), len(results), lost, cost))


def mouse_path(count):
    with pen_session("bench_latency_mouse", mode="mouse") as (s, pen):
        xs = x_direct.XScreen(s.display)
        try:
            points = row_points(count)
            screen_xy = x_screen_of(s, pen)
            xs.move(*screen_xy(*points[0]))
            dravo.wait_for(lambda: s.cursor() == pen.screen(points[0]), 5)
            xs.button(1, True)
            if not dravo.wait_for(lambda: any("buttons=0x00020000" in l
                                              for l in pen.lines("post")), 5):
                raise AssertionError("no press from the driver:\n" + pen.log())
            results = measure(xs, points, lambda a, b: segment_box(screen_xy, a, b),
                              lambda b: xs.move(*screen_xy(*b)))
            xs.button(1, False)
            cost = poll_cost(xs, segment_box(screen_xy, points[0], points[1]))
        finally:
            xs.close()
        s.screenshot("latency.png", s.rects()["window"])
        s.close()
        s.wait_exit()
    return results, cost


def no_tablet_path(count):
    with dravo.Session("bench_latency_no_tablet", wintab=None,
                       window_manager=WINDOW_MANAGER["name"]) as s:
        s.start()
        box = s.find_box(b"WinTab")
        if box is None:
            raise AssertionError("no box for the missing tablet")
        s.click_ok(box["box"])
        s.wait_window()
        origin = s.rects()["origin"]
        ox, oy = s.desktop_origin()

        def screen_xy(x, y):
            return (ox + origin[0] + x, oy + origin[1] + y)
        xs = x_direct.XScreen(s.display)
        try:
            points = row_points(count)
            xs.move(*screen_xy(*points[0]))
            dravo.wait_for(lambda: s.cursor() == (origin[0] + points[0][0],
                                                  origin[1] + points[0][1]), 5)
            xs.button(1, True)
            results = measure(xs, points, lambda a, b: segment_box(screen_xy, a, b),
                              lambda b: xs.move(*screen_xy(*b)))
            xs.button(1, False)
            cost = poll_cost(xs, segment_box(screen_xy, points[0], points[1]))
        finally:
            xs.close()
        s.screenshot("latency.png", s.rects()["window"])
        s.close()
        s.wait_exit()
    return results, cost


PRESSURE_ON = b"Dravo v0.15: 600x704 \x81\xa31 \x81\xa016 \x95\x4d\x88\xb3  pressure on."
SETTINGS_KEY = r"HKCU\Software\Dravo"


def tablet_path(count, pressure=False):
    name = "bench_latency_tablet" + ("_pressure" if pressure else "")
    with pen_session(name) as (s, pen):
        xs = x_direct.XScreen(s.display)
        script = os.open(pen.script, os.O_WRONLY | os.O_APPEND)
        s.run_tool(["wine", "reg", "delete", SETTINGS_KEY, "/f"])
        try:
            if pressure:
                s.key("p")
                if s.wait_caption(PRESSURE_ON) != PRESSURE_ON:
                    raise AssertionError("pressure did not go on: %r" % s.caption())
            points = row_points(count)
            screen_xy = x_screen_of(s, pen)
            pen.packet("down", points[0], 0)
            pen.sync()
            moves = [0]

            def send(b):
                if not pressure:
                    os.write(script, b"move %d %d\n" % pen.output(b))
                    return
                moves[0] += 1
                level = moves[0] % 200  # up over 100 moves, down over the next 100
                level = (level if level <= 100 else 200 - level) * 1023 // 100
                os.write(script, b"move %d %d %d\n" % (pen.output(b) + (level,)))
            results = measure(xs, points, lambda a, b: segment_box(screen_xy, a, b), send)
            pen.packet("up", points[-1], 0)
            pen.sync()
            cost = poll_cost(xs, segment_box(screen_xy, points[0], points[1]))
        finally:
            s.run_tool(["wine", "reg", "delete", SETTINGS_KEY, "/f"])
            os.close(script)
            xs.close()
        s.screenshot("latency.png", s.rects()["window"])
        s.close()
        s.wait_exit()
    return results, cost


PATHS = {"mouse": "mouse mode", "no-tablet": "no tablet, mouse", "tablet": "scripted tablet",
         "pressure": "tablet, pressure"}  # words that choose paths; all four without


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 1200
    TRACE["on"] = "trace" in argv[2:]
    if "openbox" in argv[2:]:
        WINDOW_MANAGER["name"] = "openbox"
    chosen = [PATHS[a] for a in argv[2:] if a in PATHS]
    print("input to the first changed pixel on the X screen, %d moves each "
          "(load average %.1f):" % (count, os.getloadavg()[0]))
    for what, path, name in (
            ("mouse mode", mouse_path, "bench_latency_mouse"),
            ("no tablet, mouse", no_tablet_path, None),
            ("scripted tablet", tablet_path, "bench_latency_tablet"),
            ("tablet, pressure", lambda n: tablet_path(n, pressure=True),
             "bench_latency_tablet_pressure")):
        if chosen and what not in chosen:
            continue
        results, cost = path(count)
        report(what, results, cost)
        if TRACE["on"] and name is not None:
            trace_breakdown(what, os.path.join(dravo.artifacts_for(name), "packet-trace.txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
