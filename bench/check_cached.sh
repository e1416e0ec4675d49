#!/usr/bin/env bash
# `vellix check` over many chips once the model probe's answers are cached.
#
#   bench/check_cached.sh CORPUS_DIR [CHIPS] [BUILD_DIR]
#
# CORPUS_DIR is what scripts/check-corpus.py wrote (its agreeing/ library and
# its probe cache under cache/). The agreeing chips are copied under new names
# until there are CHIPS (default 1000), every copy's model a link to the
# original, then `vellix check` runs once on one core (taskset -c 0) and its
# wall and CPU seconds are printed. Never run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=$(cd "$1" && pwd)
chips=${2:-1000}
build=$(cd "${3:-build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vellix-bench-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
mapfile -t sources < <(find "$corpus/agreeing" -mindepth 1 -maxdepth 1 -type d | sort)
[ "${#sources[@]}" -gt 0 ] || { echo "no chips in $corpus/agreeing" >&2; exit 2; }
for ((i = 0; i < chips; ++i)); do
  src=${sources[i % ${#sources[@]}]}
  name=$(basename "$src")
  mpn="C$i"
  mkdir -p "$work/lib/$mpn"
  for f in "$src"/*; do
    case "$f" in *-fit.svg) continue ;; esac
    suffix=${f#"$src/$name"}
    if [ -L "$f" ]; then ln -s "$(readlink -f "$f")" "$work/lib/$mpn/$mpn$suffix"
    else cp "$f" "$work/lib/$mpn/$mpn$suffix"; fi
  done
done
export TESSLING_LIBRARY="$work/lib" XDG_CACHE_HOME="$corpus/cache" TMPDIR="$work"
/usr/bin/time -f "check over $chips chips: %e s wall, %U s user, %S s system" \
  taskset -c 0 "$build/src/vellix" check >/dev/null 2>"$work/err" || true
tail -1 "$work/err"
