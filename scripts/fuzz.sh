#!/usr/bin/env bash
# Fuzzes the stream inflater and the extraction with libFuzzer, under AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer on), for a bounded time.
#
#   scripts/fuzz.sh                 run for FUZZ_SECONDS (default 120) in build/fuzz
#   scripts/fuzz.sh --smoke         a short run (FUZZ_SMOKE_SECONDS, default 10), for the tests
#   scripts/fuzz.sh --build-dir D   use D as the clang build folder
#
# It configures and builds its own clang build, makes a seed corpus with the packing tool
# (valid, truncated, corrupted and padded payloads), fuzzes, and prints the executions and the
# verdict. Inputs that crash, hang or break an expectation are kept in the build folder as
# findings/crash-*, timeout-*, leak-*; each becomes a row of tests/fuzz/payload_regression_test.cpp.
# Exit status 0 only when the run ended without any finding.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-120}"
mode="full"

while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) mode="smoke"; seconds="${FUZZ_SMOKE_SECONDS:-10}" ;;
    --build-dir) build="$2"; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "fuzz.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$build"
build="$(cd "$build" && pwd)"
log="$build/configure-build.log"
# Beside the other tests, the smoke run builds with half the cores.
jobs=$(nproc)
[ "$mode" = "smoke" ] && jobs=$(( (jobs + 1) / 2 ))

# The clang build: the extraction code instrumented for coverage, the target linked with libFuzzer.
echo "fuzz: building the fuzz target in $build"
if ! { CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DLAUNCHER_FUZZ=ON -Wno-dev &&
       cmake --build "$build" --target payload_fuzzer pack_image -j "$jobs"; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "fuzz: the clang build failed (whole log: $log)" >&2
  exit 1
fi

# Seeds: package images made by the packing tool from a folder of package files, cut down to
# their payloads, then truncated, corrupted and padded; and small streams for the small table.
seeds="$build/seeds"
corpus="$build/corpus"
rm -rf "$seeds" "$corpus"
mkdir -p "$seeds/package" "$corpus"
cat >"$seeds/program.c" <<'EOF'
int main(void) { return 0; }
EOF
i686-w64-mingw32-gcc -Os -s -o "$seeds/program.exe" "$seeds/program.c"
"$build/tools/pack_image" table | awk '$1 ~ /^[0-9]+$/ { print $2, $3 }' >"$seeds/table.txt"
python3 - "$seeds" "$corpus" <<'EOF'
import os, sys, zlib
seeds, corpus = sys.argv[1], sys.argv[2]

def pattern(size, seed):
    # Runs of one line per file with a counter in it: compresses well, so the payload of the
    # whole package stays a few kilobytes.
    out = bytearray()
    line = 0
    while len(out) < size:
        out += b"file %d line %d\n" % (seed, line // 64)
        line += 1
    return bytes(out[:size])

rows = [line.split() for line in open(os.path.join(seeds, "table.txt"))]
for index, (name, size) in enumerate(rows):
    with open(os.path.join(seeds, "package", name), "wb") as f:
        f.write(pattern(int(size), index))

def keep(name, data):
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)

small = zlib.compress(pattern(1000, 99))
keep("small-valid", small)
keep("small-truncated", small[: len(small) // 2])
keep("small-check-cut", small[:-2])
keep("small-stored", zlib.compress(pattern(700, 98), 0))
keep("empty", b"")
EOF
"$build/tools/pack_image" pack --program "$seeds/program.exe" --package "$seeds/package" \
  --out "$seeds/package.img" >/dev/null
python3 - "$seeds/package.img" "$corpus" <<'EOF'
import os, sys
image, corpus = sys.argv[1], sys.argv[2]
payload = open(image, "rb").read()[81920:]

def keep(name, data):
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)

keep("package-valid", payload)
keep("package-truncated-half", payload[: len(payload) // 2])
keep("package-check-cut", payload[:-3])
middle = bytearray(payload)
middle[len(middle) // 2] ^= 0x55
keep("package-corrupted-middle", bytes(middle))
check = bytearray(payload)
check[-1] ^= 0x01
keep("package-corrupted-check", bytes(check))
keep("package-surplus", payload + b"surplus after the stream" * 4)
EOF
echo "fuzz: $(ls "$corpus" | wc -l) seeds, package payload $(stat -c %s "$corpus/package-valid") bytes"

# The run. Findings go to the build folder; the scratch files of the fake stay below it too.
mkdir -p "$build/tmp" "$build/findings"
run_log="$build/fuzz-$mode.log"
echo "fuzz: fuzzing for $seconds s (log: $run_log)"
set +e
(cd "$build/findings" && TMPDIR="$build/tmp" "$build/tests/fuzz/payload_fuzzer" \
   -max_total_time="$seconds" -timeout=10 -max_len=16384 -rss_limit_mb=2048 \
   -print_final_stats=1 "$corpus" >"$run_log" 2>&1)
status=$?
set -e
grep -E '^#[0-9]+.*(INITED|DONE)' "$run_log" | sed 's/^/fuzz: /' || true

runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$run_log" | grep -oE '[0-9]+$' || true)
findings=$(ls "$build/findings" | grep -E '^(crash|timeout|leak|oom|slow-unit)-' || true)
if [ "$status" -eq 0 ] && [ -z "$findings" ] && ! grep -qE 'ERROR: |runtime error' "$run_log"; then
  echo "fuzz: ${runs:-?} executions in $seconds s: no crash, leak, hang or sanitizer report"
  exit 0
fi
grep -E 'ERROR: |runtime error|SUMMARY|broken expectations' -A 8 "$run_log" | head -n 40 >&2 || true
echo "fuzz: ${runs:-?} executions in $seconds s: FINDINGS, exit status $status (log: $run_log)" >&2
for f in $findings; do echo "  $build/findings/$f" >&2; done
exit 1
