#!/usr/bin/python3
"""The simulated driver's mouse mode, for people without a tablet: the left
button draws with the pen, the middle button erases."""

import unittest

import re
import time

import dravo
import tablet_pen
import x_direct
from tablet_pen import GREY, WHITE

POST = re.compile(r"post serial=(\d+) buttons=0x([0-9a-f]+) x=(-?\d+) y=(-?\d+) message=0x7ff0")


class TabletMouseTest(unittest.TestCase):

    def wait_post(self, pen, buttons):
        """Waits for the driver to post a packet with these buttons."""
        wanted = "buttons=0x%08x" % buttons
        self.assertTrue(dravo.wait_for(lambda: any(wanted in l for l in pen.lines("post")), 5),
                        "no packet with %s:\n%s" % (wanted, pen.log()))

    def drag(self, s, pen, x_button, tablet_button, points):
        """Presses an X mouse button at the first point, moves through the
        others and releases it, each step once the driver has seen it."""
        s.move(*pen.screen(points[0]))
        s.run_tool(["xdotool", "mousedown", str(x_button)], check=True)
        self.wait_post(pen, 0x00020000 | tablet_button)
        for point in points[1:]:
            s.move(*pen.screen(point))
            dravo.wait_for(lambda: s.cursor() == pen.screen(point), 2)
        s.run_tool(["xdotool", "mouseup", str(x_button)], check=True)
        self.wait_post(pen, 0x00010000 | tablet_button)
        s.send(tablet_pen.WM_NULL)

    def test_left_button_draws_and_middle_button_erases(self):
        with tablet_pen.session(self.id(), mode="mouse") as (s, pen):
            self.drag(s, pen, 1, 0, [(100, 200), (200, 200), (300, 200), (300, 260)])
            seen = pen.wait_pixel((250, 200), GREY)
            self.assertEqual(seen, GREY, "left button stroke: %s\n%s" % (seen, pen.log()))
            self.assertEqual(pen.wait_pixel((300, 230), GREY), GREY)
            self.drag(s, pen, 2, 1, [(250, 150), (250, 250)])
            self.assertEqual(pen.wait_pixel((250, 200), WHITE), WHITE, "middle button erases")
            self.assertEqual(pen.pixel((220, 200)), GREY, "no wider than the eraser")
            s.screenshot("mouse.png", s.rects()["window"])
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_fast_stroke_gives_one_packet_for_every_move(self):
        """A 1 000 Hz mouse: XTest moves 1 ms apart, each to a new pixel. A
        driver that sampled the mouse every 4 ms would merge three moves in
        four away; one that follows its events posts a packet for each move
        the system reports, in order, and the program fetches each.

        The stroke crosses the bare desktop left of the window, without a
        button (a press there would deactivate the window and so disable
        the context). Wine's X11 driver itself merges X motion events that
        queued up while the thread reading them was held up, before any
        hook sees them: on a loaded machine most runs lose none of the 199
        moves, some lose 1 to 8, one lost 32 (in runs of 3 to 5). So moves
        may be missing, up to a third, but never repeated, reordered or
        invented."""
        screen = [(100 + i, 300 + (i % 7)) for i in range(200)]
        with tablet_pen.session(self.id(), mode="mouse") as (s, pen):
            self.assertLess(screen[-1][0], s.rects()["window"][0], "left of the window")
            # X positions first: each s.to_x() is an X connection of its own.
            moves = [s.to_x(*point) for point in screen]
            xs = x_direct.XScreen(s.display)
            try:
                xs.move(*moves[0])
                dravo.wait_for(lambda: s.cursor() == screen[0], 5)
                self.wait_post(pen, 0)
                first = len(pen.lines("post"))
                due = time.perf_counter()
                for move in moves[1:]:
                    due += 0.001
                    while time.perf_counter() < due:
                        pass
                    xs.move(*move)
            finally:
                xs.close()
            expected = [(x, tablet_pen.SCREEN_HEIGHT - y) for x, y in screen[1:]]

            def fetched(text):
                return set(re.findall(r"^packet serial=(\d+) result=1$", text, re.M))

            def posts():
                return [POST.match(l).groups() for l in pen.lines("post")[first:]]
            last = lambda: posts() and (int(posts()[-1][2]), int(posts()[-1][3])) == expected[-1]
            log = pen.wait_log(lambda text: last() and {p[0] for p in posts()} <= fetched(text), 5)
            reported = [(int(x), int(y)) for _, _, x, y in posts()]
            self.assertEqual({b for _, b, _, _ in posts()}, {"00000000"}, "moves only:\n" + log)
            rest = iter(expected)
            self.assertTrue(all(point in rest for point in reported),
                            "the moves' positions, in order, none twice:\n" + log)
            self.assertGreaterEqual(len(reported), len(expected) * 2 // 3,
                                    "moves merged away:\n" + log)
            self.assertEqual([p[0] for p in posts() if p[0] not in fetched(log)], [],
                             "every packet fetched:\n" + log)
            s.close()
            self.assertEqual(s.wait_exit(), 0)

if __name__ == "__main__":
    dravo.main()
