#!/usr/bin/python3
"""The main window as a user first sees it: where it opens, its caption, its
white canvas, and that every way of closing it ends the program with 0.

With DRAVO_UPDATE_SCREENSHOT=1 the Default-desktop run also writes the
window's picture to DRAVO_SOURCE/doc/screenshot.png (for the README).
"""

import os
import shutil
import time
import unittest

import dravo

CAPTION = b"Dravo v0.15"
CLIENT = (600, 704)
WHITE = (255, 255, 255)


def wait_white(session, origin, size, timeout=dravo.DEADLINE):
    """Returns the colours of the client area once it is all white, or the
    last colours seen when timeout seconds pass first."""
    deadline = time.monotonic() + timeout
    while True:
        colors = session.grab().colors(origin[0], origin[1], size[0], size[1])
        if list(colors) == [WHITE] or time.monotonic() > deadline:
            return colors
        time.sleep(0.1)


class MainWindowTest(unittest.TestCase):

    def session(self):
        """A session with a quiet tablet: the simulated driver in script mode
        with no script answers every call and sends no packet."""
        return dravo.Session(self.id(), wintab="simulated", env={"DRAVO_TABLET_MODE": "script"})

    def assert_exits_with_zero(self, session):
        code = session.wait_exit()
        self.assertEqual(code, 0, "exit code of Dravo.exe: %r" % code)

    def test_opens_at_top_right_with_white_canvas_and_closes(self):
        with self.session() as s:
            s.start()
            s.wait_window()
            self.assertEqual(s.caption(), CAPTION)
            r = s.rects()
            left, top, right, bottom = r["window"]
            self.assertEqual(r["client"], CLIENT, r)
            self.assertEqual(right, 1280, r)
            self.assertEqual(top, 0, r)
            self.assertTrue(r["visible"], r)
            self.assertEqual(r["style"] & (dravo.WS_HSCROLL | dravo.WS_VSCROLL), 0,
                             "scroll bars: style 0x%08x" % r["style"])
            colors = wait_white(s, r["origin"], r["client"])
            shot = s.screenshot("window.png", r["window"])
            self.assertEqual(list(colors), [WHITE], "client colours {colour: pixels}: %s" % colors)
            if os.environ.get("DRAVO_UPDATE_SCREENSHOT") == "1":
                target = os.path.join(dravo.source_dir(), "doc", "screenshot.png")
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(shot, target)
            s.close()
            self.assert_exits_with_zero(s)

    def test_alt_f4_ends_with_zero(self):
        with self.session() as s:
            s.start()
            s.wait_window()
            s.key("alt+F4")
            self.assert_exits_with_zero(s)

    def test_arguments_open_the_same_window(self):
        with self.session() as s:
            s.start(args=["foo", "bar"])
            s.wait_window()
            self.assertEqual(s.caption(), CAPTION)
            r = s.rects()
            self.assertEqual(r["client"], CLIENT, r)
            self.assertEqual((r["window"][1], r["window"][2]), (0, 1280), r)
            s.close()
            self.assert_exits_with_zero(s)

    def test_small_screen_keeps_the_full_canvas_without_scroll_bars(self):
        with self.session() as s:
            s.start(desktop="Small")
            s.wait_window()
            self.assertEqual(s.caption(), CAPTION)
            r = s.rects()
            s.screenshot("small.png")
            left, top, right, bottom = r["window"]
            self.assertLess(left, 0, r)
            self.assertEqual(right, 500, r)
            self.assertEqual(top, 0, r)
            self.assertEqual(r["client"], CLIENT, r)
            self.assertEqual(r["style"] & (dravo.WS_HSCROLL | dravo.WS_VSCROLL), 0,
                             "scroll bars: style 0x%08x" % r["style"])
            s.close()
            self.assert_exits_with_zero(s)


if __name__ == "__main__":
    dravo.main()
