#!/usr/bin/python3
"""The largest canvas is saved after the work that leaves the most memory
taken: a picture dropped, a 16384 x 16384 noise picture pasted (256 MiB,
which no compressor can shrink) and the canvas copied with Ctrl+C, whose
clipboard blocks (the bitmap and its PNG) stay in the program. The copy
offers the PNG, and the snapshot decodes to the pasted pixels and palette.
"""

import os
import random
import struct
import unittest
import zlib

import canvas_view
import dravo
from canvas_view import expect_caption, status

SIDE = 16384
TIMEOUT = 300  # seconds: only a fault reaches it
GREY = canvas_view.bgrx(canvas_view.GREY_RAMP)


def chunks(data):
    """The (type, body) of each chunk of a PNG file's bytes."""
    at, out = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        out.append((kind, data[at + 8:at + 8 + length]))
        at += 12 + length
    return out


def first_wrong_row(found, width, height, bottom_up):
    """The first picture row (top = 0) of the chunks' IDAT data that is not
    the bottom-up pixel block's row, `height` for bytes after the last row,
    or None; inflated piece by piece, so that the rows are never held twice."""
    idat = memoryview(b"".join(body for kind, body in found if kind == b"IDAT"))
    inflate, rows, y = zlib.decompressobj(), bytearray(), 0
    for at in range(0, len(idat) + 1, 1 << 16):
        rows += inflate.decompress(idat[at:at + (1 << 16)]) if at < len(idat) else inflate.flush()
        while len(rows) >= width + 1:
            if y == height:
                return height
            at_row = (height - 1 - y) * width
            if rows[0] != 0 or rows[1:width + 1] != bottom_up[at_row:at_row + width]:
                return y
            del rows[:width + 1]
            y += 1
    return None if y == height and not rows and inflate.eof else y


class LargeSave(unittest.TestCase):
    def assert_png_is(self, png, pixels, what):
        found = chunks(png)
        self.assertEqual([kind for kind, _ in found], [b"IHDR", b"PLTE", b"IDAT", b"IEND"], what)
        ihdr, plte = found[0][1], found[1][1]
        self.assertEqual(ihdr, struct.pack(">II", SIDE, SIDE) + b"\x08\x03\x00\x00\x00", what)
        self.assertEqual(plte, bytes(v for i in range(256) for v in (i, i, i)), what)
        self.assertIsNone(first_wrong_row(found, SIDE, SIDE, pixels), what + ": first wrong row")

    def test_largest_noise_canvas_saves_after_drop_paste_and_copy(self):
        log = os.path.join(dravo.Session(self.id()).folder, "plugin.log")
        env = {"DRAVO_TABLET_MODE": "script", "DRAVO_PLUGIN_LOG": dravo.wine_path(log)}
        with dravo.Session(self.id(), wintab="simulated", env=env, plugins=["ifDRV.SPi"]) as s:
            picture = os.path.join(s.folder, "drops", "small.drv")
            os.makedirs(os.path.dirname(picture))
            with open(picture, "w", encoding="ascii") as f:
                f.write("DRAVOPIC 8 101 50")
            noise = random.Random(SIDE)  # bottom row first; randbytes takes up to 2^28 - 1
            pixels = b"".join(noise.randbytes(SIDE * SIDE // 16) for _ in range(16))
            s.start()
            s.wait_window()

            r = s.rects()
            s.drop([picture], r["origin"][0] + 20, r["origin"][1] + 20)
            expect_caption(self, s, status(104, 50, message=b"loaded."))

            s.clipboard_put(canvas_view.packed_dib(SIDE, SIDE, GREY, [pixels], used=256))
            canvas_view.paste_from_menu(self, s, "menu.png")
            expect_caption(self, s, status(SIDE, SIDE, message=b"loaded from clipboard."),
                           TIMEOUT)

            s.ctrl_key("c")
            expect_caption(self, s, status(SIDE, SIDE, message=b"clipped."), TIMEOUT)
            self.assert_png_is(s.clipboard_get("PNG"), pixels, "the copy's PNG")

            s.ctrl_key("s")
            saved = status(SIDE, SIDE, message=b"saved _0000.PNG")
            ends = (saved, status(SIDE, SIDE, message=b"save failed."))
            dravo.wait_for(lambda: s.caption() in ends, TIMEOUT)
            self.assertEqual(s.caption(), saved)
            with open(os.path.join(s.work, "_0000.PNG"), "rb") as f:
                self.assert_png_is(f.read(), pixels, "the snapshot")
            s.close()
            self.assertEqual(s.wait_exit(TIMEOUT), 0)


if __name__ == "__main__":
    dravo.main()
