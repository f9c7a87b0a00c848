#!/usr/bin/python3
"""Pen pressure as a user meets it: the P key, the caption's 筆圧, the
context the simulated driver is asked for again, lines that widen with the
pressure of the scripted pen (measured in the snapshot), the eraser that
does not, the undo of a pressure stroke, and the choice kept in the
registry from one start to the next."""

import os
import re
import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption

MARK = b" \x95\x4d\x88\xb3"  # 筆圧
SETTINGS_KEY = r"HKCU\Software\Dravo"
FULL = 1023  # the simulated driver's pressure axis is 0...1023
GREY, BLACK, WHITE = 1, 0, 255  # canvas indexes of the start-up palette
LCPKTDATA, LCMOVEMASK = 64, 72  # byte offsets in LOGCONTEXTA


def caption(pen=1, eraser=16, pressure=True, message=None):
    """The status caption as CP932 bytes, with 筆圧 while pressure is on."""
    text = canvas_view.status(pen=pen, eraser=eraser) + (MARK if pressure else b"")
    return text if message is None else text + b"  " + message


def forget_setting(s):
    """Removes the program's registry key (the prefix is shared by every test)."""
    s.run_tool(["wine", "reg", "delete", SETTINGS_KEY, "/f"])


def stored_setting(s):
    """The Pressure value as `reg query` prints it ("0x1"), or None."""
    done = s.run_tool(["wine", "reg", "query", SETTINGS_KEY, "/v", "Pressure"])
    found = re.search(r"Pressure\s+REG_DWORD\s+(0x[0-9a-f]+)", done.stdout)
    return found.group(1) if found else None


def records(pen):
    """The context records of the driver's open lines, as bytes."""
    return [bytes.fromhex(re.search(r" record=([0-9a-f]+)", line).group(1))
            for line in pen.lines("open")]


def word(record, offset):
    return int.from_bytes(record[offset:offset + 4], "little")


def press_p(test, s, message, pressure):
    s.key("p")
    expect_caption(test, s, caption(pressure=pressure, message=message))


def pressure_stroke(pen, button, points, pressures):
    """A stroke whose packets carry the pressures given, one per point. They
    are held back and played as a device queues them, so that none drops
    out of the driver's queue however fast the lines come."""
    lines = ["collect"]
    for i, (point, pressure) in enumerate(zip(points, pressures)):
        x, y = pen.output(point)
        if i == 0:
            lines.append("down %d %d %d %d" % (button, x, y, pressure))
        else:
            lines.append("move %d %d %d" % (x, y, pressure))
    x, y = pen.output(points[-1])
    lines.append("up %d %d %d %d" % (button, x, y, pressures[-1]))
    lines.append("play queued")
    pen.send(*lines)


def save(test, s, number, pen=1, pressure=True):
    """Ctrl+S; waits for "saved _0NNN.PNG" and returns the decoded snapshot."""
    name = "_%04d.PNG" % number
    s.ctrl_key("s")
    expect_caption(test, s, caption(pen=pen, pressure=pressure,
                                    message=b"saved " + name.encode("ascii")))
    return canvas_view.read_snapshot(os.path.join(s.work, name))


def thickness(snapshot, x, y, index, reach=12):
    """Rows of column x within reach of row y that hold the index."""
    return sum(1 for row in range(y - reach, y + reach + 1) if snapshot.rows[row][x] == index)


def run_of(snapshot, x, y, index):
    """The length of the run of the index in row y through column x."""
    row = snapshot.rows[y]
    left = right = x
    while left > 0 and row[left - 1] == index:
        left -= 1
    while right + 1 < len(row) and row[right + 1] == index:
        right += 1
    return right - left + 1 if row[x] == index else 0


class PressureTest(unittest.TestCase):

    def session(self, header="", mode="script"):
        return tablet_pen.session(self.id(), header=header, mode=mode)

    def test_p_opens_the_context_again_with_pressure_and_without(self):
        with self.session() as (s, pen):
            try:
                forget_setting(s)
                press_p(self, s, b"pressure on.", True)
                self.assertEqual(stored_setting(s), "0x1")
                press_p(self, s, b"pressure off.", False)
                self.assertEqual(stored_setting(s), "0x0")
                log = pen.log()
                self.assertIn("info category=100 index=15 output=set result=16", log)
                self.assertEqual(len(pen.lines("close")), 2, log)
                first, on, off = records(pen)
                self.assertEqual(word(first, LCPKTDATA), 0x01C0)
                self.assertEqual(word(first, LCMOVEMASK), 0x01C0)
                wanted = bytearray(first)
                wanted[LCPKTDATA:LCPKTDATA + 4] = (0x05C0).to_bytes(4, "little")
                wanted[LCMOVEMASK:LCMOVEMASK + 4] = (0x05C0).to_bytes(4, "little")
                self.assertEqual(on.hex(), bytes(wanted).hex(), "on: the pressure added, no more")
                self.assertEqual(off.hex(), first.hex(), "off: the record as it always was")

                # The 1 key's caption keeps the mark; a stroke still draws.
                press_p(self, s, b"pressure on.", True)
                s.key("1")
                expect_caption(self, s, caption(pen=2))
                pen.stroke(0, [(100, 100), (200, 100)])
                pen.sync()
                self.assertEqual(pen.wait_pixel((150, 100), tablet_pen.BLACK), tablet_pen.BLACK)
            finally:
                forget_setting(s)
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_a_device_without_a_pressure_axis_says_no_pressure(self):
        for what, header, mode in [("scripted, no axis", "pressure none\n", "script"),
                                   ("mouse", "", "mouse")]:
            with self.subTest(what), \
                    tablet_pen.session(self.id() + "_" + mode, header=header, mode=mode) \
                    as (s, pen):
                try:
                    forget_setting(s)
                    press_p(self, s, b"no pressure.", False)
                    self.assertEqual(pen.lines("close"), [], "the context was closed")
                    self.assertEqual(len(pen.lines("open")), 1)
                    self.assertIsNone(stored_setting(s))
                finally:
                    forget_setting(s)
                s.close()
                self.assertEqual(s.wait_exit(), 0)

    def test_a_context_that_cannot_be_opened_again_keeps_the_old_choice(self):
        with self.session(header="open fail 2\n") as (s, pen):
            try:
                forget_setting(s)
                s.key("p")
                box = s.find_box(b"WinTab")
                self.assertIsNotNone(box, "no message box")
                self.assertEqual(box["text"], "タブレット初期化に失敗しました。".encode("cp932"))
                s.click_ok(box["box"])
                expect_caption(self, s, caption(pressure=False))
                self.assertIsNone(stored_setting(s), "a choice that did not work was kept")
                opens = pen.lines("open")
                self.assertEqual(len(opens), 3, pen.log())
                self.assertIn("result=0x00000000", opens[1])
                first, failed, again = records(pen)
                self.assertEqual(word(failed, LCPKTDATA), 0x05C0, "asked with pressure")
                self.assertEqual(again.hex(), first.hex(), "the old context opened again")
                pen.stroke(0, [(100, 100), (200, 100)])
                pen.sync()
                self.assertEqual(pen.wait_pixel((150, 100), tablet_pen.GREY), tablet_pen.GREY)
            finally:
                forget_setting(s)
            s.close()
            self.assertEqual(s.wait_exit(), 0)

    def test_lines_widen_with_pressure_and_the_eraser_does_not(self):
        xs = list(range(50, 451))
        rising = [round(FULL * i / (len(xs) - 1)) for i in range(len(xs))]
        with self.session() as (s, pen):
            try:
                forget_setting(s)
                press_p(self, s, b"pressure on.", True)
                pressure_stroke(pen, 0, [(x, 100) for x in xs], rising)
                pen.sync()
                s.key("1")  # the 2-pixel pen
                expect_caption(self, s, caption(pen=2))
                pressure_stroke(pen, 0, [(x, 200) for x in xs], rising)
                # Button 2's line at full pressure, then the eraser across it
                # at no pressure and at full pressure.
                pressure_stroke(pen, 2, [(50, 300), (450, 300)], [FULL, FULL])
                pressure_stroke(pen, 1, [(150, 270), (150, 330)], [0, 0])
                pressure_stroke(pen, 1, [(300, 270), (300, 330)], [FULL, FULL])
                pen.sync()
                snap = save(self, s, 0, pen=2)
                s.screenshot("widths.png", s.rects()["window"])
            finally:
                forget_setting(s)
            s.close()
            self.assertEqual(s.wait_exit(), 0)

        for what, y, index, widest in [("1-pixel pen", 100, GREY, 4), ("2-pixel pen", 200, BLACK, 8)]:
            widths = [thickness(snap, x, y, index) for x in range(55, 446)]
            self.assertEqual(widths[0], 1, "%s: where the pressure is 0" % what)
            self.assertEqual(widths[-1], widest, "%s: where it is full" % what)
            self.assertEqual(sorted(set(widths)), list(range(1, widest + 1)),
                             "%s: every width on the way" % what)
            narrower = [x for x, (a, b) in enumerate(zip(widths, widths[1:]), 55) if b < a]
            self.assertEqual(narrower, [], "%s: the line narrows at columns %s: %s"
                             % (what, narrower[:8], widths))
        self.assertEqual(thickness(snap, 100, 300, BLACK), 4, "button 2's line at full pressure")
        for x in (150, 300):
            self.assertEqual(run_of(snap, x, 300, WHITE), 16, "the eraser at column %d" % x)

    def test_undo_of_a_pressure_stroke_gives_the_canvas_back(self):
        with self.session() as (s, pen):
            try:
                forget_setting(s)
                press_p(self, s, b"pressure on.", True)
                s.key("1")
                expect_caption(self, s, caption(pen=2))
                pressure_stroke(pen, 2, [(20, 60), (580, 70), (300, 400)], [300, FULL, 500])
                pen.sync()
                before = save(self, s, 0, pen=2)
                # Along a row of tile edges and down a column of them, the
                # pressure rising and falling: the widest segments reach into
                # the tiles on both sides.
                points = [(20 + 6 * i, 62 + i % 2) for i in range(60)]
                points += [(383 + i % 2, 62 + 6 * i) for i in range(60)]
                pressures = [(FULL * i // 30) if i <= 30 else FULL * (60 - i) // 30
                             for i in range(60)] * 2
                pressure_stroke(pen, 0, points, pressures)
                pen.sync()
                drawn = save(self, s, 1, pen=2)
                self.assertNotEqual(drawn.rows, before.rows, "the stroke drew nothing")
                s.ctrl_key("z")
                expect_caption(self, s, caption(pen=2, message=b"undone."))
                after = save(self, s, 2, pen=2)
            finally:
                forget_setting(s)
            s.close()
            self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(after.palette, before.palette)
        for y, (got, want) in enumerate(zip(after.rows, before.rows)):
            wrong = [x for x in range(len(got)) if got[x] != want[x]]
            self.assertEqual(wrong, [], "row %d differs at columns %s" % (y, wrong[:8]))

    def test_a_restart_keeps_pressure_on_until_the_value_is_removed(self):
        with self.session() as (s, pen):
            try:
                forget_setting(s)
                press_p(self, s, b"pressure on.", True)
                s.close()
                self.assertEqual(s.wait_exit(), 0)

                s.start()
                s.wait_window()
                opened = records(pen)
                self.assertEqual(len(opened), 3, pen.log())
                self.assertEqual(word(opened[2], LCPKTDATA), 0x05C0, "opened with pressure at once")
                self.assertEqual(word(opened[2], LCMOVEMASK), 0x05C0)
                save(self, s, 0, pressure=True)
                s.close()
                self.assertEqual(s.wait_exit(), 0)

                forget_setting(s)
                s.start()
                s.wait_window()
                opened = records(pen)
                self.assertEqual(len(opened), 4, pen.log())
                self.assertEqual(opened[3].hex(), opened[0].hex(), "opened as it always was")
                save(self, s, 1, pressure=False)
            finally:
                forget_setting(s)
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
