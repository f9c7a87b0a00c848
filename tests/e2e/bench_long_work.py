#!/usr/bin/python3
"""What long work costs the pen and the keys, measured from outside.

    PYTHONPATH=tests/harness /usr/bin/python3 tests/e2e/bench_long_work.py [--program BIN]

BIN: another build's folder of Dravo.exe (for instance an older one, to
compare); the simulated driver and the probe always come from this tree.

The simulated driver streams packets at a steady rate whatever the program
does (`stream` in tablet/README.md): when the program falls behind, the
full queue drops its oldest packet, as a device's does. For each case it
prints:

- dropped: packets that dropped out of the driver's queue;
- longest gap: the longest time between two packets the program fetched;
- not answering: the longest a WM_NULL sent from another process waited;
- the canvases: 600 x 704 white, 4096 x 4096 and 1024 x 16384 noise (pasted),
  16384 x 16384 white (the size dialog) and noise (pasted, then copied with
  Ctrl+C before the save);
- Ctrl+C (--only copy), on 600 x 704 white, 4096 x 4096 and 16384 x 16384
  noise and 16384 x 16384 white (the save worker makes its blocks), and
  16384 x 16384 white read back by another program once clipped (the copy's
  CF_DIB block reaches the clipboard then; "read": that read's time);
- the operation's own time (Ctrl+S until the caption says saved, the click
  on the paste item until it says loaded from clipboard; polled through the
  probe, so about 0.1 s coarse);
- an 8000 x 6000 true-colour paste (seeded noise: the reduction's longest
  case) while the pen hovers, streaming;
- keys: Ctrl-free key 2 to its caption, while the pen streams.
"""

import argparse
import os
import random
import re
import sys
import threading
import time
import unittest

import canvas_view
import dravo
import tablet_pen

STREAM = re.compile(r"stream n=(\d+) rate=(\d+) ms=([\d.]+) dropped=(\d+) longest_ms=([\d.]+)")


class Ping(threading.Thread):
    """probe ping: the longest WM_NULL round trip over `ms`."""

    def __init__(self, s, ms):
        super().__init__(daemon=True)
        self.s, self.ms, self.longest = s, ms, None

    def run(self):
        r = self.s.probe("ping", self.s.target(), str(self.ms), timeout=self.ms / 1000 + 120)
        m = re.search(r"longest_ms=([\d.]+)", r.stdout)
        self.longest = float(m.group(1)) if m else None


def stream(s, pen, rate, seconds, start, end, during=None, held=True, first=None):
    """Streams rate x seconds packets along start-end, button 0 held or
    hovering; runs first() just before the stream begins (the pen moves
    the cursor, so a menu is chosen then) and during() once it has begun.
    Returns (dropped, longest gap ms, not answering ms)."""
    before = len(pen.lines("stream"))
    count = rate * seconds
    ping = Ping(s, seconds * 1000)
    x0, y0 = pen.output(start)
    x1, y1 = pen.output(end)
    if first is not None:
        ping.start()
        first()
    if held:
        pen.packet("down", start, 0)
    pen.send("stream %d %d %d %d %d %d" % (count, rate, x0, y0, x1, y1))
    if first is None:
        ping.start()
    result = during() if during is not None else None
    if held:
        pen.packet("up", start, 0)
    if not dravo.wait_for(lambda: len(pen.lines("stream")) > before, seconds + 120):
        raise RuntimeError("the stream never ended: %s" % pen.log()[-2000:])
    ping.join(seconds + 120)
    m = STREAM.match(pen.lines("stream")[before])
    return int(m.group(4)), float(m.group(5)), ping.longest, result


def noise_dib(width, height):
    """Seeded random bytes (width a multiple of 4) with a grey palette."""
    noise = random.Random(width * height)  # randbytes takes up to 2^28 - 1 bytes at once
    rows = b"".join(noise.randbytes(width * height // 16) for _ in range(16))
    bottom_up = [rows[y * width:(y + 1) * width] for y in range(height)]
    return canvas_view.packed_dib(width, height, canvas_view.bgrx(canvas_view.GREY_RAMP),
                                  bottom_up, used=256)


def session(name, program):
    pen = tablet_pen.ScriptedPen(dravo.artifacts_for(name))
    s = dravo.Session(name, wintab="simulated", env=pen.env(), program=program)
    return s, pen


def run_save_case(program, size, rate, white=False, key="s", copy_first=False, seconds=4,
                  read=None):
    """Ctrl+`key` (s: save, c: copy) while the pen streams on a canvas of
    `size`: white from the size dialog, else noise pasted (600 x 704: the
    start canvas); with copy_first, Ctrl+C is pressed and answered before
    the stream; with read (a list), another program reads the copy's CF_DIB
    once the caption says so, the pen still streaming, and the read's time
    is appended to it. Returns (dropped, longest gap, not answering, the
    operation's time or None when it failed)."""
    name = "bench_long_work_%s_%dx%d_%d%s%s%s" % (
        "save" if key == "s" else "copy", size[0], size[1], rate, "_white" if white else "",
        "_after_copy" if copy_first else "", "_read" if read is not None else "")
    s, pen = session(name, program)
    with s:
        pen.begin(s)
        s.start()
        s.wait_window()
        pen.attach()
        if white:
            canvas_view.resize(unittest.TestCase(), s, *size)
            pen.attach()
        elif size != (600, 704):
            s.clipboard_put(noise_dib(*size))
            paste(s)
            s.wait_caption(canvas_view.status(*size, message=b"loaded from clipboard."), 300)
            pen.attach()
        if copy_first:
            s.ctrl_key("c")
            s.wait_caption(canvas_view.status(*size, message=b"clipped."), 300)
        if key == "s":
            want = canvas_view.status(*size, message=b"saved _0000.PNG")
            ends = (want, canvas_view.status(*size, message=b"save failed."))
        else:
            want = canvas_view.status(*size, message=b"clipped.")
            ends = (want, canvas_view.status(*size, message=b"clipped, bitmap only."))

        def operate():
            time.sleep(0.5)
            began = time.monotonic()
            s.ctrl_key(key)
            dravo.wait_for(lambda: s.caption() in ends, 300)
            took = time.monotonic() - began if s.caption() == want else None
            if read is not None:
                read_began = time.monotonic()
                block = s.clipboard_get()
                read.append(time.monotonic() - read_began if block is not None else None)
            return took
        dropped, gap, answer, took = stream(s, pen, rate, seconds, (40, 100), (400, 300), operate)
        s.close()
        s.wait_exit(120)
    return dropped, gap, answer, took


def true_colour_noise(width, height):
    """A 24-bit bitmap of seeded random colours (width x 3 a multiple of 4)."""
    rows = random.Random(width * height).randbytes(width * 3 * height)
    return canvas_view.packed_dib(width, height, b"", [], bits=24) + rows


def run_paste_case(program, size, rate):
    name = "bench_long_work_paste_%dx%d_%d" % (size + (rate,))
    s, pen = session(name, program)
    with s:
        pen.begin(s)
        s.start()
        s.wait_window()
        pen.attach()
        s.clipboard_put(true_colour_noise(*size))

        began = []

        def choose():
            began.append(paste(s))
            canvas_view.wait_menu_closed(unittest.TestCase(), s)

        def loaded():
            want = canvas_view.status(*size, message=b"loaded from clipboard.")
            dravo.wait_for(lambda: s.caption() == want, 300)
            return time.monotonic() - began[0] if s.caption() == want else None
        seconds = 12
        dropped, gap, answer, took = stream(s, pen, rate, seconds, (40, 100), (400, 300),
                                            loaded, held=False, first=choose)
        s.close()
        s.wait_exit(120)
    return dropped, gap, answer, took


def paste(s):
    """The paste item of the popup menu, opened by a right click; returns
    the time of the click on the item."""
    test = unittest.TestCase()
    s.click(*canvas_view.screen_point(s, (40, 40)), button=3)
    menu = canvas_view.wait_menu(test, s)
    bands = canvas_view.text_lines(test, s, menu, "menu.png")
    began = time.monotonic()
    canvas_view.click_item(s, menu, bands, "paste")
    return began


def run_key_case(program, rate, presses=10):
    name = "bench_long_work_keys_%d" % rate
    s, pen = session(name, program)
    with s:
        pen.begin(s)
        s.start()
        s.wait_window()
        pen.attach()

        def keys():
            time.sleep(0.3)
            r = s.probe("key-times", s.target(), "0x32", str(presses), timeout=presses * 40)
            return [float(v) for v in re.findall(r"key ms=([\d.]+)", r.stdout)]
        seconds = 8 if rate else 0
        if rate:
            dropped, gap, answer, times = stream(s, pen, rate, seconds, (40, 100), (400, 300), keys)
        else:
            dropped, gap, answer, times = 0, 0.0, None, keys()
        s.close()
        s.wait_exit(120)
    return times, dropped, gap


def ms(value):
    return "%7.1f ms" % value if value is not None else "    n/a   "


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=None)
    parser.add_argument("--only", choices=("save", "copy", "paste", "keys"), default=None,
                        help="run only that part")
    args = parser.parse_args(argv[1:])
    print("program: %s" % (args.program or os.path.join(dravo.build_dir(), "bin")))
    if args.only in (None, "save"):
        run_saves(args)
    if args.only in (None, "copy"):
        run_copies(args)
    if args.only in (None, "paste"):
        run_pastes(args)
    if args.only in (None, "keys"):
        run_keys(args)
    return 0


def run_saves(args):
    print("Ctrl+S while the pen streams (4 s, button 0 held):")
    # 1024 x 16384 holds as many pixels as 4096 x 4096 but is no wider
    # than the window: the S of Ctrl+S scrolls a canvas wider than the
    # window (key-downs of S scroll), which 4096 x 4096 pays for too.
    # 16384 x 16384 white comes from the size dialog; its noise is pasted
    # and copied (Ctrl+C, answered before the stream) first, so that the
    # clipboard's two blocks are held while it is saved.
    cases = (((600, 704), {}), ((4096, 4096), {}), ((1024, 16384), {}),
             ((16384, 16384), {"white": True}), ((16384, 16384), {"copy_first": True}))
    for size, options in cases:
        for rate in (500, 1000):
            dropped, gap, answer, took = run_save_case(args.program, size, rate, **options)
            what = "%dx%d" % size + (" white" if options.get("white") else
                                     " after Ctrl+C" if options.get("copy_first") else "")
            print("  %23s at %4d/s: dropped %5d  longest gap %s  not answering %s  save %s"
                  % (what, rate, dropped, ms(gap), ms(answer),
                     ms(took * 1000) if took is not None else "failed"))


def run_copies(args):
    print("Ctrl+C while the pen streams (button 0 held, 8 s; 30 s for 16384 x 16384 noise, so "
          "that the stream lasts until the blocks are set; \"failed\": no PNG offered):")
    # The last case reads the copy's CF_DIB from another program once it is
    # clipped, the pen still streaming: the block goes to the clipboard then.
    cases = (((600, 704), {}), ((4096, 4096), {}), ((16384, 16384), {"seconds": 30}),
             ((16384, 16384), {"white": True}), ((16384, 16384), {"white": True, "read": True}))
    for size, options in cases:
        for rate in (500, 1000):
            options = dict({"seconds": 8}, **options)
            read = [] if options.pop("read", False) else None
            dropped, gap, answer, took = run_save_case(args.program, size, rate, key="c",
                                                       read=read, **options)
            what = "%dx%d" % size + (" white" if options.get("white") else "") + \
                (", read" if read is not None else "")
            print("  %23s at %4d/s: dropped %5d  longest gap %s  not answering %s  copy %s%s"
                  % (what, rate, dropped, ms(gap), ms(answer),
                     ms(took * 1000) if took is not None else "failed",
                     "  read %s" % (ms(read[0] * 1000) if read and read[0] is not None
                                    else "failed") if read is not None else ""))


def run_pastes(args):
    print("true-colour paste, the pen hovering, streaming from the click on (12 s):")
    for rate in (500, 1000):
        size = (8000, 6000)
        dropped, gap, answer, took = run_paste_case(args.program, size, rate)
        print("  %9s at %4d/s: dropped %5d  longest gap %s  not answering %s  paste %s"
              % ("%dx%d" % size, rate, dropped, ms(gap), ms(answer),
                 ms(took * 1000) if took is not None else "failed"))


def run_keys(args):
    print("key 2 to its caption (600x704):")
    for rate in (0, 1000):
        times, dropped, gap = run_key_case(args.program, rate)
        times.sort()
        if not times:
            print("  pen at %4d/s: no key answered" % rate)
            continue
        print("  pen at %4d/s: median %s  longest %s  (%d presses; dropped %d, longest gap %s)"
              % (rate, ms(times[len(times) // 2]), ms(times[-1]), len(times), dropped, ms(gap)))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
