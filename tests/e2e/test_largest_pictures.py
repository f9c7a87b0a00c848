#!/usr/bin/python3
"""The largest canvas, 16384 x 16384, coming back in: a noise picture
dropped, saved, its snapshot dropped back and saved again, every pixel and
the palette compared with the picture, the drop back undone and redone; undo
and redo across a resize to that size with strokes on both sides; a PNG with more pixels than the largest
canvas refused with a box that says so. Big files are written and read
piecewise, so the test never holds 256 MiB of rows at once.
"""

import hashlib
import os
import random
import struct
import unittest
import zlib

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status

SIDE = 16384
TIMEOUT = 300  # seconds, for the steps that handle 256 MiB: only a fault reaches it
SEED = 2116
PICTURE_TOO_LARGE = (b"\x89\xe6\x91\x9c\x82\xaa\x91\xe5\x82\xab\x82\xb7\x82\xac\x82\xdc"
                     b"\x82\xb7\x81\x42")  # the box's text, CP932


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def noise_palette():
    """256 distinct colours in no order, so that a swapped or sorted entry shows."""
    entries = list(range(256))
    random.Random(SEED).shuffle(entries)
    return [(e, (e * 77 + 13) & 0xFF, 255 - e) for e in entries]


def noise_rows(width, height):
    """The picture's rows, top first: seeded random palette indices."""
    generator = random.Random(SEED)
    for _ in range(height):
        yield generator.randbytes(width)


def write_noise_png(path, width, height):
    """An 8-bit palette PNG of noise, its data deflated row by row."""
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)))
        f.write(chunk(b"PLTE", b"".join(bytes(c) for c in noise_palette())))
        deflate = zlib.compressobj(1)
        pending = []
        for row in noise_rows(width, height):
            pending.append(deflate.compress(b"\0" + row))
            if sum(len(p) for p in pending) >= 1 << 20:
                f.write(chunk(b"IDAT", b"".join(pending)))
                pending = []
        pending.append(deflate.flush())
        f.write(chunk(b"IDAT", b"".join(pending)))
        f.write(chunk(b"IEND", b""))


def header_only_png(path, width, height):
    """A PNG whose header alone decides: an 8-bit grey picture of this size
    with a stream far too short for it."""
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(b"\0" * 64)))
        f.write(chunk(b"IEND", b""))


def snapshot_rows(path):
    """(width, height, palette, rows) of a snapshot, the rows a generator
    (top first, filter byte dropped) inflated as the file is read; every
    row's filter must be 0 and the stream must end with the last row."""
    f = open(path, "rb")
    if f.read(8) != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("%s: no PNG signature" % path)
    header, palette, first = {}, [], None

    def chunks():
        nonlocal first
        while True:
            length, kind = struct.unpack(">I4s", f.read(8))
            body = f.read(length)
            f.read(4)
            if kind == b"IHDR":
                header["size"] = struct.unpack(">II", body[:8])
            elif kind == b"PLTE":
                palette[:] = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
            elif kind == b"IDAT":
                if first is None:
                    first = body
                    return
                yield body
            elif kind == b"IEND":
                return

    for _ in chunks():
        pass  # up to the first IDAT
    width, height = header["size"]
    rest = chunks()

    def rows():
        # Small pieces in, so that neither a piece's output nor a copy of
        # the input left over ever grows with the file.
        inflate, pending, at = zlib.decompressobj(), bytearray(), 0
        try:
            data = first
            while data is not None:
                for i in range(0, len(data), 4096):
                    pending += inflate.decompress(data[i:i + 4096])
                    while len(pending) - at >= width + 1:
                        if pending[at] != 0:
                            raise AssertionError("%s: filter %d" % (path, pending[at]))
                        yield bytes(pending[at + 1:at + width + 1])
                        at += width + 1
                    del pending[:at]
                    at = 0
                data = next(rest, None)
            if len(pending) != 0 or not inflate.eof:
                raise AssertionError("%s: %d bytes after the rows, stream ended: %s"
                                     % (path, len(pending), inflate.eof))
        finally:
            f.close()
    return width, height, palette, rows()


def digest(path):
    """(width, height, palette, SHA-256 of the rows) of a snapshot."""
    width, height, palette, rows = snapshot_rows(path)
    h = hashlib.sha256()
    for row in rows:
        h.update(row)
    return width, height, palette, h.hexdigest()


def noise_digest():
    h = hashlib.sha256()
    for row in noise_rows(SIDE, SIDE):
        h.update(row)
    return h.hexdigest()


class LargestPictures(unittest.TestCase):

    def wait_saved(self, s, number, size):
        """Ctrl+S and the caption of the snapshot `number`; its path."""
        name = "_%04d.PNG" % number
        s.ctrl_key("s")
        saved = status(*size, message=b"saved " + name.encode("ascii"))
        ends = (saved, status(*size, message=b"save failed."))
        dravo.wait_for(lambda: s.caption() in ends, TIMEOUT)
        self.assertEqual(s.caption(), saved)
        return os.path.join(s.work, name)

    def assert_noise(self, path):
        width, height, palette, rows = snapshot_rows(path)
        self.assertEqual((width, height), (SIDE, SIDE))
        self.assertEqual(palette, noise_palette(), "palette")
        for y, (got, want) in enumerate(zip(rows, noise_rows(SIDE, SIDE))):
            if got != want:
                wrong = [x for x in range(SIDE) if got[x] != want[x]]
                self.fail("%s: row %d differs at %d columns, from %d"
                          % (path, y, len(wrong), wrong[0]))

    def test_the_largest_noise_snapshot_drops_back_in(self):
        noise = os.path.join(dravo.artifacts_for(self.id()), "noise.png")
        with tablet_pen.session(self.id()) as (s, pen):
            write_noise_png(noise, SIDE, SIDE)
            r = s.rects()
            centre = (r["origin"][0] + 300, r["origin"][1] + 300)
            loaded = status(SIDE, SIDE, message=b"loaded.")
            s.drop([noise], *centre)
            expect_caption(self, s, loaded, TIMEOUT)
            first = self.wait_saved(s, 0, (SIDE, SIDE))
            self.assertGreater(os.path.getsize(first), SIDE * SIDE, "noise does not shrink")
            self.assert_noise(first)
            pen.stroke(2, [(40, 40), (400, 300)])
            pen.sync()
            drawn = digest(self.wait_saved(s, 1, (SIDE, SIDE)))
            self.assertNotEqual(drawn[3], noise_digest(), "the stroke drew nothing")

            # The program's own snapshot, dropped back over a canvas of its size.
            s.drop([first], *centre)
            expect_caption(self, s, loaded, TIMEOUT)
            self.assert_noise(self.wait_saved(s, 2, (SIDE, SIDE)))
            # The drop undone and redone: the two canvases exchanged in place.
            for key, message, number, want in [("z", b"undone.", 3, drawn[3]),
                                               ("y", b"redone.", 4, noise_digest())]:
                s.keydown("ctrl")
                s.key(key)
                s.keyup("ctrl")
                expect_caption(self, s, status(SIDE, SIDE, message=message), TIMEOUT)
                self.assertEqual(digest(self.wait_saved(s, number, (SIDE, SIDE)))[3], want,
                                 message.decode("ascii"))
            s.close()
            self.assertEqual(s.wait_exit(TIMEOUT), 0)
            # Passed: the files of 257 MiB each are made again by the next run.
            for name in ["noise.png"] + ["_%04d.PNG" % n for n in range(5)]:
                path = os.path.join(s.work if name.startswith("_") else s.folder, name)
                os.remove(path)

    def test_a_picture_over_the_limits_gets_a_box_saying_so(self):
        with dravo.Session(self.id(), wintab="simulated",
                           env={"DRAVO_TABLET_MODE": "script"}) as s:
            big = os.path.join(s.folder, "big.png")
            header_only_png(big, SIDE, SIDE + 1)
            s.start()
            s.wait_window()
            r = s.rects()
            s.drop([big], r["origin"][0] + 100, r["origin"][1] + 100)
            box = s.find_box(b"status")
            self.assertIsNotNone(box, "no box")
            self.assertEqual(box["text"], PICTURE_TOO_LARGE)
            s.click_ok(box["box"])
            expect_caption(self, s, status(message=b"not loaded."))
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_undo_and_redo_across_a_resize_to_the_largest_canvas(self):
        with tablet_pen.session(self.id()) as (s, pen):
            pen.stroke(0, [(100, 100), (300, 120), (320, 300)])
            pen.sync()
            small = digest(self.wait_saved(s, 0, (600, 704)))
            canvas_view.resize(self, s, SIDE, SIDE)
            pen.attach()  # the window may have grown
            pen.stroke(2, [(50, 400), (500, 380), (520, 40)])
            pen.sync()
            large = digest(self.wait_saved(s, 1, (SIDE, SIDE)))
            self.assertNotEqual(small[3], large[3])

            keys = [("z", b"undone.", (SIDE, SIDE)), ("z", b"undone.", (600, 704))]
            for key, message, size in keys:
                s.keydown("ctrl")
                s.key(key)
                s.keyup("ctrl")
                expect_caption(self, s, status(*size, message=message), TIMEOUT)
            self.assertEqual(digest(self.wait_saved(s, 2, (600, 704))), small,
                             "the resize undone")
            steps = [("z", b"undone.", (600, 704)), ("y", b"redone.", (600, 704)),
                     ("y", b"redone.", (SIDE, SIDE)), ("y", b"redone.", (SIDE, SIDE)),
                     ("y", b"nothing to redo.", (SIDE, SIDE))]
            for key, message, size in steps:
                s.keydown("ctrl")
                s.key(key)
                s.keyup("ctrl")
                expect_caption(self, s, status(*size, message=message), TIMEOUT)
            self.assertEqual(digest(self.wait_saved(s, 3, (SIDE, SIDE))), large,
                             "the resize and the stroke after it redone")
            s.close()
            self.assertEqual(s.wait_exit(TIMEOUT), 0)


if __name__ == "__main__":
    dravo.main()
