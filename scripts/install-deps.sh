#!/usr/bin/env bash
# Installs the Debian packages vellix, its tests and its offline stand-ins need,
# and KiCad 9 (its kicad-cli plots the footprints and the symbol sheets) from
# Debian's own bookworm-backports suite. Then installs playwright-core for the
# browser test (npm ci in tests/browser).
# Idempotent: when everything is present it installs nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libcli11-dev libre2-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  clang libclang-rt-14-dev
  libocct-data-exchange-dev libtbb-dev libpng-dev
  bash-completion zsh fish
  dpkg-dev file man-db lintian
  parallel
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The browser test drives chromium from Node.js; a Node.js from elsewhere
# (with its own npm) is used as it is.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# KiCad 9: Debian 12 itself carries KiCad 6, whose plots differ; the backports
# suite carries 9.0.x, built by Debian. The suite is only added (and the lists
# refreshed) when its entry is missing; a kicad-cli 9 already present is used
# as it is.
kicad_major=$(kicad-cli version 2>/dev/null | sed -n '1s/^\([0-9]*\)\..*/\1/p' || true)
if [ "$kicad_major" != "9" ]; then
  backports=/etc/apt/sources.list.d/bookworm-backports.sources
  if ! grep -qsE '^[^#]*bookworm-backports' /etc/apt/sources.list "$backports" \
      /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    echo "adding Debian's bookworm-backports suite for KiCad 9" >&2
    printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      $SUDO tee "$backports" >/dev/null
  fi
  if ! apt-cache policy 2>/dev/null | grep -q 'n=bookworm-backports'; then
    $SUDO apt-get update -qq
  fi
  echo "installing: kicad (9.0.x, from bookworm-backports)" >&2
  $SUDO apt-get install -y -qq -t bookworm-backports --no-install-recommends kicad
fi

# playwright-core for the browser test, at the version the lock file pins.
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
pinned=$(cd "$browser_tests" && node -p 'require("./package-lock.json").packages["node_modules/playwright-core"].version')
installed=$(cd "$browser_tests" && node -p 'try { require("./node_modules/playwright-core/package.json").version } catch { "" }')
if [ "$pinned" != "$installed" ]; then
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
