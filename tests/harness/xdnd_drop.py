#!/usr/bin/python3
"""Drops files on an X window at a point, as a file manager does (XDND).

Usable as a module (drop_files) and as a script:

    xdnd_drop.py X Y PATH...

X and Y are root-window coordinates of the X display named by $DISPLAY.
Exit code 0 when the target accepted the drop and finished it, 1 otherwise
(the reason goes to stderr).

What Wine needs from a drag source, in this order:
- the source owns XdndSelection, set with a real server time (not
  CurrentTime);
- messages go to the deepest window under the point that has XdndAware;
- XdndEnter offers text/uri-list, XdndPosition carries root coordinates and
  XdndActionCopy;
- Wine asks for the selection (SelectionRequest for text/uri-list) before it
  answers XdndStatus, so the source must serve requests while it waits;
- then XdndDrop, and XdndFinished ends the exchange.
The data is one file:// URI per path, percent-encoded UTF-8, CRLF between
them. A window that did not call DragAcceptFiles refuses the drop.
"""

import os
import select
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display as xdisplay, error as xerror
from Xlib.protocol import event as xevent

XDND_VERSION = 5
URI_LIST = "text/uri-list"
DEADLINE = 60  # seconds for an answer: reached only when none comes


class DropError(Exception):
    """The drop did not happen; the message says at which step."""


def make_uri_list(paths):
    """Returns the text/uri-list bytes for the paths (made absolute)."""
    uris = ["file://" + urllib.parse.quote(os.path.abspath(p)) for p in paths]
    return "\r\n".join(uris).encode("utf-8")


def get_server_time(disp, window):
    """Returns a real server timestamp: the time of a property change on window."""
    window.change_attributes(event_mask=X.PropertyChangeMask)
    stamp = disp.intern_atom("DRAVO_DND_TIMESTAMP")
    window.change_property(stamp, Xatom.STRING, 8, b"t")
    disp.flush()
    deadline = time.monotonic() + DEADLINE
    while time.monotonic() < deadline:
        ev = next_event(disp, deadline)
        if ev is not None and ev.type == X.PropertyNotify and ev.atom == stamp:
            return ev.time
    raise DropError("no PropertyNotify for the server time")


def next_event(disp, deadline):
    """Returns the next X event, or None when deadline (monotonic) passes."""
    while disp.pending_events() == 0:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        select.select([disp.fileno()], [], [], min(left, 0.05))
    return disp.next_event()


def xdnd_version(disp, window):
    """Returns the XdndAware version of window, or 0 when it has none."""
    aware = disp.intern_atom("XdndAware")
    try:
        prop = window.get_full_property(aware, X.AnyPropertyType)
    except xerror.XError:
        return 0
    if prop is None or len(prop.value) == 0:
        return 0
    return int(prop.value[0])


def find_target(disp, x, y):
    """Returns (window, version): the deepest XdndAware window under root (x, y)."""
    root = disp.screen().root
    window, found, version = root, None, 0
    while True:
        child = window.translate_coords(root, x, y).child
        if child == X.NONE or child == 0:
            break
        window = child
        v = xdnd_version(disp, window)
        if v > 0:
            found, version = window, v
    if found is None:
        raise DropError("no XdndAware window at %d,%d" % (x, y))
    return found, version


def send_client_message(disp, target, type_name, data):
    """Sends a 32-bit ClientMessage of type type_name with five longs to target."""
    values = list(data) + [0] * (5 - len(data))
    ev = xevent.ClientMessage(window=target, client_type=disp.intern_atom(type_name),
                              data=(32, values))
    target.send_event(ev, event_mask=0, propagate=False)
    disp.flush()


def answer_selection_request(disp, ev, payload):
    """Serves a SelectionRequest for XdndSelection: text/uri-list or TARGETS."""
    uri_list = disp.intern_atom(URI_LIST)
    targets = disp.intern_atom("TARGETS")
    prop = ev.property if ev.property != X.NONE else ev.target
    if ev.target == uri_list:
        ev.requestor.change_property(prop, uri_list, 8, payload)
    elif ev.target == targets:
        ev.requestor.change_property(prop, Xatom.ATOM, 32, [targets, uri_list])
    else:
        prop = X.NONE
    notify = xevent.SelectionNotify(time=ev.time, requestor=ev.requestor, selection=ev.selection,
                                    target=ev.target, property=prop)
    ev.requestor.send_event(notify, event_mask=0, propagate=False)
    disp.flush()


def wait_client_message(disp, type_name, payload, timeout):
    """Waits for a ClientMessage of type_name to the source, serving selection
    requests meanwhile; returns its data longs."""
    wanted = disp.intern_atom(type_name)
    deadline = time.monotonic() + timeout
    while True:
        ev = next_event(disp, deadline)
        if ev is None:
            raise DropError("no %s within %.0f s" % (type_name, timeout))
        if ev.type == X.SelectionRequest:
            answer_selection_request(disp, ev, payload)
        elif ev.type == X.ClientMessage and ev.client_type == wanted:
            return ev.data[1]


def drop_files(paths, x, y, display_name=None, timeout=DEADLINE):
    """Drops paths on the window at root coordinates (x, y) of the display
    (default $DISPLAY). Returns when the target has finished the drop; raises
    DropError when it refused or did not answer in time."""
    disp = xdisplay.Display(display_name)
    try:
        root = disp.screen().root
        source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, X.InputOutput)
        payload = make_uri_list(paths)
        now = get_server_time(disp, source)
        selection = disp.intern_atom("XdndSelection")
        source.set_selection_owner(selection, now)
        if disp.get_selection_owner(selection) != source:
            raise DropError("could not own XdndSelection")
        target, version = find_target(disp, x, y)
        version = min(version, XDND_VERSION)
        uri_list = disp.intern_atom(URI_LIST)
        copy = disp.intern_atom("XdndActionCopy")
        send_client_message(disp, target, "XdndEnter", [source.id, version << 24, uri_list])
        send_client_message(disp, target, "XdndPosition",
                            [source.id, 0, (x << 16) | (y & 0xFFFF), now, copy])
        status = wait_client_message(disp, "XdndStatus", payload, timeout)
        if status[1] & 1 == 0:
            send_client_message(disp, target, "XdndLeave", [source.id])
            raise DropError("target 0x%x refused the drop" % target.id)
        send_client_message(disp, target, "XdndDrop", [source.id, 0, now])
        finished = wait_client_message(disp, "XdndFinished", payload, timeout)
        if version >= 5 and finished[1] & 1 == 0:
            raise DropError("target 0x%x finished without accepting" % target.id)
        source.destroy()
        disp.flush()
    finally:
        disp.close()


def main(argv):
    """Script entry: xdnd_drop.py X Y PATH..."""
    if len(argv) < 4:
        print("usage: xdnd_drop.py X Y PATH...", file=sys.stderr)
        return 2
    try:
        drop_files(argv[3:], int(argv[1]), int(argv[2]))
    except DropError as e:
        print("xdnd_drop: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
