#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder on the same or a
# higher floor. The floors, lowest first:
#   tools < chip, theme, kicad, freshness < manifest, render_sym, render_fp, render_3d, check, catalogue < library < cli, probe
# Usage: scripts/check-layers.sh [SOURCE_DIR]   (default: the repository root)
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
src="$root/src"

floor() {
  case "$1" in
    tools) echo 0 ;;
    chip | theme | kicad | freshness) echo 1 ;;
    manifest | render_sym | render_fp | render_3d | check | catalogue) echo 2 ;;
    library) echo 3 ;;
    cli | probe) echo 4 ;;
    *) echo "" ;;
  esac
}

status=0
for dir in "$src"/*/; do
  folder="$(basename "$dir")"
  own="$(floor "$folder")"
  if [[ -z "$own" ]]; then
    echo "check-layers: src/$folder has no floor; add it to scripts/check-layers.sh" >&2
    status=1
    continue
  fi
  # Every quoted include of the form "folder/file".
  while IFS=: read -r file line target; do
    used="${target%%/*}"
    [[ "$used" == "$folder" ]] && continue
    theirs="$(floor "$used")"
    [[ -z "$theirs" ]] && continue  # not one of ours
    if ((theirs >= own)); then
      echo "check-layers: ${file#"$root"/}:$line: $folder (floor $own) includes $target (floor $theirs)" >&2
      status=1
    fi
  done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+/[^"]+"' "$dir" \
             --include='*.hpp' --include='*.cpp' --include='*.in' |
           sed -E 's/^([^:]+):([0-9]+):.*"([^"]+)"$/\1:\2:\3/')
done
if ((status == 0)); then echo "check-layers: every include points to a lower floor"; fi
exit "$status"
