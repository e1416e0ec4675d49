#!/usr/bin/env bash
# Whole-library views on a large synthetic library, side by side with a bare
# stat walk of the same tree (`find -printf`) and `git status`:
#   - `status --all`, `status --all --json` (with --dry-run also
#     `scan --changed --dry-run`): wall time, CPU and peak RSS
#     (/usr/bin/time), the median of RUNS after one warming walk;
#   - with --touched: `scan --changed` after every source was only touched
#     (same bytes, later time), which refreshes every chip's record.
#
#   bench/library_scale.sh [--git] [--touched] [--dry-run] VELLIX LIB [RUNS]
#
# LIB is made by bench/make-library.py (rendered chips cloned, state files as
# a render leaves them). --git first commits LIB into a repository of its own
# (slow: git hashes every file) so that `git status` can be timed on it.
# Several VELLIX binaries may be given as VELLIX=a:b (for a before/after);
# their runs alternate. Never run by the tests.
set -euo pipefail
git_too=0 touched=0 dry_run=0
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --git) git_too=1 ;;
    --touched) touched=1 ;;
    --dry-run) dry_run=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
IFS=: read -r -a binaries <<<"$1"
lib=$(cd "$2" && pwd)
runs=${3:-3}
export TESSLING_LIBRARY=$lib
chips=$(find "$lib" -mindepth 1 -maxdepth 1 -type d ! -name '.*' | wc -l)
files=$(find "$lib" | wc -l)
echo "library $lib: $chips chips, $files entries"

# "wall user sys maxrss_kb" of one run of "$@", output to /dev/null.
one_run() {
  local t
  t=$(mktemp)
  /usr/bin/time -f '%e %U %S %M' -o "$t" "$@" >/dev/null 2>&1 || true
  cat "$t"
  rm -f "$t"
}

# The median run by wall time, as "label: wall user sys rss".
measure() {
  local label=$1
  shift
  local i
  for ((i = 0; i < runs; i++)); do one_run "$@"; done |
    sort -n | sed -n "$(((runs + 1) / 2))p" |
    awk -v l="$label" '{printf "%-44s %7.2f s wall %7.2f s cpu %8.1f MB peak RSS\n", l, $1, $2 + $3, $4 / 1024}'
}

if ((git_too)) && [[ ! -d $lib/.git ]]; then
  echo "committing the library into git (once)..."
  git -C "$lib" init -q
  git -C "$lib" add -A
  git -C "$lib" -c user.name=bench -c user.email=bench@localhost commit -qm library
fi

# Warm the caches once: every run below reads the same tree.
find "$lib" -printf '%s %T@ %p\n' >/dev/null
measure "find -printf (stat walk)" find "$lib" -printf '%s %T@ %p\n'
if [[ -d $lib/.git ]]; then measure "git status" git -C "$lib" status --porcelain; fi
for v in "${binaries[@]}"; do
  measure "$(basename "$v") status --all" "$v" status --all
  measure "$(basename "$v") status --all --json" "$v" status --all --json
  if ((dry_run)); then
    measure "$(basename "$v") scan --changed --dry-run" "$v" scan --changed --dry-run
  fi
done

if ((touched)); then
  # Every source touched, bytes kept: the next `scan --changed` hashes them
  # again, finds them unchanged and refreshes every chip's record.
  stamp=$(date +%s)
  for ((i = 0; i < runs; i++)); do
    for v in "${binaries[@]}"; do
      stamp=$((stamp + 10))
      find "$lib" -mindepth 2 -maxdepth 2 \( -name '*.kicad_sym' -o -name '*.kicad_mod' \
        -o -name '*.step' \) -exec touch -d "@$stamp" {} +
      one_run "$v" scan --changed |
        awk -v l="$(basename "$v") scan --changed (all touched)" \
          '{printf "%-44s %7.2f s wall %7.2f s cpu %8.1f MB peak RSS\n", l, $1, $2 + $3, $4 / 1024}'
    done
  done
fi
