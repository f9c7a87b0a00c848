#!/usr/bin/python3
"""The window under a window manager (openbox on a 1600 x 1000 X screen, no
virtual desktop, as the start command runs Dravo for a user): after every
change that makes the canvas smaller (a dropped picture, the size dialog,
undo and redo of a resize), the window ends at its fitted size and place,
read from outside with xdotool and Xlib once the window manager has
answered: the client area the canvas, no scroll bars, the window at the
top right, and the window manager's frame wholly on the screen.

A window manager answers a move later, through the program's message loop,
and may keep the old size or apply an answer to an earlier request last;
the test waits for the fitted geometry (a generous deadline that only a
window left wrong reaches) and then checks that it stays.
"""

import os
import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status

SCREEN = (1600, 1000)
BARS = dravo.WS_HSCROLL | dravo.WS_VSCROLL
LARGE = [(1900, 1500), (1700, 1100), (2400, 900), (1000, 1400), (1650, 1200), (2000, 2000)]
SMALL = [(320, 240), (400, 300), (256, 512), (500, 200), (300, 300), (640, 480)]
DROPPED = (300, 200)


class WindowManagerFitTest(unittest.TestCase):

    def x_window(self, s):
        """The X window of the main window: its id, size (xdotool), its
        absolute position and the frame extents the window manager gives
        it (left, right, top, bottom), from Xlib."""
        found = s.run_tool(["xdotool", "search", "--name", "^Dravo v0.15"]).stdout.split()
        self.assertEqual(len(found), 1, "X windows named Dravo: %s" % found)
        shell = s.run_tool(["xdotool", "getwindowgeometry", "--shell", found[0]],
                           check=True).stdout
        fields = dict(line.split("=", 1) for line in shell.split())
        from Xlib import display as xdisplay
        disp = xdisplay.Display(s.display)
        try:
            window = disp.create_resource_object("window", int(found[0]))
            at = window.translate_coords(disp.screen().root, 0, 0)
            extents = window.get_full_property(disp.intern_atom("_NET_FRAME_EXTENTS"), 0)
            frame = tuple(extents.value) if extents is not None else (0, 0, 0, 0)
        finally:
            disp.close()
        return {"size": (int(fields["WIDTH"]), int(fields["HEIGHT"])),
                "at": (-at.x, -at.y), "frame": frame}

    def fitted(self, s, canvas):
        """The differences from the fitted window for a canvas that fits the
        screen, as a list of texts (empty when it is fitted): the program's
        window at the top right of the screen, its client area the canvas
        without bars; the X window the same client area at the same place,
        and the window manager's frame around it within the screen."""
        wrong = []
        r = s.rects()
        if r["client"] != canvas or r["style"] & BARS or \
                (r["window"][2], r["window"][1]) != (SCREEN[0], 0):
            wrong.append("window %s client %s style 0x%08x" % (r["window"], r["client"],
                                                               r["style"]))
        x = self.x_window(s)
        left, right, top, bottom = x["frame"]
        if (x["size"], x["at"]) != (canvas, r["origin"]):
            wrong.append("X window %dx%d at %s, client at %s" % (x["size"] + (x["at"],
                                                                    r["origin"])))
        frame = (x["at"][0] - left, x["at"][1] - top, x["at"][0] + x["size"][0] + right,
                 x["at"][1] + x["size"][1] + bottom)
        if frame[0] < 0 or frame[1] < 0 or frame[2] > SCREEN[0] or frame[3] > SCREEN[1]:
            wrong.append("the frame %s runs off the screen" % (frame,))
        return wrong

    def assert_fitted(self, s, canvas, what):
        seen = [None]

        def fits():
            seen[0] = self.fitted(s, canvas)
            return not seen[0]
        if not dravo.wait_for(fits, 10, interval=0.1):
            s.screenshot("unfitted-%s.png" % what.replace(" ", "-"))
            self.fail("%s: the window is not fitted to %dx%d: %s" % (what, canvas[0], canvas[1],
                                                                     seen[0]))
        # And it stays so: a round trip through the program's queue, then
        # the window manager's view again.
        s.send(tablet_pen.WM_NULL)
        self.assertEqual(self.fitted(s, canvas), [], "%s: no longer fitted" % what)

    def test_thirty_shrinking_changes_in_a_row(self):
        pen = tablet_pen.ScriptedPen(dravo.artifacts_for(self.id()))
        with dravo.Session(self.id(), wintab="simulated", env=pen.env(),
                           screen="%dx%dx24" % SCREEN, window_manager="openbox") as s:
            pen.begin(s)
            s.start()
            s.wait_window()
            # The picture to drop: a snapshot of a small canvas.
            canvas_view.resize(self, s, *DROPPED)
            canvas_view.save(self, s, 0, size=DROPPED)
            dropped = os.path.join(s.work, "_0000.PNG")
            shrinks = 0

            def shrunk(canvas, what):
                nonlocal shrinks
                shrinks += 1
                self.assert_fitted(s, canvas, "%d %s" % (shrinks, what))

            for large, small in zip(LARGE, SMALL):
                canvas_view.resize(self, s, *large)
                r = s.rects()
                s.drop([dropped], r["origin"][0] + 40, r["origin"][1] + 40)
                expect_caption(self, s, status(*DROPPED, message=b"loaded."))
                shrunk(DROPPED, "drop onto %dx%d" % large)

                canvas_view.resize(self, s, *large)
                canvas_view.resize(self, s, *small)
                shrunk(small, "dialog from %dx%d" % large)

                s.ctrl_key("z")
                expect_caption(self, s, status(*large, message=b"undone."))
                s.ctrl_key("y")
                expect_caption(self, s, status(*small, message=b"redone."))
                shrunk(small, "redo from %dx%d" % large)

                canvas_view.resize(self, s, *large)
                s.ctrl_key("z")
                expect_caption(self, s, status(*small, message=b"undone."))
                shrunk(small, "undo from %dx%d" % large)
                s.ctrl_key("y")
                expect_caption(self, s, status(*large, message=b"redone."))
                s.ctrl_key("z")
                expect_caption(self, s, status(*small, message=b"undone."))
                shrunk(small, "undo again from %dx%d" % large)
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
