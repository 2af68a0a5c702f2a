#!/usr/bin/env bash
# make demo: the Wine end-to-end happy path, packed from a demo package folder and run on a
# virtual display (Xvfb), headless, narrating each step; saves screenshots and ends with a
# one-line verdict. The Makefile has installed what is missing and built build/win32 and
# build/host before.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
HOST_DIR=${HOST_DIR:-$BUILD_DIR/host}
WIN32_DIR=${WIN32_DIR:-$BUILD_DIR/win32}
DEMO_DIR=${DEMO_DIR:-$BUILD_DIR/demo}

# The demo's host tools (the package folder writer, the expected texts) are test support.
cmake --build "$HOST_DIR" --target write_package_folder print_expected_texts pack_image >/dev/null
cmake --build "$WIN32_DIR" --target launcher test_installer window_probe >/dev/null

exec python3 tests/wine/demo_run.py --out "$DEMO_DIR" --win32 "$WIN32_DIR" \
  --pack "$HOST_DIR/tools/pack_image" --folder-tool "$HOST_DIR/tests/support/package/write_package_folder" \
  --texts-tool "$HOST_DIR/tests/support/expected/print_expected_texts" ${DOCS_SHOT:+--docs-shot "$DOCS_SHOT"}
