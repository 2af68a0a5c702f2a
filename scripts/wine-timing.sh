#!/usr/bin/env bash
# Figures under Wine: the launcher's start to its installer's start for the real package image,
# beside a bare Win32 program's start to end, median of WINE_TIMING_RUNS runs each (default 7),
# in Wine's virtual desktop and on a bare X display. Needs the Win32 and host builds.
#   scripts/wine-timing.sh
#   HOST_DIR=build/host WIN32_DIR=build/win32 WINE_TIMING_RUNS=9 scripts/wine-timing.sh
set -euo pipefail
cd "$(dirname "$0")/.."

HOST_DIR=${HOST_DIR:-build/host}
WIN32_DIR=${WIN32_DIR:-build/win32}
OUT_DIR=${OUT_DIR:-build/wine-timing}

cmake --build "$HOST_DIR" --target write_package_folder pack_image >/dev/null
cmake --build "$WIN32_DIR" --target test_installer bare_program window_probe launcher >/dev/null
exec python3 tests/wine/wine_timing.py --out "$OUT_DIR" --win32 "$WIN32_DIR" \
  --pack "$HOST_DIR/tools/pack_image" --folder-tool "$HOST_DIR/tests/write_package_folder" \
  --runs "${WINE_TIMING_RUNS:-7}"
