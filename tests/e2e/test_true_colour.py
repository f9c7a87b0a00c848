#!/usr/bin/python3
"""Pictures from other programs: an X11 program's PNG (xclip on the test
display) reaches the canvas through Wine as the clipboard format "PNG"; the
canvas that Ctrl+C offers reaches X11 programs as image/png; true-colour
clipboard blocks of 16, 24 and 32 bits and dropped true-colour files
(bitmaps read by the program, PNG through the plug-in) replace the canvas.
A picture of at most 256 colours comes out exactly; what cannot be read is
refused with a box and the canvas stays whole.

The canvas is read back from its snapshots (Ctrl+S).
"""

import math
import os
import struct
import subprocess
import unittest
import zlib

import canvas_view
import dravo
from canvas_view import expect_caption, status

ERROR_CAPTION = b"\x83\x47\x83\x89\x81\x5b"  # エラー
CLIP_FAILED = b"Dravo v0.15 clip failed."
TOO_MANY_COLOURS_DOT = (b"\x90\x46\x90\x94\x82\xaa\x91\xbd\x82\xb7\x82\xac\x82\xdc\x82\xb7"
                        b"\x81\x42")  # 色数が多すぎます。

# 40 colours, red and blue unlike; the pictures use them so that flipped
# rows, mirrored columns and swapped channels all show.
COLOURS = [((i * 53 + 20) & 0xFF, (i * 97 + 7) & 0xFF, (i * 29 + 200) & 0xFF) for i in range(40)]


def picture(width, height):
    """Rows of (r, g, b), top row first: at most 40 colours."""
    return [[COLOURS[(x + 3 * y + (x * y) // 5) % 40] for x in range(width)]
            for y in range(height)]


def gradient(width, height):
    """A true-colour picture of far more than 256 colours."""
    return [[(x * 255 // (width - 1), y * 255 // (height - 1), (x + y) * 127 // (width + height))
             for x in range(width)] for y in range(height)]


def png_file(rows, alphas=None):
    """An RGB PNG file (RGBA with alphas: rows of 0..255), 8 bits a sample,
    no filter."""
    height, width = len(rows), len(rows[0])

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body)))
    if alphas is None:
        raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)
    else:
        raw = b"".join(b"\0" + b"".join(bytes(p) + bytes((a,)) for p, a in zip(row, arow))
                       for row, arow in zip(rows, alphas))
    kind = 2 if alphas is None else 6
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, kind, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def expand(value, bits):
    """A channel of `bits` bits spread over 0..255, rounded."""
    top = (1 << bits) - 1
    return (value * 255 + top // 2) // top


def over_white(c, a):
    return (2 * (c * a + 255 * (255 - a)) + 255) // 510


def true_colour_dib(rows, bits, top_down=False, header=40, masks=(), alphas=None):
    """A packed true-colour bitmap and the colours it must show (rows of
    (r, g, b), top first). 16 bits: 5-5-5, or 5-6-5 when masks are given;
    32 bits: the fourth byte is alpha when alphas (rows of 0..255) are."""
    height, width = len(rows), len(rows[0])
    compression = 3 if masks else 0
    head = struct.pack("<IiiHHIIiiII", header, width, -height if top_down else height, 1, bits,
                       compression, 0, 0, 0, 0, 0)
    head += b"\0" * (header - 40)
    packed = b"".join(struct.pack("<I", m) for m in masks)
    head = head[:40] + packed + head[40 + len(packed):] if header > 40 else head + packed
    stride = (width * bits + 31) // 32 * 4
    stored, shown = [], []
    for y in range(height):
        line, seen = b"", []
        for x, (r, g, b) in enumerate(rows[y]):
            if bits == 16 and not masks:
                line += struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                seen.append((expand(r >> 3, 5), expand(g >> 3, 5), expand(b >> 3, 5)))
            elif bits == 16:
                line += struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                seen.append((expand(r >> 3, 5), expand(g >> 2, 6), expand(b >> 3, 5)))
            elif bits == 24:
                line += bytes((b, g, r))
                seen.append((r, g, b))
            else:
                a = alphas[y][x] if alphas else 0
                line += bytes((b, g, r, a))
                seen.append(tuple(over_white(c, a) for c in (r, g, b)) if alphas else (r, g, b))
        stored.append(line + b"\xa5" * (stride - len(line)))
        shown.append(seen)
    if not top_down:
        stored.reverse()
    return head + b"".join(stored), shown


def bitmap_file(block, header=40, masks=0):
    """A .bmp file around a packed bitmap with no colour table."""
    offset = 14 + header + 4 * masks
    return b"BM" + struct.pack("<IHHI", 14 + len(block), 0, 0, offset) + block


def canvas_colours(snapshot):
    """The snapshot's pixels as rows of (r, g, b), top first."""
    return [[snapshot.palette[p] for p in row] for row in snapshot.rows]


def psnr(got, want):
    error = sum((a - b) ** 2 for gr, wr in zip(got, want) for gp, wp in zip(gr, wr)
                for a, b in zip(gp, wp))
    count = 3 * len(want) * len(want[0])
    return 99.0 if error == 0 else 10 * math.log10(255 * 255 * count / error)


class TrueColourTest(unittest.TestCase):

    def session(self):
        """A session whose tablet driver plays no packets."""
        return dravo.Session(self.id(), wintab="simulated", env={"DRAVO_TABLET_MODE": "script"})

    def start(self, s):
        s.start()
        s.wait_window()
        self.snapshots = 0

    def canvas(self, s, size):
        """The canvas, read from a fresh snapshot."""
        shot = canvas_view.save(self, s, self.snapshots, size=size)
        self.snapshots += 1
        self.assertEqual((shot.width, shot.height), size)
        return canvas_colours(shot)

    def expect_picture(self, s, want, width=None):
        """The canvas holds want; a canvas wider than the picture (a dropped
        file, its width rounded up to 4) repeats each row's last pixel."""
        height, picture_width = len(want), len(want[0])
        width = width or picture_width
        got = self.canvas(s, (width, height))
        wrong = [(x, y, got[y][x], want[y][min(x, picture_width - 1)])
                 for y in range(height) for x in range(width)
                 if got[y][x] != want[y][min(x, picture_width - 1)]]
        self.assertEqual(wrong[:4], [], "%d pixels differ (x, y, got, want)" % len(wrong))

    def xclip(self, s, *args, data=None):
        """Runs xclip on the session's display. Reading waits for the
        answer; putting leaves xclip serving the selection in the background
        until another program takes it or the display ends."""
        env = dict(os.environ, DISPLAY=s.display)
        argv = ["xclip", "-selection", "clipboard"] + list(args)
        s.log("xclip %s" % " ".join(args))
        if data is None:
            done = subprocess.run(argv, env=env, capture_output=True, timeout=dravo.DEADLINE)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout
        path = os.path.join(s.folder, "xclip-in.bin")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(argv + ["-i", path], env=env, check=True, timeout=dravo.DEADLINE,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # xclip takes the selection from its background child, and Wine's
        # clipboard follows the new owner in its own time: until Windows
        # programs read these bytes as "PNG", a paste could get the last ones.
        if "image/png" in args:
            def served():
                got = s.clipboard_get("PNG")
                return got is not None and got[:len(data)] == data
            self.assertTrue(dravo.wait_for(served), "Wine's clipboard never offers the PNG put")
        return None

    def paste(self, s, size):
        canvas_view.paste_from_menu(self, s, "menu.png", point=(2, 2))
        expect_caption(self, s, status(*size, message=b"loaded from clipboard."))

    def copy(self, s, size):
        """Ctrl+C until "clipped.". Wine's bridge to the X clipboard may set
        the clipboard again in its own time after xclip's child took the
        selection; a copy that finds the clipboard set after its key leaves
        it alone and says "clip failed.", as it does for any program's newer
        copy. Key 1 between tries makes the caption change again."""
        clipped = status(*size, message=b"clipped.")
        for attempt in range(3):
            if attempt > 0:
                s.key("1")
                dravo.wait_for(lambda: s.caption() != CLIP_FAILED)
            s.ctrl_key("c")
            seen = dravo.wait_for(lambda: s.caption() in (clipped, CLIP_FAILED))
            if seen and s.caption() == clipped:
                return
        self.assertEqual(s.caption(), clipped)

    def test_png_between_x11_programs_and_the_canvas(self):
        with self.session() as s:
            self.start(s)
            exact = picture(37, 23)
            self.xclip(s, "-t", "image/png", data=png_file(exact))
            self.paste(s, (37, 23))
            self.expect_picture(s, exact)

            # Transparency, as browsers copy it: put over white.
            alphas = [[0 if x < 10 else (x * 40 + y * 9) % 256 for x in range(29)] for y in range(13)]
            rows = picture(29, 13)
            self.xclip(s, "-t", "image/png", data=png_file(rows, alphas))
            self.paste(s, (29, 13))
            self.expect_picture(s, [[tuple(over_white(c, a) for c in p) for p, a in zip(row, arow)]
                                    for row, arow in zip(rows, alphas)])

            smooth = gradient(300, 200)
            self.xclip(s, "-t", "image/png", data=png_file(smooth))
            self.paste(s, (300, 200))
            self.assertGreater(psnr(self.canvas(s, (300, 200)), smooth), 30)
            s.screenshot("gradient.png", s.rects()["window"])

            # Ctrl+C: X11 programs get the canvas as image/png, and libpng
            # (through ImageMagick) decodes it to the canvas.
            self.copy(s, (300, 200))
            targets = self.xclip(s, "-o", "-t", "TARGETS").decode("ascii", "replace").split()
            self.assertIn("image/png", targets)
            copied = self.xclip(s, "-o", "-t", "image/png")
            self.assertEqual(copied[:8], b"\x89PNG\r\n\x1a\n")
            decoded = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=copied,
                                     capture_output=True, check=True).stdout
            want = self.canvas(s, (300, 200))
            self.assertEqual(decoded, b"".join(bytes(p) for row in want for p in row))
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_true_colour_blocks_and_files(self):
        rows = picture(9, 5)
        alphas = [[(x * 60 + y * 17) % 256 for x in range(9)] for y in range(5)]
        blocks = [
            ("24 bits", true_colour_dib(rows, 24)),
            ("24 bits top-down", true_colour_dib(rows, 24, top_down=True)),
            ("16 bits 5-5-5", true_colour_dib(rows, 16)),
            ("16 bits 5-6-5 top-down", true_colour_dib(rows, 16, top_down=True,
                                                       masks=(0xF800, 0x07E0, 0x001F))),
            ("32 bits", true_colour_dib(rows, 32)),
            ("32 bits with alpha, top-down", true_colour_dib(rows, 32, top_down=True,
                                                              alphas=alphas)),
            ("32 bits, 124-byte header", true_colour_dib(rows, 32, header=124,
                                                         masks=(0xFF0000, 0xFF00, 0xFF, 0))),
        ]
        with self.session() as s:
            drops = os.path.join(s.folder, "drops")
            os.makedirs(drops)
            self.start(s)
            for name, (block, shown) in blocks:
                with self.subTest(name):
                    s.clipboard_put(block)
                    self.paste(s, (9, 5))
                    self.expect_picture(s, shown)

            block_565, shown_565 = true_colour_dib(rows, 16, masks=(0xF800, 0x07E0, 0x001F))
            block_alpha, shown_alpha = true_colour_dib(rows, 32, top_down=True, alphas=alphas)
            files = [
                ("a.bmp", bitmap_file(true_colour_dib(rows, 24)[0]), rows),
                ("b.bmp", bitmap_file(true_colour_dib(rows, 24, top_down=True)[0]), rows),
                ("c.bmp", bitmap_file(block_565, masks=3), shown_565),
                ("d.bmp", bitmap_file(block_alpha), shown_alpha),
                ("e.png", png_file(rows), rows),  # through ifPNG.SPi, 24 bits
            ]
            centre = canvas_view.screen_point(s, (4, 2))
            for name, contents, shown in files:
                with self.subTest(name):
                    path = os.path.join(drops, name)
                    with open(path, "wb") as f:
                        f.write(contents)
                    s.drop([path], *centre)
                    expect_caption(self, s, status(12, 5, message=b"loaded."))
                    self.expect_picture(s, shown, width=12)

            # 64 bits a pixel cannot be read: a box, and the canvas stays.
            before = self.canvas(s, (12, 5))
            path = os.path.join(drops, "deep.bmp")
            head = struct.pack("<IiiHHIIiiII", 40, 9, 5, 1, 64, 0, 0, 0, 0, 0, 0)
            with open(path, "wb") as f:
                f.write(bitmap_file(head + b"\x40" * (72 * 5)))
            s.drop([path], *centre)
            box = s.find_box(b"status")
            self.assertIsNotNone(box, "no box with the caption status")
            self.assertEqual(box["text"], TOO_MANY_COLOURS_DOT)
            s.click_ok(box["box"])
            expect_caption(self, s, status(12, 5, message=b"not loaded."))
            self.assertEqual(self.canvas(s, (12, 5)), before)
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
