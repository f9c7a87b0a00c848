#!/usr/bin/python3
"""The pens on pictures brought in: on a pasted true-colour photograph the
pen, the thick pen, the eraser, the line, Box and Boxfill draw exactly
black, grey 0x78 and white; the window shows the same before and after a
repaint, and the snapshot holds what the window showed. Enlarging the
reduced picture with the size dialog adds white, as it adds an 8-bit
picture's own white where its palette has it. PNG files with tRNS
transparency (a palette entry, the transparent grey) show white there.
"""

import os
import struct
import unittest
import zlib

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status
from tablet_pen import BLACK, GREY, WHITE, SC_MINIMIZE, SC_RESTORE, WM_SYSCOMMAND

WIDTH, HEIGHT = 480, 320


def photograph():
    """A 24-bit packed bitmap of a smooth, noisy picture of many thousand
    colours, none of them black, grey 0x78 or white; rows of (r, g, b)."""
    rows = []
    seed = 12345
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (seed >> 16) % 9 - 4
            row.append((min(250, 60 + x * 150 // WIDTH + noise),
                        min(250, 30 + y * 140 // HEIGHT + (x * y) % 17 + noise),
                        min(250, 20 + (x + 2 * y) * 90 // (WIDTH + 2 * HEIGHT) + noise)))
        rows.append(row)
    head = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, 0, 0, 0, 0, 0)
    stride = (WIDTH * 3 + 3) // 4 * 4
    stored = [b"".join(bytes((b, g, r)) for r, g, b in row).ljust(stride, b"\0")
              for row in reversed(rows)]
    return head + b"".join(stored)


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_file(width, height, depth, colour_type, rows, chunks=()):
    """A PNG file of rows of samples (one byte each, depth 8), no filter,
    with extra chunks (kind, body) before the image data."""
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
            + b"".join(png_chunk(kind, body) for kind, body in chunks)
            + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def shown(snapshot, point):
    """The colour the snapshot holds at a canvas point."""
    x, y = point
    return snapshot.palette[snapshot.rows[y][x]]


class PenColoursTest(unittest.TestCase):

    def drag(self, pen, button, start, end):
        """A rectangle's drag: pressed at one corner, released at the other."""
        (x0, y0), (x1, y1) = start, end
        pen.stroke(button, [start, ((x0 + x1) // 2, y0), ((x0 + x1) // 2, y1), end])

    def paste_photograph(self, s, pen):
        s.clipboard_put(photograph())
        canvas_view.paste_from_menu(self, s, "menu.png", point=(2, 2))
        expect_caption(self, s, status(WIDTH, HEIGHT, message=b"loaded from clipboard."))
        self.assertTrue(dravo.wait_for(lambda: s.rects()["client"] == (WIDTH, HEIGHT), 10),
                        "the window is fitted to the canvas: %s" % (s.rects(),))
        pen.attach()  # the window moved

    def test_pens_draw_their_colours_on_a_reduced_photograph(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.paste_photograph(s, pen)
            # What each tool draws and a point inside it (end points excluded).
            pen.stroke(0, [(40, 40), (440, 40)])    # 1 px grey
            pen.stroke(2, [(40, 80), (440, 80)])    # 1 px black line
            pen.stroke(1, [(40, 120), (440, 120)])  # 16 px white eraser
            pen.sync()
            s.key("1")
            expect_caption(self, s, status(WIDTH, HEIGHT, pen=2))
            pen.stroke(0, [(40, 160), (440, 160)])  # 2 px black
            pen.sync()
            canvas_view.run_command(self, s, "box", point=(5, 300))
            expect_caption(self, s, status(WIDTH, HEIGHT, pen=2, message=b"Box: drag a rectangle."))
            self.drag(pen, 1, (40, 200), (200, 300))  # white outline, 16 px
            pen.sync()
            canvas_view.run_command(self, s, "boxfill", point=(5, 300))
            expect_caption(self, s, status(WIDTH, HEIGHT, pen=2,
                                           message=b"Boxfill: drag a rectangle."))
            self.drag(pen, 2, (260, 200), (440, 300))  # filled black
            pen.sync()
            marks = [((240, 40), GREY), ((240, 80), BLACK), ((240, 120), WHITE),
                     ((240, 124), WHITE), ((240, 160), BLACK), ((120, 205), WHITE),
                     ((45, 250), WHITE), ((350, 250), BLACK), ((300, 290), BLACK)]
            for point, colour in marks:
                self.assertEqual(pen.wait_pixel(point, colour), colour,
                                 "the window at %s, as drawn" % (point,))
            before = canvas_view.client_rgb(s)
            s.screenshot("drawn.png", s.rects()["window"])

            snapshot = canvas_view.save(self, s, 0, pen=2, size=(WIDTH, HEIGHT))
            for point, colour in marks:
                self.assertEqual(shown(snapshot, point), colour, "the snapshot at %s" % (point,))
            self.assertEqual(snapshot.palette[0], BLACK)
            self.assertEqual(snapshot.palette[1], GREY)
            self.assertEqual(snapshot.palette[255], WHITE)
            saved = canvas_view.render(snapshot.rows, snapshot.palette)
            self.assertEqual(before, saved, "the snapshot is not what the window showed: "
                             + canvas_view.differences(before, saved, WIDTH))

            # A repaint from the canvas shows what the strokes showed.
            s.post(WM_SYSCOMMAND, SC_MINIMIZE)
            self.assertTrue(dravo.wait_for(lambda: s.rects()["iconic"], 10), "not minimised")
            s.post(WM_SYSCOMMAND, SC_RESTORE)
            self.assertTrue(dravo.wait_for(lambda: not s.rects()["iconic"], 10), "not restored")
            canvas_view.assert_client_shows(self, s, before, "after a repaint", timeout=10)

            # Enlarged: the new margins are white.
            canvas_view.resize(self, s, WIDTH + 40, HEIGHT + 30, pen=2)
            grown = canvas_view.save(self, s, 1, pen=2, size=(WIDTH + 40, HEIGHT + 30))
            margins = {grown.palette[grown.rows[y][x]]
                       for y in range(HEIGHT + 30) for x in range(WIDTH + 40)
                       if x >= WIDTH or y >= HEIGHT}
            self.assertEqual(margins, {WHITE})
            self.assertEqual(grown.rows[:HEIGHT], [row + bytes((255,)) * 40 for row in snapshot.rows],
                             "the picture stays at the top left")
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_eight_bit_picture_grows_with_its_whitest_colour(self):
        # Its own palette: white at entry 7, black at 255, greys elsewhere. Wide
        # enough for the size dialog's menu to open where it is clicked.
        palette = [(i // 2, i // 2, i // 2) for i in range(256)]
        palette[7], palette[255], palette[9] = WHITE, BLACK, (250, 250, 240)
        rows = [bytes((x + y) % 5 + 10 for x in range(240)) for y in range(120)]  # bottom row first
        with tablet_pen.session(self.id()) as (s, pen):
            s.clipboard_put(canvas_view.packed_dib(240, 120, canvas_view.bgrx(palette), rows))
            canvas_view.paste_from_menu(self, s, "menu.png", point=(2, 2))
            expect_caption(self, s, status(240, 120, message=b"loaded from clipboard."))
            canvas_view.resize(self, s, 270, 140)
            grown = canvas_view.save(self, s, 0, size=(270, 140))
            self.assertEqual(grown.palette[:256], palette, "the picture's palette stays")
            margins = {grown.rows[y][x] for y in range(140) for x in range(270)
                       if x >= 240 or y >= 120}
            self.assertEqual(margins, {7}, "the margins take the entry of white")
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_png_transparency_drops_in_white(self):
        # A palette picture whose entry 0, black, is transparent, and one of
        # 8-bit greys whose grey 0x30 is.
        palette_rows = [[(x // 4 + y) % 3 for x in range(16)] for y in range(6)]
        palette_png = png_file(16, 6, 8, 3, palette_rows,
                               [(b"PLTE", bytes((0, 0, 0, 200, 30, 10, 20, 60, 160))),
                                (b"tRNS", bytes((0,)))])
        palette_want = [[[WHITE, (200, 30, 10), (20, 60, 160)][v] for v in row]
                        for row in palette_rows]
        grey_rows = [[0x30 if (x + y) % 3 == 0 else x * 16 for x in range(16)] for y in range(6)]
        grey_png = png_file(16, 6, 8, 0, grey_rows, [(b"tRNS", struct.pack(">H", 0x30))])
        grey_want = [[WHITE if v == 0x30 else (v, v, v) for v in row] for row in grey_rows]
        with tablet_pen.session(self.id()) as (s, pen):
            drops = os.path.join(s.folder, "drops")
            os.makedirs(drops)
            for number, (name, contents, want) in enumerate([("palette.png", palette_png, palette_want),
                                                            ("grey.png", grey_png, grey_want)]):
                with self.subTest(name):
                    path = os.path.join(drops, name)
                    with open(path, "wb") as f:
                        f.write(contents)
                    s.drop([path], *canvas_view.screen_point(s, (8, 3)))
                    expect_caption(self, s, status(16, 6, message=b"loaded."))
                    snapshot = canvas_view.save(self, s, number, size=(16, 6))
                    got = [[snapshot.palette[v] for v in row] for row in snapshot.rows]
                    self.assertEqual(got, want)
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
