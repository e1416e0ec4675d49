#!/usr/bin/env bash
# Builds the libFuzzer targets of the theme engine, the symbol crop and the
# KiCad part readers with
# clang directly (no CMake build needed) and runs each one briefly.
#
#   scripts/run-fuzz.sh [seconds-per-target]     default 30 (three targets)
#
# FUZZ_BUILD_DIR  where binaries, the grown corpus and crash files go
#                 (default: build-fuzz in the source tree)
# FUZZ_CXX        the compiler (default: clang++)
# Exit status is non-zero when a target finds a crash, hang or leak; the
# reproducer is written to FUZZ_BUILD_DIR as crash-*/timeout-*/oom-*.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++}
mkdir -p "$out"

read -r -a re2_flags <<<"$(pkg-config --cflags --libs re2)"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Wall -Wextra -I"$root/src")
theme_sources=("$root"/src/theme/*.cpp "$root"/src/tools/decimal.cpp)

build() {
  local name=$1
  shift
  echo "building $name"
  "$cxx" "${flags[@]}" "$root/fuzz/$name.cpp" "$@" "${re2_flags[@]}" -o "$out/$name"
}

build fuzz_theme "${theme_sources[@]}"
build fuzz_geometry "${theme_sources[@]}" "$root/src/render_sym/geometry.cpp"
build fuzz_kicad_parts "$root"/src/kicad/*.cpp "$root"/src/check/*.cpp "$root"/src/tools/error.cpp

for target in theme geometry kicad_parts; do
  corpus=$out/corpus-$target
  mkdir -p "$corpus"
  echo "running fuzz_$target for ${seconds}s"
  "$out/fuzz_$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" \
    "$corpus" "$root/fuzz/seeds/$target"
done
