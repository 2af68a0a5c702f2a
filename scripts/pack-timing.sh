#!/usr/bin/env bash
# Figures of pack_image pack on a large release (the built-in table's names scaled up to
# PACK_RELEASE_MIB MiB, default 512, about 537 MB): on one thread and on every core
# (--jobs 1, --jobs $(nproc)), each beside gzip -6 of the same bytes (the package files
# concatenated in table order), with the wall time, the peak resident memory and the output's
# size, and the machine's load before each. The two images must be the same bytes. Figures, not
# pass or fail: the goal line says MET or MISSED and the exit code is 0 either way. The folders:
# BUILD_DIR (default build), and within it WIN32_DIR, RELEASE_DIR and OUT_DIR (the release while
# the run lasts, default BUILD_DIR/pack-timing).
#   scripts/pack-timing.sh                      (make bench runs this)
#   PACK_RELEASE_MIB=128 scripts/pack-timing.sh
#   PACK_TOOL=FILE scripts/pack-timing.sh       (another build of the tool, such as an older
#                                                commit's; one without --jobs runs once)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
WIN32_DIR=${WIN32_DIR:-$BUILD_DIR/win32}
RELEASE_DIR=${RELEASE_DIR:-$BUILD_DIR/release}
OUT_DIR=${OUT_DIR:-$BUILD_DIR/pack-timing}
MIB=${PACK_RELEASE_MIB:-512}
GOAL_SHARE=0.35  # the time on every core over the time on one

cmake --build "$RELEASE_DIR" --target pack_image write_release_folder >/dev/null
cmake --build "$WIN32_DIR" --target test_installer >/dev/null
pack=${PACK_TOOL:-$RELEASE_DIR/tools/pack_image}

rm -rf "$OUT_DIR"
mkdir -p "$OUT_DIR"
out=$(cd "$OUT_DIR" && pwd)
trap 'rm -rf "$out"' EXIT
trap 'exit 130' INT TERM
folder=$out/${MIB}MiB
"$RELEASE_DIR/tests/support/package/write_release_folder" --mib "$MIB" --out "$folder" \
  --installer "$WIN32_DIR/tests/wine/programs/test_installer.exe"
"$RELEASE_DIR/tools/pack_image" table --from "$folder" >"$folder.table"
# The launcher of the release's table, built as make image builds it, which its summary line
# names (and a first pack, which also brings the files into the page cache).
summary=$(make --no-print-directory image PACKAGE="$folder" OUT="$out/first.exe" \
  TABLE="$folder.table" BUILD_DIR="$BUILD_DIR")
launcher=$(printf '%s\n' "$summary" | sed -n 's/.*(launcher: \(.*\))$/\1/p')
rm -f "$out/first.exe"
bytes=$(awk '!/^#/ && NF { sum += $1 } END { print sum }' "$folder.table")
names=()
while read -r size name; do
  case $size in '' | '#'*) continue ;; esac
  names+=("$folder/$name")
done <"$folder.table"

# Runs the command after -- under /usr/bin/time; prints "SECONDS PEAK_KIB".
measure() {
  /usr/bin/time -f '%e %M' -o "$out/time.txt" "$@" >/dev/null
  cat "$out/time.txt"
}

echo "pack_image pack of a ${MIB} MiB release ($bytes bytes), $(nproc) cores, $pack:"
runs=(1 "$(nproc)")
"$pack" --help | grep -q -- '--jobs' || runs=(default)
declare -A seconds
for jobs in "${runs[@]}"; do
  with_jobs=()
  [ "$jobs" = default ] || with_jobs=(--jobs "$jobs")
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  read -r s kib < <(measure "$pack" pack --program "$launcher" --package "$folder" \
    --out "$out/jobs-$jobs.exe" --table "$folder.table" "${with_jobs[@]}")
  seconds[$jobs]=$s
  size=$(stat -c %s "$out/jobs-$jobs.exe")
  printf '  %-22s %6.2f s, peak %6.1f MiB, image %d bytes (%.3f:1)   load %s\n' \
    "pack --jobs $jobs:" "$s" "$(echo "$kib / 1024" | bc -l)" "$size" \
    "$(echo "$bytes / $size" | bc -l)" "$load"
done
load=$(cut -d' ' -f1-3 /proc/loadavg)
read -r s kib < <(measure sh -c 'cat "$@" | gzip -6 >"$0"' "$out/gzip.gz" "${names[@]}")
gzip_size=$(stat -c %s "$out/gzip.gz")
printf '  %-22s %6.2f s, peak %6.1f MiB, output %d bytes           load %s\n' \
  "cat | gzip -6:" "$s" "$(echo "$kib / 1024" | bc -l)" "$gzip_size" "$load"
# Deflate data beside deflate data: the image less its program part, the zlib header and the
# check value; gzip's output less its 10-byte header and 8-byte trailer.
offset=$("$RELEASE_DIR/tools/pack_image" table --rows | awk '$1 == "payload-offset" { print $2 }')
image=$(stat -c %s "$out/jobs-${runs[0]}.exe")
printf '  deflate data: pack %d bytes, gzip -6 %d bytes (pack %+.2f %%)\n' \
  $((image - offset - 6)) $((gzip_size - 18)) \
  "$(echo "100 * ($image - $offset - 6) / ($gzip_size - 18) - 100" | bc -l)"
if [ "${#runs[@]}" = 2 ]; then
  if cmp -s "$out/jobs-1.exe" "$out/jobs-${runs[1]}.exe"; then
    echo "  --jobs 1 and --jobs ${runs[1]} wrote the same bytes"
  else
    echo "  --jobs 1 and --jobs ${runs[1]} wrote DIFFERENT bytes"
  fi
  share=$(echo "${seconds[${runs[1]}]} / ${seconds[1]}" | bc -l)
  verdict=$(echo "$share <= $GOAL_SHARE" | bc -l)
  printf '  goal: on %d cores %.2f x the time on one (<= %.2f) %s\n' "${runs[1]}" "$share" \
    "$GOAL_SHARE" "$([ "$verdict" = 1 ] && echo MET || echo MISSED)"
fi
