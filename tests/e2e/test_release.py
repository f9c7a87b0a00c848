#!/usr/bin/python3
"""The release archive as a Windows user gets it. The archive is made with
the package step's CPack configuration of the build tree and unpacked into a
folder whose path has blanks and Japanese characters. Its file list, its
texts and its two binaries are checked (only system DLLs imported, no debug
sections or symbols, the version resource), and the unpacked program runs
from a copy of that folder with the simulated tablet driver put beside it:
a scripted stroke, a snapshot saved into a working folder with such a name,
the canvas cleared, and the snapshot dropped back and read by the shipped
ifPNG.SPi.
"""

import os
import re
import shutil
import struct
import subprocess
import unittest
import zipfile

import canvas_view
import dravo
import tablet_pen
from canvas_view import expect_caption, status

VERSION = "0.15"
FOLDER = "Dravo-%s" % VERSION
ARCHIVE = "Dravo-%s-win32.zip" % VERSION
RELEASE_FILES = ["Dravo.exe", "LICENSE.txt", "NOTICES.txt", "README.txt", "ifPNG.SPi"]
UNPACKED = "配布 テスト"  # where the archive is unpacked
WORK = "作業 フォルダ"    # the program's working folder
# DLLs that every Windows has in its system folder.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "msvcrt.dll",
               "advapi32.dll", "comdlg32.dll", "comctl32.dll", "ole32.dll", "winmm.dll"}
OBJDUMP = "i686-w64-mingw32-objdump"
VS_FIXEDFILEINFO = 0xFEEF04BD
VFT_APP, VFT_DLL = 1, 2
RT_VERSION = 16
BOM = b"\xef\xbb\xbf"


def package_folder():
    """The folder of the archive and its unpacked copy (the sessions' own
    folders are emptied when they start)."""
    return os.path.join(dravo.build_dir(), "e2e-artifacts", "release.package")


def make_archive():
    """Runs CPack on the build tree's configuration into package_folder();
    returns the archive's path."""
    folder = package_folder()
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    config = os.path.join(dravo.build_dir(), "CPackConfig.cmake")
    done = subprocess.run(["cpack", "--config", config, "-B", folder], capture_output=True,
                          text=True, timeout=600)
    if done.returncode != 0:
        raise AssertionError("cpack failed (%d):\n%s%s" % (done.returncode, done.stdout,
                                                           done.stderr))
    return os.path.join(folder, ARCHIVE)


def crlf_only(data):
    """True when every line end of data is CRLF."""
    return data.count(b"\n") == data.count(b"\r\n") and data.count(b"\r") == data.count(b"\n")


def menu_texts():
    """The popup menu's item texts as res/dravo.rc spells them."""
    with open(os.path.join(dravo.source_dir(), "res", "dravo.rc"), encoding="utf-8") as f:
        return re.findall(r'^\s*MENUITEM "([^"]*)"', f.read(), re.MULTILINE)


# -- the PE file: imports, sections and the version resource ---------------------------------


def objdump(flag, path):
    return subprocess.run([OBJDUMP, flag, path], capture_output=True, text=True,
                          check=True).stdout


def imported_dlls(path):
    """The DLL names of the import table, lower case."""
    return sorted(name.lower() for name in re.findall(r"DLL Name: (\S+)", objdump("-p", path)))


def section_names(path):
    return re.findall(r"^\s*\d+ (\S+)", objdump("-h", path), re.MULTILINE)


def resource_data(data, type_id):
    """The bytes of the first resource of a type (first name, first
    language), found through the section table and .rsrc's directory, or
    None."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise AssertionError("no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional_size
    for i in range(sections):
        name, _, address, _, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".rsrc":
            break
    else:
        return None

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, raw + offset + 12)
        return [struct.unpack_from("<II", data, raw + offset + 16 + 8 * k)
                for k in range(named + ids)]

    level = [entry for entry in entries(0) if entry[0] == type_id]
    if not level:
        return None
    offset = level[0][1]
    while offset & 0x80000000:  # a directory: its first entry (name, then language)
        offset = entries(offset & 0x7FFFFFFF)[0][1]
    rva, size = struct.unpack_from("<II", data, raw + offset)
    start = rva - address + raw
    return data[start:start + size]


def version_blocks(data, at, end):
    """The blocks of a version resource between at and end: (key, type,
    value bytes, children [blocks])."""
    blocks = []
    while at + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value = data[value_at:value_at + (2 * value_length if kind == 1 else value_length)]
        children_at = (value_at + len(value) + 3) & ~3
        blocks.append((key, kind, value, version_blocks(data, children_at, at + length)))
        at = (at + length + 3) & ~3
    return blocks


def version_info(path):
    """The version resource: {"file": (a, b, c, d), "product": ..., "type":
    VFT_..., "strings": {name: text}} (every string table), or None."""
    with open(path, "rb") as f:
        data = resource_data(f.read(), RT_VERSION)
    if data is None:
        return None
    (key, _, fixed, children), = version_blocks(data, 0, len(data))
    fields = struct.unpack_from("<13I", fixed)
    if key != "VS_VERSION_INFO" or fields[0] != VS_FIXEDFILEINFO:
        raise AssertionError("%s: version block %r, signature 0x%x" % (path, key, fields[0]))

    def parts(high, low):
        return (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
    strings = {}
    for name, _, _, tables in children:
        if name == "StringFileInfo":
            for _, _, _, values in tables:
                for value_name, _, text, _ in values:
                    strings[value_name] = text.decode("utf-16-le").rstrip("\0")
    return {"file": parts(fields[2], fields[3]), "product": parts(fields[4], fields[5]),
            "type": fields[9], "strings": strings}


class ReleaseTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.archive = make_archive()
        cls.unpacked = os.path.join(package_folder(), UNPACKED)
        with zipfile.ZipFile(cls.archive) as archive:
            cls.names = archive.namelist()
            archive.extractall(cls.unpacked)
        cls.program = os.path.join(cls.unpacked, FOLDER)

    def read(self, name):
        with open(os.path.join(self.program, name), "rb") as f:
            return f.read()

    def test_archive_holds_the_program_its_plugin_and_the_texts(self):
        self.assertEqual(sorted(self.names),
                         [FOLDER + "/"] + ["%s/%s" % (FOLDER, name) for name in RELEASE_FILES])
        for name in ["README.txt", "LICENSE.txt", "NOTICES.txt"]:
            text = self.read(name)
            self.assertTrue(crlf_only(text), "%s: line ends other than CRLF" % name)
            text.decode("utf-8")
        with open(os.path.join(dravo.source_dir(), "LICENSE"), "rb") as f:
            self.assertEqual(self.read("LICENSE.txt"), f.read().replace(b"\n", b"\r\n"))
        readme = self.read("README.txt")
        self.assertTrue(readme.startswith(BOM), "README.txt has no byte order mark")
        readme = readme.decode("utf-8")
        self.assertIn("Dravo " + VERSION, readme)
        missing = [item for item in menu_texts() if item not in readme]
        self.assertEqual(missing, [], "menu items README.txt does not name")

    def test_binaries_use_only_system_dlls_carry_no_debug_data_and_say_their_version(self):
        for name, file_type in [("Dravo.exe", VFT_APP), ("ifPNG.SPi", VFT_DLL)]:
            with self.subTest(name):
                path = os.path.join(self.program, name)
                dlls = imported_dlls(path)
                self.assertIn("kernel32.dll", dlls)
                self.assertEqual([dll for dll in dlls if dll not in SYSTEM_DLLS], [],
                                 "imports beyond the system's DLLs")
                self.assertEqual([s for s in section_names(path) if s.startswith((".debug",
                                                                                  ".stab"))], [])
                self.assertIn("no symbols", objdump("-t", path))
                info = version_info(path)
                self.assertIsNotNone(info, "no version resource")
                self.assertEqual(info["file"], (0, 15, 0, 0))
                self.assertEqual(info["product"], (0, 15, 0, 0))
                self.assertEqual(info["type"], file_type)
                strings = info["strings"]
                self.assertEqual({key: strings.get(key) for key in
                                  ["ProductName", "ProductVersion", "FileVersion",
                                   "OriginalFilename"]},
                                 {"ProductName": "Dravo", "ProductVersion": VERSION,
                                  "FileVersion": VERSION, "OriginalFilename": name})
                self.assertTrue(strings.get("FileDescription"), strings)

    def test_unpacked_program_draws_saves_and_loads_its_snapshot_back(self):
        pen = tablet_pen.ScriptedPen(dravo.artifacts_for(self.id()))
        with dravo.Session(self.id(), wintab="simulated", env=pen.env(), program=self.program,
                           app_name=os.path.join(UNPACKED, FOLDER), work_name=WORK) as s:
            self.assertEqual(sorted(os.listdir(s.app)), sorted(RELEASE_FILES + ["Wintab32.dll"]))
            pen.begin(s)
            s.start()
            s.wait_window()
            self.assertEqual(s.caption(), b"Dravo v" + VERSION.encode("ascii"))
            pen.attach()
            pen.stroke(0, [(100, 100), (300, 100), (300, 220)])
            pen.sync()
            self.assertEqual(pen.wait_pixel((200, 100), tablet_pen.GREY), tablet_pen.GREY)

            png = canvas_view.save(self, s, 0)
            self.assertEqual((png.width, png.height), (600, 704))
            self.assertEqual(png.palette[png.rows[100][200]], tablet_pen.GREY)
            self.assertEqual(png.palette[png.rows[160][300]], tablet_pen.GREY)
            self.assertEqual(png.palette[png.rows[101][200]], tablet_pen.WHITE)

            canvas_view.run_command(self, s, "clear")
            self.assertEqual(pen.wait_pixel((200, 100), tablet_pen.WHITE), tablet_pen.WHITE)
            r = s.rects()
            centre = (r["origin"][0] + r["client"][0] // 2, r["origin"][1] + r["client"][1] // 2)
            s.drop([os.path.join(s.work, "_0000.PNG")], *centre)
            expect_caption(self, s, status(message=b"loaded."))
            canvas_view.assert_client_shows(self, s, canvas_view.render(png.rows, png.palette),
                                            "dropped snapshot")
            s.screenshot("loaded.png", s.rects()["window"])
            s.close()
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    dravo.main()
