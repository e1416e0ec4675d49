#!/usr/bin/env bash
# vellix's peak memory during `scan --jobs N` over chips whose 3D models are
# large (512 MiB each by default): the source budget keeps it near one
# model's size limit (1 GiB) whatever N is, where each worker used to hold
# its own whole model. The models are one sample STEP padded with a comment
# to the size asked, hard-linked into every chip (one copy on disk); the
# stand-in service reads each distinct model once and answers the rest from
# its caches, so the uploads themselves are what is measured.
#
#   bench/scan_big_models.sh [BUILD_DIR] [MODEL_MIB] [CHIPS]
#
# Needs about MODEL_MIB of disk and, for the service, a few times MODEL_MIB
# of memory. Use a Release or RelWithDebInfo build. Never run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
model_mib=${2:-512}
chips=${3:-16}
vellix=$build/src/vellix
bin=$build/companions/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/vellix-bench-big.XXXXXX")
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One model of the size asked: the sample's text, then a comment filling it up.
sample=samples/library/LM358/LM358.step
model=$work/model.step
{
  cat "$sample"
  printf '/* '
} >"$model"
pad=$((model_mib * 1024 * 1024 - $(stat -c %s "$model") - 3))
head -c "$pad" /dev/zero | tr '\0' 'x' >>"$model"
printf ' */' >>"$model"

mkdir -p "$work/library"
for ((i = 0; i < chips; i++)); do
  d=$work/library/$(printf 'BIG-%03d' "$i")
  mkdir "$d"
  ln "$model" "$d/$(basename "$d").step"
done

# Few service threads: each holds a whole upload while it reads it. The
# service measures the model for the converter's cache (a private one here),
# so `tarnmesh features` after each chip's images reads no model again.
export XDG_CACHE_HOME=$work/cache
mkdir -m 700 "$XDG_CACHE_HOME"
"$bin/service-tarnmesh" --port 0 --port-file "$work/port" --mode sync --quiet \
  --cache-images 100 --threads 4 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
export TARNMESH_SERVICE_API="http://127.0.0.1:$(cat "$work/port")"
export PATH="$bin:$PATH" TESSLING_LIBRARY="$work/library" TMPDIR="$work"

mark_all() { for d in "$work"/library/*/; do : >"$d/.thumb-pending"; done; }

echo "== $chips chips, ${model_mib} MiB model each =="
for j in ${VELLIX_BENCH_JOBS:-1 8 16}; do
  mark_all
  t0=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/rss" "$vellix" scan --jobs "$j" >"$work/out" 2>"$work/err" || true
  t1=$(date +%s.%N)
  printf 'jobs %2d  wall %7.2f s  peak RSS %8d KiB  3d rendered %d of %d\n' "$j" \
    "$(echo "$t1 - $t0" | bc)" "$(cat "$work/rss")" "$(grep -c '3d   →' "$work/out" || true)" "$chips"
done
