#!/bin/sh
# make_image_test.sh SOURCE_DIR HOST_BUILD_DIR
#
# make image with TABLE, as scripts/make-image.sh runs it, for a release folder unlike the
# built-in table: its table file from pack_image table --from, a launcher built for it in a
# folder of its own, one summary line with the image's SHA-256, an image that verifies and
# unpacks to the same files, the same bytes from a second run; a table file swapped for a link to
# a secret right after the tool's check, which the build never reads; and a table too large for
# the program image's budget refused with the number of rows that would fit, which then does fit.
set -eu

src=$1 host=$2
pack=$host/tools/pack_image
work=$(mktemp -d "${TMPDIR:-/tmp}/make-image-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# make_image PACKAGE OUT TABLE: scripts/make-image.sh with its build folders in $work.
make_image() {
    (cd "$src" && BUILD_DIR="$work/build" PACK_TOOL="$pack" PACKAGE="$1" OUT="$2" TABLE="$3" \
        scripts/make-image.sh)
}

# A release of five files: an empty one, one of 3 MiB, a name with a space, setup.exe and
# _ISDEL.EXE in other letter case (deterministic contents).
release=$work/release
mkdir "$release"
printf 'installer' >"$release/Setup.exe"
printf 'lock' >"$release/_isdel.exe"
: >"$release/empty.dat"
printf 'notes\n' >"$release/read me.txt"
head -c 3145728 /dev/zero | tr '\0' 'c' >"$release/data1.cab"
"$pack" table --from "$release" >"$work/release.table" || fail "table --from the release"

line=$(make_image "$release" "$work/one.exe" "$work/release.table") || fail "make image"
echo "$line"
digest=$(sha256sum <"$work/one.exe" | cut -c1-64)
case "$line" in
"$work/one.exe: 5 rows, 3145747 bytes of package files in a payload of "*" bytes, "*" image bytes, SHA-256 $digest; verified against $release (launcher: $work/build/win32-table-"*"/src/app/launcher.exe)") ;;
*) fail "expected one summary line of 5 rows and 3145747 bytes with the image's SHA-256 $digest, got: $line" ;;
esac
[ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || fail "expected one line, got: $line"
make_image "$release" "$work/two.exe" "$work/release.table" >/dev/null || fail "make image again"
cmp -s "$work/one.exe" "$work/two.exe" || fail "expected the same bytes from the same folder and table"
"$pack" unpack "$work/one.exe" "$work/unpacked" >/dev/null || fail "unpack"
diff -r "$release" "$work/unpacked" >/dev/null || fail "expected unpack to give the release's files"
echo "identical: two images of the release ($(stat -c %s "$work/one.exe") bytes), unpacked to its files"

# The table file swapped, right after the tool has checked it, for a link to a file only root
# may read, as another account sharing its folder could swap it: the build takes the rows the
# tool read, never the file again, so the image is the release's, no file of the build holds
# the secret, and the build folder and its table file are private.
secret="the root-only secret $$"
printf '%s\n' "$secret" >"$work/secret"
chmod 600 "$work/secret"
cp "$work/release.table" "$work/swapped.table"
cat >"$work/swapping-pack" <<END
#!/bin/sh
# The tool, and after its check of a table file, that file swapped for a link to the secret.
"$pack" "\$@" || exit
if [ "\$1 \$2" = "table --table" ] && [ ! -L "\$3" ]; then
    rm -f "\$3" && ln -s "$work/secret" "\$3"
fi
END
chmod +x "$work/swapping-pack"
line=$(cd "$src" && BUILD_DIR="$work/build" PACK_TOOL="$work/swapping-pack" PACKAGE="$release" \
    OUT="$work/swapped.exe" TABLE="$work/swapped.table" scripts/make-image.sh) ||
    fail "expected make image to pack the table as the tool read it before the swap"
[ -L "$work/swapped.table" ] || fail "expected the table file swapped for a link by then"
"$pack" verify "$work/swapped.exe" --package "$release" >/dev/null ||
    fail "expected the image of the release"
if grep -r -l -F "$secret" "$work/build" >/dev/null 2>&1; then
    fail "the build read the swapped table file: $(grep -r -l -F "$secret" "$work/build")"
fi
built=${line##*(launcher: }
built=${built%/src/app/launcher.exe)}
[ "$(stat -c %a "$built")" = 700 ] || fail "expected $built private, got $(stat -c %a "$built")"
[ "$(stat -c %a "$built/package_table.txt")" = 600 ] ||
    fail "expected $built/package_table.txt private, got $(stat -c %a "$built/package_table.txt")"
echo "swapped after its check: the table as the tool read it, the secret nowhere in the build"

# Rows of one byte each beside the two the launcher needs, $1 rows in all, and their folder.
rows_of() {
    mkdir -p "$work/rows$1"
    printf 'x' >"$work/rows$1/setup.exe"
    printf 'x' >"$work/rows$1/_ISDEL.EXE"
    i=3
    while [ "$i" -le "$1" ]; do
        printf 'x' >"$work/rows$1/f$i"
        i=$((i + 1))
    done
    "$pack" table --from "$work/rows$1" >"$work/rows$1.table"
}
rows_of 400
if refusal=$(make_image "$work/rows400" "$work/big.exe" "$work/rows400.table" 2>&1); then
    fail "expected a table of 400 rows to be over the budget"
fi
fit=$(printf '%s\n' "$refusal" | sed -n 's/.*its package table has 400 rows of 260 bytes, and at most \([0-9]*\) rows would fit$/\1/p')
[ -n "$fit" ] || fail "expected the budget message with the rows that would fit, got: $refusal"
echo "refused: $refusal"
rows_of "$fit"
make_image "$work/rows$fit" "$work/fit.exe" "$work/rows$fit.table" >/dev/null ||
    fail "expected the $fit rows the budget message names to fit"
rows_of $((fit + 1))
if make_image "$work/rows$((fit + 1))" "$work/over.exe" "$work/rows$((fit + 1)).table" >/dev/null 2>&1; then
    fail "expected $((fit + 1)) rows to be over the budget"
fi
echo "fits: $fit rows; $((fit + 1)) do not"
