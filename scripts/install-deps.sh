#!/usr/bin/env bash
# Installs the Debian packages vellix, its tests and its offline stand-ins need.
# Then installs playwright-core for the browser test (npm ci in tests/browser).
# Idempotent: when everything is present it installs nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libcli11-dev libre2-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  clang libclang-rt-14-dev
  libocct-data-exchange-dev libtbb-dev libpng-dev
  hershey-fonts-data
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
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core for the browser test, at the version the lock file pins.
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
pinned=$(cd "$browser_tests" && node -p 'require("./package-lock.json").packages["node_modules/playwright-core"].version')
installed=$(cd "$browser_tests" && node -p 'try { require("./node_modules/playwright-core/package.json").version } catch { "" }')
if [ "$pinned" != "$installed" ]; then
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
