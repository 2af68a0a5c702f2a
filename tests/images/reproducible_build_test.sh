#!/bin/sh
# reproducible_build_test.sh SOURCE_DIR PACK_IMAGE WRITE_PACKAGE_FOLDER
#
# Two fresh Win32 builds of the project in two different folders give byte-identical program
# images, none of which carries a build path, and packing the same package folder with each
# launcher gives byte-identical package images.
set -eu

src=$1 pack_image=$2 folder_writer=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT
one=$work/one
two=$work/second/build-of-the-same-sources

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

jobs=$(nproc)
for dir in "$one" "$two"; do
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/i686-w64-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel -Wno-dev >"$work/configure.log" 2>&1 ||
        { cat "$work/configure.log"; fail "configure of $dir"; }
    cmake --build "$dir" -j "$jobs" >"$work/build.log" 2>&1 ||
        { tail -n 40 "$work/build.log"; fail "build in $dir"; }
done

[ -f "$one/src/app/launcher.exe" ] || fail "expected $one/src/app/launcher.exe to be built"
images=$(cd "$one" && find . -name CMakeFiles -prune -o -name '*.exe' -print | sort)
count=0
for image in $images; do
    [ -f "$two/$image" ] || fail "expected $image in both builds, missing in $two"
    cmp -s "$one/$image" "$two/$image" ||
        fail "expected $image byte-identical in both builds; they differ at: $(cmp "$one/$image" "$two/$image" | head -n 1)"
    for dir in "$one" "$two" "$src"; do
        if grep -q -a -F "$dir" "$one/$image"; then
            fail "expected no build path in $image, found $dir"
        fi
    done
    echo "identical: $image ($(stat -c %s "$one/$image") bytes)"
    count=$((count + 1))
done

"$folder_writer" --broken-setup --out "$work/pkg"
"$pack_image" pack --program "$one/src/app/launcher.exe" --package "$work/pkg" \
    --out "$work/image-one.exe" >/dev/null
"$pack_image" pack --program "$two/src/app/launcher.exe" --package "$work/pkg" \
    --out "$work/image-two.exe" >/dev/null
cmp -s "$work/image-one.exe" "$work/image-two.exe" ||
    fail "expected byte-identical package images from the two builds"
"$pack_image" verify --package "$work/pkg" -- "$work/image-one.exe" >/dev/null ||
    fail "expected the package image to verify"
echo "identical: $count program images and the package image ($(stat -c %s "$work/image-one.exe") bytes)"
