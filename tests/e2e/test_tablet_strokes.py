#!/usr/bin/python3
"""Strokes from the simulated tablet in scripted mode, as they show in the
window: the pen, the eraser, Shift, the line, a stroke that leaves the window,
activation, the cursor, and packets that make no sense."""

import math
import subprocess
import unittest

import canvas_view
import dravo
import tablet_pen
from tablet_pen import BLACK, GREY, WHITE, SC_MINIMIZE, SC_RESTORE, WM_SYSCOMMAND


class TabletStrokeTest(unittest.TestCase):

    def assert_colour(self, pen, point, colour, what):
        seen = pen.wait_pixel(point, colour)
        self.assertEqual(seen, colour, "%s: client %s shows %s" % (what, point, seen))

    def close_with_zero(self, s, pen):
        s.close()
        code = s.wait_exit()
        self.assertEqual(code, 0, "exit code %r" % code)
        self.assertEqual(len(pen.lines("close")), 1, pen.log())

    def test_stroke_shows_at_once_and_lasts_past_minimise_and_restore(self):
        with tablet_pen.session(self.id()) as (s, pen):
            pen.stroke(0, [(100, 100), (200, 100), (200, 180)])
            pen.sync()
            self.assert_colour(pen, (150, 100), GREY, "grey pen, horizontal")
            self.assert_colour(pen, (200, 140), GREY, "grey pen, vertical")
            for point in [(150, 99), (150, 101), (201, 140), (100, 120)]:
                self.assertEqual(pen.pixel(point), WHITE, "one pixel wide: %s" % (point,))
            self.assertEqual(s.cursor(), pen.screen((200, 180)), "the cursor follows the pen")
            s.screenshot("stroke.png", s.rects()["window"])

            s.post(WM_SYSCOMMAND, SC_MINIMIZE)
            self.assertTrue(dravo.wait_for(lambda: pen.pixel((150, 100)) != GREY),
                            "still shown while minimised")
            s.post(WM_SYSCOMMAND, SC_RESTORE)
            self.assert_colour(pen, (150, 100), GREY, "repainted from the canvas")
            self.assert_colour(pen, (200, 140), GREY, "repainted from the canvas")
            s.screenshot("stroke-repainted.png", s.rects()["window"])
            self.close_with_zero(s, pen)

    def test_deactivation_disables_and_activation_enables_and_raises(self):
        with tablet_pen.session(self.id()) as (s, pen):
            pen.stroke(0, [(100, 100), (300, 100)])
            pen.sync()
            self.assert_colour(pen, (200, 100), GREY, "the stroke")
            # Another program's window takes the activation and covers ours.
            before = len(pen.lines("enable"))
            other = subprocess.Popen(["wine", "start", "/max", "notepad"], env=s.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            other.wait(dravo.DEADLINE)
            pen.wait_log(lambda text: len(pen.lines("enable")) > before, "a WTEnable call")
            self.assertEqual(pen.lines("enable")[before:],
                             ["enable context=0x0000c7a1 flag=0 result=1"], "disabled")
            self.assertTrue(dravo.wait_for(lambda: pen.pixel((200, 100)) != GREY), "covered")
            s.screenshot("covered.png")

            # Wine activates our window again when the other one goes.
            before = len(pen.lines("overlap"))
            s.probe("close", "Notepad", check=True)
            pen.wait_log(lambda text: len(pen.lines("overlap")) > before, "a WTOverlap call")
            self.assertNotIn("flag=0", pen.lines("enable")[-1], "enabled again")
            self.assertEqual(pen.lines("overlap")[-1], "overlap context=0x0000c7a1 flag=1 result=1")
            self.assert_colour(pen, (200, 100), GREY, "repainted from the canvas")
            self.close_with_zero(s, pen)

    def test_eraser_shift_swap_and_line(self):
        with tablet_pen.session(self.id()) as (s, pen):
            pen.stroke(2, [(100, 300), (400, 300)])
            pen.sync()
            self.assert_colour(pen, (150, 300), BLACK, "button 2 line")
            self.assertEqual(pen.pixel((150, 301)), WHITE, "the line is one pixel wide")

            pen.stroke(1, [(250, 260), (250, 340)])
            pen.sync()
            self.assert_colour(pen, (250, 300), WHITE, "the eraser crosses the line")
            self.assertEqual(pen.pixel((256, 300)), WHITE, "the eraser is 16 wide")
            self.assertEqual(pen.pixel((240, 300)), BLACK, "and no wider")

            canvas_view.hold_shift(self, s)
            pen.stroke(0, [(150, 260), (150, 340)])
            pen.stroke(1, [(100, 400), (300, 400)])
            pen.sync()
            s.keyup("shift")
            self.assert_colour(pen, (150, 300), WHITE, "Shift: button 0 erases")
            self.assertEqual(pen.pixel((140, 300)), BLACK, "with the eraser's width")
            self.assert_colour(pen, (200, 400), GREY, "Shift: button 1 draws the pen")
            self.assertEqual(pen.pixel((200, 401)), WHITE, "one pixel wide")
            s.screenshot("tools.png", s.rects()["window"])
            self.close_with_zero(s, pen)

    def test_stroke_that_leaves_the_window_draws_nothing_out_and_back(self):
        with tablet_pen.session(self.id()) as (s, pen):
            outside = (-40, 500)  # on the desktop left of the window
            pen.stroke(0, [(50, 500), (150, 500), outside, (250, 500), (350, 500)])
            pen.sync()
            self.assert_colour(pen, (100, 500), GREY, "before leaving")
            self.assert_colour(pen, (300, 500), GREY, "after coming back")
            self.assertEqual(pen.pixel((200, 500)), WHITE, "first packet back drew")
            self.assertEqual(pen.pixel((10, 500)), WHITE, "drawn towards the outside")
            self.assertEqual(s.cursor(), pen.screen((350, 500)))
            s.screenshot("out-and-back.png", s.rects()["window"])
            self.close_with_zero(s, pen)

    def test_senseless_packets_and_packets_while_minimised_draw_nothing(self):
        with tablet_pen.session(self.id()) as (s, pen):
            x, y = pen.output((300, 300))
            pen.send("raw 0x0002ffff %d %d" % (x, y),   # press of button 65535
                     "raw 0x00030000 %d %d" % (x + 40, y),  # event 3
                     "raw 0xffff0001 %d %d" % (x + 80, y),  # event 65535
                     "down 8 %d %d" % (x + 120, y),
                     "move %d %d" % (x + 160, y),
                     "up 8 %d %d" % (x + 160, y),
                     "post 999999",                       # a serial never handed out
                     "post 1",                            # one handed out long ago
                     "move 2147483647 -2147483648",
                     "move -2147483648 2147483647")
            pen.sync()
            self.assertIsNone(s.process.poll(), "the program ended")
            self.assertEqual([l for l in pen.lines("packet") if "serial=999999" in l],
                             ["packet serial=999999 result=0"])
            client = s.rects()
            colours = s.grab().colors(client["origin"][0], client["origin"][1],
                                      client["client"][0], client["client"][1])
            self.assertEqual(list(colours), [WHITE], "drawn: %s" % colours)
            # The snapshot comes after every packet's handler: nothing in the canvas.
            self.assertEqual(canvas_view.save(self, s, 0).values(), {255: 600 * 704})

            s.post(WM_SYSCOMMAND, SC_MINIMIZE)
            self.assertTrue(dravo.wait_for(lambda: s.rects()["iconic"]), "not minimised")
            pen.packet("down", (100, 600), 0)
            pen.packet("move", (200, 600))
            pen.sync()
            self.assertEqual(s.cursor(), pen.screen((200, 600)), "the cursor still follows")
            s.post(WM_SYSCOMMAND, SC_RESTORE)
            self.assertTrue(dravo.wait_for(lambda: not s.rects()["iconic"]), "not restored")
            pen.packet("up", (200, 600), 0)
            pen.stroke(0, [(100, 650), (200, 650)])
            pen.sync()
            self.assert_colour(pen, (150, 650), GREY, "a stroke after all that")
            shot = canvas_view.save(self, s, 1)
            self.assertEqual(shot.rows[650][100:200], b"\x01" * 100, "the stroke after all that")
            self.assertEqual(shot.rows[600], b"\xff" * 600, "drawn while minimised")
            self.assertEqual(pen.pixel((150, 600)), WHITE, "drawn while minimised")
            self.close_with_zero(s, pen)

    def test_fast_queued_stroke_draws_what_one_packet_at_a_time_draws(self):
        """2 000 packets of one stroke: a wave that moves up to three pixels a
        packet, sometimes not at all, and a release where the last move
        ended. Queued as a device queues them (32 at once), the program
        finds runs of them waiting and moves the cursor once per run;
        played one at a time it handles each alone. The canvases must be
        the same, byte for byte, and the cursor must end at the last point
        either way. How long the runs get depends on how the threads are
        scheduled: bench_packets.py prints it ("runs up to")."""
        points = [(50 + i // 4, 350 + round(120 * math.sin(i / 40))) for i in range(1999)]
        canvases = {}
        for how in ("one", "queued"):
            with tablet_pen.session(self.id() + "_" + how) as (s, pen):
                pen.send("collect")
                pen.stroke(0, points)
                pen.send("play " + how)
                pen.sync(60)
                line = pen.lines("play")[-1]
                self.assertTrue(line.startswith("play n=2000 done=2000 "), line)
                if how == "one":  # the next packet is posted only after a fetch
                    self.assertIn(" deepest=1 ", line)
                self.assertEqual(s.cursor(), pen.screen(points[-1]), how)
                canvases[how] = canvas_view.save(self, s, 0)
                self.close_with_zero(s, pen)
        one, queued = canvases["one"], canvases["queued"]
        self.assertGreater(one.values().get(1, 0), 1500, "the stroke is not on the canvas")
        self.assertEqual(queued.palette, one.palette)
        for y, (got, want) in enumerate(zip(queued.rows, one.rows)):
            self.assertEqual(got, want, "row %d differs" % y)

    def test_packets_without_an_output_span_are_dropped(self):
        for axis in ("X", "Y"):
            header = "context lcOutOrg%s 5\ncontext lcOutExt%s 5\n" % (axis, axis)
            with self.subTest(axis=axis), \
                    tablet_pen.session(self.id() + "_" + axis, header=header) as (s, pen):
                s.move(20, 20)
                canvas_view.wait_cursor(self, s, (20, 20))
                pen.stroke(0, [(100, 100), (300, 100)])
                pen.sync()
                self.assertEqual(s.cursor(), (20, 20), "the cursor moved")
                self.assertEqual(len(pen.lines("packet")), 3, pen.log())
                # Saved after the packets were handled: nothing drawn.
                self.assertEqual(canvas_view.save(self, s, 0).values(), {255: 600 * 704})
                self.close_with_zero(s, pen)


if __name__ == "__main__":
    dravo.main()
