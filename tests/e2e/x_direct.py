"""The X server straight through libX11, for tests and benchmarks that
need input and screen reads faster than a helper process per call allows
(xdotool and import cost milliseconds each): XTest moves and buttons, and
XGetImage of a small box of the screen (about 0.04 ms a call here;
python-xlib's costs about three times as much).

    xs = x_direct.XScreen(session.display)
    xs.move(100, 200)                 # X screen coordinates, not waited for
    pixels = xs.box(100, 200, 4, 1)   # 32 bits a pixel
    xs.close()
"""

import ctypes

Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class XScreen:
    """A libX11 connection of its own: XTest moves and buttons, and one
    small XGetImage per poll."""

    def __init__(self, display_name):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x11, xtst = self.x11, self.xtst
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                              ctypes.c_ulong]
        self.display = x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError("cannot open display %s" % display_name)
        self.root = x11.XDefaultRootWindow(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def box(self, left, top, width, height):
        """The bytes of a box of the screen (32 bits a pixel)."""
        image = self.x11.XGetImage(self.display, self.root, left, top, width, height,
                                   ALL_PLANES, Z_PIXMAP)
        # XImage starts with four ints, then the data pointer.
        data = ctypes.c_void_p.from_address(image + 16).value
        pixels = ctypes.string_at(data, width * height * 4)
        self.x11.XDestroyImage(image)
        return pixels

    def move(self, x, y):
        """Sends an XTest move without waiting for the server's answer."""
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def button(self, number, down):
        self.xtst.XTestFakeButtonEvent(self.display, number, 1 if down else 0, 0)
        self.x11.XSync(self.display, 0)
