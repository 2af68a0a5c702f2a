#!/usr/bin/env bash
# Fuzzes every reader of untrusted bytes with libFuzzer, under AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer on), all targets at once across the machine's cores:
#   payload        the stream inflater and the launcher's extraction (through the Win32 stand-in)
#   package_image  pack_image verify and unpack, against each other and a plain inflate
#   pe_image       the PE reader and the program image check
#
#   scripts/fuzz.sh                 fuzz for FUZZ_SECONDS (default 480) in build/fuzz
#   scripts/fuzz.sh --seconds N     fuzz for N seconds
#   scripts/fuzz.sh --jobs N        fuzzing processes in all, and build jobs (default: one per core)
#   scripts/fuzz.sh --build-dir D   use D as the clang build folder
#   scripts/fuzz.sh --launcher F    the Win32 launcher packed into a seed when F exists
#                                   (default build/win32/src/app/launcher.exe)
#
# Each target's corpus lives in BUILD/corpus/TARGET and grows from run to run; every run also
# starts from seeds: the fixed rows of tests/fuzz/fuzz_rows.cpp and package images that pack_image
# makes (plain, signed, and with the launcher when the Win32 build has it). A crash, a sanitizer
# report, a broken expectation, a hang (-timeout), memory growth (-rss_limit_mb,
# -malloc_limit_mb) or a leak is a finding, kept as BUILD/findings/TARGET-* and copied to
# tests/fuzz/findings/TARGET/, where make test replays every file as a row of its target (commit
# it with the fix). Prints per target the executions, the coverage reached and the verdict;
# exits 0 only when no target found anything.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-480}"
jobs=$(nproc)
launcher="$root/build/win32/src/app/launcher.exe"

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --build-dir) build="$2"; shift ;;
    --launcher) launcher="$2"; shift ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "fuzz.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$build"
build="$(cd "$build" && pwd)"
targets=(payload package_image pe_image)

# The clang build: the code under test instrumented for coverage, the targets linked with
# libFuzzer, and the programs that make the seeds.
log="$build/configure-build.log"
echo "fuzz: building the fuzz targets in $build"
if ! { CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_FUZZ=ON -Wno-dev &&
       cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzzer}" pack_image \
         write_fixture_program write_package_folder write_fuzz_seeds; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "fuzz: the clang build failed (whole log: $log)" >&2
  exit 1
fi

# Seeds, made afresh: package images from the packing tool, and the fixed rows.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
"$build/tests/support/host/write_fixture_program" "$seeds/program.exe"
"$build/tests/support/package/write_package_folder" --broken-setup --out "$seeds/pkg"
images=("$seeds/packed.exe")
"$build/tools/pack_image" pack --program "$seeds/program.exe" --package "$seeds/pkg" \
  --out "$seeds/packed.exe" >/dev/null
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null &&
   "$root/tests/tools/scripts/sign_image.sh" "$seeds/packed.exe" "$seeds/signed.exe" \
     "$seeds/signer" >/dev/null 2>&1; then
  images+=("$seeds/signed.exe")
fi
if [ -f "$launcher" ] &&
   "$build/tools/pack_image" pack --program "$launcher" --package "$seeds/pkg" \
     --out "$seeds/launcher-packed.exe" >/dev/null; then
  images+=("$seeds/launcher-packed.exe")
fi
"$build/tests/fuzz/write_fuzz_seeds" "$seeds/inputs" "${images[@]}"

# The cores: the extraction is the slowest per input, the PE reader the quickest.
declare -A workers=([payload]=$(( jobs / 2 )) [pe_image]=$(( jobs / 5 )))
workers[package_image]=$(( jobs - workers[payload] - workers[pe_image] ))
declare -A max_len=([payload]=16384 [package_image]=32768 [pe_image]=81920)

# The fake's files and the unpacked folders go to memory when it can.
scratch_base="$build/tmp"
[ -w /dev/shm ] && scratch_base=/dev/shm
scratch=$(mktemp -d "$scratch_base/launcher-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
findings="$build/findings"
rm -rf "$findings"
mkdir -p "$findings"

echo "fuzz: ${#targets[@]} targets for $seconds s on $jobs cores" \
     "(payload ${workers[payload]}, package_image ${workers[package_image]}," \
     "pe_image ${workers[pe_image]} processes)"
# Each target runs as independent processes (-jobs, -workers) that share its corpus folder and
# pick up each other's finds; each writes its own log, BUILD/run/TARGET/fuzz-N.log.
pids=()
for target in "${targets[@]}"; do
  (( workers[$target] < 1 )) && workers[$target]=1
  run="$build/run/$target"
  rm -rf "$run"
  mkdir -p "$build/corpus/$target" "$scratch/$target" "$run"
  (cd "$run" && TMPDIR="$scratch/$target" "$build/tests/fuzz/${target}_fuzzer" \
     -jobs="${workers[$target]}" -workers="${workers[$target]}" -max_total_time="$seconds" \
     -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=512 -max_len="${max_len[$target]}" \
     -print_final_stats=1 -artifact_prefix="$findings/$target-" \
     "$build/corpus/$target" "$seeds/inputs/$target" >"$run/main.log" 2>&1) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

# The corpus keeps what the next run needs: the smallest set of its inputs, and this run's finds,
# that reaches the same coverage.
pids=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  rm -rf "$corpus.merged"
  mkdir -p "$corpus.merged"
  (cd "$build/run/$target" && TMPDIR="$scratch/$target" "$build/tests/fuzz/${target}_fuzzer" \
     -merge=1 -timeout=10 -rss_limit_mb=1024 -max_len="${max_len[$target]}" \
     "$corpus.merged" "$corpus" >"$build/run/$target/merge.log" 2>&1 &&
   rm -rf "$corpus" && mv "$corpus.merged" "$corpus") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

# Per target: the executions of all its processes, the most coverage one of them reached, and
# the findings: kept inputs, or a process that did not finish its run.
verdict=0
total=0
for target in "${targets[@]}"; do
  run="$build/run/$target"
  execs=$(cat "$run"/fuzz-*.log 2>/dev/null |
          sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' | awk '{ s += $1 } END { print s + 0 }')
  done_lines=$(cat "$run"/fuzz-*.log 2>/dev/null | grep -cE '^#[0-9]+[[:space:]]+DONE' || true)
  cov=$(cat "$run"/fuzz-*.log 2>/dev/null | sed -nE 's/^#[0-9]+[[:space:]]+DONE +cov: ([0-9]+) ft: ([0-9]+).*/\1 \2/p' |
        sort -n | tail -n 1)
  corpus=$(ls "$build/corpus/$target" | wc -l)
  kept=$(find "$findings" -name "$target-crash-*" -o -name "$target-timeout-*" \
           -o -name "$target-oom-*" -o -name "$target-leak-*" | wc -l)
  if [ "$kept" -gt 0 ] || [ "$done_lines" -lt "${workers[$target]}" ]; then
    state="FINDINGS: $kept inputs kept, $(( workers[$target] - done_lines )) processes stopped early"
    verdict=1
  else
    state="no crash, hang, leak, memory growth or broken expectation"
  fi
  total=$(( total + execs ))
  printf 'fuzz: %-13s %10s execs in %ss (%6s/s), coverage %4s edges %5s features, corpus %5s: %s\n' \
    "$target" "$execs" "$seconds" "$(( execs / seconds ))" "${cov%% *}" "${cov##* }" "$corpus" "$state"
done
echo "fuzz: $total executions in all"
if [ "$verdict" -ne 0 ]; then
  # Each kept input becomes a row that make test replays, in the folder of its target.
  for target in "${targets[@]}"; do
    for f in "$findings/$target"-{crash,timeout,oom,leak}-*; do
      [ -e "$f" ] || continue
      mkdir -p "$root/tests/fuzz/findings/$target"
      cp "$f" "$root/tests/fuzz/findings/$target/${f#"$findings/$target-"}"
      echo "  $f -> tests/fuzz/findings/$target/${f#"$findings/$target-"}" >&2
    done
  done
  grep -hE 'ERROR: |runtime error|broken expectations' -A 6 "$build"/run/*/fuzz-*.log |
    head -n 40 >&2 || true
  echo "fuzz: FINDINGS (logs: $build/run/TARGET/fuzz-N.log)" >&2
fi
exit "$verdict"
