#!/usr/bin/python3
"""Long work off the window's thread: a snapshot of a large canvas is
written by the save worker while the pen draws on, and the end of the
program waits for it.

- Ctrl+S on a noise canvas, then a stroke while the file is written: the
  snapshot is the canvas as it was at the key (the stroke is not in it); the
  next snapshot has the stroke.
- Ctrl+S and at once Alt+F4: the program ends only once the snapshot is in
  place, whole, and no temporary file is left.
"""

import os
import random
import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status

TIMEOUT = 120  # seconds for a caption or an exit: only a fault reaches it


def noise_dib(side, seed):
    """A side x side 8-bit bitmap of seeded random bytes (deflate cannot
    shrink them) with a grey ramp palette; returns (dib, rows top first)."""
    rows = random.Random(seed).randbytes(side * side)
    bottom_up = [rows[(side - 1 - y) * side:(side - y) * side] for y in range(side)]
    dib = canvas_view.packed_dib(side, side, canvas_view.bgrx(canvas_view.GREY_RAMP), bottom_up,
                                 used=256)
    return dib, [rows[y * side:(y + 1) * side] for y in range(side)]


def paste_noise(test, s, side, seed):
    """Pastes a noise canvas from the clipboard; returns its rows, top first."""
    dib, rows = noise_dib(side, seed)
    s.clipboard_put(dib)
    canvas_view.paste_from_menu(test, s, "menu.png")
    expect_caption(test, s, status(side, side, message=b"loaded from clipboard."), TIMEOUT)
    return rows


def wait_file(test, s, name):
    path = os.path.join(s.work, name)
    test.assertTrue(dravo.wait_for(lambda: os.path.isfile(path), TIMEOUT),
                    "no %s in %s" % (name, canvas_view.snapshot_names(s)))
    return path


class LongWork(unittest.TestCase):
    def test_strokes_drawn_during_a_save_are_not_in_it(self):
        side = 2048
        with tablet_pen.session(self.id()) as (s, pen):
            rows = paste_noise(self, s, side, seed=21)
            pen.attach()  # the window was fitted to the new canvas
            s.ctrl_key("s")
            s.key("1")  # keys are handled in order: once its caption shows, the copy is taken
            # The save's end is a posted message, taken before the key if it
            # comes first: then the caption shows the key's pen and the save.
            after_key = (status(side, side, pen=2),
                         status(side, side, pen=2, message=b"saved _0000.PNG"))
            self.assertTrue(dravo.wait_for(lambda: s.caption() in after_key, TIMEOUT),
                            "caption %r" % s.caption())
            y = 120
            pen.stroke(0, [(40, y), (240, y)])
            pen.sync()
            first = canvas_view.read_snapshot(wait_file(self, s, "_0000.PNG"))
            self.assertEqual(first.palette, canvas_view.GREY_RAMP)
            self.assertTrue(first.rows == rows, "the snapshot is not the canvas at the key")
            # The caption's message is the save's, unless the 1 key came after it.
            want = status(side, side, pen=2, message=b"saved _0000.PNG")
            caption = s.wait_caption(want, 30)
            self.assertIn(caption, (want, status(side, side, pen=2)))

            second = canvas_view.save(self, s, 1, pen=2, size=(side, side))
            changed = [r for r in range(side) if second.rows[r] != rows[r]]
            self.assertTrue(changed, "the stroke is not in the next snapshot")
            self.assertTrue(all(abs(r - y) <= 2 for r in changed),
                            "rows changed outside the stroke: %s" % changed[:10])
            s.close()
            self.assertEqual(s.wait_exit(TIMEOUT), 0)

    def test_closing_waits_for_the_write(self):
        side = 4096
        with tablet_pen.session(self.id()) as (s, pen):
            rows = paste_noise(self, s, side, seed=4096)
            s.ctrl_key("s")
            s.key("alt+F4")
            self.assertEqual(s.wait_exit(TIMEOUT), 0)
            names = canvas_view.snapshot_names(s)
            self.assertIn("_0000.PNG", names)
            self.assertEqual([n for n in names if n.lower().endswith(".tmp")], [])
            snapshot = canvas_view.read_snapshot(os.path.join(s.work, "_0000.PNG"))
            self.assertEqual((snapshot.width, snapshot.height), (side, side))
            self.assertTrue(snapshot.rows == rows, "the snapshot is not the canvas")


if __name__ == "__main__":
    dravo.main()
