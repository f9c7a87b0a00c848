#!/usr/bin/python3
"""Pen to pixel: from an input to the first changed pixel on the X screen.

    PYTHONPATH=tests/harness /usr/bin/python3 tests/e2e/bench_latency.py [N]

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
"""

import os
import random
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


def measure(xs, points, box_of, send):
    """Latencies in ms of each move after the first point; None when lost."""
    results = []
    for a, b in zip(points, points[1:]):
        time.sleep(random.uniform(0.001, 0.005))
        box = box_of(a, b)
        before = xs.box(*box)
        start = time.perf_counter()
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
    return results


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
    with tablet_pen.session("bench_latency_mouse", mode="mouse") as (s, pen):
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
    with dravo.Session("bench_latency_no_tablet", wintab=None) as s:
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
    with tablet_pen.session(name) as (s, pen):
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


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 1200
    print("input to the first changed pixel on the X screen, %d moves each "
          "(load average %.1f):" % (count, os.getloadavg()[0]))
    for what, path in (("mouse mode", mouse_path), ("no tablet, mouse", no_tablet_path),
                       ("scripted tablet", tablet_path),
                       ("tablet, pressure", lambda n: tablet_path(n, pressure=True))):
        results, cost = path(count)
        report(what, results, cost)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
