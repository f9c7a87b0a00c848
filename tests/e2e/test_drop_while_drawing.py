#!/usr/bin/python3
"""A large PNG dropped while the pen streams: ifPNG.SPi decodes it off the
window's thread, so no packet is lost, and the new canvas comes in once the
stroke has ended, as a step of its own after it.

The pen is pressed and has drawn a first segment when the noise picture is
dropped; it streams on with its button held, is lifted and hovers,
streaming on. The canvas then holds the picture
pixel for pixel with its palette, and one Ctrl+Z gives back the start
canvas with the stroke and no ink where the pen hovered. A run in which the
driver dropped packets (the machine kept the program from fetching for
longer than the queue holds) is checked the same way and run again.
"""

import hashlib
import os
import unittest

import canvas_view
import dravo
import tablet_pen
import test_largest_pictures
from canvas_view import expect_caption, status

TIMEOUT = 120  # seconds for a caption: only a fault reaches it
SIDE = 8192  # 64 MiB of noise: the plug-in's decoding takes a while
# The driver's queue (1 024 packets) holds 2 s at this rate: the end of the
# drop (the new surface taken over, the window refitted and painted, some
# 130 ms of the UI thread's work) stretched past 1 s on a machine whose
# every core was busy, which at 1 000 packets/s dropped packets in every run.
RATE = 500
RUNS = 4  # runs while the driver drops packets
WHITE_INDEX = 255
STROKE = ((40, 100), (300, 100))  # the pen's line, button held
HOVER = ((40, 200), (300, 260))   # the line it hovers along after the lift


class DropWhileDrawing(unittest.TestCase):
    def save(self, s, number, size):
        name = "_%04d.PNG" % number
        s.ctrl_key("s")
        expect_caption(self, s, status(*size, message=b"saved " + name.encode("ascii")), TIMEOUT)
        return os.path.join(s.work, name)

    def test_no_packet_lost_and_the_picture_comes_after_the_stroke(self):
        with tablet_pen.session(self.id()) as (s, pen):
            noise = os.path.join(s.folder, "noise.png")
            test_largest_pictures.write_noise_png(noise, SIDE, SIDE)
            rows = hashlib.sha256()
            for row in test_largest_pictures.noise_rows(SIDE, SIDE):
                rows.update(row)
            noise_digest = rows.hexdigest()
            number = 0
            for run in range(RUNS):
                with self.subTest(run=run):
                    lost_before = len([l for l in pen.lines("post") if l.endswith(" lost")])
                    # The stroke is being drawn when the drop comes.
                    pen.packet("down", STROKE[0], 0)
                    pen.packet("move", (STROKE[0][0] + 4, STROKE[0][1]))
                    pen.sync()
                    r = s.rects()
                    s.drop([noise], r["origin"][0] + 300, r["origin"][1] + 300)
                    dropped = pen.stream(STROKE, RATE, 1, TIMEOUT)
                    pen.packet("up", STROKE[0], 0)
                    dropped += pen.stream(HOVER, RATE, 2, TIMEOUT)
                    pen.sync()
                    lost = len([l for l in pen.lines("post") if l.endswith(" lost")])
                    dropped += lost - lost_before
                    expect_caption(self, s, status(SIDE, SIDE, message=b"loaded."), TIMEOUT)
                    width, height, palette, digest = test_largest_pictures.digest(
                        self.save(s, number, (SIDE, SIDE)))
                    number += 1
                    self.assertEqual((width, height), (SIDE, SIDE))
                    self.assertEqual(palette, test_largest_pictures.noise_palette(), "palette")
                    self.assertEqual(digest, noise_digest, "the canvas is not the picture")

                    # The drop is the step after the stroke.
                    s.ctrl_key("z")
                    expect_caption(self, s, status(message=b"undone."), TIMEOUT)
                    pen.attach()
                    under = canvas_view.read_snapshot(self.save(s, number, (600, 704)))
                    number += 1
                    self.assertTrue(any(under.rows[STROKE[0][1]][x] != WHITE_INDEX
                                        for x in range(STROKE[0][0], STROKE[1][0])),
                                    "the stroke is not under the picture")
                    inked = [(x, y) for y in range(HOVER[0][1] - 2, HOVER[1][1] + 3)
                             for x in range(HOVER[0][0] - 2, HOVER[1][0] + 3)
                             if under.rows[y][x] != WHITE_INDEX]
                    self.assertEqual(inked[:5], [], "ink where the pen hovered")
                    if dropped == 0:
                        break
            else:
                self.fail("packets dropped in each of %d runs: %s" % (RUNS, pen.log()[-2000:]))
            s.close()
            self.assertEqual(s.wait_exit(TIMEOUT), 0)


if __name__ == "__main__":
    dravo.main()
