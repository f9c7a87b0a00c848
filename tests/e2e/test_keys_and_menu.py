#!/usr/bin/python3
"""The keyboard, the popup menu, the status line and the size dialog, typed
and clicked as a user does: the 1 and 2 keys step the pens and show them in
the caption (read back as the exact CP932 bytes), Tab and the right button
open the menu where the cursor is, the menu's idle items and the size dialog
change nothing, and Ctrl+S saves while S alone does not.

The program runs with the simulated tablet driver in scripted mode: strokes
come from its script, the mouse stays a mouse.
"""

import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status
from tablet_pen import BLACK, GREY, WHITE

SIZE_CAPTION = (b"\x95\xd2\x8f\x57\x83\x54\x83\x43\x83\x59\x95\xcf\x8d\x58"
                b"\x28\x8a\x67\x8f\x6b\x96\xb3\x82\xb5\x29")  # 編集サイズ変更(拡縮無し)
WS_POPUP = 0x80000000
WS_CAPTION = 0x00C00000
WS_SYSMENU = 0x00080000
DS_MODALFRAME = 0x80
SIZE_DIALOG_UNITS = (152, 28)
# Controls of the size dialog by their place in dialog units (x, y, w, h).
WIDTH_FIELD = (8, 6, 24, 12)
HEIGHT_FIELD = (42, 6, 24, 12)
OK_BUTTON = (72, 6, 32, 12)
CANCEL_BUTTON = (108, 6, 32, 12)


def run_length(screen, at, colour, axis):
    """How many pixels of the colour run through the screen point `at` along
    axis "x" or "y" (0 when the point has another colour)."""
    if screen.pixel(*at) != colour:
        return 0
    step = (1, 0) if axis == "x" else (0, 1)
    length = 1
    for sign in (1, -1):
        x, y = at[0] + sign * step[0], at[1] + sign * step[1]
        while screen.pixel(x, y) == colour:
            length += 1
            x, y = x + sign * step[0], y + sign * step[1]
    return length


class KeysAndMenuTest(unittest.TestCase):

    def close_with_zero(self, s):
        s.close()
        self.assertEqual(s.wait_exit(), 0)

    def press(self, s, key, caption):
        """Presses a key and waits for the caption it should give."""
        s.key(key)
        expect_caption(self, s, caption, msg="after the key %s" % key)

    def draw(self, s, pen):
        """A grey stroke and a black line, so that a change would show."""
        pen.stroke(0, [(100, 100), (300, 100), (300, 250)])
        pen.stroke(2, [(50, 400), (250, 400)])
        pen.sync()
        self.assertEqual(pen.wait_pixel((200, 100), GREY), GREY)
        self.assertEqual(pen.wait_pixel((150, 400), BLACK), BLACK)

    def assert_unchanged(self, s, before, what):
        """The window as it was: caption, place and size, the canvas on the
        screen; no dialog or box open."""
        canvas_view.assert_client_shows(self, s, before["pixels"], what)
        self.assertEqual(s.caption(), before["caption"], what)
        r = s.rects()
        self.assertEqual((r["window"], r["client"], r["style"]),
                         (before["rects"]["window"], before["rects"]["client"],
                          before["rects"]["style"]), what)
        self.assertIsNone(s.find_box(None, timeout=0.3), "%s: a window of class #32770" % what)

    def state(self, s):
        return {"pixels": canvas_view.client_rgb(s), "caption": s.caption(), "rects": s.rects()}

    def test_1_and_2_step_the_pens_and_show_them_in_the_caption(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.assertEqual(s.caption(), b"Dravo v0.15")
            self.press(s, "1", b"Dravo v0.15: 600x704 \x81\xa32 \x81\xa016")
            pen.stroke(0, [(100, 100), (300, 100)])
            pen.sync()
            self.assertEqual(pen.wait_pixel((200, 100), BLACK), BLACK, "pen 2 draws black")
            screen = s.grab()
            self.assertEqual(run_length(screen, pen.screen((200, 100)), BLACK, "y"), 2,
                             "pen 2 is two pixels wide")

            self.press(s, "1", b"Dravo v0.15: 600x704 \x81\xa31 \x81\xa016")
            pen.stroke(0, [(100, 200), (300, 200)])
            pen.sync()
            self.assertEqual(pen.wait_pixel((200, 200), GREY), GREY, "pen 1 draws grey")
            self.assertEqual(run_length(s.grab(), pen.screen((200, 200)), GREY, "y"), 1,
                             "pen 1 is one pixel wide")

            # The keypad's 1 (Num Lock on or off) is another key: the pen stays, as the
            # next caption shows.
            s.key("KP_1")
            s.key("KP_End")
            for eraser, x in [(4, 150), (8, 250), (16, None)]:
                self.press(s, "2", status(eraser=eraser))
                if x is None:
                    continue
                pen.stroke(1, [(x, 80), (x, 120)])
                pen.sync()
                self.assertEqual(pen.wait_pixel((x, 100), WHITE), WHITE, "the eraser")
                self.assertEqual(run_length(s.grab(), pen.screen((x, 100)), WHITE, "x"), eraser,
                                 "the eraser's width on the black line")
            s.screenshot("pens.png", s.rects()["window"])
            self.close_with_zero(s)

    def test_ctrl_s_saves_and_s_alone_does_not(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.draw(s, pen)
            # S alone, then the 1 key: its caption shows that both were handled.
            s.key("s")
            self.press(s, "1", status(pen=2))
            self.assertEqual(canvas_view.snapshot_names(s), [], "S without Ctrl")
            # Ctrl released before S.
            s.keydown("ctrl")
            s.keydown("s")
            s.keyup("ctrl")
            s.keyup("s")
            self.press(s, "1", status(pen=1))
            self.assertEqual(canvas_view.snapshot_names(s), [], "Ctrl released before S")

            first = canvas_view.save(self, s, 0)
            self.assertEqual(first.palette, canvas_view.START_PALETTE)
            self.assertEqual(set(first.values()), {0, 1, 255}, "values %s" % first.values())
            self.assertEqual((first.rows[100][200], first.rows[400][150], first.rows[500][500]),
                             (1, 0, 255), "the stroke, the line and the paper")
            second = canvas_view.save(self, s, 1)
            self.assertEqual((second.palette, second.rows), (first.palette, first.rows))
            self.assertEqual(canvas_view.snapshot_names(s), ["_0000.PNG", "_0001.PNG"])
            self.close_with_zero(s)

    def test_menu_opens_at_the_cursor_and_its_idle_items_change_nothing(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.draw(s, pen)
            self.press(s, "1", status(pen=2))
            kept = canvas_view.save(self, s, 0, pen=2)
            before = self.state(s)

            # Tab after the stroke: the cursor is where the pen left it.
            self.assertEqual(s.cursor(), pen.screen((250, 400)), "the cursor follows the pen")
            s.keydown("Tab")
            self.assertIsNone(canvas_view.visible_menu(s, 500), "a menu on the Tab key-down")
            s.keyup("Tab")
            rect = canvas_view.wait_menu(self, s, pen.screen((250, 400)))
            canvas_view.read_menu(self, s, rect, "menu-tab.png")
            s.key("Escape")
            canvas_view.wait_menu_closed(self, s)
            self.assert_unchanged(s, before, "menu closed with Escape")

            cases = [("cancel", canvas_view.open_menu_by_click, (20, 30)),
                     ("box", canvas_view.open_menu_by_tab, (400, 500)),
                     ("boxfill", canvas_view.open_menu_by_click, (60, 450)),
                     ("range copy", canvas_view.open_menu_by_tab, (10, 10))]
            for item, opener, point in cases:
                rect = opener(self, s, point)
                canvas_view.choose(self, s, rect, item)
                self.assert_unchanged(s, before, "menu item %s" % item)

            after = canvas_view.save(self, s, 1, pen=2)
            self.assertEqual((after.palette, after.rows), (kept.palette, kept.rows),
                             "the canvas after the idle items")
            self.close_with_zero(s)

    def dialog_point(self, dialog, place, inset=None):
        """Screen position of a control's centre, or its rectangle shrunk by
        inset pixels, from its place in dialog units."""
        (ox, oy), (cw, ch) = dialog["origin"], dialog["client"]
        x, y, w, h = place
        left, top = ox + x * cw / SIZE_DIALOG_UNITS[0], oy + y * ch / SIZE_DIALOG_UNITS[1]
        right, bottom = left + w * cw / SIZE_DIALOG_UNITS[0], top + h * ch / SIZE_DIALOG_UNITS[1]
        if inset is None:
            return (int((left + right) / 2), int((top + bottom) / 2))
        return (int(left) + inset, int(top) + inset, int(right) - inset, int(bottom) - inset)

    def ink_columns(self, s, dialog, field):
        """How many pixel columns inside an edit field hold dark pixels."""
        left, top, right, bottom = self.dialog_point(dialog, field, inset=4)
        screen = s.grab()
        return sum(1 for x in range(left, right)
                   if any(max(screen.pixel(x, y)) < 128 for y in range(top, bottom)))

    def type_into(self, s, dialog, field, text):
        """Clicks into an edit field and types; each key must add ink there."""
        s.click(*self.dialog_point(dialog, field))
        ink = [self.ink_columns(s, dialog, field)]
        for key in text:
            before = ink[0]
            s.key(key)

            def grew():
                ink[0] = self.ink_columns(s, dialog, field)
                return ink[0] > before
            self.assertTrue(dravo.wait_for(grew, 3), "the key %s did not show in field %s: %d "
                            "columns of ink before, %d after" % (key, field, before, ink[0]))

    def open_size_dialog(self, s):
        canvas_view.run_command(self, s, "size dialog", point=(300, 300))
        box = s.find_box(SIZE_CAPTION)
        self.assertIsNotNone(box, "no window with the caption 編集サイズ変更(拡縮無し)")
        self.assertEqual((box["text"], box["owner"]), (b"x", s.hwnd), box)
        return s.rects(box["box"])

    def test_size_dialog_takes_typing_and_changes_nothing(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.draw(s, pen)
            self.press(s, "2", status(eraser=4))
            kept = canvas_view.save(self, s, 0, eraser=4)
            before = self.state(s)

            for closing in ["ok", "cancel", "close box"]:
                dialog = self.open_size_dialog(s)
                style = dialog["style"]
                self.assertEqual(style & (WS_CAPTION | WS_SYSMENU | WS_POPUP | DS_MODALFRAME),
                                 WS_CAPTION | WS_SYSMENU, "dialog style 0x%08x" % style)
                for field in (WIDTH_FIELD, HEIGHT_FIELD):
                    self.assertLess(self.ink_columns(s, dialog, field), 3, "fields open empty")
                # 1 and 2 go into the fields, not to the pens (the caption stays).
                self.type_into(s, dialog, WIDTH_FIELD, "612")
                self.type_into(s, dialog, HEIGHT_FIELD, "421")
                s.screenshot("size-dialog-%s.png" % closing.replace(" ", "-"), dialog["window"])

                if closing == "ok":
                    s.click(*self.dialog_point(dialog, OK_BUTTON))
                elif closing == "cancel":
                    s.click(*self.dialog_point(dialog, CANCEL_BUTTON))
                else:
                    left, top, right, _ = dialog["window"]
                    frame = (right - left - dialog["client"][0]) // 2
                    bar = dialog["origin"][1] - top - frame
                    s.click(right - frame - bar // 2 - 2, top + frame + bar // 2)
                self.assertTrue(dravo.wait_for(lambda: s.find_box(SIZE_CAPTION, timeout=0) is None,
                                               5), "the dialog stays open after %s" % closing)
                self.assertTrue(dravo.wait_for(lambda: s.rects()["foreground"] == s.hwnd, 5),
                                "the main window is not active again")
                self.assert_unchanged(s, before, "size dialog closed by %s" % closing)

            after = canvas_view.save(self, s, 1, eraser=4)
            self.assertEqual((after.palette, after.rows), (kept.palette, kept.rows),
                             "the canvas after the size dialog")
            self.close_with_zero(s)


if __name__ == "__main__":
    dravo.main()
