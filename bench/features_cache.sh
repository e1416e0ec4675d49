#!/usr/bin/env bash
# What the features cache of the `tarnmesh` stand-in saves.
#
#   bench/features_cache.sh [BUILD_DIR] [CHIPS] [JOBS]
#
# 1. CPU time of one `tarnmesh --version` (start-up alone), and of `tarnmesh
#    features` per sample model: read without the cache, a miss (read, then
#    stored), a hit, and a hit after the render service read the model; and
#    the render service's CPU for one upload of the model (read, meshed,
#    rendered once) without the cache and while filling it (measured too).
# 2. CPU and wall time of a whole `vellix scan --jobs JOBS` of a fresh library
#    of CHIPS chips (the sample chips under new names), the render service's
#    CPU included: with the cache off (TARNMESH_NO_CACHE=1 for both stand-ins,
#    which is how they behaved before the cache), and with a fresh, empty cache.
#    Twice: once with every copy's STEP made distinct (a comment in its header,
#    as real libraries are), once with the copies left identical like
#    bench/scan_jobs.sh builds them (four distinct models only).
#
# Use a Release or RelWithDebInfo build. Never run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
chips=${2:-40}
jobs=${3:-2}
vellix=$build/src/vellix
bin=$build/companions/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/vellix-bench-features.XXXXXX")
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export PATH="$bin:$PATH" TMPDIR="$work"
unset NO_COLOR TARNMESH_NO_CACHE TARNMESH_CACHE_MAX_ENTRIES TARNMESH_CACHE_MAX_BYTES
ticks=$(getconf CLK_TCK)

# CPU seconds (user + system) of a command, children included.
cpu_of() {
  /usr/bin/time -f "%U %S" -o "$work/t" "$@" >/dev/null 2>&1
  awk '{printf "%.3f", $1 + $2}' "$work/t"
}
# Mean CPU milliseconds of N runs of a command.
mean_ms() {  # N CMD...
  local n=$1 total=0
  shift
  for ((i = 0; i < n; i++)); do total=$(echo "$total + $(cpu_of "$@")" | bc); done
  echo "scale=1; 1000 * $total / $n" | bc
}
service_cpu() {  # CPU seconds the running service has used
  awk -v t="$ticks" '{printf "%.3f", ($14 + $15) / t}' "/proc/$service_pid/stat"
}
start_service() {  # extra flags...
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  rm -f "$work/port"
  "$bin/service-tarnmesh" --port 0 --port-file "$work/port" --mode sync --quiet "$@" \
    >/dev/null 2>"$work/service.log" &
  service_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  export TARNMESH_SERVICE_API="http://127.0.0.1:$(cat "$work/port")"
}

# Service CPU milliseconds for reading (and rendering once) a model, the mean
# over five distinct copies, one upload each; left in $reads.
service_reads() {  # STEP [service flags...]
  local step=$1 s0 s1
  shift
  start_service "$@"
  s0=$(service_cpu)
  for i in 1 2 3 4 5; do
    sed "1a /* bench copy $i */" "$step" >"$work/copy.step"
    curl -sf -o /dev/null -H 'Content-Type: application/step' --data-binary "@$work/copy.step" \
      "$TARNMESH_SERVICE_API/thumbnail?pose=iso&kind=step&upAxis=asIs"
  done
  s1=$(service_cpu)
  reads=$(echo "scale=1; 1000 * ($s1 - $s0) / 5" | bc)
}

echo "== tarnmesh start-up and features, CPU ms per run (mean of 5) =="
printf '%-14s %8s\n' "--version" "$(mean_ms 5 "$bin/tarnmesh" --version)"
printf '%-14s %9s %9s %9s %14s %17s %16s\n' model "no cache" miss hit "after service" \
  "service: no cache" "service: filling"
for step in samples/library/*/*.step; do
  name=$(basename "$step" .step)
  export XDG_CACHE_HOME=$work/cache-$name
  off=$(mean_ms 5 "$bin/tarnmesh" features "$step" --out "$work/f.json" --no-cache)
  miss=0
  for _ in 1 2 3 4 5; do
    rm -rf "$XDG_CACHE_HOME"
    miss=$(echo "$miss + $(cpu_of "$bin/tarnmesh" features "$step" --out "$work/f.json")" | bc)
  done
  miss=$(echo "scale=1; 1000 * $miss / 5" | bc)
  hit=$(mean_ms 5 "$bin/tarnmesh" features "$step" --out "$work/f.json")
  rm -rf "$XDG_CACHE_HOME"
  start_service
  curl -sf -o /dev/null -H 'Content-Type: application/step' --data-binary "@$step" \
    "$TARNMESH_SERVICE_API/thumbnail?pose=iso&kind=step&upAxis=asIs"
  after=$(mean_ms 1 "$bin/tarnmesh" features "$step" --out "$work/f.json")
  service_reads "$step" --no-features-cache
  service_off=$reads
  rm -rf "$XDG_CACHE_HOME"
  service_reads "$step"
  service_on=$reads
  printf '%-14s %9s %9s %9s %14s %17s %16s\n' "$name" "$off" "$miss" "$hit" "$after" \
    "$service_off" "$service_on"
done

# The sample chips under new names; with "distinct", each copy's STEP gets a
# comment of its own so no two models share a content hash.
make_library() {  # DIR distinct|same
  rm -rf "$1"
  mkdir -p "$1"
  local samples=(samples/library/*/)
  for ((i = 0; i < chips; i++)); do
    local src=${samples[i % ${#samples[@]}]%/} old new
    old=$(basename "$src")
    new=$(printf '%s-%03d' "$old" "$i")
    mkdir "$1/$new"
    for f in "$src"/*; do
      local name
      name=$(basename "$f")
      cp "$f" "$1/$new/${name/$old/$new}"
    done
    if [ "$2" = distinct ]; then
      sed -i "1a /* bench copy $new */" "$1/$new/$new.step"
    fi
    : >"$1/$new/.thumb-pending"
  done
}

scan() {  # LABEL LIBRARY [env...]
  local label=$1 lib=$2
  shift 2
  local s0 s1 t0 t1 cpu
  s0=$(service_cpu)
  t0=$(date +%s.%N)
  cpu=$(cpu_of env "$@" TESSLING_LIBRARY="$lib" "$vellix" scan --jobs "$jobs")
  t1=$(date +%s.%N)
  s1=$(service_cpu)
  local features
  features=$(find "$lib" -name '*-features.json' | wc -l)
  printf '%-26s wall %7.2f s  CPU: vellix+tarnmesh %7.2f s, service %7.2f s, total %7.2f s  features %d/%d\n' \
    "$label" "$(echo "$t1 - $t0" | bc)" "$cpu" "$(echo "$s1 - $s0" | bc)" \
    "$(echo "$cpu + $s1 - $s0" | bc)" "$features" "$chips"
}

for kind in distinct same; do
  echo "== vellix scan --jobs $jobs, $chips chips, $kind models =="
  export XDG_CACHE_HOME=$work/scan-cache
  rm -rf "$XDG_CACHE_HOME"
  make_library "$work/lib" "$kind"
  start_service --no-features-cache
  scan "cache off (before)" "$work/lib" TARNMESH_NO_CACHE=1
  make_library "$work/lib" "$kind"
  start_service
  scan "fresh cache (after)" "$work/lib"
  # The same library copied anew (no features files), the service restarted.
  make_library "$work/lib" "$kind"
  start_service
  scan "warm cache, fresh copy" "$work/lib"
done
