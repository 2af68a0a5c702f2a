#!/usr/bin/env bash
# make image PACKAGE=DIR OUT=FILE [TABLE=FILE] [SIGN_KEY=FILE SIGN_CERT=FILE]: a package image of
# the files of DIR, checked, packed, signed when a key is given, verified against DIR, and put in
# place under OUT only then, in one summary line.
#
# Without TABLE, the default launcher (LAUNCHER) and its built-in table. With TABLE, a launcher
# with FILE's package table built in, in a folder of its own, build/win32-table-HASH, named by the
# table's rows: the default build and other tables' builds stay as they are, and the same table
# reuses its folder. The tool reads the table file once; the build holds a table file of the rows
# it read, so moving, editing or swapping the original later changes nothing there. BUILDS names
# the Makefile's builds to bring up to date first (the tool, PACK_TOOL in build/release, and
# without TABLE the launcher), with MAKE_COMMAND; without BUILDS they are taken as they are.
#
# Whole or nothing: the image is packed, signed and verified as a pending file in a private folder
# beside OUT (.make-image-XXXXXX, mode 0700), and renamed onto OUT only once it verified; a run
# that fails or is interrupted at any step leaves OUT as it was and removes that folder. One run
# at a time works in OUT's folder: each holds a lock on the folder itself (flock), which needs no
# file in a folder others may write, and a second run refuses at once.
#
# Standard output gets exactly one line when the run succeeds, with the image's SHA-256; the
# builds' own output goes to a log under the build folder, shown when a build fails.
#
# PACKAGE, OUT and TABLE arrive as the user wrote them (the Makefile takes them unexpanded), and
# reach the tool and every command as one word each; a name that starts with a dash is given as
# ./NAME, so that no command takes it for an option.
set -euo pipefail

PACKAGE=${PACKAGE-} OUT=${OUT-} TABLE=${TABLE-}
SIGN_KEY=${SIGN_KEY-} SIGN_CERT=${SIGN_CERT-}
BUILDS=${BUILDS-} MAKE_COMMAND=${MAKE_COMMAND:-make}
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
pack=${PACK_TOOL:-$BUILD_DIR/release/tools/pack_image}
LAUNCHER=${LAUNCHER:-$BUILD_DIR/win32/src/app/launcher.exe}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

refuse() {
    echo "make image: $*" >&2
    exit 1
}

# SIGN_KEY and SIGN_CERT go together.
if [ -z "$PACKAGE" ] || [ -z "$OUT" ] ||
    { [ -n "$SIGN_KEY$SIGN_CERT" ] && { [ -z "$SIGN_KEY" ] || [ -z "$SIGN_CERT" ]; }; }; then
    echo "usage: make image PACKAGE=<folder of the package files> OUT=<package image> [TABLE=<table file>] [SIGN_KEY=<private key> SIGN_CERT=<certificate>]" >&2
    exit 2
fi
# A line break would split the one summary line, and every message that names the path.
for name in PACKAGE OUT TABLE SIGN_KEY SIGN_CERT; do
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


# An OUT that is a link stays one: the file it leads to is what is replaced, in its own folder.
# What is not a plain file is refused, as is a folder that does not exist.
if [ -e "$placed" ] && [ ! -f "$placed" ]; then
    refuse "OUT=$OUT is not a plain file; give the path of the image file"
fi
out_dir=$(dirname -- "$placed")
[ -d "$out_dir" ] || refuse "OUT=$OUT: the folder $out_dir does not exist"

# One run at a time in OUT's folder: the lock is the folder's own, held on a descriptor of it
# until the run ends.
exec 8<"$out_dir"
flock -n 8 || refuse "OUT=$OUT: another make image is at work in its folder $out_dir; wait for it, then run again"

# The pending image and everything made on the way, in a private folder beside OUT, gone at the
# end whatever happens; an interrupted run ends as it would have failed.
pending_dir="" build_log=""
cleanup() {
    [ -z "$pending_dir" ] || rm -rf -- "$pending_dir"
    [ -z "$build_log" ] || rm -f -- "$build_log"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
pending_dir=$(mktemp -d "$out_dir/.make-image-XXXXXX") && [ -d "$pending_dir" ] ||
    refuse "OUT=$OUT: cannot make a pending folder in $out_dir"
pending=$pending_dir/image.exe

# The builds the image needs, their output in a log that is shown when one fails.
if [ -n "$BUILDS" ]; then
    mkdir -p "$BUILD_DIR"
    build_log=$(mktemp "$BUILD_DIR/make-image-build.XXXXXX.log")
    # shellcheck disable=SC2086 # BUILDS is a list of the Makefile's target names
    if ! "$MAKE_COMMAND" --no-print-directory -C "$source_dir" $BUILDS BUILD_DIR="$BUILD_DIR" \
        JOBS="$JOBS" >"$build_log" 2>&1; then
        kept=$BUILD_DIR/make-image-build.log
        mv -f -- "$build_log" "$kept"
        build_log=""
        tail -n 40 "$kept" >&2
        refuse "the build failed (log: $kept); OUT=$OUT is as it was"
    fi
fi

# The tool checks every rule of the table before the launcher is built; its refusal names the line.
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
"$pack" pack --program "$launcher" --package "$package" --out "$pending" "${with_table[@]}" >/dev/null

if [ -n "$SIGN_KEY" ]; then
    # osslsigncode names its own reason; the image is left unsigned in the pending folder.
    if ! signing=$(osslsigncode sign -certs "$SIGN_CERT" -key "$SIGN_KEY" -h sha256 \
        -in "$pending" -out "$pending_dir/signed.exe" 2>&1); then
        printf '%s\n' "$signing" | grep -v '^$' | tail -n 5 >&2
        refuse "signing with SIGN_KEY=$SIGN_KEY and SIGN_CERT=$SIGN_CERT failed; OUT=$OUT is as it was"
    fi
    mv -f -- "$pending_dir/signed.exe" "$pending"
fi

# verify's FAILED verdict is its one line on standard error.
if ! report=$("$pack" verify "$pending" --package "$package" "${with_table[@]}" 2>/dev/null); then
    printf '%s\n' "$report" | tail -n 1 >&2
    refuse "the image did not verify; OUT=$OUT is as it was"
fi
signer=$(printf '%s\n' "$report" | sed -n 's/^OK (signed by \(.*\)): .*/\1/p')
digest=$(sha256sum <"$pending" | cut -c1-64)

# A replaced image keeps its mode; the rename puts the verified image in place at once.
[ ! -f "$placed" ] || chmod --reference="$placed" -- "$pending" 2>/dev/null || true
mv -f -T -- "$pending" "$placed"

rows=$(printf '%s\n' "$listing" | awk '$1 == "row" { n++ } END { print n + 0 }')
total=$(printf '%s\n' "$listing" | awk '$1 == "row" { sum += $2 } END { print sum + 0 }')
offset=$(printf '%s\n' "$listing" | awk '$1 == "payload-offset" { print $2 }')
image=$(stat -c %s -- "$placed")
signed=""
[ -z "$signer" ] || signed="signed by $signer; "
echo "$OUT: $rows rows, $total bytes of package files in a payload of $((image - offset)) bytes," \
    "$image image bytes, SHA-256 $digest; ${signed}verified against $PACKAGE (launcher: $launcher)"
