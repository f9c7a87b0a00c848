#!/usr/bin/python3
"""Box, Boxfill and range copy as a user meets them: chosen from the popup
menu, each waits for one rectangle that the pen drags on a scrolled canvas;
Box draws its outline with the pen of the pressed button at that pen's
width, Boxfill fills it with that pen's colour, range copy puts that part of
the canvas on the clipboard. While the pen drags, a rubber band shows the
rectangle in the window, never in the canvas; Escape gives the command up.

Checked pixel for pixel in the saved snapshots against a model of the
canvas, and for range copy by reading the clipboard block back. The program
runs with the simulated tablet driver in scripted mode.
"""

import struct
import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status

PAPER = 255


class Model:
    """What the canvas should hold: rows of palette indices, top row first."""

    def __init__(self, width, height):
        self.width = width
        self.rows = [bytearray([PAPER] * width) for _ in range(height)]

    def box(self, corners, line, value):
        """The outline `line` wide inside the rectangle with these two
        corner pixels (canvas coordinates), or the whole of it for line None."""
        (x0, y0), (x1, y1) = corners
        left, right = min(x0, x1), max(x0, x1)
        top, bottom = min(y0, y1), max(y0, y1)
        for y in range(top, bottom + 1):
            for x in range(left, right + 1):
                edge = min(x - left, right - x, y - top, bottom - y)
                if line is None or edge < line:
                    self.rows[y][x] = value

    def snapshot_rows(self):
        return [bytes(row) for row in self.rows]


class RectanglesTest(unittest.TestCase):

    def arm(self, s, item, message, point=(40, 40), pen=1, eraser=16, size=(600, 704)):
        canvas_view.run_command(self, s, item, point)
        expect_caption(self, s, status(size[0], size[1], pen, eraser, message=message))

    def drag(self, pen, button, start, end):
        """The pen pressed at one client point, moved in three steps, released
        at the other."""
        (x0, y0), (x1, y1) = start, end
        pen.stroke(button, [start, ((x0 + x1) // 2, y0), ((x0 + x1) // 2, y1), end])
        pen.sync()

    def test_rubber_band_shows_in_the_window_only_and_escape_gives_up(self):
        with tablet_pen.session(self.id()) as (s, pen):
            before = canvas_view.save(self, s, 0)
            self.arm(s, "box", b"Box: drag a rectangle.")
            pen.packet("down", (100, 120), 0)
            pen.packet("move", (150, 160))
            pen.packet("move", (220, 200))
            pen.sync()
            # The band inverts the white window along the rectangle's edges.
            for corner in [(100, 120), (220, 120), (100, 200), (220, 200), (160, 120)]:
                self.assertEqual(pen.wait_pixel(corner, tablet_pen.BLACK), tablet_pen.BLACK,
                                 "the rubber band at %s" % (corner,))
            self.assertEqual(pen.pixel((160, 160)), tablet_pen.WHITE, "an outline only")
            s.screenshot("rubber-band.png", s.rects()["window"])
            during = canvas_view.save(self, s, 1)
            self.assertEqual(during.rows, before.rows, "the rubber band is not in the canvas")

            s.key("Escape")
            expect_caption(self, s, status())
            self.assertEqual(pen.wait_pixel((100, 120), tablet_pen.WHITE), tablet_pen.WHITE,
                             "the band is gone")
            pen.packet("up", (220, 200), 0)
            pen.sync()
            # Disarmed: the next drag draws a stroke, not a box.
            self.drag(pen, 0, (100, 300), (200, 300))
            after = canvas_view.save(self, s, 2)
            model = Model(600, 704)
            for x in range(100, 200):
                model.rows[300][x] = 1
            self.assertEqual(set(after.values()), {1, 255})
            self.assertEqual(after.rows[300][100:199], model.rows[300][100:199])
            self.assertEqual(after.rows[299], before.rows[299], "a one-pixel stroke")
            canvas_view.assert_client_shows(
                self, s, canvas_view.render(after.rows, after.palette), "the window")

            # A box is one undo step.
            self.arm(s, "boxfill", b"Boxfill: drag a rectangle.")
            self.drag(pen, 2, (300, 400), (380, 450))
            boxed = canvas_view.save(self, s, 3)
            self.assertEqual(boxed.rows[420][300:381], b"\x00" * 81)
            s.ctrl_key("z")
            expect_caption(self, s, status(message=b"undone."))
            self.assertEqual(canvas_view.save(self, s, 4).rows, after.rows, "the box undone")
            s.ctrl_key("y")
            expect_caption(self, s, status(message=b"redone."))
            self.assertEqual(canvas_view.save(self, s, 5).rows, boxed.rows, "the box redone")
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_box_boxfill_and_range_copy_on_a_scrolled_canvas(self):
        with tablet_pen.session(self.id()) as (s, pen):
            size = (1600, 1300)
            canvas_view.resize(self, s, *size)
            pen.attach()  # the window moved
            for key in ["s", "s", "z"]:
                s.key(key)
            offset = (96, 48)
            # Each step: the command, the button, Shift, the client points,
            # the outline width (None: filled) and the palette index drawn.
            steps = [
                ("box", 0, False, (100, 100), (200, 160), 1, 1),
                ("1", None, None, None, None, None, None),   # the thin pen: 2 px black
                ("boxfill", 0, False, (330, 180), (250, 100), None, 0),
                ("box", 1, False, (260, 110), (320, 170), 16, 255),
                ("2", None, None, None, None, None, None),   # the eraser: 4 px
                ("box", 1, False, (278, 122), (302, 158), 4, 255),  # inside the black
                ("box", 2, False, (100, 250), (150, 300), 1, 0),
                ("box", 0, False, (400, 250), (460, 300), 2, 0),
                ("box", 0, True, (500, 250), (560, 300), 4, 255),   # Shift: the eraser
                ("boxfill", 1, True, (400, 350), (420, 380), None, 0),  # Shift: the pen
                ("boxfill", 2, True, (0, 400), (0, 400), None, 0),  # one pixel at the edge
            ]
            model = Model(*size)
            pen_width, eraser = 1, 16
            for item, button, shift, start, end, line, value in steps:
                if button is None:
                    s.key(item)
                    if item == "1":
                        pen_width = 2
                    else:
                        eraser = 4
                    expect_caption(self, s, status(size[0], size[1], pen_width, eraser))
                    continue
                message = b"Box: drag a rectangle." if item == "box" else \
                    b"Boxfill: drag a rectangle."
                self.arm(s, item, message, pen=pen_width, eraser=eraser, size=size)
                if shift:
                    canvas_view.hold_shift(self, s, pen_width, eraser, size)
                self.drag(pen, button, start, end)
                if shift:
                    s.keyup("shift")
                expect_caption(self, s, status(size[0], size[1], pen_width, eraser))
                model.box([(start[0] + offset[0], start[1] + offset[1]),
                           (end[0] + offset[0], end[1] + offset[1])], line, value)

            shot = canvas_view.save(self, s, 0, pen_width, eraser, size)
            self.assertEqual(shot.palette, canvas_view.START_PALETTE)
            want = model.snapshot_rows()
            wrong = [y for y in range(size[1]) if shot.rows[y] != want[y]]
            self.assertEqual(wrong, [], "rows that differ from the model, first: %s" % (
                [(x, shot.rows[wrong[0]][x], want[wrong[0]][x]) for x in range(size[0])
                 if shot.rows[wrong[0]][x] != want[wrong[0]][x]][:8] if wrong else ""))
            s.screenshot("boxes.png")
            # Ctrl+S leaves the view where it was.

            # Range copy over a corner of the first box and the filled box.
            self.arm(s, "range copy", b"copy: drag a rectangle.", pen=pen_width, eraser=eraser,
                     size=size)
            start, end = (210, 170), (150, 90)
            self.drag(pen, 0, start, end)
            expect_caption(self, s, status(size[0], size[1], pen_width, eraser,
                                           message=b"clipped."))
            block = s.clipboard_get()
            self.assertIsNotNone(block, "no CF_DIB on the clipboard")
            left, top = end[0] + offset[0], end[1] + offset[1]
            width, height = start[0] - end[0] + 1, start[1] - end[1] + 1
            stride = (width + 3) // 4 * 4
            self.assertEqual(len(block), 1064 + stride * height)
            self.assertEqual(struct.unpack("<IiiHHIIiiII", block[:40]),
                             (40, width, height, 1, 8, 0, 0, 0, 0, 256, 16))
            self.assertEqual(block[40:1064], canvas_view.bgrx(canvas_view.START_PALETTE))
            for row in range(height):
                y = top + height - 1 - row  # bottom row first
                got = block[1064 + row * stride:1064 + row * stride + width]
                self.assertEqual(got, want[y][left:left + width], "clipboard row %d" % row)
            self.assertIn(0, block[1064:], "the copy holds part of the filled box")
            self.assertIn(1, block[1064:], "and of the first box's outline")
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
