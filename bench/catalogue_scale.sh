#!/usr/bin/env bash
# The catalogue at scale: a synthetic library of CHIPS chips, each a clone of
# the rendered NE555 sample (state files as a render leaves them), then
#   - `find -printf` (a stat walk of every file) and `git status` on the tree;
#   - `vellix catalogue`: wall and processor time, peak RSS;
#   - headless Chromium: time to the first usable screen, browser memory
#     (every process, and the page's renderer against a trivial page's, so
#     the page's own cost shows apart from Chromium's), a search for the
#     last chip until its card shows, and what the page keeps after a reader
#     has skimmed forty screens spread over the library;
#   - agreement: the page's stale/failed/pending/findings facts against
#     `status --all --json` and `check --json`, chip by chip.
#
#   bench/catalogue_scale.sh [BUILD_DIR] [CHIPS=10000] [--no-git]
#
# Use a Release or RelWithDebInfo build. Never run by the tests. The library
# goes under $TMPDIR and is removed afterwards (KEEP=1 keeps it).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(cd "${1:-build}" && pwd)
chips=${2:-10000}
with_git=1
[ "${3:-}" = "--no-git" ] && with_git=0
bin=$build/companions/bin
chromium=${VELLIX_CHROMIUM:-/usr/bin/chromium}
work=$(mktemp -d "${TMPDIR:-/tmp}/vellix-bench-catalogue.XXXXXX")
cleanup() {
  stop_standin_service 2>/dev/null || true
  [ "${KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
# A copy, so a rebuild while the benchmark runs changes nothing under it.
cp "$build/src/vellix" "$work/vellix"
vellix=$work/vellix
# shellcheck source=../scripts/lib/standin-service.sh
. "$source_dir/scripts/lib/standin-service.sh"

# One rendered and checked chip to clone.
mkdir -p "$work/seed"
cp -r samples/library/NE555 "$work/seed/"
start_standin_service "$bin" "$work" sync
PATH="$bin:$PATH" TESSLING_LIBRARY="$work/seed" "$vellix" once NE555 >/dev/null
PATH="$bin:$PATH" TESSLING_LIBRARY="$work/seed" "$vellix" check NE555 >/dev/null
stop_standin_service

lib=$work/library
t0=$(date +%s.%N)
python3 bench/clone_library.py "$work/seed/NE555" "$lib" "$chips" PART-
echo "library: $chips chips in $lib (cloned in $(echo "$(date +%s.%N) - $t0" | bc) s)"
export TESSLING_LIBRARY=$lib

measure() {  # label, command...: wall, user+sys and peak RSS of one run
  local label=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    echo "$label failed:" >&2; cat "$work/err" >&2; return 1; }
  read -r wall user sys rss <"$work/time"
  printf '%-34s %7.2f s wall %7.2f s processor %8.1f MiB peak RSS\n' "$label" "$wall" \
    "$(echo "$user + $sys" | bc)" "$(echo "scale=1; $rss / 1024" | bc)"
}

sync
find "$lib" -printf '%s %T@ %p\n' >/dev/null  # warm the caches
measure "find -printf (stat walk)" find "$lib" -printf '%s %T@ %p\n'
if [ "$with_git" = 1 ]; then
  (cd "$lib" && git init -q && git add -A && git -c user.name=b -c user.email=b@b commit -qm lib)
  (cd "$lib" && git status --porcelain >/dev/null)
  measure "git status" git -C "$lib" status --porcelain
fi
measure "vellix catalogue (first)" "$vellix" catalogue
measure "vellix catalogue (again)" "$vellix" catalogue
printf '%-34s %s\n' "page size" "$(du -h "$lib/index.html" | cut -f1) page, $(du -sh "$lib/.index.data" | cut -f1) data (two generations)"

last=$(printf 'PART-%06d' $((chips - 1)))
if [ -x "$chromium" ] && [ -f tests/browser/node_modules/playwright-core/package.json ]; then
  (cd tests/browser && node catalogue.test.mjs --chromium "$chromium" --first-screen-only \
     --page "$lib/index.html" --find "$last")
else
  echo "no Chromium or playwright-core: browser figures skipped"
fi

"$vellix" status --all --json >"$work/status.json"
"$vellix" check --json >"$work/check.json" 2>/dev/null || true
node bench/catalogue_agreement.mjs "$lib/index.html" "$work/status.json" "$work/check.json"
