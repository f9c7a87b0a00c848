#!/usr/bin/python3
"""The window on the user's screen after the canvas changes size: a paste, a
resize through the size dialog and a dropped file each refit the window, and
however large the canvas, the whole window (frame, scroll bars and all) lies
on the screen's work area, at its top right, its client area the View.

Tried on the harness's two desktops (1280 x 1024 and 500 x 600) and on a
1600 x 1000 X screen under openbox without a virtual desktop, as the start
command runs the program for a user.
"""

import os
import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status

BARS = dravo.WS_HSCROLL | dravo.WS_VSCROLL


def grey_dib(width, height):
    """An 8-bit packed bitmap of the start-up palette, all grey (index 1)."""
    table = canvas_view.bgrx(canvas_view.START_PALETTE)
    stride = (width + 3) // 4 * 4
    return canvas_view.packed_dib(width, height, table, [b"\x01" * stride] * height)


class WindowFitTest(unittest.TestCase):

    def assert_on_screen(self, s, screen, canvas, what):
        """The window lies within the screen (its work area here), right and
        top edges on the screen's; the bars are on exactly where the canvas
        is larger than the client area. A window manager places the window
        a moment after the program asks: waits until it holds."""
        width, height = screen
        seen = [None, []]

        def fits():
            r = s.rects()
            left, top, right, bottom = r["window"]
            client = r["client"]
            bars = (dravo.WS_HSCROLL if canvas[0] > client[0] else 0) | \
                   (dravo.WS_VSCROLL if canvas[1] > client[1] else 0)
            wrong = [name for name, holds in [
                ("right and top edges on the screen's", (right, top) == (width, 0)),
                ("left edge on the screen", left >= 0),
                ("bottom edge on the screen", bottom <= height),
                ("client area inside the window", r["origin"][1] + client[1] <= bottom),
                ("scroll bars 0x%x" % bars, r["style"] & BARS == bars),
                ("client area within the canvas", client[0] <= canvas[0] and
                 client[1] <= canvas[1])] if not holds]
            seen[:] = [r, wrong]
            return not wrong
        dravo.wait_for(fits, interval=0.1)
        s.screenshot("%s.png" % what.replace(" ", "-"))
        self.assertEqual(seen[1], [], "%s: %s" % (what, seen[0]))
        return seen[0]

    def paste_resize_and_drop(self, s, pen, screen, big, small):
        """A paste of `big`, a resize to `small` and back by dropping the
        snapshot of the first: each time the window fits the screen."""
        s.clipboard_put(grey_dib(*big))
        # The start-up window may begin left of a small screen: a point on it.
        canvas_view.run_command(self, s, "paste", point=(150, 40))
        expect_caption(self, s, status(big[0], big[1], message=b"loaded from clipboard."))
        r = self.assert_on_screen(s, screen, big, "pasted")
        self.assertEqual(r["style"] & BARS, BARS)
        canvas_view.save(self, s, 0, size=big)

        canvas_view.resize(self, s, *small)
        self.assert_on_screen(s, screen, small, "resized")
        # Larger than the screen on one axis only.
        tall = (small[0], big[1])
        canvas_view.resize(self, s, *tall)
        self.assert_on_screen(s, screen, tall, "resized tall")

        r = s.rects()
        s.drop([os.path.join(s.work, "_0000.PNG")], r["origin"][0] + 20, r["origin"][1] + 20)
        expect_caption(self, s, status(big[0], big[1], message=b"loaded."))
        self.assert_on_screen(s, screen, big, "dropped")

    def test_on_the_default_desktop(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.paste_resize_and_drop(s, pen, canvas_view.SCREEN_SIZE, (1900, 1500), (300, 200))
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_on_the_small_desktop(self):
        pen = tablet_pen.ScriptedPen(dravo.artifacts_for(self.id()))
        with dravo.Session(self.id(), wintab="simulated", env=pen.env()) as s:
            pen.begin(s)
            s.start(desktop="Small")
            s.wait_window()
            self.paste_resize_and_drop(s, pen, (500, 600), (900, 1000), (200, 100))
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_under_a_window_manager(self):
        pen = tablet_pen.ScriptedPen(dravo.artifacts_for(self.id()))
        with dravo.Session(self.id(), wintab="simulated", env=pen.env(), screen="1600x1000x24",
                           window_manager="openbox") as s:
            pen.begin(s)
            s.start()
            s.wait_window()
            self.paste_resize_and_drop(s, pen, (1600, 1000), (1900, 1500), (300, 200))
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
