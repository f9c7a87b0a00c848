#!/usr/bin/python3
"""The largest canvas the size dialog allows, 16384 x 16384 (256 MiB of
pixels), is saved: the program is linked large-address aware, so its copy
for the save worker and the encoder's work space find room beside it.
"""

import os
import struct
import unittest
import zlib

import canvas_view
import dravo
from canvas_view import status

SIDE = 16384
TIMEOUT = 300  # seconds: only a fault reaches it
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020


def pe_characteristics(path):
    """The Characteristics field of a PE file's COFF header."""
    with open(path, "rb") as f:
        data = f.read(4096)
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise AssertionError("%s: no PE header" % path)
    (characteristics,) = struct.unpack_from("<H", data, pe + 4 + 18)
    return characteristics


def idat_rows(path):
    """(width, height, set of filtered row bytes) of a snapshot, inflated
    piecewise so that 256 MiB of rows are never held at once."""
    with open(path, "rb") as f:
        data = f.read()
    at, width, height, idat = 8, 0, 0, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        if kind == b"IDAT":
            idat.append(body)
        at += 12 + length
    inflate, stream, rows = zlib.decompressobj(), b"".join(idat), set()
    for _ in range(height):
        row = inflate.decompress(stream, width + 1)
        stream = inflate.unconsumed_tail
        if len(row) < width + 1:
            row += inflate.decompress(stream, width + 1 - len(row))
            stream = inflate.unconsumed_tail
        rows.add(row)
    if inflate.decompress(stream, 1):
        rows.add(b"bytes after the last row")
    return width, height, rows


class LargeCanvas(unittest.TestCase):
    def test_the_program_is_large_address_aware(self):
        exe = os.path.join(dravo.build_dir(), "bin", "Dravo.exe")
        self.assertTrue(pe_characteristics(exe) & IMAGE_FILE_LARGE_ADDRESS_AWARE)

    def test_the_largest_canvas_is_saved(self):
        with dravo.Session(self.id(), wintab="simulated") as s:
            s.start()
            s.wait_window()
            canvas_view.resize(self, s, SIDE, SIDE)
            s.ctrl_key("s")
            saved = status(SIDE, SIDE, message=b"saved _0000.PNG")
            ends = (saved, status(SIDE, SIDE, message=b"save failed."))
            dravo.wait_for(lambda: s.caption() in ends, TIMEOUT)
            self.assertEqual(s.caption(), saved)
            width, height, rows = idat_rows(os.path.join(s.work, "_0000.PNG"))
            self.assertEqual((width, height), (SIDE, SIDE))
            self.assertEqual(rows, {b"\0" + b"\xff" * SIDE}, "not a white canvas")
            s.close()
            self.assertEqual(s.wait_exit(TIMEOUT), 0)


if __name__ == "__main__":
    dravo.main()
