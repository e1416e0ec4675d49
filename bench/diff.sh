#!/usr/bin/env bash
# `vellix diff` on a large library with a small change.
#
#   bench/diff.sh [BUILD_DIR] [CHIPS] [CHANGED] [JOBS]
#
# Builds a git repository holding a library of CHIPS chips (default 1000: the
# sample chips under new names, each STEP made distinct), commits it, moves a
# pad in CHANGED footprints (default 10), then times with the stand-ins and
# their render service:
#   renders: `vellix scan --jobs JOBS` of exactly the chips diff has to draw,
#            both sides (the CHANGED chips as committed and as changed, in a
#            library of their own): the renders alone;
#   diff:    `vellix diff HEAD --jobs JOBS` over the whole library (listing,
#            both sides' renders, checks, page, sheet).
# Goal: diff under 1.5 times the renders. The features cache is warmed first
# for both runs alike. Never run by the tests; use a Release or RelWithDebInfo build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
chips=${2:-1000}
changed=${3:-10}
jobs=${4:-1}
vellix=$build/src/vellix
bin=$build/companions/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/vellix-bench-diff.XXXXXX")
# shellcheck source=../scripts/lib/standin-service.sh
. scripts/lib/standin-service.sh
start_standin_service "$bin" "$work" sync
# After the service's own trap, which this one replaces.
trap 'stop_standin_service; rm -rf "$work"' EXIT
export PATH="$bin:$PATH" TMPDIR="$work" XDG_CACHE_HOME="$work/cache"
unset NO_COLOR

samples=(samples/library/*/)
lib=$work/repo/library
mkdir -p "$lib"
for ((i = 0; i < chips; i++)); do
  src=${samples[i % ${#samples[@]}]%/}
  from=$(basename "$src")
  mpn=$(printf 'P%05d' "$i")
  mkdir "$lib/$mpn"
  sed "s/\"$from\"/\"$mpn\"/g" "$src/$from.kicad_sym" >"$lib/$mpn/$mpn.kicad_sym"
  sed "s/\"$from\"/\"$mpn\"/g" "$src/$from.kicad_mod" >"$lib/$mpn/$mpn.kicad_mod"
  if [ -f "$src/$from.step" ]; then
    sed "0,/^FILE_NAME/s//FILE_NAME( '$mpn' ) ; \/\* \*\/ FILE_NAME/" "$src/$from.step" \
      >"$lib/$mpn/$mpn.step"
  fi
done
g() { git -C "$work/repo" -c user.name=bench -c user.email=bench@example.invalid "$@"; }
g init -q
g add .
g commit -qm base

# The chips to change, spread over the library; their committed sides.
both=$work/both
mkdir -p "$both"
step=$((chips / changed))
for ((k = 0; k < changed; k++)); do
  mpn=$(printf 'P%05d' $((k * step)))
  cp -r "$lib/$mpn" "$both/old-$mpn"
  for f in "$both/old-$mpn"/*; do mv "$f" "$both/old-$mpn/old-$(basename "$f")"; done
  sed -i 's/(symbol "'"$mpn"'"/(symbol "old-'"$mpn"'"/' "$both/old-$mpn/old-$mpn.kicad_sym"
  # Pad 1 moves half a millimetre further out.
  perl -0pi -e 's/(\(pad "1"\s+\S+\s+\S+\s+\(at\s+)([-0-9.]+)/$1.($2 - 0.5)/e' "$lib/$mpn/$mpn.kicad_mod"
  cp -r "$lib/$mpn" "$both/$mpn"
done
[ "$(g status --porcelain | wc -l)" -eq "$changed" ] || { echo "expected $changed changed footprints" >&2; g status --short | head >&2; exit 1; }

for d in "$both"/*/; do : >"$d/.thumb-pending"; done
# The features cache holds every model once before either run is timed.
TESSLING_LIBRARY=$both "$vellix" scan --jobs "$jobs" >/dev/null 2>&1
for d in "$both"/*/; do : >"$d/.thumb-pending"; done

now() { date +%s.%N; }
t0=$(now)
TESSLING_LIBRARY=$both "$vellix" scan --jobs "$jobs" >"$work/scan.out" 2>&1
t1=$(now)
(cd "$work" && TESSLING_LIBRARY=$lib "$vellix" diff HEAD --jobs "$jobs" --out "$work/page.html" \
  >"$work/diff.out" 2>&1)
t2=$(now)
grep -q "($changed chips against HEAD)" "$work/diff.out" || { cat "$work/diff.out" >&2; exit 1; }

renders=$(echo "$t1 - $t0" | bc -l)
diff_s=$(echo "$t2 - $t1" | bc -l)
printf 'library: %d chips, %d changed, --jobs %d\n' "$chips" "$changed" "$jobs"
printf 'renders alone (scan of %d chip sides): %.2f s\n' $((2 * changed)) "$renders"
printf 'vellix diff (listing, renders, checks, page, sheet): %.2f s  = %.2f x the renders (goal < 1.5)\n' \
  "$diff_s" "$(echo "$diff_s / $renders" | bc -l)"
printf 'page %s bytes, sheet %s bytes\n' "$(stat -c %s "$work/page.html")" "$(stat -c %s "$work/page.png")"
