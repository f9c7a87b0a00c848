#!/usr/bin/python3
"""Checks that the program's includes point down.

    tools/check_includes.py [SOURCE_TOP]

- common/ (the status line, the texts, the View, the canvas record) is the
  lowest layer: it includes nothing from the other folders of the program;
- the subsystems (canvas/, tablet/, export/, import/) never include app/, the
  top of the program;
- portable files (no `_win32` in the name) include no Windows header, neither
  <windows.h> nor a `_win32` header of the program.

Prints every include that breaks a rule and exits 1 when there is one.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SUBSYSTEMS = ["canvas", "tablet", "export", "import"]
PROGRAM = ["app", "common"] + SUBSYSTEMS
SOURCES = (".h", ".cpp")


def includes(path):
    """(line number, delimiter, name) of each #include in a file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1), match.group(2)


def faults(top):
    """Every include of the program's folders that breaks a rule."""
    found = []
    for folder in PROGRAM:
        for name in sorted(os.listdir(os.path.join(top, folder))):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(folder, name)
            portable = "_win32" not in name
            for number, delimiter, target in includes(os.path.join(top, path)):
                where = "%s:%d: %s" % (path, number, target)
                upper = target.split("/")[0] if "/" in target else None
                if folder == "common" and delimiter == '"' and upper != "common":
                    found.append(where + " (common/ includes only common/)")
                if folder in SUBSYSTEMS and upper == "app":
                    found.append(where + " (a subsystem includes the top of the program)")
                if portable and (target.lower() == "windows.h" or "_win32" in target):
                    found.append(where + " (a portable file includes a Windows header)")
    return found


def main(argv):
    top = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = faults(top)
    for fault in found:
        print(fault)
    print("includes point down" if not found else "%d includes point the wrong way" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
