#!/usr/bin/env bash
# The main job, offline: copies the sample library to out/demo/library, marks
# every chip pending, and runs `vellix scan` with KiCad's own kicad-cli (9.x),
# our stand-in service-quorral (a front over `kicad-cli sch export svg`) and
# tarnmesh on PATH and the stand-in render service on 127.0.0.1. The
# thumbnails and manifests land beside the sample sources.
#
#   scripts/demo.sh            render with the service answering at once
#   VELLIX_DEMO_MODE=async scripts/demo.sh   exercise the submit/poll/fetch job path
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/install-deps.sh

echo "== build =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target vellix companions_plotters companions_occt

bin=$root/build/companions/bin
vellix=$root/build/src/vellix
work=${VELLIX_DEMO_DIR:-$root/out/demo}
mode=${VELLIX_DEMO_MODE:-sync}

rm -rf "$work"
mkdir -p "$work"
cp -r samples/library "$work/library"
for chip in "$work"/library/*/; do
  : >"$chip/.thumb-pending"
done

echo "== starting the stand-in render service ($mode) =="
# shellcheck source=lib/standin-service.sh
. "$root/scripts/lib/standin-service.sh"
start_standin_service "$bin" "$work" "$mode"

export PATH="$bin:$PATH"
export TESSLING_LIBRARY="$work/library"
# KiCad's settings (colour themes among them) from a fresh directory of the
# demo's own, so a person's KiCad set-up does not change the pictures.
export KICAD_CONFIG_HOME="$work/kicad-config"

echo "== vellix scan =="
"$vellix" scan

echo
echo "== vellix status =="
for chip in "$work"/library/*/; do
  "$vellix" status "$(basename "$chip")"
done

echo
echo "Thumbnails and manifests are in $work/library:"
ls "$work"/library/*/ | head -n 60
