#!/usr/bin/env bash
# Figures under Wine (tests/wine/wine_timing.py): the launcher's start to its installer's start
# for the real package image beside a bare Win32 program's start to end, median of
# WINE_TIMING_RUNS runs each (default 7), in Wine's virtual desktop and on a bare X display; then
# releases of the built-in table's names scaled up to WINE_RELEASE_SIZES MiB (default 16,128;
# empty for none), each packed through the release path (pack_image table --from, make image
# TABLE=) and measured beside the block-copy reference in WINE_RELEASE_ROUNDS alternated rounds
# (default 5): start to installer, the split's cost per byte, the longest wait for an answer of
# the preparation panel. Needs the Win32, host and release builds.
#   scripts/wine-timing.sh
#   WINE_RELEASE_SIZES=16,64,128,512 scripts/wine-timing.sh
#   LAUNCHER_TREE=DIR scripts/wine-timing.sh   (the launcher of another source tree with its own
#                                               win32 build, such as an older commit's: its
#                                               make image packs the releases)
set -euo pipefail
cd "$(dirname "$0")/.."

HOST_DIR=${HOST_DIR:-build/host}
WIN32_DIR=${WIN32_DIR:-build/win32}
RELEASE_DIR=${RELEASE_DIR:-build/release}
OUT_DIR=${OUT_DIR:-build/wine-timing}
SIZES=${WINE_RELEASE_SIZES-16,128}
TREE=$(cd "${LAUNCHER_TREE:-.}" && pwd)

cmake --build "$HOST_DIR" --target write_package_folder print_expected_texts >/dev/null
cmake --build "$RELEASE_DIR" --target pack_image write_release_folder >/dev/null
cmake --build "$WIN32_DIR" --target test_installer bare_program window_probe panel_probe \
  block_copy_reference launcher >/dev/null
pack=$RELEASE_DIR/tools/pack_image

# The releases are large: they live in OUT_DIR/releases while the run lasts.
releases=$(mkdir -p "$OUT_DIR/releases" && cd "$OUT_DIR/releases" && pwd)
trap 'rm -rf "$releases"' EXIT
trap 'exit 130' INT TERM
release_args=()
for size in ${SIZES//,/ }; do
  folder=$releases/${size}MiB
  rm -rf "$folder"
  "$RELEASE_DIR/tests/support/package/write_release_folder" --mib "$size" --out "$folder" \
    --installer "$WIN32_DIR/tests/wine/programs/test_installer.exe"
  "$pack" table --from "$folder" >"$folder.table"
  make -C "$TREE" --no-print-directory image PACKAGE="$folder" OUT="$folder.exe" \
    TABLE="$folder.table" | grep -v '^ninja: no work to do'
  release_args+=(--release "${size}MiB" "$folder.exe" "$folder.table" "$folder")
done

python3 tests/wine/wine_timing.py --out "$OUT_DIR" --win32 "$WIN32_DIR" \
  --launcher "$TREE/build/win32/src/app/launcher.exe" --pack "$pack" \
  --folder-tool "$HOST_DIR/tests/support/package/write_package_folder" \
  --texts-tool "$HOST_DIR/tests/support/expected/print_expected_texts" --runs "${WINE_TIMING_RUNS:-7}" \
  --rounds "${WINE_RELEASE_ROUNDS:-5}" "${release_args[@]}"
