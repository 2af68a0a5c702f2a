#!/bin/bash
# make_image_names_test.sh SOURCE_DIR HOST_BUILD_DIR WRITE_PACKAGE_FOLDER
#
# make image as users run it, from the source folder, on the builds beside HOST_BUILD_DIR (the
# Makefile's layout), without rebuilding them and with the tool of HOST_BUILD_DIR (make test
# builds no release build): without TABLE and with it, the one summary line
# for a folder, an image and a table whose names hold spaces, quotes, $ and backticks, each
# reaching the tool as written; names given to make that hold "$(shell ...)", "$$", backticks
# and ";" reaching it byte for byte with no command run; a line break in any of the three
# refused in one line; names that start with a dash taken as names; and an OUT that is an input
# (the table file, the package folder, a file in it, a hard link to one, a new file in it)
# refused in one line before anything is built, the input untouched.
set -eu

src=$1 host=$2 write_package_folder=$3
pack=$host/tools/pack_image
build=$(dirname "$host")
work=$(mktemp -d "${TMPDIR:-/tmp}/make-image-names-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

if [ ! -f "$build/win32/src/app/launcher.exe" ]; then
    echo "note: no Win32 build beside $host; make image is not run"
    exit 0
fi

# make image with the arguments given, its standard output and error together, without the
# builds' own "nothing to do".
run_make() {
    (cd "$src" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s --no-print-directory \
        -o deps image IMAGE_BUILDS= BUILD_DIR="$build" PACK_TOOL="$pack" "$@" 2>&1) |
        grep -v '^ninja: no work to do\.$' || true
}

odd=$work/'rel $2 "q" `touch pwned` '\''s'\'
"$write_package_folder" --broken-setup --out "$odd"
"$pack" table --from "$odd" >"$work/odd.table"
out=$work/'out $1 `touch pwned`.exe'
for table in "" "$work/odd.table"; do
    rm -f "$out"
    line=$(run_make PACKAGE="$odd" OUT="$out" TABLE="$table")
    case "$line" in
    "$out: 15 rows, 1222194 bytes of package files in a payload of "*"; verified against $odd (launcher: "*) ;;
    *) fail "expected make image TABLE=$table to pack the folder as it is named, got: $line" ;;
    esac
    [ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || fail "expected one line, got: $line"
    "$pack" verify "$out" --package "$odd" >/dev/null || fail "expected $out to verify"
    echo "$line"
done
[ ! -e "$src/pwned" ] && [ ! -e "$work/pwned" ] || fail "a backtick in a name ran a command"

# OUT is an input: refused in one line (make adds its own line after it), the input untouched.
cp "$work/odd.table" "$work/kept.table"
ln "$odd/DATA.TAG" "$work/hard.exe"
while IFS='|' read -r out table expected; do
    line=$(run_make PACKAGE="$odd" OUT="$out" TABLE="$table")
    first=${line%%$'\n'*}
    case "$first" in
    "make image: OUT=$out $expected"*) ;;
    *) fail "expected OUT=$out refused: $expected; got: $line" ;;
    esac
    case "$line" in
    "$first"$'\n'"make: *** "*) ;;
    *) fail "expected the refusal and make's own line, got: $line" ;;
    esac
    echo "$first"
done <<END
$work/odd.table|$work/odd.table|is the table file TABLE=$work/odd.table; packing would overwrite it
$odd|$work/odd.table|is the package folder PACKAGE=$odd
$odd/SETUP.EXE||is the package file $odd/SETUP.EXE itself
$work/hard.exe||is the package file $odd/DATA.TAG itself
$odd/new.exe||lies in the package folder PACKAGE=$odd, where it would be an extra file
END
cmp -s "$work/odd.table" "$work/kept.table" || fail "expected the table file untouched"
[ ! -e "$odd/new.exe" ] || fail "expected nothing written into the package folder"
for name in PACKAGE OUT TABLE; do
    line=$(run_make PACKAGE="$odd" OUT="$work/lines.exe" TABLE="$work/odd.table" \
        "$name=$work/two"$'\n'"lines")
    [ "${line%%$'\n'*}" = "make image: $name holds a line break; give a path without one" ] ||
        fail "expected a $name with a line break refused, got: $line"
done
[ ! -e "$work/lines.exe" ] || fail "expected nothing written for a name with a line break"

# Names that make or the shell would expand or run, given to make itself: make exports a
# variable of its command line into every recipe's environment and expands it to do so, so
# each of PACKAGE, OUT and TABLE with "$(shell ...)" would run the command once per recipe.
# Each reaches the tool byte for byte: the image is made at the name as written, the summary
# names the folder as written, and no command runs.
while IFS= read -r name; do
    rm -rf "$src/pwned" "$work/pwned"
    package=$work/"pkg $name" out=$work/"out $name.exe" table=$work/"table $name"
    cp -r "$odd" "$package"
    cp "$work/odd.table" "$table"
    line=$(run_make PACKAGE="$package" OUT="$out" TABLE="$table")
    case "$line" in
    "$out: 15 rows, 1222194 bytes of package files in a payload of "*"; verified against $package (launcher: "*) ;;
    *) fail "expected the image of PACKAGE=$package packed at OUT=$out as written, got: $line" ;;
    esac
    [ -f "$out" ] || fail "expected the image at the name as written: $out"
    "$pack" verify "$out" --package "$package" >/dev/null || fail "expected $out to verify"
    for folder in "$src" "$work" "$build"; do
        [ ! -e "$folder/pwned" ] || fail "the name $name ran a command (found $folder/pwned)"
    done
    echo "make image took the name as written: $name"
done <<'END'
$(shell touch pwned)
$$(touch pwned) $$$$ $$
`touch pwned`
; touch pwned ;
$(shell touch pwned)$$(touch pwned)`touch pwned`; touch pwned
END

# Names that start with a dash, relative to where the script runs, are names. (make runs in the
# source folder, so the script is run here from a folder of the test's own.)
mkdir "$work/dash"
cp -r "$odd" "$work/dash/-rel"
cp "$work/odd.table" "$work/dash/-t.table"
(cd "$work/dash" && BUILD_DIR="$build" PACK_TOOL="$pack" PACKAGE=-rel OUT=-out.exe TABLE=-t.table \
    "$src/scripts/make-image.sh" >/dev/null) ||
    fail "expected make-image.sh to take names that start with a dash"
"$pack" verify "$work/dash/-out.exe" --package "$work/dash/-rel" >/dev/null ||
    fail "expected dash/-out.exe to verify"
echo "names that start with a dash: -rel, -out.exe and -t.table packed and verified"
