#!/usr/bin/python3
"""The keyboard, the popup menu, the status line and the size dialog, typed
and clicked as a user does: the 1 and 2 keys step the pens and show them in
the caption (read back as the exact CP932 bytes), Tab and the right button
open the menu where the cursor is (and give up an armed rectangle command),
the menu's キャンセル changes nothing,
Ctrl+S saves while S alone does not, and the size dialog, typed into as a
user does, resizes the canvas without scaling or refuses what is not a size.

The program runs with the simulated tablet driver in scripted mode: strokes
come from its script, the mouse stays a mouse.
"""

import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import SIZE_CAPTION, expect_caption, status
from tablet_pen import BLACK, GREY, WHITE

WS_POPUP = 0x80000000
WS_CAPTION = 0x00C00000
WS_SYSMENU = 0x00080000
DS_MODALFRAME = 0x80
SIZE_DIALOG_UNITS = (152, 28)
ERROR_CAPTION = b"\x83\x47\x83\x89\x81\x5b"  # エラー
SIZE_RANGE_TEXT = "幅と高さは1から16384までの数で入れてください。".encode("cp932")
# The Cancel button of the size dialog by its place in dialog units (x, y, w, h).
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
        screen and in the next snapshot. Ctrl+S comes after what was done:
        once it has saved, that was handled, and it left no dialog or box
        in front (one would have taken the keys). The caption then says
        "saved", and before["caption"] says so too."""
        self.assertEqual(s.caption(), before["caption"], what)
        number = before["saved"] + 1
        shot = canvas_view.save(self, s, number, **before["pens"])
        before["saved"] = number
        before["caption"] = s.caption()
        self.assertEqual((shot.palette, shot.rows), (before["shot"].palette, before["shot"].rows),
                         "%s: the canvas" % what)
        self.assertIsNone(s.find_box(None, timeout=0), "%s: a window of class #32770" % what)
        r = s.rects()
        self.assertEqual((r["window"], r["client"], r["style"]),
                         (before["rects"]["window"], before["rects"]["client"],
                          before["rects"]["style"]), what)
        canvas_view.assert_client_shows(self, s, before["pixels"], what)

    def state(self, s, shot, **pens):
        """What assert_unchanged compares with, after the snapshot shot
        (_0000.PNG) saved with those pen widths."""
        return {"pixels": canvas_view.client_rgb(s), "caption": s.caption(), "rects": s.rects(),
                "shot": shot, "saved": 0, "pens": pens}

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

    def test_menu_opens_at_the_cursor_and_cancel_changes_nothing(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.draw(s, pen)
            self.press(s, "1", status(pen=2))
            kept = canvas_view.save(self, s, 0, pen=2)
            before = self.state(s, kept, pen=2)

            # Tab after the stroke: the cursor is where the pen left it. The
            # menu opens on the key-up: the 1 key pressed twice while Tab is
            # down shows in the caption that the key-down was handled.
            self.assertEqual(s.cursor(), pen.screen((250, 400)), "the cursor follows the pen")
            s.keydown("Tab")
            self.press(s, "1", status(pen=1))
            self.press(s, "1", status(pen=2))
            self.assertIsNone(canvas_view.visible_menu(s), "a menu on the Tab key-down")
            before["caption"] = status(pen=2)
            s.keyup("Tab")
            rect = canvas_view.wait_menu(self, s, pen.screen((250, 400)))
            canvas_view.read_menu(self, s, rect, "menu-tab.png")
            s.key("Escape")
            canvas_view.wait_menu_closed(self, s)
            self.assert_unchanged(s, before, "menu closed with Escape")

            rect = canvas_view.open_menu_by_click(self, s, (20, 30))
            canvas_view.choose(self, s, rect, "cancel")
            self.assert_unchanged(s, before, "menu item cancel")

            # The rectangle commands wait for the pen; Escape, Tab and the right
            # button give them up (the caption in the short format), and nothing
            # is drawn.
            cases = [("box", canvas_view.open_menu_by_tab, (400, 500), b"Box", "Escape"),
                     ("boxfill", canvas_view.open_menu_by_click, (60, 450), b"Boxfill", "Tab"),
                     ("range copy", canvas_view.open_menu_by_tab, (10, 10), b"copy", "right")]
            for item, opener, point, name, disarm in cases:
                rect = opener(self, s, point)
                canvas_view.choose(self, s, rect, item)
                expect_caption(self, s, status(pen=2, message=name + b": drag a rectangle."))
                if disarm == "Escape":
                    s.key("Escape")
                elif disarm == "Tab":
                    canvas_view.open_menu_by_tab(self, s, point)
                else:
                    canvas_view.open_menu_by_click(self, s, point)
                before["caption"] = status(pen=2)
                expect_caption(self, s, before["caption"], msg="%s after %s" % (item, disarm))
                if disarm != "Escape":
                    s.key("Escape")  # the menu that opened
                    canvas_view.wait_menu_closed(self, s)
                self.assert_unchanged(s, before, "menu item %s" % item)
            self.close_with_zero(s)

    def dialog_point(self, dialog, place):
        """Screen position of a control's centre from its place in dialog units."""
        (ox, oy), (cw, ch) = dialog["origin"], dialog["client"]
        x, y, w, h = place
        return (int(ox + (x + w / 2) * cw / SIZE_DIALOG_UNITS[0]),
                int(oy + (y + h / 2) * ch / SIZE_DIALOG_UNITS[1]))

    def open_size_dialog(self, s):
        return canvas_view.open_size_dialog(self, s)

    def type_keys(self, s, keys):
        canvas_view.type_keys(s, keys)

    def wait_dialog_closed(self, s, what):
        canvas_view.wait_dialog_closed(self, s, what)

    def test_size_dialog_cancel_and_close_box_change_nothing(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.draw(s, pen)
            self.press(s, "2", status(eraser=4))
            kept = canvas_view.save(self, s, 0, eraser=4)
            before = self.state(s, kept, eraser=4)

            for closing in ["cancel", "close box"]:
                dialog = self.open_size_dialog(s)
                style = dialog["style"]
                self.assertEqual(style & (WS_CAPTION | WS_SYSMENU | WS_POPUP | DS_MODALFRAME),
                                 WS_CAPTION | WS_SYSMENU, "dialog style 0x%08x" % style)
                # 1 and 2 go into the fields, not to the pens (the caption stays).
                self.type_keys(s, ["6", "1", "2", "Tab", "4", "2", "1"])
                s.screenshot("size-dialog-%s.png" % closing.replace(" ", "-"), dialog["window"])

                if closing == "cancel":
                    s.click(*self.dialog_point(dialog, CANCEL_BUTTON))
                else:
                    left, top, right, _ = dialog["window"]
                    frame = (right - left - dialog["client"][0]) // 2
                    bar = dialog["origin"][1] - top - frame
                    s.click(right - frame - bar // 2 - 2, top + frame + bar // 2)
                self.wait_dialog_closed(s, closing)
                self.assert_unchanged(s, before, "size dialog closed by %s" % closing)

            # OK with the size the dialog opened with changes nothing either.
            self.open_size_dialog(s)
            self.type_keys(s, ["Return"])
            self.wait_dialog_closed(s, "OK with the same size")
            self.assert_unchanged(s, before, "size dialog, OK with the same size")
            self.close_with_zero(s)

    def resize(self, s, width, height):
        canvas_view.resize(self, s, width, height)

    def test_size_dialog_grows_and_shrinks_from_the_keyboard(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.draw(s, pen)
            # Across the corner of 300 x 200, so that the shrink cuts it.
            pen.stroke(2, [(250, 150), (350, 150), (350, 250)])
            pen.sync()
            first = canvas_view.save(self, s, 0)

            self.resize(s, 700, 800)
            r = s.rects()
            self.assertEqual(r["client"], (700, 800), "the View is the new canvas")
            self.assertEqual(r["style"] & (dravo.WS_HSCROLL | dravo.WS_VSCROLL), 0)
            grown = canvas_view.save(self, s, 1, size=(700, 800))
            self.assertEqual((grown.width, grown.height), (700, 800))
            self.assertEqual(grown.palette, first.palette, "the palette is kept")
            want = [row + b"\xff" * 100 for row in first.rows] + [b"\xff" * 700] * 96
            self.assertEqual(grown.rows, want, "the picture at the top left, white around it")
            # The window shows the new canvas: white where it grew.
            canvas_view.assert_client_shows(
                self, s, canvas_view.render(grown.rows, grown.palette), "the grown canvas")

            self.resize(s, 300, 200)
            self.assertEqual(s.rects()["client"], (300, 200))
            shrunk = canvas_view.save(self, s, 2, size=(300, 200))
            self.assertEqual((shrunk.width, shrunk.height), (300, 200))
            self.assertEqual(shrunk.palette, first.palette)
            self.assertEqual(shrunk.rows, [row[:300] for row in first.rows[:200]],
                             "the picture cut at the right and at the bottom")
            self.assertEqual((shrunk.rows[150][299], shrunk.rows[100][200]), (0, 1),
                             "the black line and the grey stroke")
            canvas_view.assert_client_shows(
                self, s, canvas_view.render(shrunk.rows, shrunk.palette), "the shrunk canvas")
            s.screenshot("shrunk.png", s.rects()["window"])

            # Each resize is one undo step: what the shrink cut off comes back.
            for number, back, size in [(3, grown, (700, 800)), (4, first, (600, 704))]:
                s.ctrl_key("z")
                expect_caption(self, s, status(size[0], size[1], message=b"undone."))
                self.assertEqual(s.rects()["client"], size, "the View refitted")
                undone = canvas_view.save(self, s, number, size=size)
                self.assertEqual((undone.palette, undone.rows), (back.palette, back.rows),
                                 "undone to %dx%d" % size)
            self.close_with_zero(s)

    def test_size_dialog_refuses_a_bad_entry(self):
        with tablet_pen.session(self.id()) as (s, pen):
            self.draw(s, pen)
            caption = s.caption()
            dialog = self.open_size_dialog(s)
            # A width of 0 and a height with a letter: the width is named first.
            self.type_keys(s, ["0", "Tab", "4", "x", "Return"])
            box = s.find_box(ERROR_CAPTION)
            self.assertIsNotNone(box, "no error box")
            self.assertEqual((box["text"], box["owner"]), (SIZE_RANGE_TEXT, dialog["hwnd"]), box)
            s.screenshot("size-error.png")
            canvas_view.wait_active(self, s, box["box"], "the error box")
            s.key("Return")  # closes the box
            self.assertTrue(dravo.wait_for(lambda: s.find_box(ERROR_CAPTION, timeout=0) is None),
                            "the error box stays")
            self.assertIsNotNone(s.find_box(SIZE_CAPTION, timeout=0), "the dialog closed")
            canvas_view.wait_active(self, s, dialog["hwnd"], "the size dialog")
            self.assertEqual(s.caption(), caption)
            # The width is selected: typing replaces it; then the height is bad alone.
            self.type_keys(s, ["6", "4", "0", "Return"])
            box = s.find_box(ERROR_CAPTION)
            self.assertIsNotNone(box, "no error box for the height")
            s.click_ok(box["box"])
            self.assertIsNotNone(s.find_box(SIZE_CAPTION, timeout=0), "the dialog closed")
            canvas_view.wait_active(self, s, dialog["hwnd"], "the size dialog")
            # Now the height is selected.
            self.type_keys(s, ["4", "8", "0", "Return"])
            self.wait_dialog_closed(s, "OK with 640x480")
            expect_caption(self, s, status(640, 480, message=b"resized."))
            self.assertEqual(s.rects()["client"], (640, 480))
            self.close_with_zero(s)


if __name__ == "__main__":
    dravo.main()
