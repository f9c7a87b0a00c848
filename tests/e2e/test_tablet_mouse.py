#!/usr/bin/python3
"""The simulated driver's mouse mode, for people without a tablet: the left
button draws with the pen, the middle button erases, and every move the
system reports becomes one packet. Under Wine the driver follows the
mouse through raw input on the thread that opened the context unless
DRAVO_TABLET_MOUSE_INPUT names another way (raw input on the driver's
thread, or a low-level hook): each test runs with each way."""

import contextlib
import unittest

import dravo
import tablet_pen
import x_direct
from tablet_pen import GREY, WHITE

DOWN, UP = 0x00020000, 0x00010000  # the event in a packet's buttons (high word)
# DRAVO_TABLET_MOUSE_INPUT, and the way the driver then says it follows the mouse
FOLLOWERS = ((None, "window"), ("raw", "raw"), ("hook", "hook"))


@contextlib.contextmanager
def mouse_session(test, follower):
    """tablet_pen.session in mouse mode, the driver following the mouse the
    way `follower` (FOLLOWERS) names; waits until the driver says it does."""
    variable, way = follower
    name = "%s.%s" % (test.id(), way)
    pen = tablet_pen.ScriptedPen(dravo.artifacts_for(name))
    env = pen.env("mouse")
    if variable is not None:
        env["DRAVO_TABLET_MOUSE_INPUT"] = variable
    with dravo.Session(name, wintab="simulated", env=env) as s:
        pen.begin(s)
        s.start()
        s.wait_window()
        pen.attach()
        pen.wait_log(lambda text: "mouse input=" in text, "how the mouse is followed")
        test.assertIn("mouse input=%s\n" % way, pen.log())
        yield s, pen


def wait_post(test, pen, what, **fields):
    """Waits until the driver has posted a packet with these fields
    (buttons, x, y: output coordinates) after the ones it had posted when
    `after` (a count, default 0) was taken; returns its serial."""
    after = fields.pop("after", 0)
    names = ("serial", "buttons", "x", "y")

    def found():
        for post in pen.posts()[after:]:
            record = dict(zip(names, post))
            if all(record[k] == v for k, v in fields.items()):
                return post[0]
        return None
    serial = dravo.wait_for(found, interval=0.002)
    test.assertIsNotNone(serial, "no packet for %s %s:\n%s" % (what, fields, pen.log()))
    return serial


def wait_handled(test, s, pen, serial):
    """Waits until the program has fetched the packet and its handler has
    returned (a sent message is handled only after it). The handler brings
    the cursor to the pen: had the mouse moved on meanwhile, that would put
    it back, and the pointer grab that Wine takes for it would swallow the
    mouse's next move. So the next move waits for this."""
    pen.wait_log(lambda text: serial in pen.fetched(), "packet %d fetched" % serial,
                 interval=0.002)
    s.send(tablet_pen.WM_NULL)


class TabletMouseTest(unittest.TestCase):

    def drag(self, s, pen, x_button, tablet_button, points):
        """Presses an X mouse button at the first point, moves through the
        others and releases it, each step once the program has handled the
        packet of the one before."""
        x, y = pen.output(points[0])
        s.move(*pen.screen(points[0]))
        s.run_tool(["xdotool", "mousedown", str(x_button)], check=True)
        serial = wait_post(self, pen, "the press", buttons=DOWN | tablet_button, x=x, y=y)
        wait_handled(self, s, pen, serial)
        for point in points[1:]:
            x, y = pen.output(point)
            before = len(pen.posts())
            s.move(*pen.screen(point))
            serial = wait_post(self, pen, "the move to %s" % (point,), after=before, x=x, y=y)
            wait_handled(self, s, pen, serial)
        before = len(pen.posts())
        s.run_tool(["xdotool", "mouseup", str(x_button)], check=True)
        serial = wait_post(self, pen, "the release", after=before, buttons=UP | tablet_button,
                           x=x, y=y)
        wait_handled(self, s, pen, serial)

    def test_left_button_draws_and_middle_button_erases(self):
        for follower in FOLLOWERS:
            with self.subTest(follower[1]):
                self.left_button_draws_and_middle_button_erases(follower)

    def left_button_draws_and_middle_button_erases(self, follower):
        with mouse_session(self, follower) as (s, pen):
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

    def test_every_move_gives_one_packet_in_order_and_each_is_fetched(self):
        for follower in FOLLOWERS:
            with self.subTest(follower[1]):
                self.every_move_gives_one_packet_in_order_and_each_is_fetched(follower)

    def every_move_gives_one_packet_in_order_and_each_is_fetched(self, follower):
        """XTest moves, each to a new pixel, the next sent once the program
        has handled the packet of the one before: every move must come as
        exactly one packet without a button, in order, none repeated or
        invented, and the program must fetch each. (How many moves of a
        1 000 Hz mouse survive when they come faster than Wine reads them
        is for bench_mouse_moves.py: Wine's X11 driver merges motion events
        that queued up before any hook sees them.)

        The stroke crosses the bare desktop left of the window, without a
        button (a press there would deactivate the window and so disable
        the context)."""
        screen = [(100 + i, 300 + (i % 7)) for i in range(200)]
        with mouse_session(self, follower) as (s, pen):
            self.assertLess(screen[-1][0], s.rects()["window"][0], "left of the window")
            # X positions first: each s.to_x() is an X connection of its own.
            moves = [s.to_x(*point) for point in screen]
            expected = [(x, tablet_pen.SCREEN_HEIGHT - y) for x, y in screen]  # output units
            xs = x_direct.XScreen(s.display)
            try:
                xs.move(*moves[0])
                serial = wait_post(self, pen, "the first move", x=expected[0][0],
                                   y=expected[0][1])
                wait_handled(self, s, pen, serial)
                first = len(pen.posts())
                for move, (x, y) in zip(moves[1:], expected[1:]):
                    xs.move(*move)
                    serial = wait_post(self, pen, "the move to X %s" % (move,), after=first,
                                       x=x, y=y)
                    wait_handled(self, s, pen, serial)
            finally:
                xs.close()
            posts = pen.posts()[first:]
            log = pen.log()
            self.assertEqual([p[0] for p in posts if p[0] not in pen.fetched()], [],
                             "every packet fetched:\n" + log)
            self.assertEqual([(buttons, x, y) for _, buttons, x, y in posts],
                             [(0, x, y) for x, y in expected[1:]],
                             "one packet per move, in order, nothing else:\n" + log)
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
