#!/bin/sh
# Builds the Release host benchmark of the extraction (no sanitizers) and runs it over the
# package table and generated payloads of 1, 16, 128 and 512 MiB, then prints the summary with
# the targets' verdicts. Figures, not pass or fail: the exit code is 0 whatever the verdicts.
#
#   scripts/bench.sh                          (make bench runs this)
#   BENCH_SIZES=1,16 scripts/bench.sh         (fewer or other sizes, MiB)
#   BENCH_REPETITIONS=5 scripts/bench.sh      (runs per step, the quickest counts; default 3)
#   BENCH_PROGRAM=FILE scripts/bench.sh       (the launcher image whose size is set beside its
#                                              budget; default build/win32/src/app/launcher.exe)
#   BENCH_BUILD_DIR=DIR scripts/bench.sh      (build folder, default build/bench; the payloads
#                                              go to DIR-data, or BENCH_DATA_DIR)
#   JOBS=N scripts/bench.sh                   (build jobs, default one per core)
#
# The generated payloads live in the data folder while the run lasts and are removed at the
# end, also when the run is interrupted. Google Benchmark's aggregates of every step (mean,
# median, spread and quickest, CPU and wall-clock) are kept in BUILD_DIR/benchmark-runs.json.
set -eu
cd "$(dirname "$0")/.."

BUILD_DIR=${BENCH_BUILD_DIR:-build/bench}
DATA_DIR=${BENCH_DATA_DIR:-$BUILD_DIR-data}
SIZES=${BENCH_SIZES:-1,16,128,512}
PROGRAM=${BENCH_PROGRAM:-build/win32/src/app/launcher.exe}
JOBS=${JOBS:-$(nproc)}

mkdir -p "$BUILD_DIR"
if ! { cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DHOST_SANITIZE=OFF \
         -DBUILD_BENCHMARKS=ON -Wno-dev &&
       cmake --build "$BUILD_DIR" --target launcher_bench -j "$JOBS"; } \
     >"$BUILD_DIR/build.log" 2>&1; then
    cat "$BUILD_DIR/build.log"
    echo "bench: the benchmark did not build (log above)" >&2
    exit 1
fi

rm -rf "$DATA_DIR"
mkdir -p "$DATA_DIR"
trap 'rm -rf "$DATA_DIR"' EXIT
trap 'exit 130' INT TERM

# The launcher image's size comes from the build; without an image the summary says so.
IMAGE_SIZE=
if [ -f "$PROGRAM" ]; then
    IMAGE_SIZE=--image-size=$(stat -c %s "$PROGRAM")
fi

echo "Extraction benchmark: $(nproc) cores, $(uname -m), sizes ${SIZES} MiB, launcher image ${PROGRAM}"
echo "Free space for the generated data ($DATA_DIR): $(df -Pk "$DATA_DIR" | awk 'NR==2 {printf "%d MiB", $4/1024}')"
echo "(each size needs about 3x its payload on disk at once; sizes that do not fit are skipped)"

"$BUILD_DIR/tests/bench/launcher_bench" \
    --data-dir="$(cd "$DATA_DIR" && pwd)" --sizes="$SIZES" $IMAGE_SIZE \
    --benchmark_repetitions="${BENCH_REPETITIONS:-3}" \
    --benchmark_out="$BUILD_DIR/benchmark-runs.json" --benchmark_out_format=json

echo
echo "Google Benchmark's aggregates per step: $BUILD_DIR/benchmark-runs.json"
