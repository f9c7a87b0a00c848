#!/usr/bin/env bash
# Runs every test layer: unit tests of the portable core, fuzz targets for a
# bounded time, Win32 tests under Wine, and end-to-end tests of the whole
# program under Xvfb and Wine. Installs what it needs first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh" test
"$top/tools/build.sh"
exec ctest --test-dir "$top/build/native" --output-on-failure -j "$(nproc)" "$@"
