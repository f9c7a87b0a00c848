#!/usr/bin/python3
"""Without a tablet: Wine's own wintab32 on Xvfb reports none, so the
program shows "WinTab Services Not Available.", and after OK opens its
window and takes the pen from the mouse. Under openbox (no virtual desktop,
as the start command runs it for a user), xdotool drives the real mouse:
the left button draws, the middle button erases, the right button opens
the menu, whose items a left click chooses without drawing (Box here), and
Ctrl+S and Ctrl+Z save and undo what the mouse drew. Wine 8 has no
GetPointerPenInfo, so P finds no pressure."""

import unittest

import canvas_view
import dravo
from canvas_view import expect_caption, status

WINTAB = b"WinTab"
SERVICES_MISSING = b"WinTab Services Not Available."
NO_TABLET = status(message=b"no tablet: mouse.")
GREY, WHITE = 1, 255  # canvas indexes of the thin pen and of the eraser


class NoTabletTest(unittest.TestCase):

    def drag(self, s, button, points):
        """Presses an X mouse button at the first client point, moves
        through the others and releases it at the last. X delivers the
        events in order, so nothing needs to wait between them."""
        first = canvas_view.screen_point(s, points[0])
        s.run_tool(["xdotool", "mousemove", str(first[0]), str(first[1]),
                    "mousedown", str(button)], check=True)
        for point in points[1:]:
            s.move(*canvas_view.screen_point(s, point))
        s.run_tool(["xdotool", "mouseup", str(button)], check=True)

    def wait_screen(self, s, point, rgb, what):
        at = canvas_view.screen_point(s, point)
        seen = [None]

        def shows():
            seen[0] = s.grab().pixel(*at)
            return seen[0] == rgb
        self.assertTrue(dravo.wait_for(shows, interval=0.05), "%s: %s shows %s, want %s"
                        % (what, point, seen[0], rgb))

    def test_box_then_the_mouse_draws_erases_saves_and_undoes(self):
        with dravo.Session(self.id(), wintab=None, window_manager="openbox") as s:
            s.start()
            box = s.find_box(WINTAB)
            self.assertIsNotNone(box, "no box with the caption WinTab")
            self.assertEqual(box["text"], SERVICES_MISSING)
            s.screenshot("box.png")
            s.click_ok(box["box"])
            s.wait_window()
            expect_caption(self, s, NO_TABLET)
            s.screenshot("window.png", s.rects()["window"])
            # Wine 8 has no GetPointerPenInfo: the mouse alone, without pressure.
            s.key("p")
            expect_caption(self, s, status(message=b"no pressure."))

            # A stroke released beyond the window's right edge ends there:
            # the window holds the mouse while the button is down, so moves
            # back over the window draw nothing.
            width = s.rects()["client"][0]
            self.drag(s, 1, [(100, 300), (300, 300), (width + 40, 300)])
            s.move(*canvas_view.screen_point(s, (350, 320)))
            s.move(*canvas_view.screen_point(s, (350, 380)))
            self.drag(s, 1, [(100, 200), (200, 200), (300, 200)])
            self.wait_screen(s, (250, 200), (0x78, 0x78, 0x78), "the left button's line")
            self.drag(s, 2, [(200, 150), (200, 250)])
            self.wait_screen(s, (200, 200), (255, 255, 255), "the middle button's eraser")

            # Box from the menu: the left click on the item draws nothing,
            # the drag then draws the rectangle.
            canvas_view.run_command(self, s, "box")
            expect_caption(self, s, status(message=b"Box: drag a rectangle."))
            self.drag(s, 1, [(400, 400), (450, 430), (500, 460)])
            expect_caption(self, s, status())

            saved = canvas_view.save(self, s, 0)
            row = saved.rows[200]
            self.assertEqual(set(row[110:180]) | set(row[220:290]), {GREY}, "the line")
            self.assertEqual(set(row[196:205]), {WHITE}, "erased where the middle button went")
            self.assertEqual(set(saved.rows[300][110:290]), {GREY}, "the line that left the window")
            self.assertEqual(set(saved.rows[400][400:500]), {GREY}, "the box's top")
            self.assertEqual(set(saved.rows[430][420:480]), {WHITE}, "inside the box")

            def expected(x, y):
                return ((198 <= y <= 202 and 98 <= x <= 302) or (298 <= y <= 302 and 98 <= x <= 302)
                        or (400 <= x <= 500 and 400 <= y <= 460))
            stray = [(x, y) for y, r in enumerate(saved.rows) for x, v in enumerate(r)
                     if v != WHITE and not expected(x, y)]
            self.assertEqual(stray[:5], [], "drawn where no stroke went (%d pixels)" % len(stray))

            s.ctrl_key("z")  # the box
            s.ctrl_key("z")  # the eraser's stroke
            self.wait_screen(s, (200, 200), (0x78, 0x78, 0x78), "undone erasing")
            undone = canvas_view.save(self, s, 1)
            self.assertEqual(set(undone.rows[200][110:290]), {GREY}, "the line is whole again")
            self.assertEqual(set(undone.rows[400][400:500]), {WHITE}, "no box")
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
