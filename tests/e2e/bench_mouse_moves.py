#!/usr/bin/python3
"""How many moves of a 1 000 Hz mouse reach the program as packets under Wine.

    PYTHONPATH=tests/harness /usr/bin/python3 tests/e2e/bench_mouse_moves.py [RUNS]

Dravo.exe runs with the simulated driver in mouse mode. Each run sends 199
XTest moves 1 ms apart, each to a new pixel, across the bare desktop left of
the window (no button: a press there would deactivate the window), and
counts the packets the driver posted for them once the last one came. The
driver follows the mouse's events, so it posts one packet for every move
the system reports; but Wine's X11 driver merges X motion events that queued
up while the thread reading them was held up, before any hook sees them, so
on a loaded machine some moves never become events (seen here: 95 to 199 of
199). A driver that sampled the mouse every 4 ms would give about 50.

Per run it prints the moves that came as packets, and the packets that are
not one of the moves in order (repeated, reordered or invented: 0 unless
something is wrong), and that the program fetched every packet.
"""

import sys
import time

import dravo
import tablet_pen
import x_direct

MOVES = 199


def run(pen, xs, moves, expected):
    """Sends the moves 1 ms apart after a first move to the start; returns
    (packets that are moves, packets out of order, packets not fetched)."""
    xs.move(*moves[0])
    start = expected[0]
    if not dravo.wait_for(lambda: any(p[2:] == start for p in pen.posts()), interval=0.002):
        raise AssertionError("no packet for the first move:\n" + pen.log())
    first = len(pen.posts())
    due = time.perf_counter()
    for move in moves[1:]:
        due += 0.001
        while time.perf_counter() < due:
            pass
        xs.move(*move)
    last = expected[-1]
    if not dravo.wait_for(lambda: any(p[2:] == last for p in pen.posts()[first:]),
                          interval=0.002):
        raise AssertionError("no packet for the last move:\n" + pen.log())
    posts = pen.posts()[first:]
    dravo.wait_for(lambda: {p[0] for p in posts} <= pen.fetched())
    rest = iter(expected[1:])
    in_order = [p for p in posts if p[1] == 0 and p[2:] in rest]
    return len(in_order), len(posts) - len(in_order), len({p[0] for p in posts} - pen.fetched())


def main(argv):
    runs = int(argv[1]) if len(argv) > 1 else 5
    screen = [(100 + i, 300 + (i % 7)) for i in range(MOVES + 1)]
    expected = [(x, tablet_pen.SCREEN_HEIGHT - y) for x, y in screen]  # output units
    print("XTest moves 1 ms apart that reach Dravo.exe as packets, %d runs:" % runs)
    with tablet_pen.session("bench_mouse_moves", mode="mouse") as (s, pen):
        if screen[-1][0] >= s.rects()["window"][0]:
            raise AssertionError("the stroke must lie left of the window")
        moves = [s.to_x(*point) for point in screen]
        xs = x_direct.XScreen(s.display)
        try:
            for number in range(runs):
                # Back and forth: every run's moves differ from the last run's end.
                forward = number % 2 == 0
                ordered = (moves, expected) if forward else (moves[::-1], expected[::-1])
                arrived, wrong, unfetched = run(pen, xs, *ordered)
                print("  run %d: %3d of %d moves as packets (%5.1f%%), %d out of order, "
                      "%d not fetched" % (number + 1, arrived, MOVES, 100.0 * arrived / MOVES,
                                          wrong, unfetched))
        finally:
            xs.close()
        s.close()
        s.wait_exit()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
