#!/bin/sh
# folder_edges_test.sh SOURCE_DIR
#
# The configure step holds the folders of src/ and tools/ to their edges (cmake/folder_edges.cmake).
# In a copy of the sources, configured once as it is, each row below makes one change and the
# configure step must stop with the row's line; the copy is then put back and must configure
# again, so that each refusal comes from its change alone. The last row's change is made to a
# configured folder and only built: the build runs the configure step first and stops the same way.
set -eu

src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/folder-edges-XXXXXX")
trap 'rm -rf "$work"' EXIT
copy=$work/source build=$work/build

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

mkdir "$copy"
for part in CMakeLists.txt cmake src tools tests; do
    cp -R "$src/$part" "$copy/"
done
rm -rf "$copy/tests/wine/work"

configure() {
    cmake -S "$copy" -B "$build" -G Ninja -Wno-dev >"$work/configure.log" 2>&1
}
configure || { cat "$work/configure.log" >&2; fail "the sources as they are do not configure"; }

# row NAME FILE SED_SCRIPT EXPECTED [build]: FILE (under the copy) changed by SED_SCRIPT must
# stop the configure step (or, with "build", the build) with a message that holds EXPECTED.
row() {
    name=$1 file=$copy/$2 script=$3 expected=$4 step=${5:-configure}
    cp "$file" "$work/kept"
    sed -i -e "$script" "$file"
    cmp -s "$file" "$work/kept" && fail "$name: the change did not apply to $2"
    if [ "$step" = build ]; then
        cmake --build "$build" --target payload >"$work/configure.log" 2>&1 && ran=0 || ran=1
    else
        configure && ran=0 || ran=1
    fi
    [ "$ran" = 1 ] || fail "$name: the $step step took the change"
    # CMake wraps its messages: compare with the message's words in one line.
    tr -s ' \n' '  ' <"$work/configure.log" | grep -qF -- "$expected" ||
        { cat "$work/configure.log" >&2; fail "$name: expected '$expected'"; }
    cp "$work/kept" "$file"
    configure || { cat "$work/configure.log" >&2; fail "$name: the restored sources do not configure"; }
    echo "$name: refused: $expected"
}

row ClimbingIncludeInSrc src/payload/work_dir.cpp \
    's|#include "payload/work_dir.h"|#include "../payload/work_dir.h"|' \
    'src/payload/work_dir.cpp: #include "../payload/work_dir.h": include a folder by its name, not by a path'
row ClimbingIncludeInTools tools/io/paths.cpp \
    's|#include "io/paths.h"|#include "../io/paths.h"|' \
    'tools/io/paths.cpp: #include "../io/paths.h": include a folder by its name, not by a path'
row PayloadIncludesTheApp src/payload/work_dir.cpp \
    's|#include "payload/work_dir.h"|&\n#include "app/win_main.h"|' \
    '#include "app/win_main.h": payload links nothing that exposes "app/win_main.h" (it links: ZLIB::ZLIB, platform)'
row HandoffIncludesTheApp src/handoff/watcher.cpp \
    's|#include "handoff/watcher.h"|&\n#include "app/win_main.h"|' \
    '#include "app/win_main.h": handoff links nothing that exposes "app/win_main.h" (it links: payload, platform)'
row PeIncludesIo tools/pe/pe_tables.cpp \
    's|#include "pe/pe_tables.h"|&\n#include "io/file_source.h"|' \
    '#include "io/file_source.h": tools_pe links nothing that exposes "io/file_source.h" (it links: nothing)'
# The package library shows pe/ to its users, since its headers hold PE images; the program
# links no pe/ of its own, so it may not include it.
row PackImageIncludesWhatItDoesNotLink tools/pack_image/commands.cpp \
    's|#include "image/check.h"|&\n#include "pe/pe_image.h"|' \
    '#include "pe/pe_image.h": pack_image links nothing that exposes "pe/pe_image.h"'
row PayloadLinksTheApp src/payload/CMakeLists.txt \
    's|  PRIVATE platform)|  PRIVATE platform app)|' \
    'payload reaches itself through the links of what it links (it links: ZLIB::ZLIB, platform, app): the folders'"'"' links form a cycle'
row AnEditedSourceIsReadAgain src/payload/work_dir.cpp \
    's|#include "payload/work_dir.h"|#include "../payload/work_dir.h"|' \
    'src/payload/work_dir.cpp: #include "../payload/work_dir.h": include a folder by its name, not by a path' \
    build
