#!/usr/bin/python3
"""Undo and redo as a user meets them: strokes from the simulated tablet,
menu commands and a paste, taken back with Ctrl+Z and brought back with
Ctrl+Y and Ctrl+Shift+Z. Each state is saved with Ctrl+S and the snapshots
are decoded and compared byte for byte (size, palette, every pixel)."""

import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status

STROKE_A = [(100, 100), (300, 100), (300, 250)]
STROKE_B = [(50, 400), (250, 380)]
STROKE_C = [(400, 500), (420, 650), (550, 600)]
STROKES = 300


class UndoTest(unittest.TestCase):

    def assert_same(self, got, want, what):
        self.assertEqual((got.width, got.height), (want.width, want.height), what)
        self.assertEqual(got.palette, want.palette, "%s: palette" % what)
        for y, (a, b) in enumerate(zip(got.rows, want.rows)):
            if a != b:
                wrong = [x for x in range(got.width) if a[x] != b[x]]
                self.fail("%s: row %d differs at columns %s: %s, want %s"
                          % (what, y, wrong[:8], [a[x] for x in wrong[:8]],
                             [b[x] for x in wrong[:8]]))

    def history_key(self, s, keys, message, width=600, height=704):
        """Presses a history key (xdotool names, Ctrl held) and waits for the
        caption with its message."""
        s.keydown("ctrl")
        for key in keys:
            s.key(key)
        s.keyup("ctrl")
        expect_caption(self, s, status(width, height, message=message))

    def undo(self, s, message=b"undone.", **size):
        self.history_key(s, ["z"], message, **size)

    def redo(self, s, message=b"redone.", keys=("y",), **size):
        self.history_key(s, list(keys), message, **size)

    def test_three_strokes_two_undos_and_redos(self):
        with tablet_pen.session(self.id()) as (s, pen):
            saved = []
            for button, points in [(0, STROKE_A), (2, STROKE_B), (0, STROKE_C)]:
                pen.stroke(button, points)
                pen.sync()
                saved.append(canvas_view.save(self, s, len(saved)))
            self.assertNotEqual(saved[0].rows, saved[1].rows)
            self.undo(s)
            self.undo(s)  # the same caption: the save below comes after both
            self.assert_same(canvas_view.save(self, s, 3), saved[0], "two undos")
            canvas_view.assert_client_shows(
                self, s, canvas_view.render(saved[0].rows, saved[0].palette), "the first stroke")
            self.redo(s)
            self.assert_same(canvas_view.save(self, s, 4), saved[1], "redo with Ctrl+Y")
            self.redo(s, keys=("shift+z",))
            self.assert_same(canvas_view.save(self, s, 5), saved[2], "redo with Ctrl+Shift+Z")
            self.redo(s, b"nothing to redo.")
            s.screenshot("redone.png", s.rects()["window"])
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_eraser_stroke_undone_gives_the_drawing_back(self):
        with tablet_pen.session(self.id()) as (s, pen):
            for y in range(200, 300, 6):
                pen.stroke(2, [(100, y), (400, y + 3)])
            pen.sync()
            drawn = canvas_view.save(self, s, 0)
            pen.stroke(1, [(90, 180), (250, 320), (410, 190)])
            pen.sync()
            erased = canvas_view.save(self, s, 1)
            self.assertNotEqual(erased.rows, drawn.rows, "the eraser changed nothing")
            self.undo(s)
            self.assert_same(canvas_view.save(self, s, 2), drawn, "the eraser undone")
            self.redo(s)
            self.assert_same(canvas_view.save(self, s, 3), erased, "the eraser redone")
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_each_menu_command_undone_and_redone(self):
        with tablet_pen.session(self.id()) as (s, pen):
            pen.stroke(0, STROKE_A)
            pen.stroke(2, STROKE_B)
            pen.sync()
            number = 0
            before = canvas_view.save(self, s, number)
            for item, message in [("flip", None), ("grey palette", b"palet sorted."),
                                  ("line art", b"line converted."), ("clear", None)]:
                with self.subTest(item=item):
                    canvas_view.run_command(self, s, item)
                    if message is not None:
                        expect_caption(self, s, status(message=message))
                    after = canvas_view.save(self, s, number + 1)
                    self.assertNotEqual((after.rows, after.palette), (before.rows, before.palette),
                                        "%s changed nothing" % item)
                    self.undo(s)
                    self.assert_same(canvas_view.save(self, s, number + 2), before,
                                     "%s undone" % item)
                    canvas_view.assert_client_shows(
                        self, s, canvas_view.render(before.rows, before.palette),
                        "%s undone" % item)
                    self.redo(s)
                    self.assert_same(canvas_view.save(self, s, number + 3), after,
                                     "%s redone" % item)
                    number += 3
                    before = after
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_paste_undone_gives_back_the_canvas_size_palette_and_pixels(self):
        with tablet_pen.session(self.id()) as (s, pen):
            pen.stroke(0, STROKE_A)
            pen.sync()
            canvas_view.run_command(self, s, "grey palette")  # a palette of its own
            expect_caption(self, s, status(message=b"palet sorted."))
            before = canvas_view.save(self, s, 0)

            table = canvas_view.bgrx([(200, 10, 30), (5, 60, 250)])
            rows = [b"\xaa\x55\xff\x00\x80\x00\x00\x00", b"\x0f\xf0\x01\x02\x00\x00\x00\x00"]
            s.clipboard_put(canvas_view.packed_dib(33, 2, table, rows, bits=1))
            canvas_view.run_command(self, s, "paste")
            expect_caption(self, s, status(33, 2, message=b"loaded from clipboard."))
            pasted = canvas_view.save(self, s, 1, size=(33, 2))
            self.assertEqual((pasted.width, pasted.height), (33, 2))

            self.undo(s)
            self.assertEqual(s.rects()["client"], (600, 704), "the View refitted")
            self.assert_same(canvas_view.save(self, s, 2), before, "the paste undone")
            canvas_view.assert_client_shows(
                self, s, canvas_view.render(before.rows, before.palette), "the paste undone")
            self.redo(s, width=33, height=2)
            self.assert_same(canvas_view.save(self, s, 3, size=(33, 2)), pasted,
                             "the paste redone")
            s.screenshot("paste-redone.png", s.rects()["window"])
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    @staticmethod
    def numbered_stroke(pen, i):
        """Stroke i of many: a tally mark of its own at column 2i of rows 2
        to 7, then lines across every band of 64 rows, so that it changes
        every tile of the canvas. Even strokes grey, odd ones black."""
        offset = 20 + i % 40
        points = [(2 * i, 2), (2 * i, 8)]
        for band in range(11):
            y = 64 * band + offset
            ends = [(5, y), (594, y)]
            points += ends if band % 2 == 0 else ends[::-1]
        pen.stroke(0 if i % 2 == 0 else 2, points)
        pen.wait_fetched()  # the driver's queue holds 32 packets

    def tally(self, png):
        """How many strokes the canvas holds, from their tally marks; they
        must be the oldest ones."""
        marks = [png.rows[4][2 * i] != 255 for i in range(STROKES)]
        count = marks.count(True)
        self.assertEqual(marks, [True] * count + [False] * (STROKES - count), "tally marks")
        return count

    def test_300_strokes_undone_until_nothing_is_left_to_undo(self):
        with tablet_pen.session(self.id()) as (s, pen):
            for i in range(STROKES):
                self.numbered_stroke(pen, i)
            pen.sync(timeout=120)
            self.assertEqual(self.tally(canvas_view.save(self, s, 0)), STROKES)
            # Far more undos than the history can hold, then one look.
            s.run_tool(["xdotool", "keydown", "ctrl", "key", "--delay", "15"]
                       + ["z"] * (STROKES + 20) + ["keyup", "ctrl"], check=True)
            expect_caption(self, s, status(message=b"nothing to undo."), timeout=60)
            left = canvas_view.save(self, s, 1)
            remaining = self.tally(left)
            # Each stroke saves the whole canvas, 422 400 bytes: 64 MiB hold 158.
            self.assertGreater(remaining, 0, "the oldest strokes should be gone from the history")
            self.assertGreaterEqual(STROKES - remaining, (64 << 20) // (600 * 704),
                                    "strokes undone: %d" % (STROKES - remaining))
            s.close()
            self.assertEqual(s.wait_exit(), 0)

        # The canvas is exactly as after the strokes that remain, drawn anew.
        with tablet_pen.session(self.id() + "_again") as (s, pen):
            for i in range(remaining):
                self.numbered_stroke(pen, i)
            pen.sync(timeout=120)
            self.assert_same(left, canvas_view.save(self, s, 0), "after %d strokes" % remaining)
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
