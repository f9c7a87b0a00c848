#!/usr/bin/python3
"""The recovery file, _recovery.PNG, seen from outside the program.

- Killed at random moments (TerminateProcess through taskkill /f, and
  `wineserver -k`) while the pen draws: each restart offers a file that
  decodes and is one of the states the canvas had, never older than the
  last state the file was seen to hold before the kill (the file never goes
  back). Yes restores it byte for byte (a snapshot of the restored canvas is
  that picture), No keeps it as the next snapshot and removes it.
- Alt+F4 with unsaved changes keeps the file, written at the close; Ctrl+S
  then Alt+F4 leaves none. WM_ENDSESSION writes it before it returns.
- A second instance in the same folder neither offers nor touches the
  first's file; a folder that cannot be written says "recovery failed." and
  drawing goes on; a file that does not decode is set aside, never deleted.

The states: a reference run saves a snapshot after each action. The kill
moment is a random delay after the last action was handed over; nothing is
decided by what the program did within it.
"""

import os
import random
import subprocess
import threading
import unittest

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status

RECOVERY = "_recovery.PNG"
BOX_CAPTION = b"Dravo"
OFFER = "保存されていない絵が残っています。復元しますか？".encode("cp932")
WM_COMMAND = 0x0111
WM_ENDSESSION = 0x0016
IDYES, IDNO = 6, 7
KILL_RUNS = 32


def stroke_points(i):
    """A stroke of a dozen points, different for each i."""
    rnd = random.Random(i)
    x, y = 40 + rnd.randrange(480), 40 + rnd.randrange(600)
    points = [(x, y)]
    for _ in range(11):
        x = min(580, max(10, x + rnd.randrange(-40, 41)))
        y = min(690, max(10, y + rnd.randrange(-40, 41)))
        points.append((x, y))
    return points


# Strokes (a number: its points) and history keys. Keys reach the program on
# another path than the pen's packets, so they come only where the test
# waits for each action; what is sent unwaited before a kill is strokes only.
ACTIONS = [0, 1, "z", "y", 2, 3, 4, 5, 6, 7, 8]


def send_stroke(pen, i, pause=None):
    points = stroke_points(i)
    pen.packet("down", points[0], 0)
    for point in points[1:]:
        if pause:
            pen.send("pause %d" % pause)
        pen.packet("move", point)
    pen.packet("up", points[-1], 0)


def same_picture(a, b):
    return (a.width, a.height, a.palette, a.rows) == (b.width, b.height, b.palette, b.rows)


def read_or_none(path):
    try:
        return canvas_view.read_snapshot(path)
    except (OSError, AssertionError, KeyError, ValueError):
        return None


class Recovery(unittest.TestCase):

    def start(self, s, pen):
        """A fresh script (the driver plays a script from its start) and the program."""
        pen.begin(s)
        s.start()
        return s

    def wait_up(self, s, pen):
        s.wait_window()
        pen.attach()

    def do(self, s, pen, action):
        """One action, waited for: the pen's packets handled, or the key's caption."""
        if isinstance(action, int):
            send_stroke(pen, action)
            pen.sync()
        else:
            s.ctrl_key(action)
            message = b"undone." if action == "z" else b"redone."
            expect_caption(self, s, status(message=message))

    def wait_recovery(self, s, want, what):
        """Waits until the recovery file holds the picture want."""
        path = os.path.join(s.work, RECOVERY)
        last = [None]

        def holds():
            last[0] = read_or_none(path)
            return last[0] is not None and same_picture(last[0], want)
        self.assertTrue(dravo.wait_for(holds, dravo.DEADLINE),
                        "%s: the recovery file never held the canvas (%s)"
                        % (what, "none" if last[0] is None else "another picture"))

    def clear_work(self, s):
        for name in os.listdir(s.work):
            os.remove(os.path.join(s.work, name))

    def reference_states(self, s, pen):
        """The canvas after each action, as snapshots: [blank, after 1, ...]."""
        self.start(s, pen)
        self.wait_up(s, pen)
        states = [canvas_view.save(self, s, 0)]
        for number, action in enumerate(ACTIONS, 1):
            self.do(s, pen, action)
            states.append(canvas_view.save(self, s, number))
        self.assertTrue(same_picture(states[3], states[1]), "the undo did not go back")
        self.assertTrue(same_picture(states[4], states[2]), "the redo did not come back")
        s.close()
        self.assertEqual(s.wait_exit(), 0)
        self.assertNotIn(RECOVERY, os.listdir(s.work), "nothing was unsaved at the end")
        self.clear_work(s)
        return states

    def kill(self, s, how):
        if how == "terminate":
            s.run_tool(["wine", "taskkill", "/f", "/im", "Dravo.exe"])
        else:
            subprocess.run(["wineserver", "-k"], env=s.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertIsNotNone(s.wait_exit(), "the program outlived the kill (%s)" % how)
        if how != "terminate":
            dravo.stop_wine(s.env)  # waits for the old server to go
            subprocess.run(["wineserver", "-p30"], env=s.env, check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    def answer_box(self, s, answer):
        box = s.find_box(BOX_CAPTION)
        self.assertIsNotNone(box, "no recovery box at the restart")
        self.assertEqual(box["text"], OFFER)
        s.post(WM_COMMAND, answer, 0, window=box["box"])

    def test_killed_at_random_moments(self):
        rnd = random.Random(22)
        picked = []
        with dravo.Session(self.id(), wintab="simulated",
                           env=tablet_pen.ScriptedPen(dravo.artifacts_for(self.id())).env()) as s:
            pen = tablet_pen.ScriptedPen(s.folder)
            states = self.reference_states(s, pen)
            for run in range(KILL_RUNS):
                how = "terminate" if run % 2 == 0 else "wineserver -k"
                # The file is seen to hold the state after `confirmed` actions;
                # the strokes up to `last` follow unwaited, then the kill.
                confirmed = rnd.randrange(1, len(ACTIONS) + 1)
                strokes_end = confirmed
                while strokes_end < len(ACTIONS) and isinstance(ACTIONS[strokes_end], int):
                    strokes_end += 1
                last = rnd.randrange(confirmed, strokes_end + 1)
                delay = rnd.uniform(0, 0.6)
                what = "run %d (%s, after %d seen, %d sent, %.3f s)" % (run, how, confirmed,
                                                                        last, delay)
                s.log(what)
                self.start(s, pen)
                self.wait_up(s, pen)
                for action in ACTIONS[:confirmed]:
                    self.do(s, pen, action)
                self.wait_recovery(s, states[confirmed], what)
                for action in ACTIONS[confirmed:last]:
                    send_stroke(pen, action, pause=5)
                threading.Event().wait(delay)  # the kill's moment, not a wait for the program
                self.kill(s, how)

                path = os.path.join(s.work, RECOVERY)
                kept = read_or_none(path)
                self.assertIsNotNone(kept, "%s: no whole recovery file" % what)
                match = [i for i in range(confirmed, last + 1) if same_picture(kept, states[i])]
                self.assertTrue(match, "%s: the file is none of the states %d to %d"
                                % (what, confirmed, last))
                picked.append((confirmed, match[-1], last))
                names = [n for n in os.listdir(s.work) if n != RECOVERY]
                self.assertEqual([n for n in names if n.endswith(".PNG")], [],
                                 "%s: %s" % (what, names))

                self.start(s, pen)
                answer = IDYES if run % 4 < 2 else IDNO
                self.answer_box(s, answer)
                self.wait_up(s, pen)
                if answer == IDYES:
                    expect_caption(self, s, status(message=b"recovered."), msg=what)
                    self.assertTrue(os.path.isfile(path), "%s: the file went at Yes" % what)
                    restored = canvas_view.save(self, s, 0)
                    self.assertTrue(same_picture(restored, kept), "%s: not restored" % what)
                    self.assertNotIn(RECOVERY, os.listdir(s.work), "%s: kept after Ctrl+S" % what)
                else:
                    expect_caption(self, s, status(message=b"kept as _0000.PNG."), msg=what)
                    self.assertNotIn(RECOVERY, os.listdir(s.work), "%s: kept after No" % what)
                    snapshot = canvas_view.read_snapshot(os.path.join(s.work, "_0000.PNG"))
                    self.assertTrue(same_picture(snapshot, kept), "%s: not the snapshot" % what)
                s.close()
                self.assertEqual(s.wait_exit(), 0)
                self.assertNotIn(RECOVERY, os.listdir(s.work), "%s: nothing was unsaved" % what)
                self.clear_work(s)
        print("kills: (seen, in the file, sent) %s" % picked)

    def test_closing_keeps_unsaved_changes_only(self):
        with tablet_pen.session(self.id()) as (s, pen):
            send_stroke(pen, 10)
            pen.sync()
            s.key("alt+F4")  # at once: the close writes it
            self.assertEqual(s.wait_exit(), 0)
            path = os.path.join(s.work, RECOVERY)
            kept = read_or_none(path)
            self.assertIsNotNone(kept, "Alt+F4 with a stroke left no recovery file")

            self.start(s, pen)
            self.answer_box(s, IDYES)
            self.wait_up(s, pen)
            expect_caption(self, s, status(message=b"recovered."))
            # Nothing changed since: the recovered picture is still unsaved.
            s.close()
            self.assertEqual(s.wait_exit(), 0)
            self.assertTrue(same_picture(read_or_none(path), kept), "the close lost it")

            self.start(s, pen)
            self.answer_box(s, IDYES)
            self.wait_up(s, pen)
            expect_caption(self, s, status(message=b"recovered."))
            saved = canvas_view.save(self, s, 0)
            self.assertTrue(same_picture(saved, kept))
            s.key("alt+F4")
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(sorted(os.listdir(s.work)), ["_0000.PNG"])

    def test_end_session_writes_before_it_returns(self):
        with tablet_pen.session(self.id()) as (s, pen):
            send_stroke(pen, 11)
            pen.sync()
            s.send(WM_ENDSESSION, 1, 0)
            kept = read_or_none(os.path.join(s.work, RECOVERY))
            self.assertIsNotNone(kept, "WM_ENDSESSION returned with no recovery file")
            saved = canvas_view.save(self, s, 0)
            self.assertTrue(same_picture(saved, kept), "the file is not the canvas")

    def test_a_second_instance_leaves_the_file_alone(self):
        with tablet_pen.session(self.id()) as (s, pen):
            first = s.hwnd
            send_stroke(pen, 12)
            pen.sync()
            path = os.path.join(s.work, RECOVERY)
            self.assertTrue(dravo.wait_for(lambda: read_or_none(path) is not None))
            with open(path, "rb") as f:
                before = f.read()
            # The second reads the same script: it draws the same stroke.
            first_process = s.process
            s.process = None
            s.start()
            second = [None]

            def second_up():
                r = s.probe("wait-window", dravo.WINDOW_CLASS, "1000")
                second[0] = r.number("window") if r.returncode == 0 else None
                return second[0] not in (None, first)
            self.assertTrue(dravo.wait_for(second_up), "no second window")
            expect_caption(self, s, status(message=b"recovery in use."), msg="second")
            self.assertIsNone(s.find_box(BOX_CAPTION, timeout=0), "the second offered the file")
            s.close(window=second[0])
            self.assertEqual(s.wait_exit(), 0)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), before, "the second touched the first's file")
            s.process = first_process
            s.hwnd = first
            s.close()
            self.assertEqual(s.wait_exit(), 0)
            self.assertTrue(os.path.isfile(path), "the first's unsaved stroke is gone")

    def test_a_folder_that_cannot_be_written(self):
        with tablet_pen.session(self.id()) as (s, pen):
            s.close()
            self.assertEqual(s.wait_exit(), 0)
            # Root writes through permissions: a read-only bind mount does not let it.
            subprocess.run(["mount", "--bind", s.work, s.work], check=True)
            try:
                subprocess.run(["mount", "-o", "remount,bind,ro", s.work], check=True)
                self.start(s, pen)
                self.wait_up(s, pen)
                send_stroke(pen, 13)
                pen.sync()
                expect_caption(self, s, status(message=b"recovery failed."))
                s.key("1")
                expect_caption(self, s, status(pen=2))
                send_stroke(pen, 14)
                pen.sync()
                s.ctrl_key("s")  # no snapshot either, and the caption says so
                expect_caption(self, s, status(pen=2, message=b"save failed."))
                self.assertNotEqual(pen.pixel(stroke_points(14)[1]), tablet_pen.WHITE)
                s.close()
                self.assertEqual(s.wait_exit(), 0)
            finally:
                if s.process.poll() is None:
                    dravo.stop_wine(s.env)  # a failure above: the folder must be let go
                subprocess.run(["umount", s.work], check=True)
            self.assertEqual(os.listdir(s.work), [])

    def test_a_broken_file_is_set_aside(self):
        with tablet_pen.session(self.id()) as (s, pen):
            s.close()
            self.assertEqual(s.wait_exit(), 0)
            broken = b"\x89PNG\r\n\x1a\n" + b"\x00" * 40
            with open(os.path.join(s.work, RECOVERY), "wb") as f:
                f.write(broken)
            self.start(s, pen)
            self.wait_up(s, pen)
            s.key("1")  # handled after the start: no box is in front, the caption says
            expect_caption(self, s, status(pen=2))
            self.assertEqual(sorted(os.listdir(s.work)), ["_recovery-broken.PNG"])
            with open(os.path.join(s.work, "_recovery-broken.PNG"), "rb") as f:
                self.assertEqual(f.read(), broken)


if __name__ == "__main__":
    dravo.main()
