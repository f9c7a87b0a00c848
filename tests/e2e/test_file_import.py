#!/usr/bin/python3
"""Image files dropped on the main window as a file manager drops them (XDND,
which Wine turns into WM_DROPFILES): the test plug-in ifDRV.SPi beside the
program decodes them, the canvas shows the first file's picture, the caption
says so and the view is refitted; a plug-in planted in the working folder is
never loaded.

The pictures are the test plug-ins' own text format (standins/plugins), and
their colours are computed here as standins/plugins/test_picture.h computes
them.
"""

import os
import shutil
import time
import unittest

import dravo
from canvas_view import expect_caption, status


def picture_byte(row, offset):
    """Byte `offset` of the row stored row-th in the plug-in's pixel block."""
    return (row * 37 + offset * 11 + 5) & 0xFF


def picture_colour(index):
    """Colour-table entry `index` of the test pictures, as (red, green, blue)."""
    return ((index * 7 + 3) & 0xFF, 255 - index, index)


def write_picture(folder, name, text):
    """Writes a picture file of the test format; returns its path."""
    path = os.path.join(folder, name)
    with open(path, "w", encoding="ascii") as f:
        f.write(text)
    return path


def client_centre(session):
    """Returns the screen position of the middle of the client area."""
    r = session.rects()
    return (r["origin"][0] + r["client"][0] // 2, r["origin"][1] + r["client"][1] // 2)


def wait_pixel(session, position, wanted, timeout=dravo.DEADLINE):
    """Returns the screen colour at position once it is `wanted`, or the last seen."""
    deadline = time.monotonic() + timeout
    while True:
        got = session.grab().pixel(*position)
        if got == wanted or time.monotonic() > deadline:
            return got
        time.sleep(0.1)


def logged_session(test_id, **options):
    """Returns a Session with a quiet tablet (the simulated driver in script
    mode with no script) whose plug-ins log into its folder, and the log's
    path."""
    log = os.path.join(dravo.Session(test_id).folder, "plugin.log")
    env = {"DRAVO_TABLET_MODE": "script", "DRAVO_PLUGIN_LOG": dravo.wine_path(log)}
    return dravo.Session(test_id, wintab="simulated", env=env, **options), log


def read_log(path):
    """Returns the plug-in log's lines ([] when it was never written)."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return f.read().decode("cp932").splitlines()


class FileImportTest(unittest.TestCase):

    def test_first_dropped_file_replaces_canvas_and_view_is_refitted(self):
        session, log = logged_session(self.id(), plugins=["ifDRV.SPi"])
        with session as s:
            drops = os.path.join(s.folder, "drops")
            # The first file lies deeper than a 254-byte path buffer reaches.
            deep = os.path.join(drops, "d" * 120, "e" * 120)
            os.makedirs(deep)
            wide = write_picture(drops, "wide.drv", "DRAVOPIC 8 3000 40")
            first = write_picture(deep, "first.drv", "DRAVOPIC 8 101 50")
            second = write_picture(drops, "second.drv", "DRAVOPIC 4 5 3")
            third = write_picture(drops, "third.drv", "DRAVOPIC 1 9 9")
            self.assertGreater(len(dravo.wine_path(first)), 300)

            s.start()
            s.wait_window()
            # A wide picture first, scrolled to the right.
            s.drop([wide], *client_centre(s))
            expect_caption(self, s, status(3000, 40, message=b"loaded."))
            self.assertTrue(s.rects()["style"] & dravo.WS_HSCROLL, "no horizontal bar")
            for _ in range(3):
                s.key("s")
            # Three steps of 48: the client's top-left pixel is column 144.
            r = s.rects()
            want = picture_colour(picture_byte(39, 144))
            self.assertEqual(wait_pixel(s, r["origin"], want), want)
            s.screenshot("scrolled.png")

            # Three files at once: only the first counts.
            s.drop([first, second, third], *client_centre(s))
            expect_caption(self, s, status(104, 50, message=b"loaded."))
            r = s.rects()
            self.assertEqual(r["style"] & (dravo.WS_HSCROLL | dravo.WS_VSCROLL), 0,
                             "scroll bars: style 0x%08x" % r["style"])
            self.assertGreaterEqual(r["client"][0], 104, r)
            self.assertEqual(r["client"][1], 50, r)
            s.screenshot("loaded.png", r["window"])

            # The picture from its top-left pixel: offsets 0, rows bottom-up in
            # memory, all 104 columns (the last 3 are the ends of the rows).
            # The window shows it once it has repainted.
            ox, oy = r["origin"]
            wrong = []

            def shows_picture():
                screen = s.grab()
                wrong[:] = [(x, y, screen.pixel(ox + x, oy + y), want)
                            for y in range(50) for x in range(104)
                            for want in [picture_colour(picture_byte(49 - y, x))]
                            if screen.pixel(ox + x, oy + y) != want]
                return not wrong
            dravo.wait_for(shows_picture, interval=0.1)
            self.assertEqual(wrong[:5], [], "%d pixels differ (x, y, got, want)" % len(wrong))

            calls = [line for line in read_log(log) if line.startswith("call ")]
            self.assertEqual(len(calls), 2, calls)
            self.assertEqual(calls[1], "call ifDRV.SPi 0 0 0 0 " + dravo.wine_path(first))
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_plugin_in_the_working_folder_is_not_loaded(self):
        session, log = logged_session(self.id())
        with session as s:
            shutil.copy2(os.path.join(dravo.build_dir(), "standins", "plugins", "ifDRV.SPi"),
                         s.work)
            picture = write_picture(s.folder, "a.drv", "DRAVOPIC 8 101 50")
            s.start()
            s.wait_window()
            s.drop([picture], *client_centre(s))
            expect_caption(self, s, status(message=b"no plug-in ifDRV.SPi"))
            self.assertEqual(read_log(log), [])
            self.assertEqual(s.rects()["client"], (600, 704))
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
