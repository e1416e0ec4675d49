# Sourced by the browser tests' drivers: sets $here, $source_dir and
# $chromium, and ends the test as skipped (77) only when no Chromium is
# installed; a missing playwright-core is a failure, since the set-up script
# installs it.
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
chromium=${VELLIX_CHROMIUM:-/usr/bin/chromium}

if [ ! -x "$chromium" ]; then
  echo "SKIPPED: no Chromium at $chromium; scripts/install-deps.sh installs Debian's chromium"
  exit 77
fi
if [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
  echo "playwright-core is not installed in $here: run scripts/install-deps.sh (it runs npm ci there)" >&2
  exit 1
fi
