#!/usr/bin/env bash
# The catalogue page in a real browser. Renders a copy of the sample library
# with our stand-ins (as scripts/demo.sh does), writes the page with
# `scan --catalogue` and `catalogue --out`, then drives Debian's chromium over
# both pages with playwright-core.
#
#   run.sh VELLIX COMPANIONS_BIN WORK_DIR
#
# Exits 77 (skipped) only when no Chromium is installed.
set -euo pipefail

vellix=$1
bin=$2
work=$3
# shellcheck source=preflight.sh
. "$(dirname "$0")/preflight.sh"

rm -rf "$work"
mkdir -p "$work"
lib=$work/library
cp -r "$source_dir/samples/library" "$lib"
# No 3D model for one chip, so its card shows a missing source.
rm "$lib/LM358/LM358.step"
# An MPN full of markup and quotes, with hostile properties: the page must
# show it as text and link nothing it should not.
odd='Q"<i>&'"'"'x%2F#1'
mkdir "$lib/$odd"
sed -e 's|(symbol "NE555"|(symbol "ODD"|' \
    -e 's|(property "Description" "[^"]*"|(property "Description" "<img src=x onerror=window.pwned=1> \\"quoted\\" \&amp;"|' \
    -e 's|(property "Datasheet" "[^"]*"|(property "Datasheet" "javascript:window.pwned=2"|' \
    "$lib/NE555/NE555.kicad_sym" >"$lib/$odd/$odd.kicad_sym"
for chip in "$lib"/*/; do
  : >"$chip/.thumb-pending"
done

# shellcheck source=../../scripts/lib/standin-service.sh
. "$source_dir/scripts/lib/standin-service.sh"
start_standin_service "$bin" "$work" sync

export PATH="$bin:$PATH"
export TESSLING_LIBRARY="$lib"
# KiCad's kicad-cli plots with settings of its own, not those of whoever runs the test.
export KICAD_CONFIG_HOME="$work/kicad-config"

"$vellix" scan --catalogue >"$work/scan.out" 2>"$work/scan.err" || {
  cat "$work/scan.out" "$work/scan.err" >&2
  exit 1
}
if ! grep -q "catalogue → $lib/index.html (5 chips)" "$work/scan.out"; then
  echo "scan --catalogue did not report the page:" >&2
  cat "$work/scan.out" >&2
  exit 1
fi

# The check leaves its fit pictures beside the thumbnails.
"$vellix" check >"$work/check.out" 2>&1 || true

# States the page must tell apart: one chip whose footprint fails to render
# (a real failure, so its state and errors file record it), one pending
# again, one whose symbol changed since its render.
printf '(footprint "TPS62130" (pad "1" smd rect (at 0 0) (size 1 1) (layers "F.Cu"))' \
  >"$lib/TPS62130/TPS62130.kicad_mod"
: >"$lib/TPS62130/.thumb-pending"
"$vellix" scan >"$work/scan2.out" 2>&1 || true
if [ ! -f "$lib/TPS62130/.thumb-errors.json" ]; then
  echo "the broken footprint left no failure on record:" >&2
  cat "$work/scan2.out" >&2
  exit 1
fi
: >"$lib/ATtiny85-20SU/.thumb-pending"
printf '\n' >>"$lib/LM358/LM358.kicad_sym"

# A few hundred more chips, cloned from a rendered one, behind the samples.
python3 "$source_dir/bench/clone_library.py" "$lib/NE555" "$lib" 300 ZG-
"$vellix" status --all --json >"$work/status.json"
"$vellix" check --json >"$work/check.json" 2>/dev/null || true
"$vellix" catalogue
mkdir -p "$work/elsewhere/deeper"
"$vellix" catalogue --out "$work/elsewhere/deeper/page.html"

# A library wider than one index shard and a dozen data shards. A few chips
# early in it have descriptions that grow when lower-cased (each "İ" becomes
# two letters), which must not shift where later chips' keys are found.
wide=$work/wide
python3 "$source_dir/bench/clone_library.py" "$lib/NE555" "$wide" 4400 W-
for n in 1 2 3 4 5; do
  sym=$wide/W-00000$n/W-00000$n.kicad_sym
  sed "s|(property \"Description\" \"[^\"]*\"|(property \"Description\" \"$(printf 'İ%.0s' $(seq 100))\"|" \
    "$sym" >"$sym.new"
  mv "$sym.new" "$sym"
done
TESSLING_LIBRARY=$wide "$vellix" catalogue
# The same library's page with one data shard and one index shard gone.
broken=$work/broken
mkdir -p "$broken"
TESSLING_LIBRARY=$wide "$vellix" catalogue --out "$broken/index.html"
rm "$broken"/.index.data/g*/k1.js "$broken"/.index.data/g*/d10.js

stop_standin_service

cd "$here"
exec node catalogue.test.mjs --chromium "$chromium" --page "$lib/index.html" \
  --other "$work/elsewhere/deeper/page.html" --odd "$odd" --shots "$work" \
  --status "$work/status.json" --check "$work/check.json" --wide "$wide/index.html" --broken "$broken/index.html"
