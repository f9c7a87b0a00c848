#!/usr/bin/python3
"""Packets per second that Dravo.exe handles end to end under Wine.

    PYTHONPATH=tests/harness /usr/bin/python3 tests/e2e/bench_packets.py [N]

The simulated driver plays bursts of N packets (default 20000) and logs how
long a burst took. Each packet moves the pen by one output unit. Every burst
is played twice:

- one at a time: each packet is posted only once the program has fetched the
  one before, so the program handles each alone;
- queued, as a real driver delivers them: as many as its queue holds (32)
  are queued and posted at once, and the next fill follows once the program
  has fetched them all, so the program drains several per wake-up.

With output units of one screen pixel, every packet moves the cursor and
draws a segment: the pen drawing inside the window (button 0 held), moving
inside without a button, and moving outside the window. With a tablet's finer
units (12 to the pixel, as the default context of a real tablet reports its
own resolution), only every twelfth packet reaches a new pixel: the cursor
and the segments follow that pixel, the others cost the mapping and the
device contexts. A tablet reports up to about 1 000 packets a second.
With pressure on (the P key), the packets carry a pressure that runs from
none to full along the burst's line, so that the drawing pen's segments
change width from 1 to 4 pixels all the time.

Per burst it prints packets per second, the microseconds per packet (the
burst's time over its packets: the driver only waits for the program, so
this is the time the program takes for a packet, its message loop
included), and the share of that time spent in the program's calls of
SetCursorPos (the driver counts and times them) with their number.
"""

import re
import sys

import tablet_pen

BURST = re.compile(r"burst n=(\d+) done=(\d+) ms=([\d.]+) rate=(\d+) deepest=(\d+) "
                   r"cursor=(-?\d+) cursor_ms=(-?[\d.]+)")


def run_burst(pen, count, start, end, button, queued, timeout, pressure=False):
    """Plays one burst between two client points (with pressure: rising from
    0 to 1023 along the line); returns the log's figures (done, ms, rate,
    deepest, cursor calls, cursor ms)."""
    before = len(pen.lines("burst"))
    if button is not None:
        pen.packet("down", start, button)
    x0, y0 = pen.output(start)
    x1, y1 = pen.output(end)
    pen.send("burst %d %d %d %d %d%s%s" % (count, x0, y0, x1, y1, " queued" if queued else "",
                                           " pressure 0 1023" if pressure else ""))
    if button is not None:
        pen.packet("up", start, button)
    pen.sync(timeout)
    line = pen.lines("burst")[before]
    done, ms, rate, deepest, calls, cursor_ms = BURST.match(line).group(2, 3, 4, 5, 6, 7)
    return int(done), float(ms), int(rate), int(deepest), int(calls), float(cursor_ms)


FINE = 12
PRESSURE_ON = b"Dravo v0.15: 600x704 \x81\xa31 \x81\xa016 \x95\x4d\x88\xb3  pressure on."
SETTINGS = [
    ("one unit per screen pixel", "", 1, False, [
        ("drawing inside the window", (50, 100), (550, 600), 0),
        ("moving inside, no button", (50, 100), (550, 600), None),
        ("moving outside the window", (-600, 100), (-100, 600), None)]),
    ("%d units per screen pixel" % FINE,
     "context lcOutExtX %d\ncontext lcOutExtY %d\n" % (1280 * FINE, 1024 * FINE), FINE, False, [
         ("drawing inside the window", (50, 100), (550, 600), 0)]),
    ("pressure on, one unit per screen pixel", "", 1, True, [
        ("drawing inside the window", (50, 100), (550, 600), 0)]),
]


def forget_pressure(s):
    """Removes the program's setting: the prefix is shared, and no later
    start may find pressure on."""
    s.run_tool(["wine", "reg", "delete", r"HKCU\Software\Dravo", "/f"])


def run_setting(s, pen, count, runs, pressure):
    """The runs of one setting; 1 when one stopped early, else 0."""
    if pressure:
        s.key("p")
        if s.wait_caption(PRESSURE_ON) != PRESSURE_ON:
            print("  pressure did not go on: %r" % s.caption())
            return 1
    for what, start, end, button in runs:
        for queued in (False, True):
            done, ms, rate, deepest, calls, cursor_ms = run_burst(
                pen, count, start, end, button, queued, timeout=count / 500 + 30,
                pressure=pressure)
            share = "%5.1f%%" % (100.0 * cursor_ms / ms) if calls >= 0 and ms > 0 else "  n/a"
            print("  %-28s %-13s %6d packets/s %7.1f us/packet  SetCursorPos %s "
                  "(%d calls, %.1f us each; runs up to %d)"
                  % (what if not queued else "", "queued" if queued else "one at a time",
                     rate, 1000.0 * ms / max(done, 1), share, calls,
                     1000.0 * cursor_ms / calls if calls > 0 else 0.0, deepest))
            if done != count:
                print("  burst stopped early: the program stopped fetching")
                return 1
    return 0


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 20000
    print("packets handled end to end under Wine, bursts of %d:" % count)
    for setting, header, scale, pressure, runs in SETTINGS:
        print(" %s:" % setting)
        name = "bench_packets_%d%s" % (scale, "_pressure" if pressure else "")
        with tablet_pen.session(name, header=header, scale=scale) as (s, pen):
            forget_pressure(s)
            try:
                failed = run_setting(s, pen, count, runs, pressure)
            finally:
                forget_pressure(s)
            if failed:
                return 1
            s.screenshot("bench.png", s.rects()["window"])
            s.close()
            s.wait_exit()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
