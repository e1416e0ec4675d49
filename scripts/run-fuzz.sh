#!/usr/bin/env bash
# Open-ended fuzzing for people hunting bugs; not part of the test command,
# whose fuzz tests replay the fixed seeds and past findings only.
#
#   scripts/run-fuzz.sh [SECONDS] [TARGET...]   default 60 s per target, every target
#
# Builds the targets in fuzz/ with clang and libFuzzer (ASan + UBSan) and runs
# each one for SECONDS, starting from fuzz/seeds/<target> and
# fuzz/findings/<target>. A crash, hang or leak stops that target with a
# non-zero status and leaves the reproducer in FUZZ_BUILD_DIR as
# <target>-crash-*/-timeout-*/-oom-*. Mend the fault, then keep the input as a
# regression: copy it into fuzz/findings/<target>/ with a name that says what
# it found; the test command replays it from then on.
#
# FUZZ_BUILD_DIR  build tree, grown corpora and reproducers (default: build-fuzz)
# FUZZ_CXX        the compiler (default: clang++)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
all_targets=()
for f in "$root"/fuzz/fuzz_*.cpp; do
  name=$(basename "$f" .cpp)
  all_targets+=("${name#fuzz_}")
done
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all_targets[@]}")

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DVELLIX_FUZZ_ENGINE=libfuzzer -DVELLIX_BUILD_TESTS=OFF -DVELLIX_BUILD_BENCH=OFF \
  -DVELLIX_BUILD_COMPANIONS=OFF >/dev/null
cmake --build "$out" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
  corpus=$out/corpus-$target
  mkdir -p "$corpus"
  inputs=("$corpus")
  for set in seeds findings; do
    [ -d "$root/fuzz/$set/$target" ] && inputs+=("$root/fuzz/$set/$target")
  done
  echo "== fuzz_$target for ${seconds}s =="
  if ! "$out/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/$target-" "${inputs[@]}"; then
    echo "fuzz_$target found a fault; reproducer in $out/" >&2
    status=1
  fi
done
exit "$status"
