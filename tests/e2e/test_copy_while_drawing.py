#!/usr/bin/python3
"""Ctrl+C on the largest canvas while the pen draws: the canvas is copied at
the key and the clipboard's blocks are made off the window's thread, so no
packet is lost; the caption says "clipped." once they are offered on the
clipboard (each block goes over when read), and the PNG there is the canvas
at the key: the line drawn before the key whole, and of the line the pen
draws across the key only a part.

A run in which the driver dropped packets (the machine kept the program
from fetching for longer than the queue holds) is checked all the same and
run again; a program that stops fetching while it copies drops them in
every run. How many a copy costs is a figure of bench_long_work.py.
"""

import os
import struct
import unittest
import zlib

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status

SIDE = 16384
TIMEOUT = 300  # seconds, for the steps that handle 256 MiB: only a fault reaches it
RUNS = 3  # runs, while the driver drops packets
RATE, SECONDS = 500, 8
WHITE_INDEX = 255
BEFORE = ((40, 50), (400, 50))  # drawn, and handled, before the key


def png_rows(data, what):
    """The rows of one of the program's PNG files (8-bit palette, one
    filter-0 byte a row), top first, inflated piece by piece so that the
    picture is never held whole."""
    at, idat = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IHDR":
            width, height = struct.unpack(">II", data[at + 8:at + 16])
        elif kind == b"IDAT":
            idat.append(data[at + 8:at + 8 + length])
        at += 12 + length
    assert (width, height) == (SIDE, SIDE), "%s: %d x %d" % (what, width, height)
    stream, inflate, pending, rows = b"".join(idat), zlib.decompressobj(), bytearray(), 0
    for at in range(0, len(stream) + 1, 1 << 16):
        pending += inflate.decompress(stream[at:at + (1 << 16)]) if at < len(stream) \
            else inflate.flush()
        while len(pending) >= SIDE + 1:
            assert pending[0] == 0, "%s: row %d has filter %d" % (what, rows, pending[0])
            yield bytes(pending[1:SIDE + 1])
            del pending[:SIDE + 1]
            rows += 1
    assert rows == SIDE and not pending, "%s: %d rows and %d bytes" % (what, rows, len(pending))


class CopyWhileDrawing(unittest.TestCase):
    def draw_across_the_key(self, s, pen, line):
        """The pen streams along the line with its button held, and Ctrl+C
        comes once the window shows the stroke's start; returns the packets
        dropped and lost."""
        lost_before = len([l for l in pen.lines("post") if l.endswith(" lost")])
        start = [pen.screen((x, y)) for x in range(line[0][0] + 10, line[0][0] + 20)
                 for y in range(line[0][1], line[0][1] + 4)]

        def stroke_begun():
            screen = s.grab()
            return any(screen.pixel(x, y) != tablet_pen.WHITE for x, y in start)
        pen.packet("down", line[0], 0)
        mark = pen.start_stream(line, RATE, SECONDS)
        self.assertTrue(dravo.wait_for(stroke_begun, TIMEOUT, interval=0.05),
                        "the stroke never shows")
        s.ctrl_key("c")
        dropped = pen.stream_dropped(mark, TIMEOUT + SECONDS)
        pen.packet("up", line[0], 0)
        pen.sync(TIMEOUT)
        lost = len([l for l in pen.lines("post") if l.endswith(" lost")]) - lost_before
        return dropped + lost

    def assert_copy_is_the_canvas_at_the_key(self, copied, saved, line, dropped):
        """The copy (the clipboard's PNG) against the canvas after the stroke
        (its snapshot): the line drawn before the key is in both, and they
        differ only where the stroke's ink came after the key, which there
        is unless a loss of packets ended the stroke."""
        after_key, elsewhere = 0, []
        for y, (got, want) in enumerate(zip(png_rows(copied, "the copy"),
                                            png_rows(saved, "the snapshot"))):
            if y == BEFORE[0][1]:
                self.assertTrue(any(want[x] != WHITE_INDEX for x in range(40, 400)),
                                "no line drawn before the key")
            if got == want:
                continue
            for x in range(SIDE):
                if got[x] == want[x]:
                    continue
                if got[x] == WHITE_INDEX and y >= line[0][1] - 2 and y <= line[1][1] + 2:
                    after_key += 1
                elif len(elsewhere) < 5:
                    elsewhere.append((x, y, got[x], want[x]))
        self.assertEqual(elsewhere, [], "(x, y, copy, canvas) that the stroke cannot explain")
        if dropped == 0:
            self.assertGreater(after_key, 0, "the copy holds the whole stroke: not the canvas "
                                             "at the key")

    def test_copy_loses_no_packet_and_holds_the_canvas_at_the_key(self):
        with tablet_pen.session(self.id()) as (s, pen):
            canvas_view.resize(self, s, SIDE, SIDE)
            pen.attach()
            pen.stroke(0, BEFORE)
            pen.sync(TIMEOUT)
            for run in range(RUNS):
                with self.subTest(run=run):
                    # Each run's stroke lies below the last one's.
                    line = ((40, 100 + 60 * run), (400, 150 + 60 * run))
                    dropped = self.draw_across_the_key(s, pen, line)
                    expect_caption(self, s, status(SIDE, SIDE, message=b"clipped."), TIMEOUT)
                    copied = s.clipboard_get("PNG")
                    self.assertIsNotNone(copied, "no PNG on the clipboard")
                    name = "_%04d.PNG" % run
                    s.ctrl_key("s")
                    expect_caption(self, s, status(SIDE, SIDE, message=b"saved " + name.encode()),
                                   TIMEOUT)
                    with open(os.path.join(s.work, name), "rb") as f:
                        saved = f.read()
                    self.assert_copy_is_the_canvas_at_the_key(copied, saved, line, dropped)
                    if dropped == 0:
                        break
            else:
                self.fail("packets dropped in each of %d runs: %s" % (RUNS, pen.log()[-2000:]))
            s.close()
            self.assertEqual(s.wait_exit(TIMEOUT), 0)


if __name__ == "__main__":
    dravo.main()
