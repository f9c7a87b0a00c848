#!/usr/bin/python3
"""What the recovery file costs: figures, not a test.

    PYTHONPATH=tests/harness /usr/bin/python3 tests/e2e/bench_recovery.py [N] [STROKE]

- One write at 600 x 704, 4096 x 4096 and 16384 x 16384: the UI thread's
  copy and the worker's encoding, writing and flushing
  (build/win32/bench/recovery_bench.exe, run under Wine in a fresh folder).
- How long after a stroke is sent its recovery file is in place (from the
  stroke's lines written to the driver's script, polled every millisecond).
- Pen to pixel with the scripted tablet, as bench_latency.py measures it
  (N moves, default 1200), the pen lifted and put down again every STROKE
  moves (default 20) for 20 to 40 ms, so that every stroke's end starts a
  recovery write, whose encoding runs while the next stroke is drawn. The
  moves are timed as bench_latency.py times them (the lifts are not): once
  as the program runs, and once with a
  first instance holding the working folder (a second instance keeps no
  recovery file), which is the figure without recovery writes.
"""

import os
import random
import subprocess
import sys
import tempfile
import time

import bench_latency
import dravo
import tablet_pen
import x_direct

LIFT = (0.02, 0.04)  # seconds the pen is up between strokes


def write_costs():
    exe = os.path.join(dravo.build_dir(), "bench", "recovery_bench.exe")
    env = dict(os.environ, WINEPREFIX=dravo.prefix_dir(), WINEDEBUG="-all")
    with tempfile.TemporaryDirectory(prefix="dravo-recovery-bench-") as folder:
        done = subprocess.run(["wine", exe, dravo.wine_path(folder)], env=env,
                              capture_output=True, text=True, timeout=900)
    print(dravo.strip_cr(done.stdout + done.stderr).rstrip())


def file_delays(strokes=30):
    """Seconds from a stroke's three packets written to the driver's script
    to a new recovery file in place, for each of `strokes` strokes at
    600 x 704 (the driver's and the drawing's time included)."""
    delays = []
    with tablet_pen.session("bench_recovery_delay") as (s, pen):
        path = os.path.join(s.work, "_recovery.PNG")

        def content():
            try:
                with open(path, "rb") as f:
                    return f.read()
            except OSError:
                return None
        for i in range(strokes):
            before = content()
            y = 20 + (i * 20) % 660
            start = time.perf_counter()
            pen.stroke(0, [(20, y), (300, y + 5), (580, y)])
            if not dravo.wait_for(lambda: content() != before, dravo.DEADLINE, interval=0.001):
                raise AssertionError("stroke %d was never written" % i)
            delays.append(time.perf_counter() - start)
            pen.sync()
        s.close()
        s.wait_exit()
    return delays


def other_window(s, known):
    """The handle of a main window that is none of `known`."""
    found = [None]

    def up():
        r = s.probe("wait-window", dravo.WINDOW_CLASS, "1000")
        found[0] = r.number("window") if r.returncode == 0 else None
        return found[0] is not None and found[0] not in known
    if not dravo.wait_for(up):
        raise AssertionError("no new main window")
    return found[0]


def strokes_path(count, stroke, with_recovery):
    name = "bench_recovery_" + ("with" if with_recovery else "without")
    pen = tablet_pen.ScriptedPen(dravo.artifacts_for(name))
    with dravo.Session(name, wintab="simulated", env=pen.env()) as s:
        pen.begin(s)
        holder = first = None
        if not with_recovery:
            # The first instance reads a script of its own that stays empty.
            quiet = os.path.join(s.folder, "holder-script.txt")
            open(quiet, "w").close()
            own_env = s.env
            s.env = dict(own_env, DRAVO_TABLET_SCRIPT=quiet,
                         DRAVO_TABLET_LOG=os.path.join(s.folder, "holder.log"))
            holder = s.start()
            s.wait_window()
            first = s.hwnd
            s.env = own_env
            s.start()
            s.hwnd = other_window(s, {first})
            want = b"Dravo v0.15: 600x704 \x81\xa31 \x81\xa016  recovery in use."
            if s.wait_caption(want) != want:
                raise AssertionError("the second instance keeps a file: %r" % s.caption())
        else:
            s.start()
            s.wait_window()
        pen.attach()
        xs = x_direct.XScreen(s.display)
        script = os.open(pen.script, os.O_WRONLY | os.O_APPEND)
        try:
            points = bench_latency.row_points(count)
            screen_xy = bench_latency.x_screen_of(s, pen)
            pen.packet("down", points[0], 0)
            pen.sync()
            results = []
            for i, (a, b) in enumerate(zip(points, points[1:]), 1):
                if i % stroke == 0:
                    # The pen is lifted for a moment, as between strokes: the
                    # stroke's end starts a write while the pen is idle.
                    x, y = pen.output(a)
                    os.write(script, b"up 0 %d %d\n" % (x, y))
                    time.sleep(random.uniform(LIFT[0], LIFT[1]))
                    os.write(script, b"down 0 %d %d\n" % (x, y))
                time.sleep(random.uniform(0.001, 0.005))
                box = bench_latency.segment_box(screen_xy, a, b)
                before = xs.box(*box)
                start = time.perf_counter()
                os.write(script, b"move %d %d\n" % pen.output(b))
                seen = None
                while True:
                    now = time.perf_counter()
                    if xs.box(*box) != before:
                        seen = (now - start) * 1000.0
                        break
                    if now - start > bench_latency.LOST_AFTER:
                        break
                results.append(seen)
            pen.packet("up", points[-1], 0)
            pen.sync()
            cost = bench_latency.poll_cost(xs, bench_latency.segment_box(screen_xy, points[0],
                                                                        points[1]))
        finally:
            os.close(script)
            xs.close()
        kept = os.path.isfile(os.path.join(s.work, "_recovery.PNG"))
        s.close()
        s.wait_exit()
        if holder is not None:
            s.close(window=first)
            holder.wait(dravo.DEADLINE)
    return results, cost, kept


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 1200
    stroke = int(argv[2]) if len(argv) > 2 else 20
    write_costs()
    delays = sorted(file_delays())
    print("a stroke sent to its recovery file in place at 600x704 (%d strokes): "
          "median %.1f ms, max %.1f ms" % (len(delays), delays[len(delays) // 2] * 1000,
                                            delays[-1] * 1000))
    print("pen to pixel, scripted tablet, %d moves, a new stroke every %d (load average %.1f):"
          % (count, stroke, os.getloadavg()[0]))
    p99 = {}
    for with_recovery in (False, True):
        results, cost, kept = strokes_path(count, stroke, with_recovery)
        what = "with recovery" if with_recovery else "without"
        bench_latency.report(what, results, cost)
        seen = [r for r in results if r is not None]
        if seen:
            p99[with_recovery] = bench_latency.percentile(seen, 99)
        if with_recovery and not kept:
            print("  (no recovery file was in place at the end)")
    if len(p99) == 2:
        print("  p99 with recovery writes: %+.1f %% of the figure without"
              % ((p99[True] / p99[False] - 1) * 100))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
