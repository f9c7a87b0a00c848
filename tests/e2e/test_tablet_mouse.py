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
        """A 1 000 Hz mouse: XTest moves 1 ms apart, each to a new pixel.
        A driver that sampled the mouse would merge moves away; one that
        follows its events posts each, and the program fetches each."""
        points = [(100 + i, 300 + (i % 7)) for i in range(200)]
        with tablet_pen.session(self.id(), mode="mouse") as (s, pen):
            # X positions first: each s.to_x() is an X connection of its own.
            moves = [s.to_x(*pen.screen(p)) for p in points]
            xs = x_direct.XScreen(s.display)
            try:
                xs.move(*moves[0])
                dravo.wait_for(lambda: s.cursor() == pen.screen(points[0]), 5)
                xs.button(1, True)
                self.wait_post(pen, 0x00020000)
                due = time.perf_counter()
                for move in moves[1:]:
                    due += 0.001
                    while time.perf_counter() < due:
                        pass
                    xs.move(*move)
                xs.button(1, False)
                self.wait_post(pen, 0x00010000)
            finally:
                xs.close()
            s.send(tablet_pen.WM_NULL)
            log = pen.log()
            posts = [POST.match(l).groups() for l in pen.lines("post")]
            down = next(i for i, p in enumerate(posts) if p[1] == "00020000")
            up = next(i for i, p in enumerate(posts) if p[1] == "00010000")
            reported = [(int(x), int(y)) for _, _, x, y in posts[down + 1:up]]
            self.assertEqual(reported, [pen.output(p) for p in points[1:]],
                             "one packet per move, in order:\n" + log)
            fetched = set(re.findall(r"^packet serial=(\d+) result=1$", log, re.M))
            self.assertEqual([p[0] for p in posts if p[0] not in fetched], [],
                             "every packet fetched:\n" + log)
            self.assertEqual(pen.wait_pixel((150, 301), GREY), GREY, "the stroke shows")
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
