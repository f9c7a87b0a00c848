#!/usr/bin/python3
"""Dravo on a user's desktop, the mouse and the pen used as a new user uses
them: menu items and dialog buttons tapped over the canvas leave no mark
and no undo step, the save key does not move the picture under the pen,
the modifiers keep A, S, W and Z from scrolling, and the release's texts
read right on a system whose code page is not Japanese.

The canvas is read from the snapshots (Ctrl+S), the scroll position from
where a pen line lands in the canvas, the texts with GetWindowTextW.
"""

import os
import unittest
import zipfile

import canvas_view
import dravo
import tablet_pen
import test_release
from canvas_view import expect_caption, status

PAPER = 255
BLACK_INDEX = 0


def ink(snapshot):
    """The canvas points that are not white paper, as {(x, y): value}."""
    found = {}
    for y, row in enumerate(snapshot.rows):
        if row.count(PAPER) != len(row):
            for x, value in enumerate(row):
                if value != PAPER:
                    found[(x, y)] = value
    return found


class DesktopTest(unittest.TestCase):

    def close_with_zero(self, s):
        s.close()
        self.assertEqual(s.wait_exit(), 0)

    # -- the scroll keys and the modifiers ------------------------------------

    def test_ctrl_and_alt_keep_the_view_where_it_is(self):
        """On a canvas larger than the screen, S and Z scroll; with Ctrl
        (Ctrl+S saves) or Alt held, none of A, S, W moves the view; Shift
        changes nothing. After each key the pen draws a short black line at
        one client point: where it lands in the canvas is the view's place."""
        with tablet_pen.session(self.id()) as (s, pen):
            size = (1600, 1300)
            canvas_view.resize(self, s, *size)
            pen.attach()  # the window moved
            s.key("s")
            s.key("z")
            # (keys, the view's offsets after them)
            cases = [(None, (48, 48)), ("ctrl+s", (48, 48)), ("ctrl+a", (48, 48)),
                     ("ctrl+w", (48, 48)), ("ctrl+alt+a", (48, 48)), ("ctrl+alt+w", (48, 48)),
                     ("shift+s", (96, 48))]
            pen_width = 1
            want = {}
            for number, (keys, (h, v)) in enumerate(cases):
                if keys == "ctrl+s":
                    s.ctrl_key("s")
                    expect_caption(self, s, status(*size, pen_width, 16,
                                                   message=b"saved _0000.PNG"))
                elif keys is not None:
                    s.key(keys)
                # Keys arrive in order: once the caption of "1" shows, the
                # keys before it have been handled.
                s.key("1")
                pen_width = 3 - pen_width
                expect_caption(self, s, status(*size, pen_width, 16), msg="after %s" % keys)
                y = 100 + 20 * number
                pen.stroke(2, [(100, y), (104, y)])
                pen.sync()
                want.update({(x + h, y + v): BLACK_INDEX for x in range(100, 104)})
            found = ink(canvas_view.save(self, s, 1, pen_width, 16, size))
            self.assertEqual(sorted(found), sorted(want),
                             "the lines, one per case %s" % [keys for keys, _ in cases])
            self.close_with_zero(s)

    # -- presses while a menu, a dialog or a box is up ----------------------

    def assert_blank_without_history(self, s, number, what, size=(600, 704), pen=1):
        shot = canvas_view.save(self, s, number, pen=pen, size=size)
        self.assertEqual(ink(shot), {}, "%s: the canvas has marks" % what)
        s.ctrl_key("z")
        expect_caption(self, s, status(*size, pen, 16, message=b"nothing to undo."),
                       msg="%s: an undo step was added" % what)

    def test_menu_items_and_dialog_buttons_clicked_with_the_mouse_pen(self):
        """The mouse as the pen (the driver's mouse mode): every menu item
        chosen with the left button, and the size dialog's ｷｬﾝｾﾙ button,
        lie over the canvas; the clicks leave it white."""
        with tablet_pen.session(self.id(), mode="mouse") as (s, pen):
            s.clipboard_empty()
            s.key("1")  # the 2-px black pen: a dot would be plain to see
            expect_caption(self, s, status(pen=2))
            for item, armed in [("box", b"Box: drag a rectangle."),
                                ("boxfill", b"Boxfill: drag a rectangle."),
                                ("range copy", b"copy: drag a rectangle."),
                                ("cancel", None), ("size dialog", None), ("paste", None)]:
                canvas_view.run_command(self, s, item, point=(60, 60))
                if armed is not None:
                    expect_caption(self, s, status(pen=2, message=armed), msg=item)
                    s.key("Escape")
                    expect_caption(self, s, status(pen=2), msg=item)
                elif item == "size dialog":
                    box = s.find_box(canvas_view.SIZE_CAPTION)
                    self.assertIsNotNone(box, "no size dialog")
                    dialog = s.rects(box["box"])
                    (ox, oy), (cw, ch) = dialog["origin"], dialog["client"]
                    # ｷｬﾝｾﾙ: 108, 6, 32 x 12 dialog units of 152 x 28.
                    s.click(int(ox + 124 * cw / 152), int(oy + 12 * ch / 28))
                    self.assertTrue(dravo.wait_for(
                        lambda: s.find_box(canvas_view.SIZE_CAPTION, timeout=0) is None),
                        "the dialog stays open")
                elif item == "paste":
                    box = s.find_box(b"\x83\x47\x83\x89\x81\x5b")  # エラー
                    self.assertIsNotNone(box, "no box for the empty clipboard")
                    s.click_ok(box["box"])
                self.assertTrue(dravo.wait_for(lambda: s.rects()["foreground"] == s.hwnd, 5))
            s.move(*pen.screen((300, 650)))
            s.send(tablet_pen.WM_NULL)
            self.assert_blank_without_history(s, 0, "after the menu clicks", pen=2)
            self.close_with_zero(s)

    def tap(self, pen, point, button=0):
        pen.packet("down", point, button)
        pen.packet("up", point, button)
        pen.sync()

    def test_simulated_pen_taps_while_a_menu_dialog_or_box_is_up(self):
        """The scripted pen taps the open menu's items, the size dialog's
        buttons and a message box, each lying over the canvas, and the
        canvas beside them; a press held while the menu closes draws nothing
        until it is released; the next stroke draws, one undo step."""
        with tablet_pen.session(self.id()) as (s, pen):
            s.clipboard_empty()
            # The menu, opened with Tab, closed with Escape.
            menu = canvas_view.open_menu_by_tab(self, s, (60, 60))
            client = pen.origin
            for y in range(menu[1] + 8, menu[3], 20):
                self.tap(pen, (menu[0] + 30 - client[0], y - client[1]))
            self.tap(pen, (400, 500))
            s.key("Escape")
            canvas_view.wait_menu_closed(self, s)

            # The size dialog: its buttons and fields, then Escape.
            dialog = canvas_view.open_size_dialog(self, s)
            (ox, oy), (cw, ch) = dialog["origin"], dialog["client"]
            for dx, dy in [(20, 12), (88, 12), (124, 12)]:  # width field, OK, ｷｬﾝｾﾙ
                self.tap(pen, (int(ox + dx * cw / 152) - client[0],
                               int(oy + dy * ch / 28) - client[1]))
            self.tap(pen, (400, 500), 2)
            s.key("Escape")
            canvas_view.wait_dialog_closed(self, s, "Escape")

            # A message box: the paste of an empty clipboard.
            canvas_view.run_command(self, s, "paste", point=(60, 60))
            box = s.find_box(b"\x83\x47\x83\x89\x81\x5b")  # エラー
            self.assertIsNotNone(box, "no box for the empty clipboard")
            r = s.rects(box["box"])
            middle = ((r["window"][0] + r["window"][2]) // 2 - client[0],
                      (r["window"][1] + r["window"][3]) // 2 - client[1])
            self.tap(pen, middle)
            self.tap(pen, (400, 500), 1)
            # A press made while the box is up and held after it has gone.
            pen.packet("down", (300, 300), 0)
            pen.sync()
            s.click_ok(box["box"])
            self.assertTrue(dravo.wait_for(lambda: s.rects()["foreground"] == s.hwnd, 5))
            s.send(tablet_pen.WM_NULL)
            pen.packet("move", (350, 300))
            pen.packet("move", (400, 320))
            pen.packet("up", (400, 320), 0)
            pen.sync()
            self.assert_blank_without_history(s, 0, "after the taps")

            # The pen draws again, one step.
            pen.stroke(0, [(100, 600), (200, 600)])
            pen.sync()
            shot = canvas_view.save(self, s, 1)
            self.assertEqual(set(ink(shot)), {(x, 600) for x in range(100, 200)})
            s.ctrl_key("z")
            expect_caption(self, s, status(message=b"undone."))
            s.ctrl_key("z")
            expect_caption(self, s, status(message=b"nothing to undo."))
            self.close_with_zero(s)


class TextsTest(unittest.TestCase):
    """The release on a system whose code page is not Japanese
    (LC_ALL=C.UTF-8 gives Wine code page 1252): the caption, the size
    dialog and the error box read as on a Japanese system. The texts are
    read back with GetWindowTextW, as UTF-8."""

    @classmethod
    def setUpClass(cls):
        archive = test_release.make_archive()
        unpacked = os.path.join(test_release.package_folder(), "unpacked")
        with zipfile.ZipFile(archive) as opened:
            opened.extractall(unpacked)
        cls.program = os.path.join(unpacked, test_release.FOLDER)

    def texts(self, s, window):
        """{"caption": text, "child ID": text...} of a window, as str."""
        r = s.probe("texts", hex(window), check=True)
        return {key: bytes.fromhex(values[0]).decode("utf-8") if values else ""
                for key, values in r.fields.items()}

    def wait_texts(self, s, window, key, want):
        seen = [None]

        def shows():
            seen[0] = self.texts(s, window).get(key)
            return seen[0] == want
        dravo.wait_for(shows, 10)
        self.assertEqual(seen[0], want)

    def test_caption_dialog_and_box_under_a_western_code_page(self):
        pen = tablet_pen.ScriptedPen(dravo.artifacts_for(self.id()))
        env = dict(pen.env(), LC_ALL="C.UTF-8")
        with dravo.Session(self.id(), wintab="simulated", env=env, program=self.program) as s:
            pen.begin(s)
            s.start()
            s.wait_window()
            self.wait_texts(s, s.hwnd, "caption", "Dravo v0.15")
            s.key("1")
            self.wait_texts(s, s.hwnd, "caption", "Dravo v0.15: 600x704 ▲2 □16")
            s.clipboard_empty()
            canvas_view.run_command(self, s, "paste")
            box = s.find_box(None)
            self.assertIsNotNone(box, "no box for the empty clipboard")
            texts = self.texts(s, box["box"])
            self.assertEqual({key: texts.get(key) for key in ["caption", "child65535"]},
                             {"caption": "エラー",
                              "child65535": "クリップボードにCF_DIBがありません"}, texts)
            s.screenshot("error-box.png")
            s.click_ok(box["box"])
            self.assertTrue(dravo.wait_for(lambda: s.find_box(None, timeout=0) is None))

            canvas_view.run_command(self, s, "size dialog", point=(5, 40))
            dialog = s.find_box(None)
            self.assertIsNotNone(dialog, "no size dialog")
            texts = self.texts(s, dialog["box"])
            self.assertEqual({key: texts.get(key) for key in ["caption", "child1", "child2"]},
                             {"caption": "編集サイズ変更(拡縮無し)", "child1": "OK",
                              "child2": "ｷｬﾝｾﾙ"})
            s.screenshot("size-dialog.png")
            s.key("Escape")
            self.assertTrue(dravo.wait_for(lambda: s.find_box(None, timeout=0) is None))
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
