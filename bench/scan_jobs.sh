#!/usr/bin/env bash
# Wall time of `vellix scan --jobs N` on a 200-chip library against the
# stand-in render service made to behave like a far-away one: every upload
# waits a fixed time before its answer, and identical uploads are answered
# from the service's image cache, so this machine measures the client and not
# the stand-in's rasteriser. Also the same library against an instant service,
# and vellix's own peak memory at --jobs 16.
#
#   bench/scan_jobs.sh [BUILD_DIR] [DELAY_MS] [CHIPS]
#
# Use a Release or RelWithDebInfo build. Never run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
delay=${2:-500}
chips=${3:-200}
vellix=$build/src/vellix
bin=$build/companions/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/vellix-bench-scan.XXXXXX")
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The sample chips under new names, their files renamed to match.
mkdir -p "$work/library"
samples=(samples/library/*/)
for ((i = 0; i < chips; i++)); do
  src=${samples[i % ${#samples[@]}]%/}
  old=$(basename "$src")
  new=$(printf '%s-%03d' "$old" "$i")
  mkdir "$work/library/$new"
  for f in "$src"/*; do
    name=$(basename "$f")
    cp "$f" "$work/library/$new/${name/$old/$new}"
  done
done

start_service() {  # DELAY_MS
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  rm -f "$work/port"
  "$bin/service-tarnmesh" --port 0 --port-file "$work/port" --mode sync --quiet \
    --request-delay-ms "$1" --cache-images 1000 --threads 64 2>"$work/service.log" &
  service_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  export TARNMESH_SERVICE_API="http://127.0.0.1:$(cat "$work/port")"
}

mark_all() { for d in "$work"/library/*/; do : >"$d/.thumb-pending"; done; }

export PATH="$bin:$PATH" TESSLING_LIBRARY="$work/library" TMPDIR="$work"
unset NO_COLOR

# The sample chips once more, to fill a freshly started service's image cache.
mkdir -p "$work/warm"
cp -r samples/library/. "$work/warm/"
warm() {
  for d in "$work"/warm/*/; do : >"$d/.thumb-pending"; done
  TESSLING_LIBRARY="$work/warm" "$vellix" scan --jobs 4 >/dev/null 2>&1
}

# One untimed run writes every chip's features file, which later runs keep:
# the local converter's cost is not the client's.
start_service 0
warm
mark_all
"$vellix" scan --jobs 4 >/dev/null 2>&1

run() {  # JOBS LABEL
  mark_all
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/rss" "$vellix" scan --jobs "$1" >"$work/out" 2>"$work/err"
  t1=$(date +%s.%N)
  local wall
  wall=$(echo "$t1 - $t0" | bc)
  local complete
  complete=$(grep -c 'manifest →' "$work/out" || true)
  printf '%-10s jobs %2d  wall %7.2f s  peak RSS %6d KiB  chips %d\n' "$2" "$1" "$wall" \
    "$(cat "$work/rss")" "$complete"
}

echo "== $chips chips, service delay ${delay} ms per request =="
start_service "$delay"
warm
for j in ${VELLIX_BENCH_JOBS:-1 2 4 8 16}; do run "$j" far; done

echo "== $chips chips, instant service =="
start_service 0
warm
for j in 1 2; do run "$j" instant; done
