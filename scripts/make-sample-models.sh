#!/usr/bin/env bash
# Writes the STEP models of the sample chips with the offline `tarnmesh`
# stand-in: <library>/<MPN>/<MPN>.step for each chip below.
#
#   scripts/make-sample-models.sh COMPANIONS_BIN_DIR LIBRARY_DIR [--force]
#
# COMPANIONS_BIN_DIR is the build's companions/bin (it holds `tarnmesh`).
# Existing models are kept unless --force is given.
set -euo pipefail

usage() {
  echo "usage: $0 COMPANIONS_BIN_DIR LIBRARY_DIR [--force]" >&2
  exit 2
}

[[ $# -ge 2 && $# -le 3 ]] || usage
bin_dir=$1
library=$2
force=0
if [[ $# -eq 3 ]]; then
  [[ $3 == --force ]] || usage
  force=1
fi

tarnmesh=$bin_dir/tarnmesh
if [[ ! -x $tarnmesh ]]; then
  echo "$0: no tarnmesh in $bin_dir (build the target companions_occt first)" >&2
  exit 1
fi

# MPN and package model, one chip a line.
chips=(
  "LM358 soic8"
  "NE555 soic8"
  "ATtiny85-20SU soic8w"
  "TPS62130 vqfn16"
)

for entry in "${chips[@]}"; do
  read -r mpn package <<<"$entry"
  dir=$library/$mpn
  model=$dir/$mpn.step
  if [[ -e $model && $force -eq 0 ]]; then
    echo "kept    $model"
    continue
  fi
  mkdir -p "$dir"
  "$tarnmesh" sample "$model" --package "$package"
  echo "wrote   $model ($package)"
done
