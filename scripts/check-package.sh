#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine with apt-get, checks
# the installed program, manual page and completions, then purges it and
# checks that none of its files is left.
#
# Usage: scripts/check-package.sh [BUILD_DIR]
# Without BUILD_DIR a Release tree of the program alone is built in
# build-release with Debian's hardening flags (dpkg-buildflags,
# hardening=+all), as a Debian build would; with it, that already configured
# tree is packaged (the package is stripped either way). Needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
build=${1:-build-release}
hardened=0
if [ $# -eq 0 ]; then
  echo "== build (Release, program only, Debian hardening flags) =="
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  # CMake reads no CPPFLAGS: the preprocessor's flags (fortify) go with the
  # compiler's. Given on the command line so an existing tree takes them too.
  cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELLIX_BUILD_TESTS=OFF \
    -DVELLIX_BUILD_BENCH=OFF -DVELLIX_BUILD_COMPANIONS=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  hardened=1
fi
# The build's own output is shown only when it fails.
build_log=$(mktemp)
if ! cmake --build "$build" --target vellix vellix_docs vellix_changelog -j"$jobs" >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"

echo "== package =="
rm -f "$build"/vellix_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/vellix_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single vellix_*.deb in $build" >&2; exit 1; }
deb=$(realpath "${debs[0]}")
echo "$deb"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "ok   $*"
}

# --- what the package holds ------------------------------------------------
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libcurl4 libre2 libocct-data-exchange; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib"
done
mapfile -t payload < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' | sort)
mapfile -t payload_files < <(dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./|/|' | sort)
expected_files=(
  /usr/bin/vellix
  /usr/libexec/vellix/vellix-model-probe
  /usr/share/bash-completion/completions/vellix
  /usr/share/doc/vellix/README.md
  /usr/share/doc/vellix/changelog.Debian.gz
  /usr/share/doc/vellix/copyright
  /usr/share/fish/vendor_completions.d/vellix.fish
  /usr/share/man/man1/vellix.1.gz
  /usr/share/zsh/vendor-completions/_vellix
)
if [ "$(printf '%s\n' "${payload_files[@]}")" = "$(printf '%s\n' "${expected_files[@]}")" ]; then
  pass "package holds exactly: ${expected_files[*]}"
else
  fail "package files differ from the expected list:"
  diff <(printf '%s\n' "${expected_files[@]}") <(printf '%s\n' "${payload_files[@]}") >&2 || true
fi

# --- Debian's own checks -------------------------------------------------------
# lintian: no error allowed; its warnings and notes are shown for the record.
if command -v lintian >/dev/null; then
  lintian_out=$(lintian --fail-on none --display-info "$deb" 2>&1 || true)
  [ -n "$lintian_out" ] && printf '%s\n' "$lintian_out" | sed 's/^/     lintian: /'
  if grep -q '^E: ' <<<"$lintian_out"; then
    fail "lintian reports errors"
  else
    pass "lintian reports no error"
  fi
else
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi
# The hardening the flags ask for, read from the packaged binary itself.
if [ "$hardened" -eq 1 ]; then
  binary=$(mktemp -d)
  dpkg-deb -x "$deb" "$binary"
  elf="$binary/usr/bin/vellix"
  # Read whole before matching: with pipefail, `grep -q` leaving a pipe early
  # would fail readelf with SIGPIPE and the check with it.
  header=$(readelf -h "$elf")
  segments=$(readelf -lW "$elf")
  dynamic=$(readelf -dW "$elf")
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q 'Type:.*DYN' <<<"$header" && pass "PIE" || fail "/usr/bin/vellix is not PIE"
  grep -q GNU_RELRO <<<"$segments" && pass "RELRO" || fail "/usr/bin/vellix has no RELRO"
  grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" && pass "bind now" \
    || fail "/usr/bin/vellix is not bound now"
  grep -q '__stack_chk_fail' <<<"$symbols" && pass "stack protector" \
    || fail "/usr/bin/vellix has no stack protector"
  grep -Eq '__[a-z_]+_chk(@|$)' <<<"$symbols" && pass "fortified functions" \
    || fail "/usr/bin/vellix calls no fortified function"
  rm -rf "$binary"
fi

# Files this machine's dpkg configuration leaves out when unpacking (Debian
# container images drop /usr/share/man and /usr/share/doc this way).
excluded_by=""
is_excluded() {
  local path=$1 line pattern include
  local result=1
  excluded_by=""
  for conf in /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; do
    [ -f "$conf" ] || continue
    while read -r line; do
      case "$line" in
        path-exclude=*) pattern=${line#path-exclude=}; include=0 ;;
        path-include=*) pattern=${line#path-include=}; include=1 ;;
        *) continue ;;
      esac
      # shellcheck disable=SC2053  # the pattern is a glob on purpose
      if [[ "$path" == $pattern ]]; then
        if [ "$include" -eq 1 ]; then result=1; else result=0; excluded_by="$conf: $line"; fi
      fi
    done < "$conf"
  done
  return $result
}

# --- install ---------------------------------------------------------------
# One check at a time on this machine: the package is system-wide.
exec 9>/tmp/vellix-package-check.lock
flock 9
if dpkg-query -W -f='${Status}' vellix 2>/dev/null | grep -q 'ok installed'; then
  echo "FAIL: a vellix package is already installed here; this check would replace and then" >&2
  echo "      remove it. Remove it first: apt-get purge vellix" >&2
  exit 1
fi
purge() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 vellix >/dev/null
}
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then purge || true; fi
}
trap cleanup EXIT

echo "== install =="
# Set first: a half-done install is purged on the way out too.
installed=1
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
  --no-install-recommends "$deb" >/dev/null

for f in "${expected_files[@]}"; do
  if [ -e "$f" ]; then
    continue
  elif is_excluded "$f"; then
    echo "NOTE $f not unpacked: dpkg excludes it on this machine ($excluded_by)"
  else
    fail "$f missing after install"
  fi
done

version=$(vellix --version)
[ "$version" = "vellix 0.5.1" ] && [ "$(command -v vellix)" = /usr/bin/vellix ] \
  && pass "vellix --version: $version" || fail "vellix --version gave '$version' from $(command -v vellix)"
if file -L /usr/bin/vellix | grep -q 'not stripped'; then
  fail "/usr/bin/vellix is not stripped"
else
  pass "/usr/bin/vellix is stripped"
fi
# check finds its model probe beside the program's libexec directory.
probe=/usr/libexec/vellix/vellix-model-probe
if "$probe" --help | grep -q '^usage: vellix-model-probe'; then
  pass "$probe runs"
else
  fail "$probe does not run"
fi

# --- manual page -------------------------------------------------------------
page=/usr/share/man/man1/vellix.1.gz
if is_excluded "$page"; then
  echo "NOTE man -w vellix not checked: dpkg excludes $page on this machine ($excluded_by);"
  echo "     checking the page inside the package instead"
  page_text=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ".$page" | gunzip)
else
  where=$(man -w vellix 2>&1) && [ "$where" = "$page" ] \
    && pass "man -w vellix: $where" || fail "man -w vellix gave '$where'"
  page_text=$(gunzip -c "$page")
fi
# groff's warnings name every macro or escape it could not read.
warnings=$(printf '%s' "$page_text" | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null || true)
rendered=$(printf '%s' "$page_text" | LC_ALL=C.UTF-8 MANWIDTH=80 man -l - 2>/dev/null || true)
[ -z "$warnings" ] && pass "manual page renders without warnings" || fail "man warnings: $warnings"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS ENVIRONMENT "EXIT STATUS" FILES; do
  grep -q "^$section\$" <<<"$rendered" || fail "manual page lacks the section $section"
done
for word in touch-pending TESSLING_LIBRARY VELLIX_SKILL_URL --kind; do
  grep -q -- "$word" <<<"$rendered" || fail "manual page does not mention $word"
done

# --- completions, as each shell finds the installed files ---------------------
scratch=$(mktemp -d)
trap 'cleanup; rm -rf "$scratch"' EXIT
shell_env=(env -i PATH=/usr/bin:/bin HOME="$scratch" TMPDIR="$scratch" LANG=C.UTF-8 TESSLING_LIBRARY="$scratch")
for shell in bash zsh fish; do
  case $shell in
    bash) file=/usr/share/bash-completion/completions/vellix ;;
    zsh) file=/usr/share/zsh/vendor-completions/_vellix ;;
    fish) file=/usr/share/fish/vendor_completions.d/vellix.fish ;;
  esac
  cmp -s "$file" <(vellix completions "$shell") \
    && pass "$file is what vellix completions $shell prints" \
    || fail "$file differs from vellix completions $shell"
done

got=$("${shell_env[@]}" bash --norc --noprofile tests/completions/bash_complete.bash - "vellix completions f" 2>&1 || true)
[ "$got" = fish ] && pass "bash loads the installed completion on demand" || fail "bash completion gave: $got"

got=$("${shell_env[@]}" zsh -f -c 'autoload -Uz compinit; compinit -u -D; print -r -- "$_comps[vellix] $functions_source[_vellix]"' 2>&1 || true)
[ "$got" = "_vellix /usr/share/zsh/vendor-completions/_vellix" ] \
  && pass "zsh compinit registers _vellix from vendor-completions" || fail "zsh: $got"
got=$("${shell_env[@]}" zsh -f tests/completions/zsh_capture.zsh /usr/share/zsh/vendor-completions/_vellix "vellix completions f" 2>&1 || true)
grep -qx fish <<<"$got" && pass "zsh completes from the installed file" || fail "zsh completion gave: $got"

# Without --no-config: that also empties the completion path; HOME is scratch.
got=$("${shell_env[@]}" fish -c 'complete -C "vellix completions f"' 2>&1 || true)
[ "$got" = fish ] && pass "fish loads the installed completion" || fail "fish completion gave: $got"

# --- removal leaves nothing ----------------------------------------------------
echo "== remove =="
purge
installed=0
dpkg-query -W -f='${Status}' vellix 2>/dev/null | grep -q 'ok installed' && fail "vellix still installed"
for p in "${payload[@]}"; do
  # Directories shared with other packages stay; ours must go.
  if [ -d "$p" ]; then
    owners=$(dpkg-query -S "$p" 2>/dev/null || true)
    [ -n "$owners" ] || [ "$p" = /usr ] || fail "directory $p left behind"
  elif [ -e "$p" ] || [ -L "$p" ]; then
    fail "$p left behind"
  fi
done
[ -e /usr/share/doc/vellix ] && fail "/usr/share/doc/vellix left behind"
[ "$failures" -eq 0 ] && pass "purged: no file of the package is left"

if [ "$failures" -ne 0 ]; then
  echo "== package check: $failures failure(s) ==" >&2
  exit 1
fi
echo "== package check passed =="
