#!/usr/bin/env bash
# make demo: packs a demo package image and runs it under Wine on a virtual display (Xvfb),
# headless, narrating each step; saves screenshots and ends with a one-line verdict.
# The Makefile has installed what is missing and built build/win32 and build/host before.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
HOST_DIR=${HOST_DIR:-$BUILD_DIR/host}
WIN32_DIR=${WIN32_DIR:-$BUILD_DIR/win32}
DEMO_DIR=${DEMO_DIR:-$BUILD_DIR/demo}

# The demo's own host tool (the package folder writer) is part of the host build.
cmake --build "$HOST_DIR" --target write_package_folder pack_image >/dev/null
cmake --build "$WIN32_DIR" --target test_installer window_probe >/dev/null

exec python3 tests/wine/demo_run.py --build "$HOST_DIR" --win32 "$WIN32_DIR" --out "$DEMO_DIR" \
  ${DOCS_SHOT:+--docs-shot "$DOCS_SHOT"}
