#!/usr/bin/python3
"""A large true-colour paste while the pen streams: the picture is decoded
and reduced off the window's thread, so no packet is lost, and the new
canvas comes in once the stroke has ended, as a step of its own after it.

Each try, at 500 and at 1 000 packets a second: the paste is chosen from the
menu, and at once the pen streams with its button held, is lifted and
hovers, streaming on, while the paste goes on. The pasted canvas is the one
a paste with the pen at rest gives (the hover left no ink on it), and one
Ctrl+Z gives back the canvas with the stroke, the same as that stroke drawn
with no paste (no ink while hovering there either), with no packet dropped.
A run in which the driver dropped packets (the machine kept the program
from fetching for longer than the queue holds) is checked for invented ink
and run again; how many are dropped at a rate is a figure of
bench_long_work.py.
"""

import os
import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status

TIMEOUT = 120  # seconds for a caption: only a fault reaches it
WIDTH, HEIGHT = 8000, 6000
TRIES = 10
RUNS = 4  # runs of a try, while the driver drops packets
WHITE_INDEX = 255
STROKE = ((40, 100), (300, 100))  # the pen's line, button held
HOVER = ((40, 200), (300, 260))   # the line it hovers along after the lift


def true_colour_picture():
    """An 8000 x 6000 24-bit bitmap: blue along x, green down y, red in
    tiles of 16 pixels; far more colours than a palette holds, so the
    reduction cuts a palette and maps every pixel, in runs that a snapshot
    compresses well."""
    blue = bytes(x * 255 // (WIDTH - 1) for x in range(WIDTH))
    reds = {}
    rows = []
    for y in range(HEIGHT):  # bottom row first
        band = y // 16
        if band not in reds:
            reds[band] = bytes(((x // 16) ^ band) & 255 for x in range(WIDTH))
        row = bytearray(WIDTH * 3)
        row[0::3] = blue
        row[1::3] = bytes((y * 255 // (HEIGHT - 1),)) * WIDTH
        row[2::3] = reds[band]
        rows.append(bytes(row))
    return canvas_view.packed_dib(WIDTH, HEIGHT, b"", rows, bits=24)


class PasteWhileDrawing(unittest.TestCase):
    def draw(self, s, pen, rate, paste):
        """The paste when asked, then at once the stroke, the lift and the
        hover; returns the packets dropped and lost on the way."""
        lost_before = len([l for l in pen.lines("post") if l.endswith(" lost")])
        if paste:
            # Chosen before the pen moves: the pen brings the cursor along.
            canvas_view.paste_from_menu(self, s, "menu.png")
            canvas_view.wait_menu_closed(self, s)
        pen.packet("down", STROKE[0], 0)
        dropped = pen.stream(STROKE, rate, 1, TIMEOUT)
        pen.packet("up", STROKE[0], 0)
        dropped += pen.stream(HOVER, rate, 3, TIMEOUT)
        pen.sync()
        lost = len([l for l in pen.lines("post") if l.endswith(" lost")]) - lost_before
        return dropped, lost

    def assert_no_hover_ink(self, snapshot, what):
        inked = [(x, y) for y in range(HOVER[0][1] - 2, HOVER[1][1] + 3)
                 for x in range(HOVER[0][0] - 2, HOVER[1][0] + 3)
                 if snapshot.rows[y][x] != WHITE_INDEX]
        self.assertEqual(inked[:5], [], "%s: ink where the pen hovered" % what)

    def save_file(self, s, number, size=(600, 704)):
        """Ctrl+S; returns the snapshot's bytes. The encoder writes the same
        bytes for the same canvas and palette, so two canvases are compared
        as their files: no 48-megapixel decoding in each try."""
        name = "_%04d.PNG" % number
        s.ctrl_key("s")
        expect_caption(self, s, status(*size, message=b"saved " + name.encode("ascii")), TIMEOUT)
        with open(os.path.join(s.work, name), "rb") as f:
            return f.read()

    def test_no_packet_lost_and_no_ink_while_hovering(self):
        with tablet_pen.session(self.id()) as (s, pen):
            s.clipboard_put(true_colour_picture())
            number = 0

            # The stroke with no paste, and the paste with the pen at rest.
            self.assertEqual(self.draw(s, pen, 500, paste=False), (0, 0), pen.log()[-2000:])
            stroke_file = self.save_file(s, number)
            stroke = canvas_view.read_snapshot(os.path.join(s.work, "_%04d.PNG" % number))
            number += 1
            self.assert_no_hover_ink(stroke, "the stroke alone")
            self.assertTrue(any(stroke.rows[STROKE[0][1]][x] != WHITE_INDEX
                                for x in range(STROKE[0][0], STROKE[1][0])), "no stroke drawn")
            canvas_view.paste_from_menu(self, s, "menu.png")
            expect_caption(self, s, status(WIDTH, HEIGHT, message=b"loaded from clipboard."),
                           TIMEOUT)
            pasted_file = self.save_file(s, number, (WIDTH, HEIGHT))
            number += 1
            s.ctrl_key("z")
            expect_caption(self, s, status(message=b"undone."), TIMEOUT)
            pen.attach()

            for attempt in range(TRIES):
                rate = (500, 1000)[attempt % 2]
                with self.subTest(attempt=attempt, rate=rate):
                    # A machine that keeps the window's thread from running
                    # for longer than the queue holds makes the driver drop
                    # packets, whatever the program does: such a run is
                    # still checked for invented ink, then run again. A
                    # program that loses packets itself loses them in every
                    # run.
                    for run in range(RUNS):
                        dropped = sum(self.draw(s, pen, rate, paste=True))
                        expect_caption(self, s,
                                       status(WIDTH, HEIGHT, message=b"loaded from clipboard."),
                                       TIMEOUT)
                        self.assertTrue(self.save_file(s, number, (WIDTH, HEIGHT)) == pasted_file,
                                        "the canvas pasted while the pen moved is another")
                        number += 1
                        # The paste is the step after the stroke: one undo
                        # gives the stroke back on the old canvas.
                        s.ctrl_key("z")
                        expect_caption(self, s, status(message=b"undone."), TIMEOUT)
                        pen.attach()
                        under = self.save_file(s, number)
                        number += 1
                        if dropped == 0:
                            self.assertTrue(under == stroke_file, "the stroke under the paste "
                                            "is not the stroke drawn with no paste")
                            break
                        self.assert_no_hover_ink(
                            canvas_view.read_snapshot(os.path.join(s.work, "_%04d.PNG" % (number - 1))),
                            "after %d dropped packets" % dropped)
                    else:
                        self.fail("packets dropped in each of %d runs: %s"
                                  % (RUNS, pen.log()[-2000:]))
            s.close()
            self.assertEqual(s.wait_exit(TIMEOUT), 0)


if __name__ == "__main__":
    dravo.main()
