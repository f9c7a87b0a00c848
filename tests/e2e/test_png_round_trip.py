#!/usr/bin/python3
"""Every snapshot the program writes gives the same canvas back when it is
dropped on the window and read by ifPNG.SPi, the PNG plug-in shipped beside
Dravo.exe: size, palette and pixels, across a sweep of sizes and after each
whole-canvas command.

One case: a test picture goes onto the clipboard and is pasted through the
popup menu, a whole-canvas command from the menu may follow, Ctrl+C reads
the canvas back (its CF_DIB block is header, palette and rows), Ctrl+S
writes the snapshot (decoded here too, to tell a bad file from a bad
import), the snapshot is dropped on the window, and Ctrl+C reads the canvas
again. A dropped picture's canvas is the picture's width rounded up to a
multiple of 4; the plug-in clears each row past its last pixel, so the extra
columns are palette index 0. The first case is the start-up canvas with
strokes of the simulated tablet.
"""

import os
import random
import struct
import time
import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status

# The caption each command leaves (None: the one before stays).
COMMAND_MESSAGE = {None: None, "flip": None, "clear": None,
                   "grey palette": b"palet sorted.", "line art": b"line converted."}
MENU_AT = (160, 160)  # screen point where the menu is opened with Tab
SCREEN_W, SCREEN_H = canvas_view.SCREEN_SIZE
CAPTION_TIMEOUT = dravo.DEADLINE  # seconds for a caption (a large picture takes a while)
SNAPSHOT_CHUNKS = ["IHDR", "PLTE", "IDAT", "IEND"]

# (width, height, picture, command): pictures "pattern" (a formula that is
# neither left-right nor up-down symmetric) or "noise" (seeded random bytes,
# which deflate cannot shrink).
CASES = [
    (1, 1, "pattern", None),
    (4, 3, "pattern", None),
    (5, 3, "pattern", None),
    (13, 11, "pattern", None),
    (13, 11, "pattern", "flip"),
    (13, 11, "pattern", "grey palette"),
    (13, 11, "pattern", "line art"),
    (13, 11, "pattern", "clear"),
    (601, 10, "pattern", None),
    (601, 10, "pattern", "flip"),
    (1500, 40, "pattern", None),    # wider than the screen
    (2047, 6, "pattern", "flip"),   # past 2044, where a 12-bit rounding would break
    (30, 1200, "pattern", None),    # taller than the screen
    (640, 480, "noise", None),      # deflate output larger than the picture
    (2049, 2050, "noise", None),    # more than the 4 MiB work area holds
]


def round4(width):
    """The width rounded up to a multiple of 4 (a row's stride, a dropped canvas's width)."""
    return (width + 3) // 4 * 4


# -- test pictures ----------------------------------------------------------------


def test_palette(seed):
    """256 BGRX entries; red is blue XOR 0x55, so an exchange of the two
    shows; green steps by 5 (a permutation), so the grey sort keeps detail."""
    entries = []
    for i in range(256):
        blue = (3 * i + seed) & 0xFF
        entries.append(bytes((blue, (5 * i + 17 * seed) & 0xFF, blue ^ 0x55, 0)))
    return b"".join(entries)


def test_dib(width, height, picture, seed):
    """An 8-bit packed bitmap, rows bottom-up; the bytes past each row's last
    pixel are 0xA5, so that it shows whether they travel."""
    pad = b"\xa5" * (round4(width) - width)
    if picture == "noise":
        noise = random.Random(seed).randbytes(width * height)
        rows = [noise[r * width:(r + 1) * width] + pad for r in range(height)]
    else:
        rows = []
        for r in range(height):
            y = height - 1 - r  # picture row, 0 = top
            rows.append(bytes((seed + 7 * x + 31 * y + x * y) & 0xFF for x in range(width)) + pad)
    return canvas_view.packed_dib(width, height, test_palette(seed), rows, used=256)


# -- canvases as the program hands them out ---------------------------------------------


class Canvas:
    """A CF_DIB block of the copy: 40-byte header, 256 BGRX entries, rows of
    `stride` bytes; `rows` are the full rows, top row first."""

    def __init__(self, block, what):
        if block is None or len(block) < 1064:
            raise AssertionError("%s: CF_DIB block %r" % (what, None if block is None
                                                          else len(block)))
        self.block = block
        self.header = block[:40]
        fields = struct.unpack("<IiiHHI", block[:20])
        self.width, self.height, bits = fields[1], fields[2], fields[4]
        if (fields[0], bits, fields[5]) != (40, 8, 0) or self.height <= 0:
            raise AssertionError("%s: header %s" % (what, fields))
        self.stride = round4(self.width)
        if len(block) != 1064 + self.stride * self.height:
            raise AssertionError("%s: %d bytes for %dx%d" % (what, len(block), self.width,
                                                            self.height))
        self.palette = block[40:1064]
        bottom_up = [block[1064 + r * self.stride:1064 + (r + 1) * self.stride]
                     for r in range(self.height)]
        self.rows = bottom_up[::-1]


def first_row_difference(got_rows, want_rows, columns):
    """(x, y, got, want) of the first pixel in columns (a slice) that
    differs, or None."""
    for y, (got, want) in enumerate(zip(got_rows, want_rows)):
        got, want = got[columns], want[columns]
        if got != want:
            x = next(i for i in range(len(want)) if got[i] != want[i])
            return (x + (columns.start or 0), y, got[x], want[x])
    return None


def first_entry_difference(got, want):
    """(index, got BGRX, want BGRX) of the first palette entry that differs, or None."""
    for i in range(256):
        if got[4 * i:4 * i + 4] != want[4 * i:4 * i + 4]:
            return (i, tuple(got[4 * i:4 * i + 4]), tuple(want[4 * i:4 * i + 4]))
    return None


def read_png(path):
    """A snapshot as canvas_view.read_snapshot decodes it, which must also
    hold just the chunks SNAPSHOT_CHUNKS and a palette of 256 entries."""
    png = canvas_view.read_snapshot(path)
    if png.chunks != SNAPSHOT_CHUNKS:
        raise AssertionError("%s: chunks %s" % (path, png.chunks))
    if len(png.palette) != 256:
        raise AssertionError("%s: PLTE of %d bytes" % (path, sum(map(len, png.palette))))
    return png


# -- what each command makes of the pasted picture ----------------------------------------


GREY_TABLE = canvas_view.bgrx(canvas_view.GREY_RAMP)


def after_command(dib, command):
    """(palette, rows top first with their padding) that the canvas holds
    after pasting dib and running command; rows None where only the palette
    is predicted here (the line-art curve)."""
    pasted = Canvas(dib, "test picture")
    palette, rows, width = pasted.palette, pasted.rows, pasted.width
    if command is None:
        return palette, rows
    if command == "flip":
        return palette, [row[:width][::-1] + row[width:] for row in rows]
    if command == "clear":
        return palette, [b"\xff" * len(row) for row in rows]
    if command == "grey palette":
        greens = bytes(palette[4 * p + 1] for p in range(256))
        return GREY_TABLE, [row.translate(greens) for row in rows]
    return GREY_TABLE, None  # line art


class PngRoundTripTest(unittest.TestCase):

    # -- the popup menu, read from the screen ----------------------------------------

    def choose(self, s, item):
        """Opens the popup menu with Tab at MENU_AT and clicks the item's line."""
        s.move(*MENU_AT)
        s.key("Tab")
        rect = canvas_view.wait_menu(self, s, msg="no popup menu for %s" % item)
        lines = canvas_view.text_lines(self, s, rect, "menu-%s.png" % item.replace(" ", "-"))
        canvas_view.click_item(s, rect, lines, item)
        canvas_view.wait_menu_closed(self, s, msg="the menu stays open after %s" % item)

    # -- steps -------------------------------------------------------------------------

    def copy(self, s, width, height, what):
        """Ctrl+C on a canvas of width x height; the canvas as the clipboard
        then holds it."""
        s.ctrl_key("c")
        expect_caption(self, s, status(width, height, message=b"clipped."), CAPTION_TIMEOUT)
        return Canvas(s.clipboard_get(), what)

    def drop_point(self, s):
        """The middle of the client area's part on the screen."""
        r = s.rects()
        (ox, oy), (w, h) = r["origin"], r["client"]
        return (ox + min(w, SCREEN_W - ox) // 2, oy + min(h, SCREEN_H - oy) // 2)

    def round_trip(self, s, before, what):
        """Saves the canvas `before` (as Ctrl+C gave it) as the next snapshot,
        checks the file, drops it, and checks the canvas it gives."""
        width, height = before.width, before.height
        name = "_%04d.PNG" % self.saved
        s.ctrl_key("s")
        expect_caption(self, s, status(width, height, message=b"saved " + name.encode()),
                       CAPTION_TIMEOUT)
        self.saved += 1
        path = os.path.join(s.work, name)
        self.assertTrue(os.path.isfile(path), "%s: no %s in %s" % (what, name, os.listdir(s.work)))

        png = read_png(path)
        self.assertEqual((png.width, png.height), (width, height), "%s: snapshot size" % what)
        self.assert_palette(canvas_view.bgrx(png.palette), before.palette, what + ": snapshot")
        self.assert_rows(png.rows, before.rows, slice(0, width), what + ": snapshot")

        s.drop([path], *self.drop_point(s))
        wide = round4(width)
        expect_caption(self, s, status(wide, height, message=b"loaded."), CAPTION_TIMEOUT)
        after = self.copy(s, wide, height, what + ", dropped")
        self.assertEqual((after.width, after.height), (wide, height), "%s: canvas size" % what)
        self.assertEqual(after.header[12:], before.header[12:], "%s: header after biHeight" % what)
        self.assert_palette(after.palette, before.palette, what + ": dropped")
        self.assert_rows(after.rows, before.rows, slice(0, width), what + ": dropped")
        self.assert_rows(after.rows, [b"\0" * wide] * height, slice(width, wide),
                         what + ": dropped, past the picture's width")
        if width % 4 == 0:
            self.assertTrue(after.block == before.block, "%s: the canvas block" % what)

    def assert_palette(self, got, want, what):
        wrong = first_entry_difference(got, want)
        if wrong is not None:
            self.fail("%s: palette entry %d is BGRX %s, want %s" % ((what,) + wrong))

    def assert_rows(self, got, want, columns, what):
        wrong = first_row_difference(got, want, columns)
        if wrong is not None:
            self.fail("%s: pixel (%d, %d) is %d, want %d" % ((what,) + wrong))

    def check_pasted(self, copied, dib, command, what):
        """The canvas after the paste and the command is what they make of dib."""
        palette, rows = after_command(dib, command)
        want_size = struct.unpack("<ii", dib[4:12])
        self.assertEqual((copied.width, copied.height), want_size, "%s: pasted size" % what)
        self.assert_palette(copied.palette, palette, what + ": before saving")
        if rows is not None:
            self.assert_rows(copied.rows, rows, slice(None),
                             what + ": before saving, bytes past the width included")

    # -- the test ------------------------------------------------------------------------

    def test_snapshots_dropped_back_give_the_same_canvas(self):
        started = time.monotonic()
        self.saved = 0  # snapshots written so far: the next is _0000.PNG and on
        with tablet_pen.session(self.id()) as (s, pen):
            # The start-up canvas with strokes: grey pen, eraser across it, black line.
            with self.subTest("start-up canvas with strokes"):
                pen.stroke(0, [(20, 30), (580, 30), (580, 690), (20, 690), (20, 30)])
                pen.stroke(0, [(100, 100), (400, 500)])
                pen.stroke(1, [(250, 20), (250, 700)])
                pen.stroke(2, [(0, 350), (599, 350)])
                pen.sync()
                for point, colour in [((300, 30), tablet_pen.GREY),
                                      ((200, 350), tablet_pen.BLACK)]:
                    self.assertEqual(pen.wait_pixel(point, colour), colour, "client %s" % (point,))
                s.screenshot("strokes.png", s.rects()["window"])
                drawn = self.copy(s, 600, 704, "start-up canvas")
                self.assertEqual((drawn.width, drawn.height), (600, 704))
                values = set(b"".join(drawn.rows))
                self.assertEqual(values, {0, 1, 255}, "pixel values of the strokes")
                self.round_trip(s, drawn, "start-up canvas with strokes")
                s.screenshot("start-up-dropped.png", s.rects()["window"])

            for number, (width, height, picture, command) in enumerate(CASES, 1):
                what = "%dx%d %s, %s" % (width, height, picture, command or "no command")
                with self.subTest(what):
                    dib = test_dib(width, height, picture, seed=number)
                    s.clipboard_put(dib)
                    self.choose(s, "paste")
                    pasted = status(width, height, message=b"loaded from clipboard.")
                    expect_caption(self, s, pasted, CAPTION_TIMEOUT)
                    if command is not None:
                        self.choose(s, command)
                        message = COMMAND_MESSAGE[command]
                        if message is not None:
                            expect_caption(self, s, status(width, height, message=message),
                                           CAPTION_TIMEOUT)
                    before = self.copy(s, width, height, what)
                    self.check_pasted(before, dib, command, what)
                    self.round_trip(s, before, what)
                    s.log("case %s done at %.1f s" % (what, time.monotonic() - started))
            s.screenshot("last-dropped.png")
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
