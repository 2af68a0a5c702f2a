#!/bin/sh
# configure_table_test.sh SOURCE_DIR PACK_IMAGE
#
# The build reads PACKAGE_TABLE with the tool's reader: a Win32 configure with a table that
# pack_image table --table refuses (a device name, and one file in two letter cases) stops with
# the tool's line, unwrapped; and a build folder configured with a sound table stops the same
# way once its table file is changed to that one, as make image's folder of a table would.
set -eu

src=$1 pack=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/configure-table-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

printf '1 setup.exe\n1 _ISDEL.EXE\n1 CON\n1 data.cab\n1 DATA.CAB\n' >"$work/refused.txt"
if "$pack" table --table "$work/refused.txt" >/dev/null 2>"$work/tool.txt"; then
    fail "pack_image took the table"
fi
line=$(sed -e 's/^pack_image: refused: //' "$work/tool.txt")
[ "$line" = "$work/refused.txt:3: the name is the Windows device name CON (reserved with or without an extension)" ] ||
    fail "unexpected refusal of the tool: $line"

# configure DIR TABLE: a fresh Win32 configure as make image runs it, its output in DIR.log.
configure() {
    cmake -S "$src" -B "$1" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$src/cmake/i686-w64-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel -DPACKAGE_TABLE="$2" >"$1.log" 2>&1
}

if configure "$work/fresh" "$work/refused.txt"; then
    fail "the configure step took the table pack_image refuses"
fi
grep -qxF -- "$line" "$work/fresh.log" || { cat "$work/fresh.log" >&2; fail "expected the line '$line' in the configure output"; }
echo "refused at configure: $line"

cp "$src/src/payload/package_table.txt" "$work/table.txt"
configure "$work/kept" "$work/table.txt" || { cat "$work/kept.log" >&2; fail "configure with the built-in table"; }
cp "$work/refused.txt" "$work/table.txt"
expected=$(printf '%s\n' "$line" | sed -e 's|refused\.txt:|table.txt:|')
if cmake --build "$work/kept" --target payload_table >"$work/kept.build.log" 2>&1; then
    fail "the build took the changed table"
fi
grep -qxF -- "$expected" "$work/kept.build.log" || { cat "$work/kept.build.log" >&2; fail "expected the line '$expected' in the build output"; }
echo "refused at build, once the table changed: $expected"
