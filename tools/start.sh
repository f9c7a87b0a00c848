#!/usr/bin/env bash
# Starts Dravo under Wine: on the display when there is one (with the real
# tablet when Wine has one, else with the mouse as the pen; --mouse forces
# the mouse), or, with no display, headless on a private Xvfb, drawing a
# demo sketch and saving it. Installs and builds what it needs first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh" run
"$top/tools/build.sh" win32
exec /usr/bin/python3 "$top/tools/start.py" "$@"
