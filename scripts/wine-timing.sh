#!/usr/bin/env bash
# Figures under Wine (tests/wine/wine_timing.py): the launcher's start to its installer's start
# for the real package image beside a bare Win32 program's start to end, median of
# WINE_TIMING_RUNS runs each (default 9), in Wine's virtual desktop and on a bare X display; then
# releases of the built-in table's names scaled up to WINE_RELEASE_SIZES MiB (default 16,128;
# empty for none), each packed through the release path (pack_image table --from, make image
# TABLE=) and measured beside the block-copy reference in WINE_RELEASE_ROUNDS alternated rounds
# (default 5): start to installer, the split's cost per byte, the longest wait for an answer of
# the preparation panel. Needs the Win32, host and release builds.
#   scripts/wine-timing.sh
#   WINE_RELEASE_SIZES=16,64,128,512 scripts/wine-timing.sh
#   WINE_BASELINE_COMMIT=C scripts/wine-timing.sh   (the launcher the built-in package is timed
#                                              against, built from this clone's history; default
#                                              f6f8e18, the last before the drains by the clock;
#                                              empty for none)
#   LAUNCHER_TREE=DIR scripts/wine-timing.sh   (the launcher of another source tree with its own
#                                               win32 build in DIR/build, such as another
#                                               commit's: its make image packs the releases)
# The folders: BUILD_DIR (default build), and within it HOST_DIR, WIN32_DIR, RELEASE_DIR and
# OUT_DIR (the figures and the releases, default BUILD_DIR/wine-timing).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
HOST_DIR=${HOST_DIR:-$BUILD_DIR/host}
WIN32_DIR=${WIN32_DIR:-$BUILD_DIR/win32}
RELEASE_DIR=${RELEASE_DIR:-$BUILD_DIR/release}
OUT_DIR=${OUT_DIR:-$BUILD_DIR/wine-timing}
SIZES=${WINE_RELEASE_SIZES-16,128}
TREE=$(cd "${LAUNCHER_TREE:-.}" && pwd)
# The build folder of the launcher tree's make image, and the launcher it packs the built-in
# package with: this tree's, or the other tree's own build.
if [ -n "${LAUNCHER_TREE:-}" ]; then
  TREE_BUILD_DIR=$TREE/build TREE_WIN32_DIR=$TREE/build/win32
else
  TREE_BUILD_DIR=$BUILD_DIR TREE_WIN32_DIR=$WIN32_DIR
fi

cmake --build "$HOST_DIR" --target write_package_folder print_expected_texts >/dev/null
cmake --build "$RELEASE_DIR" --target pack_image write_release_folder >/dev/null
cmake --build "$WIN32_DIR" --target test_installer bare_program window_probe panel_probe \
  block_copy_reference launcher >/dev/null
pack=$RELEASE_DIR/tools/pack_image

# The build folder of the launcher that make image's summary line (given) names, relative to the
# launcher tree unless absolute.
launcher_build_folder() {
  local launcher
  launcher=$(printf '%s\n' "$1" | sed -n 's/.*(launcher: \(.*\))$/\1/p')
  case $launcher in /*) ;; *) launcher=$TREE/$launcher ;; esac
  printf '%s\n' "${launcher%/src/app/launcher.exe}"
}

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
  summary=$(make -C "$TREE" --no-print-directory image PACKAGE="$folder" OUT="$folder.exe" \
    TABLE="$folder.table" BUILD_DIR="$TREE_BUILD_DIR")
  echo "$summary"
  # Its counting twin: the same package with the launcher whose drain counts and times itself,
  # built in the table's folder that make image used, which its summary line names.
  table_build=$(launcher_build_folder "$summary")
  if cmake --build "$table_build" --target counting_launcher >/dev/null 2>&1; then
    "$pack" pack --program "$table_build/tests/wine/programs/counting_launcher.exe" \
      --package "$folder" --out "$folder.counting.exe" --table "$folder.table" >/dev/null
  fi
  release_args+=(--release "${size}MiB" "$folder.exe" "$folder.table" "$folder")
done

# The launcher of the baseline commit, built once in its own folder from this clone's history:
# the built-in package is timed with it beside this tree's, in the same runs.
BASELINE_COMMIT=${WINE_BASELINE_COMMIT-f6f8e18}
baseline=()
if [ -n "$BASELINE_COMMIT" ]; then
  if git cat-file -e "$BASELINE_COMMIT^{commit}" 2>/dev/null; then
    baseline_tree=$OUT_DIR/baseline-$BASELINE_COMMIT
    baseline_launcher=$baseline_tree/build/win32/src/app/launcher.exe
    if [ ! -f "$baseline_launcher" ]; then
      rm -rf "$baseline_tree"
      mkdir -p "$baseline_tree"
      git archive "$BASELINE_COMMIT" | tar -x -C "$baseline_tree"
      make -C "$baseline_tree" --no-print-directory win32 >"$baseline_tree.build.log" 2>&1 || true
    fi
    if [ -f "$baseline_launcher" ]; then
      baseline=(--baseline-launcher "$baseline_launcher" --baseline-label "$BASELINE_COMMIT")
    else
      echo "The launcher of $BASELINE_COMMIT is not timed: it did not build" \
        "(log: $baseline_tree.build.log)."
    fi
  else
    echo "The launcher of $BASELINE_COMMIT is not timed: this clone does not hold that commit."
  fi
fi

counting=()
if cmake --build "$TREE_WIN32_DIR" --target counting_launcher >/dev/null 2>&1; then
  counting=(--counting-launcher "$TREE_WIN32_DIR/tests/wine/programs/counting_launcher.exe")
fi
python3 tests/wine/wine_timing.py --out "$OUT_DIR" --win32 "$WIN32_DIR" \
  "${counting[@]}" "${baseline[@]}" \
  --launcher "$TREE_WIN32_DIR/src/app/launcher.exe" --pack "$pack" \
  --folder-tool "$HOST_DIR/tests/support/package/write_package_folder" \
  --texts-tool "$HOST_DIR/tests/support/expected/print_expected_texts" --runs "${WINE_TIMING_RUNS:-9}" \
  --rounds "${WINE_RELEASE_ROUNDS:-5}" "${release_args[@]}"
