#!/usr/bin/env bash
# vellix's own share of a chip's render: `vellix once MPN` on the sample chips,
# first with the stand-ins as they are (the render a user waits for), then
# with the outside programs made instant, so that what is left of the wall
# time is vellix itself plus three tiny programs starting.
#
# The instant programs replay what the real stand-ins wrote for the same chip
# in a first, untimed run; the render service answers identical uploads from
# its image cache. The features file is removed before every run, so each
# render includes the converter.
#
#   bench/own_time.sh [BUILD_DIR] [RUNS]
#
# Use a Release or RelWithDebInfo build. Never run by the tests. Own CPU time
# (vellix's process alone, without its children) is shown when `perf` exists.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
vellix=$build/src/vellix
bin=$build/companions/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/vellix-bench-own.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cp -r samples/library "$work/library"
mkdir -p "$work/fake" "$work/replay"

# One service renders every upload; the other answers repeats from its cache.
start_service() {  # NAME [FLAGS...]
  local name=$1
  shift
  "$bin/service-tarnmesh" --port 0 --port-file "$work/$name.port" --mode sync --quiet "$@" \
    >/dev/null 2>"$work/$name.log" &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/$name.port" ] && break; sleep 0.1; done
}
start_service real
start_service instant --cache-images 100 --threads 8
real_service="http://127.0.0.1:$(cat "$work/real.port")"
instant_service="http://127.0.0.1:$(cat "$work/instant.port")"
# The stand-ins' features cache starts empty and stays with the run.
export TESSLING_LIBRARY="$work/library" REPLAY="$work/replay" REAL="$bin" XDG_CACHE_HOME="$work/cache"
unset NO_COLOR

# Each instant program keys its replay on the chip and records on a miss.
cat >"$work/fake/service-quorral" <<'EOF'
#!/bin/sh
# sch export svg WRAPPER --out OUT
key=$REPLAY/sym-$(basename "$4")
key=${key%-*}
if [ -f "$key" ]; then cp "$key" "$6"; else "$REAL/service-quorral" "$@" && cp "$6" "$key"; fi
EOF
cat >"$work/fake/kicad-cli" <<'EOF'
#!/bin/sh
# fp export svg --footprint MPN --output DIR LIBRARY
key=$REPLAY/fp-$5.svg
if [ -f "$key" ]; then cp "$key" "$7/$5.svg"; else /usr/bin/kicad-cli "$@" && cp "$7"/*.svg "$key"; fi
EOF
cat >"$work/fake/tarnmesh" <<'EOF'
#!/bin/sh
# features STEP --out FEATURES
key=$REPLAY/features-$(basename "$4")
if [ -f "$key" ]; then cp "$key" "$4"; else "$REAL/tarnmesh" "$@" && cp "$4" "$key"; fi
EOF
chmod +x "$work/fake"/*

# The timed runs replay through one small compiled program, so that what is
# left of their wall time is vellix's own and not three shells starting.
mkdir -p "$work/instant"
cat >"$work/instant/replay.c" <<'EOF'
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int copy(const char* from, const char* to) {
  int in = open(from, O_RDONLY), out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return 1;
  char buf[65536];
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0) {
    if (write(out, buf, (size_t)n) != n) return 1;
  }
  return n < 0 || close(out) != 0;
}

int main(int argc, char** argv) {
  const char* self = basename(argv[0]);
  const char* replay = getenv("REPLAY");
  char from[4096], to[4096];
  if (strcmp(self, "service-quorral") == 0 && argc == 7) {
    /* sch export svg WRAPPER --out OUT; the wrapper is named {...}-{pid}.kicad_sch */
    char* wrapper = basename(argv[4]);
    char* dash = strrchr(wrapper, '-');
    if (dash != NULL) *dash = '\0';
    snprintf(from, sizeof from, "%s/sym-%s", replay, wrapper);
    return copy(from, argv[6]);
  }
  if (strcmp(self, "kicad-cli") == 0 && argc == 9) {
    snprintf(from, sizeof from, "%s/fp-%s.svg", replay, argv[5]);
    snprintf(to, sizeof to, "%s/%s.svg", argv[7], argv[5]);
    return copy(from, to);
  }
  if (strcmp(self, "tarnmesh") == 0 && argc == 5) {
    snprintf(from, sizeof from, "%s/features-%s", replay, basename(argv[4]));
    return copy(from, argv[4]);
  }
  return 2;
}
EOF
cc -O2 -o "$work/instant/replay" "$work/instant/replay.c"
for name in service-quorral kicad-cli tarnmesh; do ln -s replay "$work/instant/$name"; done

have_perf=false
if command -v perf >/dev/null && perf stat -e task-clock true >/dev/null 2>&1; then have_perf=true; fi

# Prints the median wall time in ms of `once MPN`, and with perf the median
# CPU time of vellix's own process.
measure() {  # MPN PATH_PREFIX SERVICE
  local mpn=$1 walls=() cpus=()
  export TARNMESH_SERVICE_API=$3
  for ((r = 0; r < runs; r++)); do
    rm -f "$work/library/$mpn/$mpn-features.json"
    local t0 t1
    if $have_perf; then
      t0=$(date +%s%N)
      PATH="$2:$PATH" perf stat --no-inherit -x, -e task-clock -o "$work/perf" \
        "$vellix" once "$mpn" >/dev/null 2>&1 || true
      t1=$(date +%s%N)
      cpus+=("$(awk -F, '/task-clock/ {printf "%.1f", $1}' "$work/perf")")
    else
      t0=$(date +%s%N)
      PATH="$2:$PATH" "$vellix" once "$mpn" >/dev/null 2>&1 || true
      t1=$(date +%s%N)
    fi
    walls+=("$(((t1 - t0) / 1000000))")
  done
  local wall cpu="-"
  wall=$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  if $have_perf; then cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"); fi
  echo "$wall $cpu"
}

printf '%-14s %12s %14s %12s %8s\n' chip "render ms" "instant ms" "own CPU ms" "share"
for dir in "$work"/library/*/; do
  mpn=$(basename "$dir")
  # Untimed: records the replay and warms the service's image cache.
  TARNMESH_SERVICE_API=$instant_service PATH="$work/fake:$bin:$PATH" \
    "$vellix" once "$mpn" >/dev/null 2>&1 || true
  read -r real_wall _ < <(measure "$mpn" "$bin" "$real_service")
  read -r fake_wall cpu < <(measure "$mpn" "$work/instant:$bin" "$instant_service")
  share=$(echo "scale=2; 100 * $fake_wall / $real_wall" | bc)
  printf '%-14s %12s %14s %12s %7s%%\n' "$mpn" "$real_wall" "$fake_wall" "$cpu" "$share"
done

# The same inside one `scan` of many chips, where the start-up is paid once:
# the sample chips under new names, all pending.
copies=${VELLIX_BENCH_COPIES:-5}
mkdir -p "$work/scan"
for dir in "$work"/library/*/; do
  old=$(basename "$dir")
  for ((i = 0; i < copies; i++)); do
    new=$old-$i
    mkdir "$work/scan/$new"
    for f in "$dir"/"$old".*; do
      name=$(basename "$f")
      cp "$f" "$work/scan/$new/${name/$old/$new}"
    done
    cp "$REPLAY/fp-$old.svg" "$REPLAY/fp-$new.svg"
    cp "$REPLAY/sym-vellix-sym-$old" "$REPLAY/sym-vellix-sym-$new"
    cp "$REPLAY/features-$old-features.json" "$REPLAY/features-$new-features.json"
  done
done
chips=$(find "$work/scan" -mindepth 1 -maxdepth 1 -type d | wc -l)
scan_once() {  # PATH_PREFIX SERVICE
  for d in "$work"/scan/*/; do
    : >"$d/.thumb-pending"
    rm -f "$d"/*-features.json
  done
  local t0 t1 cpu="-"
  t0=$(date +%s%N)
  if $have_perf; then
    TESSLING_LIBRARY="$work/scan" TARNMESH_SERVICE_API=$2 PATH="$1:$PATH" \
      perf stat --no-inherit -x, -e task-clock -o "$work/perf" "$vellix" scan >/dev/null 2>&1
    cpu=$(awk -F, '/task-clock/ {printf "%.1f", $1}' "$work/perf")
  else
    TESSLING_LIBRARY="$work/scan" TARNMESH_SERVICE_API=$2 PATH="$1:$PATH" \
      "$vellix" scan >/dev/null 2>&1
  fi
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000000)) $cpu"
}
read -r scan_real _ < <(scan_once "$bin" "$real_service")
TESSLING_LIBRARY="$work/scan" TARNMESH_SERVICE_API=$instant_service PATH="$work/instant:$bin:$PATH" \
  "$vellix" scan >/dev/null 2>&1 || true  # warms the service's image cache
read -r scan_fake scan_cpu < <(scan_once "$work/instant:$bin" "$instant_service")
echo
echo "scan of $chips chips: render $scan_real ms, instant $scan_fake ms, own CPU $scan_cpu ms"
printf 'per chip: render %s ms, instant %s ms, own CPU %s ms, share %s%%\n' \
  "$((scan_real / chips))" "$((scan_fake / chips))" \
  "$(if [ "$scan_cpu" != - ]; then echo "scale=1; $scan_cpu / $chips" | bc; else echo -; fi)" \
  "$(echo "scale=2; 100 * $scan_fake / $scan_real" | bc)"
