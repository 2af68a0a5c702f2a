#!/usr/bin/env bash
# make image PACKAGE=DIR OUT=FILE TABLE=FILE: a launcher with FILE's package table built in,
# packed with the files of DIR and verified against them, in one summary line.
#
# The launcher is built in a folder of its own for that table, build/win32-table-HASH, named by
# the table file's contents: the default build and other tables' builds stay as they are, and the
# same table reuses its folder. The build holds a copy of the table file, so moving or editing
# the original later changes nothing there. The Makefile has built the tool (build/release)
# before.
set -euo pipefail

: "${PACKAGE:?}" "${OUT:?}" "${TABLE:?}"
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
pack=${PACK_TOOL:-$BUILD_DIR/release/tools/pack_image}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

# The tool checks every rule of a table before anything is built; its refusal names the line.
# Its listing for scripts gives the rows and where the payload starts.
listing=$("$pack" table --table "$TABLE" --rows) || exit 1

hash=$(sha256sum <"$TABLE" | cut -c1-16)
dir=$BUILD_DIR/win32-table-$hash
mkdir -p "$dir"
# Two runs for the same table share its build folder: the second waits for the first.
exec 9>"$dir.lock"
flock 9
cmp -s "$TABLE" "$dir/package_table.txt" 2>/dev/null || cp "$TABLE" "$dir/package_table.txt"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$source_dir" -B "$dir" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DPACKAGE_TABLE="$(cd "$dir" && pwd)/package_table.txt" \
    >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
fi
if ! cmake --build "$dir" --target launcher -j "$JOBS" >"$dir.build.log" 2>&1; then
  # The budget check's own line says by how much and how many rows would fit.
  budget=$(grep -E 'over the budget of' "$dir.build.log" | sed -e 's/^ *//') || true
  if [ -n "$budget" ]; then
    echo "make image: $budget" >&2
  else
    tail -n 30 "$dir.build.log" >&2
    echo "make image: the launcher build in $dir failed (log: $dir.build.log)" >&2
  fi
  exit 1
fi
launcher=$dir/src/app/launcher.exe

"$pack" pack --program "$launcher" --package "$PACKAGE" --out "$OUT" --table "$TABLE" >/dev/null
if ! report=$("$pack" verify "$OUT" --package "$PACKAGE" --table "$TABLE"); then
  echo "$report" >&2
  exit 1
fi

rows=$(printf '%s\n' "$listing" | awk '$1 == "row" { n++ } END { print n + 0 }')
total=$(printf '%s\n' "$listing" | awk '$1 == "row" { sum += $2 } END { print sum + 0 }')
offset=$(printf '%s\n' "$listing" | awk '$1 == "payload-offset" { print $2 }')
image=$(stat -c %s "$OUT")
echo "$OUT: $rows rows, $total bytes of package files in a payload of $((image - offset)) bytes," \
  "$image image bytes; verified against $PACKAGE (launcher: $launcher)"
