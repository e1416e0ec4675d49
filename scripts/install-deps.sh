#!/usr/bin/env bash
# Installs the Debian packages vellix, its tests and its offline stand-ins need.
# Idempotent: when every package is already present it returns after one dpkg query.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libcli11-dev libre2-dev libcurl4-openssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  clang libclang-rt-14-dev
  libocct-data-exchange-dev libtbb-dev libpng-dev
  hershey-fonts-data
  bash-completion zsh fish
  dpkg-dev file man-db
  parallel
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
