#!/usr/bin/python3
"""The whole-canvas commands as a user runs them: strokes drawn with the
simulated tablet, each command chosen from the popup menu with the mouse,
then Ctrl+S. The snapshot files are decoded (palette and every pixel index),
the window is compared pixel for pixel with the canvas it should show after
the repaint, and the caption shows each command's message or keeps the last
one."""

import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import GREY_RAMP, START_PALETTE, expect_caption, status

GREY_STROKE = [(100, 100), (300, 100), (300, 250)]  # button 0: index 1
BLACK_LINE = [(50, 400), (250, 400)]                 # button 2: index 0
LINE_ART = {0: 0, 120: 69, 69: 37, 255: 255}         # the curve where it is used here
WIDTH, HEIGHT = 600, 704


class CanvasCommandTest(unittest.TestCase):

    def draw(self, s, pen):
        """Draws the grey stroke and the black line; checks that they show."""
        pen.stroke(0, GREY_STROKE)
        pen.stroke(2, BLACK_LINE)
        pen.sync()
        for point, colour in [((200, 100), tablet_pen.GREY), ((300, 200), tablet_pen.GREY),
                              ((150, 400), tablet_pen.BLACK)]:
            seen = pen.wait_pixel(point, colour)
            self.assertEqual(seen, colour, "client %s shows %s" % (point, seen))

    def assert_snapshot(self, png, palette, rows, what):
        self.assertEqual((png.width, png.height), (WIDTH, HEIGHT), what)
        self.assertEqual(png.chunks, ["IHDR", "PLTE", "IDAT", "IEND"], what)
        self.assertEqual(png.palette, palette, "%s: palette" % what)
        for y, (got, want) in enumerate(zip(png.rows, rows)):
            if got != want:
                wrong = [x for x in range(WIDTH) if got[x] != want[x]]
                self.fail("%s: row %d differs at columns %s: %s, want %s"
                          % (what, y, wrong[:8], [got[x] for x in wrong[:8]],
                             [want[x] for x in wrong[:8]]))

    def assert_baseline(self, png):
        """The first snapshot holds the strokes as drawn: index 1 along the
        grey stroke, 0 along the black line, 255 elsewhere."""
        self.assertEqual(png.palette, START_PALETTE, "start-up palette")
        self.assertEqual(set(png.values()), {0, 1, 255}, "pixel values %s" % png.values())
        for (x, y), value in [((200, 100), 1), ((300, 200), 1), ((150, 400), 0),
                              ((200, 101), 255), ((450, 100), 255), ((150, 401), 255)]:
            self.assertEqual(png.rows[y][x], value, "canvas (%d, %d)" % (x, y))

    def test_flip_grey_palette_and_clear(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.draw(s, pen)
            drawn = canvas_view.save(self, s, 0)
            self.assert_baseline(drawn)
            canvas_view.assert_client_shows(self, s, canvas_view.render(drawn.rows, START_PALETTE),
                                            "the strokes as drawn")
            caption = s.caption()

            # 左右反転: every row mirrored, the palette kept, the caption kept.
            canvas_view.run_command(self, s, "flip")
            flipped = [row[::-1] for row in drawn.rows]
            canvas_view.assert_client_shows(self, s, canvas_view.render(flipped, START_PALETTE),
                                            "the flipped canvas")
            s.screenshot("flipped.png", s.rects()["window"])
            self.assertEqual(s.caption(), caption, "the flip keeps the caption")
            png = canvas_view.save(self, s, 1)
            self.assert_snapshot(png, START_PALETTE, flipped, "flipped")
            self.assertEqual((png.rows[100][WIDTH - 1 - 200], png.rows[100][200]), (1, 255),
                             "the stroke's pixel and its mirror image")

            # ﾓﾉｸﾛﾊﾟﾚｯﾄのｿｰﾄ: each pixel becomes its entry's green, the palette a ramp.
            canvas_view.run_command(self, s, "grey palette")
            want = status(message=b"palet sorted.")
            expect_caption(self, s, want)
            greys = [bytes(START_PALETTE[p][1] for p in row) for row in flipped]
            canvas_view.assert_client_shows(self, s, canvas_view.render(greys, GREY_RAMP),
                                            "the grey canvas")
            s.screenshot("grey.png", s.rects()["window"])
            png = canvas_view.save(self, s, 2)
            self.assert_snapshot(png, GREY_RAMP, greys, "grey palette")
            self.assertEqual(set(png.values()), {0, 120, 255}, "values %s" % png.values())
            self.assertEqual(png.rows[100][WIDTH - 1 - 200], 120, "the stroke")

            # 全消去: every pixel 255, the palette kept, the caption kept.
            caption = s.caption()
            canvas_view.run_command(self, s, "clear")
            white = [b"\xff" * WIDTH] * HEIGHT
            canvas_view.assert_client_shows(self, s, canvas_view.render(white, GREY_RAMP),
                                            "the cleared canvas")
            self.assertEqual(s.caption(), caption, "the clear keeps the caption")
            self.assert_snapshot(canvas_view.save(self, s, 3), GREY_RAMP, white, "cleared")
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_line_art_from_the_start_palette_and_again(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.draw(s, pen)
            s.key("2")  # the status format in the caption before the command
            expect_caption(self, s, status(eraser=4))

            # 線画補正: the grey conversion, then the curve: pen grey 120 gives 69.
            canvas_view.run_command(self, s, "line art")
            want = status(eraser=4, message=b"line converted.")
            expect_caption(self, s, want)
            curved = canvas_view.save(self, s, 0, eraser=4)
            self.assertEqual(curved.palette, GREY_RAMP, "palette after the line-art command")
            self.assertEqual(set(curved.values()), {0, 69, 255}, "values %s" % curved.values())
            self.assertEqual((curved.rows[100][200], curved.rows[200][300], curved.rows[400][150]),
                             (69, 69, 0), "along the stroke and the line")
            canvas_view.assert_client_shows(self, s, canvas_view.render(curved.rows, GREY_RAMP),
                                            "the line-art canvas")
            self.assertEqual(s.grab().pixel(*canvas_view.screen_point(s, (200, 100))),
                             (69, 69, 69))
            s.screenshot("line-art.png", s.rects()["window"])

            # Once more: the sort keeps the ramp's values, the curve darkens again.
            canvas_view.run_command(self, s, "line art")
            expect_caption(self, s, want)
            again = [bytes(LINE_ART[p] for p in row) for row in curved.rows]
            canvas_view.assert_client_shows(self, s, canvas_view.render(again, GREY_RAMP),
                                            "the line-art canvas, twice")
            png = canvas_view.save(self, s, 1, eraser=4)
            self.assert_snapshot(png, GREY_RAMP, again, "line art twice")
            self.assertEqual(png.rows[100][200], 37, "the stroke")
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
