"""What a user sees of the canvas, for the e2e tests: the status captions,
the popup menu read from the screen, the client area's pixels, the snapshot
files and the packed bitmaps (CF_DIB) that go onto the clipboard.

    expect_caption(test, s, status(message=b"clipped."))  # waits, then asserts
    menu = open_menu_by_click(test, s, (40, 40))   # client point
    choose(test, s, menu, "flip")                  # clicks the item's line
    png = read_snapshot(path)                      # width, height, palette, rows
    block = packed_dib(width, height, table, rows) # header, colour table, rows

The menu's items are found on a screen grab: its text lines (rows with ink
on the menu's white) and its separators (rows of one grey across the menu).
"""

import os
import struct
import zlib

import dravo

MENU_CLASS = "#32768"
WHITE = (255, 255, 255)
SCREEN_SIZE = tuple(int(v) for v in dravo.SCREEN.split("x")[:2])  # the X screen and the desktop

# The popup menu's item lines from top to bottom, and where its separators lie
# ("T" a text line, "S" a separator).
ITEMS = ["box", "boxfill", "range copy", "flip", "size dialog", "grey palette", "line art",
         "paste", "clear", "cancel"]
LAYOUT = "TTTSTSTTTSTTST"

START_PALETTE = [(0, 0, 0)] * 256
START_PALETTE[1] = (0x78, 0x78, 0x78)
START_PALETTE[255] = (255, 255, 255)
GREY_RAMP = [(i, i, i) for i in range(256)]


def status(width=600, height=704, pen=1, eraser=16, message=None):
    """The caption of the status line as CP932 bytes (short format without a
    message, long format with one)."""
    text = b"Dravo v0.15: %dx%d \x81\xa3%d \x81\xa0%d" % (width, height, pen, eraser)
    return text if message is None else text + b"  " + message


def expect_caption(test, session, want, timeout=dravo.DEADLINE, msg=None):
    """Waits up to timeout seconds for the caption want (the bytes), then
    asserts it: the failure shows the last caption seen."""
    test.assertEqual(session.wait_caption(want, timeout), want, msg)


def screen_point(session, point):
    """Screen position of a client point of the main window."""
    origin = session.rects()["origin"]
    return (origin[0] + point[0], origin[1] + point[1])


# -- the popup menu -------------------------------------------------------------


def visible_menu(session, timeout_ms=0):
    """The handle of the visible popup menu window, or None (after waiting
    up to timeout_ms for one)."""
    found = session.probe("wait-window", MENU_CLASS, str(timeout_ms),
                          timeout=timeout_ms / 1000 + 30)
    return found.number("window") if found.returncode == 0 else None


def wait_menu(test, session, at=None, msg="no popup menu opened"):
    """Waits for the popup menu (failing with msg); with `at`, checks that its
    top-left corner is at that screen point; returns its window rectangle."""
    menu = visible_menu(session, dravo.DEADLINE * 1000)
    test.assertIsNotNone(menu, msg)
    rect = session.rects(menu)["window"]
    if at is not None:
        test.assertEqual(rect[:2], at, "the menu's top-left corner, menu %s" % (rect,))
    return rect


def wait_menu_closed(test, session, timeout=dravo.DEADLINE, msg="the popup menu is still open"):
    """Fails with msg unless the popup menu has gone within timeout seconds."""
    gone = dravo.wait_for(lambda: visible_menu(session) is None, timeout)
    test.assertTrue(gone, msg)


def wait_cursor(test, session, at):
    """Waits until the cursor is at the screen point (a move reaches the
    program's desktop a moment after xdotool returns)."""
    test.assertTrue(dravo.wait_for(lambda: session.cursor() == at),
                    "the cursor is at %s, not at %s" % (session.cursor(), at))


def open_menu_by_click(test, session, point):
    """Right-clicks the client point; returns the menu's rectangle."""
    at = screen_point(session, point)
    session.click(at[0], at[1], button=3)
    rect = wait_menu(test, session, at)
    # The click came after the move: the cursor is there by now.
    test.assertEqual(session.cursor(), at)
    return rect


def open_menu_by_tab(test, session, point):
    """Moves the mouse to the client point and presses Tab; returns the
    menu's rectangle."""
    at = screen_point(session, point)
    session.move(*at)
    wait_cursor(test, session, at)
    session.key("Tab")
    return wait_menu(test, session, at)


def menu_lines(screen, rect):
    """Reads the menu from a screen grab: returns (layout, bands), layout a
    string of "T" (text line) and "S" (separator) from the top, bands the
    (top, bottom) rows of the text lines."""
    left, top, right, bottom = rect
    inner = right - left - 4
    kinds = []
    for y in range(top + 2, bottom - 2):
        colours = screen.colors(left + 2, y, inner, 1)
        ink = {c: n for c, n in colours.items() if c != WHITE}
        if not ink:
            kinds.append((y, None))
        elif max(ink.values()) >= inner * 3 // 4 and len(ink) == 1:
            kinds.append((y, "S"))
        else:
            kinds.append((y, "T"))
    layout, bands = "", []
    last = None
    for y, kind in kinds:
        if kind is None:
            continue
        if kind == "T" and last is not None and last[0] == "T" and y - last[1] <= 3:
            bands[-1][1] = y
        elif kind == "S" and last is not None and last[0] == "S" and y - last[1] <= 2:
            pass
        else:
            layout += kind
            if kind == "T":
                bands.append([y, y])
        last = (kind, y)
    return layout, [tuple(b) for b in bands]


def read_lines(test, session, rect, ready, shot):
    """Moves the mouse off the menu (no item lit) and reads its lines from
    screen grabs until ready(layout) holds (the menu is drawn a moment after
    its window shows); takes a screenshot of it; fails when they never do.
    Returns the (layout, bands) that menu_lines gave."""
    session.move(rect[0] - 30 if rect[0] >= 30 else rect[2] + 30, rect[3] + 30)
    seen = []

    def readable():
        seen[:] = menu_lines(session.grab(), rect)
        return ready(seen[0])
    ok = dravo.wait_for(readable, interval=0.1)
    session.screenshot(shot, (rect[0] - 4, rect[1] - 4, rect[2] + 4, rect[3] + 4))
    test.assertTrue(ok, "menu %s: lines %s, text bands %s" % (rect, seen[0], seen[1]))
    return seen[0], seen[1]


def text_lines(test, session, rect, shot):
    """Reads the open menu's text lines, one per item of ITEMS (the
    separators may be hidden under a lit item); returns their (top, bottom)
    rows."""
    return read_lines(test, session, rect, lambda layout: layout.count("T") == len(ITEMS),
                      shot)[1]


def read_menu(test, session, rect, shot):
    """Reads the open menu's lines, takes a screenshot of it, checks the
    layout (text lines and separators); returns the text bands."""
    return read_lines(test, session, rect, lambda found: found == LAYOUT, shot)[1]


def click_item(session, rect, bands, item):
    """Clicks the text line of an item (a name of ITEMS) of the open menu
    with the left button; bands are the menu's text lines from the top."""
    top, bottom = bands[ITEMS.index(item)]
    session.click(rect[0] + 30, (top + bottom) // 2)


def choose(test, session, rect, item, shot=None):
    """Clicks an item (a name of ITEMS) of the open menu with the left
    button; waits for the menu to close."""
    bands = read_menu(test, session, rect, shot or "menu-%s.png" % item.replace(" ", "-"))
    click_item(session, rect, bands, item)
    wait_menu_closed(test, session)


def run_command(test, session, item, point=(40, 40)):
    """Chooses a menu item as a user does: right click, then the item."""
    choose(test, session, open_menu_by_click(test, session, point), item)


def paste_from_menu(test, session, shot, point=(40, 40)):
    """Right-clicks the client point and clicks the paste item
    ("クリップボードから読む") wherever the menu opened: next to the
    screen's edge the system moves it."""
    session.click(*screen_point(session, point), button=3)
    menu = wait_menu(test, session)
    bands = text_lines(test, session, menu, shot)
    click_item(session, menu, bands, "paste")


# -- keys -----------------------------------------------------------------------


def hold_shift(test, session, pen=1, eraser=16, size=(600, 704)):
    """Presses Shift and holds it; returns once the program's key state has
    it. The program reads Shift when it handles a packet, so a stroke must
    not come before the key-down is handled. Keys reach it in order: the 1
    key pressed twice under Shift steps the pen there and back, and once the
    caption shows the pen back at `pen` the Shift key-down is handled too."""
    session.keydown("shift")
    for width in (3 - pen, pen):  # the pen steps between 1 and 2
        session.key("1")
        expect_caption(test, session, status(*size, pen=width, eraser=eraser),
                       msg="the 1 key under Shift")


# -- the size dialog ------------------------------------------------------------

SIZE_CAPTION = (b"\x95\xd2\x8f\x57\x83\x54\x83\x43\x83\x59\x95\xcf\x8d\x58"
                b"\x28\x8a\x67\x8f\x6b\x96\xb3\x82\xb5\x29")  # 編集サイズ変更(拡縮無し)


def open_size_dialog(test, session):
    """Opens the size dialog from the menu; returns its rects() with its
    handle as "hwnd"."""
    # Near the left edge, so that the menu fits beside a small window on a small screen.
    run_command(test, session, "size dialog", point=(5, 40))
    box = session.find_box(SIZE_CAPTION)
    test.assertIsNotNone(box, "no window with the caption 編集サイズ変更(拡縮無し)")
    test.assertEqual((box["text"], box["owner"]), (b"x", session.hwnd), box)
    wait_active(test, session, box["box"], "the size dialog")
    dialog = session.rects(box["box"])
    dialog["hwnd"] = box["box"]
    return dialog


def wait_active(test, session, window, what):
    """Waits until the window is the active (foreground) one: keys typed
    next go to it, not to the window that was active a moment before."""
    test.assertTrue(dravo.wait_for(lambda: session.rects()["foreground"] == window),
                    "%s (0x%x) is not the active window: %s" % (what, window, session.rects()))


def type_keys(session, keys):
    """Types as a user does: digits, "Tab", "Return"..."""
    for key in keys:
        session.key(key)


def wait_dialog_closed(test, session, what):
    """Fails unless the size dialog closes and the main window is active again."""
    test.assertTrue(dravo.wait_for(lambda: session.find_box(SIZE_CAPTION, timeout=0) is None),
                    "the dialog stays open after %s" % what)
    wait_active(test, session, session.hwnd, "the main window, after the dialog,")


def resize(test, session, width, height, pen=1, eraser=16):
    """Resizes the canvas through the size dialog from the keyboard: the
    width replaces the selected width, Tab selects the height, Enter is OK;
    waits for "resized."."""
    open_size_dialog(test, session)
    type_keys(session, list(str(width)) + ["Tab"] + list(str(height)) + ["Return"])
    wait_dialog_closed(test, session, "OK with %dx%d" % (width, height))
    expect_caption(test, session, status(width, height, pen, eraser, message=b"resized."))


# -- the client area on screen --------------------------------------------------


def client_rgb(session):
    """The client area's pixels on the screen: RGB bytes, rows top-down."""
    r = session.rects()
    (x, y), (w, h) = r["origin"], r["client"]
    screen = session.grab()
    x += screen.origin[0]
    y += screen.origin[1]
    return b"".join(screen.rgb[((y + row) * screen.width + x) * 3:
                               ((y + row) * screen.width + x + w) * 3] for row in range(h))


def render(rows, palette):
    """RGB bytes of palette-index rows through a palette of (r, g, b)."""
    colours = [bytes(c) for c in palette]
    return b"".join(b"".join(colours[p] for p in row) for row in rows)


def differences(got, want, width):
    """A short account of where two RGB images differ."""
    if len(got) != len(want):
        return "%d bytes, want %d" % (len(got), len(want))
    wrong = [i // 3 for i in range(0, len(want), 3) if got[i:i + 3] != want[i:i + 3]]
    shown = ", ".join("(%d, %d) %s want %s" % (p % width, p // width, tuple(got[3 * p:3 * p + 3]),
                                               tuple(want[3 * p:3 * p + 3])) for p in wrong[:6])
    return "%d pixels differ: %s" % (len(wrong), shown)


def assert_client_shows(test, session, want, what, timeout=dravo.DEADLINE):
    """Waits until the client area shows the RGB bytes want; fails with
    where it differs."""
    width = session.rects()["client"][0]
    got = [b""]

    def shows():
        got[0] = client_rgb(session)
        return got[0] == want
    if not dravo.wait_for(shows, timeout, interval=0.1):
        session.screenshot("wrong-%s.png" % what.replace(" ", "-"), session.rects()["window"])
        test.fail("%s: %s" % (what, differences(got[0], want, width)))


# -- snapshots --------------------------------------------------------------------


class Snapshot:
    """A decoded palette PNG: width, height, palette [(r, g, b)], rows
    (bytes of palette indices, top row first), chunk types in file order."""

    def __init__(self, width, height, palette, rows, chunks):
        self.width = width
        self.height = height
        self.palette = palette
        self.rows = rows
        self.chunks = chunks

    def values(self):
        """{pixel value: count} over the whole picture."""
        counts = {}
        for row in self.rows:
            for value in set(row):
                counts[value] = counts.get(value, 0) + row.count(value)
        return counts


def read_snapshot(path):
    """Decodes a snapshot file: signature, chunks with their CRCs, IHDR of an
    8-bit palette picture, PLTE, IDAT inflated, every row filter 0."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("%s: signature %r" % (path, data[:8]))
    at, chunks, fields = 8, [], {}
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if crc != zlib.crc32(kind + body):
            raise AssertionError("%s: CRC of %s" % (path, kind))
        chunks.append(kind.decode("ascii"))
        fields.setdefault(kind, b"")
        fields[kind] += body
        at += 12 + length
    width, height, depth, colour, method, filtering, interlace = struct.unpack(
        ">IIBBBBB", fields[b"IHDR"])
    if (depth, colour, method, filtering, interlace) != (8, 3, 0, 0, 0):
        raise AssertionError("%s: IHDR %r" % (path, fields[b"IHDR"]))
    plte = fields[b"PLTE"]
    palette = [tuple(plte[i:i + 3]) for i in range(0, len(plte), 3)]
    image = zlib.decompress(fields[b"IDAT"])
    if len(image) != (width + 1) * height:
        raise AssertionError("%s: %d image bytes for %dx%d" % (path, len(image), width, height))
    rows = []
    for r in range(height):
        line = image[r * (width + 1):(r + 1) * (width + 1)]
        if line[0] != 0:
            raise AssertionError("%s: row %d has filter %d" % (path, r, line[0]))
        rows.append(line[1:])
    return Snapshot(width, height, palette, rows, chunks)


def snapshot_names(session):
    """The names of the files in the program's working folder, sorted, but
    the recovery file, which is there whenever the canvas has changes that
    no snapshot holds."""
    return sorted(n for n in os.listdir(session.work) if n != "_recovery.PNG")


def save(test, session, number, pen=1, eraser=16, size=(600, 704)):
    """Presses Ctrl+S; waits for the caption "saved _0NNN.PNG" with the
    canvas size and pen widths given and returns the decoded file."""
    name = "_%04d.PNG" % number
    session.ctrl_key("s")
    expect_caption(test, session, status(*size, pen=pen, eraser=eraser,
                                         message=b"saved " + name.encode("ascii")))
    path = os.path.join(session.work, name)
    test.assertTrue(os.path.isfile(path), "no %s in %s" % (name, snapshot_names(session)))
    return read_snapshot(path)


# -- packed bitmaps (CF_DIB) ----------------------------------------------------------


def packed_dib(width, height, table, rows, bits=8, used=0):
    """A packed bitmap as CF_DIB holds it: the 40-byte header (no
    compression, biClrUsed `used`), the colour table (BGRX bytes) and the
    rows (bytes of the full stride each, bottom row first)."""
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 0, 0, used, 0)
    return header + table + b"".join(rows)


def bgrx(palette):
    """A palette of (r, g, b) as the BGRX entries of a bitmap's colour table."""
    return b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
