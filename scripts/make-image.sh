#!/usr/bin/env bash
# make image PACKAGE=DIR OUT=FILE [TABLE=FILE]: a package image of the files of DIR, checked,
# packed, verified against DIR, in one summary line.
#
# Without TABLE, the default launcher (LAUNCHER, which the Makefile has built) and its built-in
# table. With TABLE, a launcher with FILE's package table built in, in a folder of its own,
# build/win32-table-HASH, named by the table's rows: the default build and other tables' builds
# stay as they are, and the same table reuses its folder. The tool reads the table file once; the
# build holds a table file of the rows it read, so moving, editing or swapping the original later
# changes nothing there. The Makefile has built the tool (PACK_TOOL, build/release) before.
#
# PACKAGE, OUT and TABLE arrive as the user wrote them (the Makefile takes them unexpanded), and
# reach the tool and every command as one word each; a name that starts with a dash is given as
# ./NAME, so that no command takes it for an option.
set -euo pipefail

PACKAGE=${PACKAGE-} OUT=${OUT-} TABLE=${TABLE-}
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
pack=${PACK_TOOL:-$BUILD_DIR/release/tools/pack_image}
LAUNCHER=${LAUNCHER:-$BUILD_DIR/win32/src/app/launcher.exe}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

refuse() {
    echo "make image: $*" >&2
    exit 1
}

if [ -z "$PACKAGE" ] || [ -z "$OUT" ]; then
    echo "usage: make image PACKAGE=<folder of the package files> OUT=<package image> [TABLE=<table file>]" >&2
    exit 2
fi
# A line break would split the one summary line, and every message that names the path.
for name in PACKAGE OUT TABLE; do
    case ${!name} in
    *$'\n'*) refuse "$name holds a line break; give a path without one" ;;
    esac
done

# `path` as an operand: ./NAME for a name that starts with a dash.
operand() {
    case $1 in
    -*) printf './%s' "$1" ;;
    *) printf '%s' "$1" ;;
    esac
}
package=$(operand "$PACKAGE") out=$(operand "$OUT") table=""
[ -z "$TABLE" ] || table=$(operand "$TABLE")

# The output is never an input: not the table file, the package folder or a file in it, under
# any spelling, through a link or as a hard link (-ef compares the files themselves); nor a new
# file in that folder, where it would be one file too many. Refused before anything is built.
if [ -n "$table" ] && [ -e "$out" ] && [ "$out" -ef "$table" ]; then
    refuse "OUT=$OUT is the table file TABLE=$TABLE; packing would overwrite it"
fi
if [ -e "$out" ] && [ "$out" -ef "$package" ]; then
    refuse "OUT=$OUT is the package folder PACKAGE=$PACKAGE; give the path of the image file"
fi
if [ -d "$package" ] && [ -e "$out" ]; then
    for file in "$package"/* "$package"/.*; do
        if [ -f "$file" ] && [ "$out" -ef "$file" ]; then
            refuse "OUT=$OUT is the package file $file itself; packing would overwrite it"
        fi
    done
fi
placed=$(readlink -m -- "$out")
if [ -d "$package" ] && [ "$(dirname -- "$placed")" -ef "$package" ]; then
    refuse "OUT=$OUT lies in the package folder PACKAGE=$PACKAGE, where it would be an extra file; write it elsewhere"
fi

# The tool checks every rule of the table before anything is built; its refusal names the line.
# Its listing for scripts gives the rows and where the payload starts.
if [ -n "$table" ]; then
    listing=$("$pack" table --table "$table" --rows) || exit 1
else
    listing=$("$pack" table --rows) || exit 1
fi

launcher=$LAUNCHER
build_table=""
if [ -n "$table" ]; then
    # TABLE is read once, by the tool above under its rules for links, and never by name again:
    # the build takes the rows of that read, written as a table file of its own, and pack and
    # verify take that file. The build folder and the files beside it are private, as the
    # launcher built there carries the table.
    table_rows=$(printf '%s\n' "$listing" | sed -n 's/^row //p')
    hash=$(printf '%s\n' "$table_rows" | sha256sum | cut -c1-16)
    dir=$BUILD_DIR/win32-table-$hash
    given_umask=$(umask)
    umask 077
    mkdir -p "$dir"
    chmod 700 "$dir"
    # Two runs for the same table share its build folder: the second waits for the first.
    exec 9>"$dir.lock"
    flock 9
    build_table=$dir/package_table.txt
    printf '%s\n' "$table_rows" | cmp -s - "$build_table" 2>/dev/null ||
        printf '%s\n' "$table_rows" >"$build_table"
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
    umask "$given_umask"
fi

with_table=()
[ -z "$build_table" ] || with_table=(--table "$build_table")
"$pack" pack --program "$launcher" --package "$package" --out "$out" "${with_table[@]}" >/dev/null
if ! report=$("$pack" verify "$out" --package "$package" "${with_table[@]}"); then
    echo "$report" >&2
    exit 1
fi

rows=$(printf '%s\n' "$listing" | awk '$1 == "row" { n++ } END { print n + 0 }')
total=$(printf '%s\n' "$listing" | awk '$1 == "row" { sum += $2 } END { print sum + 0 }')
offset=$(printf '%s\n' "$listing" | awk '$1 == "payload-offset" { print $2 }')
image=$(stat -c %s -- "$out")
echo "$OUT: $rows rows, $total bytes of package files in a payload of $((image - offset)) bytes," \
    "$image image bytes; verified against $PACKAGE (launcher: $launcher)"
