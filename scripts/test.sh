#!/usr/bin/env bash
# Builds vellix and runs every test: the suite in a normal build, then the
# suite again under AddressSanitizer + UndefinedBehaviorSanitizer. Both runs
# replay every fuzz target's seeds and past findings (fuzz/); open-ended
# fuzzing is scripts/run-fuzz.sh, outside this command, so the verdict never
# depends on luck. The Debian package is built as Debian builds it (a Release
# tree with dpkg-buildflags' hardening), installed on this machine, checked,
# read back for its hardening and removed.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)

echo "== build (RelWithDebInfo) =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLIX_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
echo "== tests =="
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Debian package =="
./scripts/check-package.sh

echo "== build (ASan + UBSan) =="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELLIX_SANITIZE=ON \
  -DVELLIX_BUILD_BENCH=OFF -DVELLIX_BUILD_COMPANIONS=OFF >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests under sanitizers =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
echo "== all tests passed =="
