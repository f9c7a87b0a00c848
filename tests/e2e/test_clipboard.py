#!/usr/bin/python3
"""The clipboard as a user meets it: another program puts a bitmap on it,
the popup menu's "クリップボードから読む" replaces the canvas, the window
takes the new size (with scroll bars for a bitmap larger than the screen,
scrolled by A, S, W, Z and the bars), Ctrl+C hands the canvas back (also
to programs that read it after the program has ended), and a bitmap of too
many colours (64 bits) is refused with a box.

The program runs with the simulated tablet driver in scripted mode and an
empty script, so that no pen moves and the mouse stays a mouse.
"""

import os
import struct
import time
import unittest

import canvas_view
import dravo
from canvas_view import SCREEN_SIZE, expect_caption, status

ERROR_CAPTION = b"\x83\x47\x83\x89\x81\x5b"  # エラー
TOO_MANY_COLOURS = b"\x90\x46\x90\x94\x82\xaa\x91\xbd\x82\xb7\x82\xac\x82\xdc\x82\xb7"


def colour(index):
    """The screen colour of a palette index of the test bitmaps: blue is the
    index, green its complement, red fixed, so every index looks different."""
    return (0x80, 255 - index, index)


def picture_index(x, y):
    """The palette index at column x of picture row y (0 = top)."""
    return (x + 3 * y) & 0xFF


def dib(width, height, bits=8):
    """A packed bitmap, rows bottom-up. 8-bit ones show picture_index
    through the colours above; others are grey."""
    entries = 256 if bits == 8 else 0
    table = b"".join(bytes((i, 255 - i, 0x80, 0)) for i in range(entries))
    stride = (width * bits + 31) // 32 * 4
    if bits != 8:
        return canvas_view.packed_dib(width, height, table, [b"\x80" * stride] * height, bits)
    rows = [bytes(picture_index(x, height - 1 - r) for x in range(stride)) for r in range(height)]
    return canvas_view.packed_dib(width, height, table, rows)


class ClipboardTest(unittest.TestCase):

    def session(self):
        """A session whose tablet driver plays an empty script."""
        name = dravo.safe_name(self.id())
        script = os.path.join(dravo.artifacts_root(), name + ".script")
        os.makedirs(os.path.dirname(script), exist_ok=True)
        with open(script, "w") as f:
            f.write("")
        return dravo.Session(self.id(), wintab="simulated",
                             env={"DRAVO_TABLET_MODE": "script", "DRAVO_TABLET_SCRIPT": script})

    def start(self, s):
        s.start()
        s.wait_window()
        self.assertEqual(s.caption(), b"Dravo v0.15")

    def wait_view(self, s, r, offsets, timeout=dravo.DEADLINE):
        """Waits until the visible client area shows the bitmap from
        offsets = (horizontal, vertical); fails with what it shows."""
        h, v = offsets
        ox, oy = r["origin"]
        width = min(r["client"][0], SCREEN_SIZE[0] - ox)
        height = min(r["client"][1], SCREEN_SIZE[1] - oy)
        want_top = [colour(picture_index(h + x, v)) for x in range(width)]
        want_left = [colour(picture_index(h, v + y)) for y in range(height)]
        deadline = time.monotonic() + timeout
        while True:
            screen = s.grab()
            top = [screen.pixel(ox + x, oy) for x in range(width)]
            left = [screen.pixel(ox, oy + y) for y in range(height)]
            if (top, left) == (want_top, want_left):
                return
            if time.monotonic() > deadline:
                s.screenshot("view-%d-%d.png" % offsets)
                self.fail("the window does not show offsets %s: top row starts %s, want %s; "
                          "left column starts %s, want %s"
                          % (offsets, top[:4], want_top[:4], left[:4], want_left[:4]))
            time.sleep(0.1)

    def test_large_bitmap_pastes_scrolls_and_copies_back(self):
        with self.session() as s:
            self.start(s)
            width, height = SCREEN_SIZE[0] + 121, SCREEN_SIZE[1] + 76  # 1401 x 1100, stride 1404
            block = dib(width, height)
            s.clipboard_put(block)
            canvas_view.paste_from_menu(self, s, "menu.png")
            want = status(width, height, message=b"loaded from clipboard.")
            expect_caption(self, s, want)

            r = s.rects()
            self.assertEqual(r["style"] & (dravo.WS_HSCROLL | dravo.WS_VSCROLL),
                             dravo.WS_HSCROLL | dravo.WS_VSCROLL, "style 0x%08x" % r["style"])
            self.assertLess(r["client"][0], width, r)
            self.assertLess(r["client"][1], height, r)
            self.assertEqual(r["window"][1], 0, r)
            self.assertEqual(r["window"][2], SCREEN_SIZE[0], r)
            self.wait_view(s, r, (0, 0))
            s.screenshot("pasted.png")
            last_v = height - r["client"][1]

            for key, offsets in [("s", (48, 0)), ("z", (48, 48)), ("s", (96, 48)),
                                 ("a", (48, 48)), ("w", (48, 0)), ("a", (0, 0))]:
                s.key(key)
                self.wait_view(s, r, offsets)
            self.assertEqual(s.caption(), want, "scrolling leaves the caption")

            # The vertical bar, by mouse: a click in the track below the thumb
            # (which covers page / range of the track, from its top) pages
            # down, to the last position here; its up arrow steps back.
            bar_x = r["origin"][0] + r["client"][0] + 8
            s.click(bar_x, SCREEN_SIZE[1] - 40)
            self.wait_view(s, r, (0, min(r["client"][1], last_v)))
            s.click(bar_x, r["origin"][1] + 8)
            self.wait_view(s, r, (0, min(r["client"][1], last_v) - 1))
            s.screenshot("scrolled.png")

            s.ctrl_key("c")
            want = status(width, height, message=b"clipped.")
            expect_caption(self, s, want)
            copied = s.clipboard_get()
            self.assertIsNotNone(copied, "no CF_DIB after Ctrl+C")
            self.assertEqual(len(copied), 1064 + (width + 3) // 4 * 4 * height)
            fields = struct.unpack("<IiiHHIIiiII", copied[:40])
            self.assertEqual(fields, (40, width, height, 1, 8, 0, 0, 0, 0, 256, 16))
            self.assertEqual(copied[40:1064], block[40:1064], "palette")
            self.assertEqual(copied[1064:], block[1064:], "pixel rows")

            # A bitmap wider than the screen but not taller: a horizontal bar
            # only, from offset 0 again; its right arrow steps, its track pages.
            width, height = SCREEN_SIZE[0] + 200, 300
            s.clipboard_put(dib(width, height))
            canvas_view.paste_from_menu(self, s, "menu-2.png")
            want = status(width, height, message=b"loaded from clipboard.")
            expect_caption(self, s, want)
            r = s.rects()
            self.assertEqual(r["style"] & (dravo.WS_HSCROLL | dravo.WS_VSCROLL), dravo.WS_HSCROLL,
                             "style 0x%08x" % r["style"])
            self.assertEqual(r["client"][1], height, r)
            self.wait_view(s, r, (0, 0))
            bar_y = r["origin"][1] + r["client"][1] + 8
            s.click(r["origin"][0] + r["client"][0] - 8, bar_y)
            self.wait_view(s, r, (1, 0))
            s.click(r["origin"][0] + r["client"][0] - 40, bar_y)
            self.wait_view(s, r, (min(1 + r["client"][0], width - r["client"][0]), 0))
            s.screenshot("wide.png")
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_copy_stays_on_the_clipboard_after_the_program_ends(self):
        """Ctrl+C, then the window closed at once: nobody read the copy
        while the program ran, and both its formats are there after it."""
        with self.session() as s:
            self.start(s)
            width, height = 301, 200
            block = dib(width, height)
            s.clipboard_put(block)
            canvas_view.paste_from_menu(self, s, "menu.png")
            expect_caption(self, s, status(width, height, message=b"loaded from clipboard."))
            s.ctrl_key("c")
            expect_caption(self, s, status(width, height, message=b"clipped."))
            s.close()
            self.assertEqual(s.wait_exit(), 0)
            copied = s.clipboard_get()
            self.assertIsNotNone(copied, "no CF_DIB after the end")
            self.assertEqual(copied[40:1064], block[40:1064], "palette")
            self.assertEqual(copied[1064:], block[1064:], "pixel rows")
            png = s.clipboard_get("PNG")
            self.assertIsNotNone(png, "no PNG after the end")
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")

    def test_bitmap_of_64_bits_is_refused_with_a_box(self):
        with self.session() as s:
            self.start(s)
            s.key("1")  # a caption of the status format, to see that it stays
            before = status(pen=2)
            expect_caption(self, s, before)
            r = s.rects()
            s.clipboard_put(dib(8, 8, bits=64))
            canvas_view.paste_from_menu(self, s, "menu.png")
            box = s.find_box(ERROR_CAPTION)
            self.assertIsNotNone(box, "no box with the caption エラー")
            s.screenshot("box.png")
            self.assertEqual(box["text"], TOO_MANY_COLOURS)
            self.assertEqual(box["owner"], s.hwnd, "the box is owned by the main window")
            s.click_ok(box["box"])
            self.assertTrue(dravo.wait_for(lambda: s.find_box(ERROR_CAPTION, timeout=0) is None),
                            "the box stayed open")
            self.assertEqual(s.caption(), before)
            # Saved after the box: the paste's handler is done, the canvas untouched.
            shot = canvas_view.save(self, s, 0, pen=2)
            self.assertEqual((shot.width, shot.height, shot.values()), (600, 704, {255: 600 * 704}))
            after = s.rects()
            self.assertEqual((after["window"], after["client"], after["style"]),
                             (r["window"], r["client"], r["style"]))
            # Where the box was, the window shows again once it has repainted.
            colours = {}

            def white():
                colours.clear()
                colours.update(s.grab().colors(r["origin"][0], r["origin"][1], *r["client"]))
                return list(colours) == [(255, 255, 255)]
            self.assertTrue(dravo.wait_for(white, interval=0.1),
                            "the canvas stays white: {colour: pixels} %s" % colours)
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
