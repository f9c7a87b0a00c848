#!/usr/bin/python3
"""What loading and undo at the largest canvas cost, measured from outside.

    PYTHONPATH=tests/harness:tests/e2e /usr/bin/python3 tests/e2e/bench_largest_canvas.py [--program BIN]

BIN: another build's folder of Dravo.exe and ifPNG.SPi (an older one, to
compare); the simulated driver and the probe come from this tree. Prints:

- a 16384 x 16384 noise PNG (8-bit palette, some 257 MiB) dropped on the
  start-up canvas while the pen hovers, streaming at 500 packets/s: the
  caption it ends with, the drop's own time (until the caption changes;
  polled, about 0.1 s coarse), packets dropped, the longest gap between
  fetched packets and the longest a WM_NULL from another process waited;
- undo and redo across a resize to 16384 x 16384 with a stroke on each
  side: each key's caption and its time to the caption.
"""

import argparse
import os
import sys
import time
import unittest

import bench_long_work
import canvas_view
import dravo
import test_largest_pictures
from canvas_view import status

SIDE = test_largest_pictures.SIDE
TIMEOUT = 300


def message_of(caption):
    return caption.split(b"  ", 1)[1].decode("ascii", "replace") if b"  " in caption else "?"


def run_drop_case(program, rate):
    s, pen = bench_long_work.session("bench_largest_canvas_drop_%d" % rate, program)
    with s:
        noise = os.path.join(s.folder, "noise.png")
        test_largest_pictures.write_noise_png(noise, SIDE, SIDE)
        pen.begin(s)
        s.start()
        s.wait_window()
        pen.attach()
        r = s.rects()
        ends = (status(SIDE, SIDE, message=b"loaded."), status(message=b"not loaded."))

        def drop():
            time.sleep(0.5)
            began = time.monotonic()
            s.drop([noise], r["origin"][0] + 300, r["origin"][1] + 300)
            dravo.wait_for(lambda: s.caption() in ends, TIMEOUT)
            return time.monotonic() - began, s.caption()
        # Hovering: a picture waits for the end of a stroke being drawn, and
        # the stroke would end only after the drop.
        dropped, gap, answer, (took, caption) = bench_long_work.stream(
            s, pen, rate, 10, (40, 100), (400, 300), drop, held=False)
        s.close()
        s.wait_exit(TIMEOUT)
    return dropped, gap, answer, took, message_of(caption)


def run_undo_case(program):
    s, pen = bench_long_work.session("bench_largest_canvas_undo", program)
    results = []
    with s:
        pen.begin(s)
        s.start()
        s.wait_window()
        pen.attach()
        pen.stroke(0, [(100, 100), (300, 120)])
        pen.sync()
        canvas_view.resize(unittest.TestCase(), s, SIDE, SIDE)
        pen.attach()
        pen.stroke(2, [(50, 400), (500, 380)])
        pen.sync()
        for what, key in [("undo the stroke", "z"), ("undo the resize", "z"),
                          ("redo the resize", "y"), ("redo the stroke", "y")]:
            s.ctrl_key("s")  # a caption of its own between two alike
            dravo.wait_for(lambda: b"saved" in s.caption() or b"failed" in s.caption(), TIMEOUT)
            before = s.caption()
            began = time.monotonic()
            s.keydown("ctrl")
            s.key(key)
            s.keyup("ctrl")
            dravo.wait_for(lambda: s.caption() != before, TIMEOUT)
            results.append((what, time.monotonic() - began, message_of(s.caption())))
        s.close()
        s.wait_exit(TIMEOUT)
    return results


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=None)
    args = parser.parse_args(argv[1:])
    ms = bench_long_work.ms
    print("program: %s" % (args.program or os.path.join(dravo.build_dir(), "bin")))
    print("a %dx%d noise PNG dropped while the pen streams (10 s, hovering):" % (SIDE, SIDE))
    for rate in (500,):
        dropped, gap, answer, took, message = run_drop_case(args.program, rate)
        print("  at %4d/s: %-12s drop %s  dropped %5d  longest gap %s  not answering %s"
              % (rate, message, ms(took * 1000), dropped, ms(gap), ms(answer)))
    print("undo and redo across a resize to %dx%d:" % (SIDE, SIDE))
    for what, took, message in run_undo_case(args.program):
        print("  %-16s %s  %s" % (what, ms(took * 1000), message))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
