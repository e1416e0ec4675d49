#!/usr/bin/env bash
# The `vellix diff` page in a real browser. Commits a copy of the sample
# library to a fresh git repository, moves a pad, adds a chip and removes
# one, renders the change with our stand-ins and drives Debian's chromium
# over the page with playwright-core.
#
#   diff_run.sh VELLIX COMPANIONS_BIN WORK_DIR
#
# Exits 77 (skipped) only when no Chromium is installed.
set -euo pipefail

vellix=$1
bin=$2
work=$3
# shellcheck source=preflight.sh
. "$(dirname "$0")/preflight.sh"

rm -rf "$work"
mkdir -p "$work/repo"
cp -r "$source_dir/samples/library" "$work/repo/library"
git() { command git -C "$work/repo" -c user.name=vellix -c user.email=vellix@example.invalid "$@"; }
git init -q
git add .
git commit -qm base
sed -i 's|(pad "1" smd roundrect (at -2.475 -1.905)|(pad "1" smd roundrect (at -3.475 -1.905)|' \
  "$work/repo/library/LM358/LM358.kicad_mod"
mkdir "$work/repo/library/NE556"
for f in "$work/repo/library/NE555"/NE555.*; do
  cp "$f" "$work/repo/library/NE556/NE556.${f##*.}"
done
git rm -qr library/TPS62130

# shellcheck source=../../scripts/lib/standin-service.sh
. "$source_dir/scripts/lib/standin-service.sh"
start_standin_service "$bin" "$work" sync
export PATH="$bin:$PATH"
export TESSLING_LIBRARY="$work/repo/library"
(cd "$work" && "$vellix" diff --out page/vellix-diff.html) >"$work/diff.out" 2>"$work/diff.err" || {
  cat "$work/diff.out" "$work/diff.err" >&2
  exit 1
}
stop_standin_service

cd "$here"
exec node diff.test.mjs --chromium "$chromium" --page "$work/page/vellix-diff.html" --shots "$work"
