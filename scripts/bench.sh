#!/bin/sh
# Builds the Release host benchmark of the extraction (build/bench, no sanitizers) and runs it
# over the package table and generated payloads of 1, 16, 128 and 512 MiB, then prints the
# summary table with the targets' verdicts. Figures, not pass or fail: the exit code is 0
# whatever the verdicts.
#
#   scripts/bench.sh                       (make bench runs this)
#   BENCH_SIZES=1,16 scripts/bench.sh      (fewer or other sizes, MiB)
#   BENCH_PROGRAM=FILE scripts/bench.sh    (another launcher image for the size line)
#   BENCH_REPETITIONS=5 scripts/bench.sh   (runs per step, the quickest counts; default 3, and
#                                           2 for payloads over 256 MiB)
#
# The generated payloads live in build/bench-data while the run lasts and are removed at the
# end, also when the run is interrupted. The per-run figures of Google Benchmark are kept in
# build/bench/benchmark-runs.txt and .json.
set -eu
cd "$(dirname "$0")/.."

BUILD_DIR=build/bench
DATA_DIR=build/bench-data
SIZES=${BENCH_SIZES:-1,16,128,512}
PROGRAM=${BENCH_PROGRAM:-build/win32/src/app/launcher.exe}
REPETITIONS=${BENCH_REPETITIONS:+--repetitions=$BENCH_REPETITIONS}

mkdir -p "$BUILD_DIR"
if ! { cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DHOST_SANITIZE=OFF \
         -DBUILD_BENCHMARKS=ON -Wno-dev &&
       cmake --build "$BUILD_DIR" --target launcher_bench -j "$(nproc)"; } \
     >"$BUILD_DIR/build.log" 2>&1; then
    cat "$BUILD_DIR/build.log"
    echo "bench: the benchmark did not build (log above)" >&2
    exit 1
fi

rm -rf "$DATA_DIR"
mkdir -p "$DATA_DIR"
trap 'rm -rf "$DATA_DIR"' EXIT
trap 'exit 130' INT TERM

echo "Extraction benchmark: $(nproc) cores, $(uname -m), sizes ${SIZES} MiB"
echo "Free space for the generated data ($DATA_DIR): $(df -Pk "$DATA_DIR" | awk 'NR==2 {printf "%d MiB", $4/1024}')"
echo "(each size needs about 3x its payload on disk at once; sizes that do not fit are skipped)"

"$BUILD_DIR/tests/bench/launcher_bench" \
    --data-dir="$PWD/$DATA_DIR" --sizes="$SIZES" --program="$PROGRAM" $REPETITIONS \
    --raw-log="$BUILD_DIR/benchmark-runs.txt" \
    --benchmark_out="$BUILD_DIR/benchmark-runs.json" --benchmark_out_format=json

echo
echo "Per-run figures: $BUILD_DIR/benchmark-runs.txt (and .json)"
