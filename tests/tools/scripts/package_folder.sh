#!/bin/sh
# package_folder.sh PACK_IMAGE DIR
#
# Writes into DIR a package folder for tests: the files of the package table (as
# `pack_image table` prints it: row, name, size), each of its size, filled with a repeated line
# naming the file, so that the same call always gives the same bytes.
set -eu

pack_image=$1 dir=$2
mkdir -p "$dir"
"$pack_image" table | awk 'NR > 1 && $1 ~ /^[0-9]+$/ { print $2, $3 }' |
    while read -r name size; do
        yes "package file $name" | head -c "$size" >"$dir/$name"
    done
count=$(ls "$dir" | wc -l)
[ "$count" -eq 15 ] || { echo "package_folder.sh: expected 15 files, got $count" >&2; exit 1; }
