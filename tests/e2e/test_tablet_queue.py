#!/usr/bin/python3
"""The tablet's packet queue with the simulated driver: the program asks for
a large queue at the open (the largest the driver grants, halving from
1 024), and packets lost anyway end the stroke at the last one read, so
that a release among them never leaves the pen drawing while it hovers.
"""

import re
import unittest

import canvas_view
import tablet_pen

WHITE_INDEX = 255
GREY_INDEX = 1


def queue_sizes(pen):
    """(size, result) of each WTQueueSizeSet the driver logged."""
    return [(int(m.group(1)), int(m.group(2)))
            for m in (re.search(r"size=(-?\d+) result=(\d)", line)
                      for line in pen.lines("queuesize")) if m]


class TabletQueue(unittest.TestCase):
    def test_the_largest_queue_granted_is_asked_for(self):
        cases = [("", [(1024, 1)]),
                 ("queue max 100\n", [(1024, 0), (512, 0), (256, 0), (128, 0), (64, 1)])]
        for header, want in cases:
            with self.subTest(header=header):
                name = self.id() + ("-limited" if header else "")
                with tablet_pen.session(name, header=header) as (s, pen):
                    self.assertEqual(queue_sizes(pen), want, pen.log())
                    s.close()
                    self.assertEqual(s.wait_exit(), 0)

    def test_a_release_among_lost_packets_draws_nothing_after(self):
        with tablet_pen.session(self.id()) as (s, pen):
            y, hover_y = 100, 160
            pen.packet("down", (40, y), 0)
            pen.packet("move", (200, y))
            pen.send("lose 2")  # the release and the first hover move
            pen.packet("up", (200, y), 0)
            pen.packet("move", (200, hover_y))
            pen.packet("move", (260, hover_y))
            pen.packet("move", (360, hover_y))
            pen.stroke(0, [(40, 240), (200, 240)])  # a new press draws again
            pen.sync()
            lost = [line for line in pen.lines("post") if line.endswith(" lost")]
            self.assertEqual(len(lost), 2, pen.log())

            snapshot = canvas_view.save(self, s, 0)
            row = snapshot.rows
            self.assertEqual(row[y][120], GREY_INDEX, "the stroke before the gap")
            self.assertEqual(row[240][120], GREY_INDEX, "the stroke after the gap")
            # Between the strokes, where a chord to the hover path and the
            # hover path itself would lie, the canvas is white.
            inked = [(x, r) for r in range(y + 3, hover_y + 3) for x in range(400)
                     if row[r][x] != WHITE_INDEX]
            self.assertEqual(inked[:5], [], "ink after the gap")
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
