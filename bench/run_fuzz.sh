#!/usr/bin/env bash
# Builds the fuzz targets of bench/fuzz (clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own build folder and runs every target at once for
# the given number of seconds. CI does not run this.
#
#   bench/run_fuzz.sh [seconds-per-target] [target...]
#
#   seconds-per-target  how long each target runs (default 600)
#   target              fuzz_manifest, fuzz_item, fuzz_codec, fuzz_fragment, fuzz_bee,
#                       fuzz_animation, fuzz_pasteimage and/or fuzz_tiffpages (default: all
#                       eight)
#
# Environment:
#   CORVANA_FUZZ_DIR   build folder (default build/fuzz)
#   CORVANA_FUZZ_JOBS  parallel compile jobs (default: every core)
#
# In the build folder: seeds/ is written anew on every run by fuzz_seeds (made by the
# program's own code: a project written by the project writer, images encoded by Qt and
# libavif); corpus/<target>/ keeps what the fuzzer found across runs; logs/<target>.log
# holds the fuzzer's output, and artifacts/<target>/ any input that crashed it.
# Exits non-zero when a target found a fault.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

SECONDS_PER_TARGET="${1:-600}"
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(fuzz_manifest fuzz_item fuzz_codec fuzz_fragment fuzz_bee fuzz_animation
                                     fuzz_pasteimage fuzz_tiffpages)
BUILD_DIR="${CORVANA_FUZZ_DIR:-$CORVANA_ROOT/build/fuzz}"
JOBS="${CORVANA_FUZZ_JOBS:-$(nproc)}"

if ! [[ "$SECONDS_PER_TARGET" =~ ^[0-9]+$ ]] || [ "$SECONDS_PER_TARGET" -lt 1 ]; then
  echo "usage: $0 [seconds-per-target] [fuzz_manifest|fuzz_item|fuzz_codec|fuzz_fragment|fuzz_bee|fuzz_animation|fuzz_pasteimage|fuzz_tiffpages ...]" >&2
  exit 2
fi

# What the program's build needs, plus clang and its runtime libraries (libFuzzer and
# the sanitizers). Only this script asks for clang: the ordinary builds use GCC.
DEBIAN_PACKAGES+=(clang libclang-rt-dev)
ensure_packages
ensure_icons

export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvana-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export CCACHE_BASEDIR="$CORVANA_ROOT"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# -O1 with line tables: fast enough to fuzz, and every report names file and line. The
# library compiles in unity batches, as the other builds do, to keep the cold build short.
# Configured every time, so a folder made by an older script takes today's options.
CC=clang CXX=clang++ cmake -S "$CORVANA_ROOT" -B "$BUILD_DIR" -G Ninja \
  -DCORVANA_PHOSPHOR_DIR="$PHOSPHOR_DIR" \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" "-DCMAKE_C_FLAGS_DEBUG=-O1 -gline-tables-only" \
  -DCORVANA_UNITY_BUILD=ON -DCORVANA_BUILD_FUZZ=ON -DCORVANA_BUILD_TESTS=OFF -DCORVANA_BUILD_BENCH=OFF >/dev/null
# Automoc notices headers added to the globbed sources only when its stamps are gone.
find "$BUILD_DIR" -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target fuzz_seeds "${TARGETS[@]}"

FUZZ_BIN="$BUILD_DIR/bench/fuzz"
SEEDS="$BUILD_DIR/seeds"
rm -rf "$SEEDS"
ASAN_OPTIONS=detect_leaks=0 "$FUZZ_BIN/fuzz_seeds" "$SEEDS"

# Leaks inside system libraries (font configuration and the like) are not ours.
export LSAN_OPTIONS="suppressions=$CORVANA_ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}"

seed_folder() {
  case "$1" in
    fuzz_manifest) echo "$SEEDS/manifest" ;;
    fuzz_item) echo "$SEEDS/item" ;;
    fuzz_codec) echo "$SEEDS/codec" ;;
    fuzz_fragment) echo "$SEEDS/fragment" ;;
    fuzz_bee) echo "$SEEDS/bee" ;;
    fuzz_animation) echo "$SEEDS/animation" ;;
    fuzz_pasteimage) echo "$SEEDS/pasteimage" ;;
    fuzz_tiffpages) echo "$SEEDS/tiffpages" ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
}

mkdir -p "$BUILD_DIR/logs"
declare -A PIDS
for target in "${TARGETS[@]}"; do
  seeds="$(seed_folder "$target")"
  corpus="$BUILD_DIR/corpus/$target"
  artifacts="$BUILD_DIR/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  # Memory: the board targets decode within a ledger of 256 MB and Qt's readers stop at
  # 256 MB (64 MB in fuzz_codec), so a run holds some 600 MB with the sanitizers. Only the
  # program's own decoders (PSD, OpenEXR, Radiance HDR, TGA) check against the machine's
  # RAM budget, and an input of at most 64 KB can honestly expand that far only as a
  # compressed OpenEXR. 4 GB is therefore far above any honest run: a report over it is
  # a reader that trusted a size its bytes cannot hold, unless the input is such an image.
  args=(-max_total_time="$SECONDS_PER_TARGET" -timeout=30 -rss_limit_mb=4096 -malloc_limit_mb=4096
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/")
  case "$target" in
    fuzz_manifest | fuzz_item) args+=(-dict="$SEEDS/json.dict") ;;
  esac
  echo "Running $target for $SECONDS_PER_TARGET s (log: $BUILD_DIR/logs/$target.log)"
  "$FUZZ_BIN/$target" "${args[@]}" "$corpus" "$seeds" >"$BUILD_DIR/logs/$target.log" 2>&1 &
  PIDS[$target]=$!
done

status=0
for target in "${TARGETS[@]}"; do
  rc=0
  wait "${PIDS[$target]}" || rc=$?
  log="$BUILD_DIR/logs/$target.log"
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1 || true)"
  done_line="$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -n 1 || true)"
  if [ "$rc" -eq 0 ]; then
    echo "$target: clean, ${done_line:-$runs runs}"
  else
    status=1
    echo "$target: FAULT (exit $rc) after ${runs:-?} runs; see $log"
    grep -m 3 -E 'ERROR: |SUMMARY: |runtime error|qFatal|Test unit written to' "$log" || true
  fi
done
exit "$status"
