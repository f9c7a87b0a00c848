#!/usr/bin/python3
"""Start-up with and without tablet services: the two message boxes, the
window that opens after them for the mouse, and that a Wintab32.dll planted
in the working folder is never loaded."""

import os
import shutil
import unittest

import dravo
import tablet_pen
from canvas_view import expect_caption, status

WINTAB = b"WinTab"
SERVICES_MISSING = b"WinTab Services Not Available."
INIT_FAILED = bytes.fromhex(  # タブレット初期化に失敗しました。 in code page 932
    "835e8375838c836283678f898afa89bb82c98eb8947382b582dc82b582bd8142")
SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"
NO_TABLET = status(message=b"no tablet: mouse.")


class TabletStartTest(unittest.TestCase):

    def assert_box(self, s, text):
        box = s.find_box(WINTAB)
        self.assertIsNotNone(box, "no box with the caption WinTab")
        self.assertEqual(box["text"], text)
        self.assertEqual(box["owner"], 0, "the box has no owner")
        return box

    def assert_no_main_window(self, s):
        """No main window while the box is up. A window made before the box
        would be visible by now; one made after it would keep the program
        running once the box is closed, and wait_exit tells."""
        found = s.probe("wait-window", dravo.WINDOW_CLASS, "0")
        self.assertNotEqual(found.returncode, 0, "a main window exists: %s" % found.stdout)

    def assert_mouse_window_then_exit(self, s):
        """After the box: the window for the mouse, which closes as usual."""
        s.wait_window()
        expect_caption(self, s, NO_TABLET)
        s.close()
        code = s.wait_exit()
        self.assertEqual(code, 0, "exit code %r" % code)

    def test_without_services_a_box_then_the_window_for_the_mouse(self):
        cases = [("Wine's own driver, no tablet", None, None),
                 ("library cannot be loaded", "disabled", None),
                 ("driver says no", "simulated", "presence 0\n")]
        for what, wintab, header in cases:
            with self.subTest(what):
                name = "%s_%s" % (self.id(), wintab)
                pen = tablet_pen.ScriptedPen(dravo.artifacts_for(name))
                env = pen.env() if header is not None else {}
                with dravo.Session(name, wintab=wintab, env=env) as s:
                    if header is not None:
                        pen.begin(s, header)
                    s.start()
                    box = self.assert_box(s, SERVICES_MISSING)
                    s.screenshot("box.png")
                    self.assert_no_main_window(s)
                    s.click_ok(box["box"])
                    self.assert_mouse_window_then_exit(s)
                    self.assertEqual(pen.lines("open"), [], "a context was opened")

    def test_open_failure_box_then_the_window_for_the_mouse(self):
        name = self.id()
        pen = tablet_pen.ScriptedPen(dravo.artifacts_for(name))
        with dravo.Session(name, wintab="simulated", env=pen.env()) as s:
            pen.begin(s, "open fail\n")
            s.start()
            box = self.assert_box(s, INIT_FAILED)
            s.screenshot("box.png")
            s.click_ok(box["box"])
            self.assert_mouse_window_then_exit(s)
            opens = pen.lines("open")
            self.assertEqual(len(opens), 1, pen.log())
            self.assertIn(" result=0x00000000 ", opens[0])
            self.assertEqual(pen.lines("enable") + pen.lines("overlap") + pen.lines("close"), [],
                             "calls made without a context:\n" + pen.log())

    def test_driver_planted_in_the_working_folder_is_not_loaded(self):
        # With SafeDllSearchMode 0 the working folder comes before the system
        # folders, as on a system that has no Wintab32.dll of its own: only
        # the confined search keeps the planted driver out.
        name = self.id()
        pen = tablet_pen.ScriptedPen(dravo.artifacts_for(name))
        env = dict(pen.env(), WINEDLLOVERRIDES="wintab32=n,b")
        with dravo.Session(name, wintab=None, env=env) as s:
            pen.begin(s, "")
            shutil.copy2(os.path.join(dravo.build_dir(), "standins", "wintab", "Wintab32.dll"),
                         s.work)
            self.assertFalse(os.path.exists(os.path.join(s.app, "Wintab32.dll")))
            s.run_tool(["wine", "reg", "add", SESSION_MANAGER, "/v", "SafeDllSearchMode",
                        "/t", "REG_DWORD", "/d", "0", "/f"], check=True)
            try:
                s.start()
                box = self.assert_box(s, SERVICES_MISSING)
                s.click_ok(box["box"])
                self.assert_mouse_window_then_exit(s)
            finally:
                s.run_tool(["wine", "reg", "delete", SESSION_MANAGER, "/v", "SafeDllSearchMode",
                            "/f"])
            self.assertEqual(pen.log(), "", "the planted driver was loaded")


if __name__ == "__main__":
    dravo.main()
