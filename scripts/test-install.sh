#!/usr/bin/env bash
# Checks what an install and the Debian package put in place, from a built tree:
# the files in their places, the desktop entry and the metainfo valid, the manual pages
# rendering, the bash completion answering, and the package installing with working programs.
# Usage: scripts/test-install.sh [BUILD_DIR] (default: build). Installs the package into this
# machine (as root, or through sudo) and removes it again unless it was installed before.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passes=0 failures=0
fail() { echo "test-install: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "test-install: ok: $*"; passes=$((passes + 1)); }

# An install into a prefix of its own.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
expected=(
  bin/tarvex bin/tarvexctl bin/tarvex-brick
  share/applications/org.tarvex.Tarvex.desktop
  share/metainfo/org.tarvex.Tarvex.metainfo.xml
  share/icons/hicolor/scalable/apps/tarvex.svg
  share/man/man1/tarvex.1.gz share/man/man1/tarvexctl.1.gz share/man/man1/tarvex-brick.1.gz
  lib/udev/rules.d/60-tarvex-tower.rules
  share/bash-completion/completions/tarvexctl share/bash-completion/completions/tarvex-brick
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/tarvex.png")
done
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || fail "the install has no $f"
done
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/tarvex.png
  [ -e "$png" ] && ! file "$png" | grep -q "PNG image data, $size x $size," && fail "$png is not $size x $size"
done
pass "cmake --install puts ${#expected[@]} files in place"

desktop-file-validate "$prefix/share/applications/org.tarvex.Tarvex.desktop" && pass "desktop-file-validate" \
  || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/org.tarvex.Tarvex.metainfo.xml" >"$work/appstream.log" \
  && pass "appstreamcli validate" || fail "appstreamcli validate: $(cat "$work/appstream.log")"

# The manual pages render without a warning, with their sections.
for page in tarvex tarvexctl tarvex-brick; do
  if MANWIDTH=80 man --warnings -E UTF-8 -l "$prefix/share/man/man1/$page.1.gz" >"$work/$page.txt" 2>"$work/$page.err" \
    && [ ! -s "$work/$page.err" ] \
    && grep -q '^NAME' "$work/$page.txt" && grep -q '^EXIT STATUS' "$work/$page.txt" \
    && grep -q '^EXAMPLES' "$work/$page.txt"; then
    pass "man -l $page.1.gz"
  else
    fail "man -l $page.1.gz: $(cat "$work/$page.err")"
  fi
done

# The completion, loaded as bash-completion loads it, for a few typical words.
cat >"$work/complete.sh" <<'INNER'
source /usr/share/bash-completion/bash_completion
source "$1"
complete_line() {
  COMP_LINE=$1 COMP_POINT=${#1}
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$2" 2>/dev/null
  echo "${COMPREPLY[*]}"
}
[ "$(complete_line 'tarvexctl --sl' _tarvexctl)" = "--slot=" ] || exit 1
[ "$(complete_line 'tarvexctl --port virtual l' _tarvexctl)" = "library" ] || exit 2
[ "$(complete_line 'tarvexctl library 2 poll se' _tarvexctl)" = "sensor sentype senmode senraw" ] || exit 3
[ "$(complete_line 'tarvex-brick --firmware ' _tarvex_brick)" = "3.09 3.28" ] || exit 4
[ "$(complete_line 'tarvexctl datalog --' _tarvexctl)" = "--csv" ] || exit 5
[ "$(complete_line 'tarvexctl datalog --csv library ' _tarvexctl)" = "run check library program poll status firmware sensors datalog" ] || exit 6
[ "$(complete_line 'tarvexctl program robot.nqc --r' _tarvexctl)" = "--run" ] || exit 7
INNER
bash "$work/complete.sh" "$prefix/share/bash-completion/completions/tarvexctl" && pass "bash completion" \
  || fail "bash completion (case $?)"

# A package build leaves the tests and the benchmarks out.
cmake -S . -B "$work/package-build" -G Ninja -DBUILD_TESTING=OFF -DTARVEX_BUILD_BENCHMARKS=OFF >/dev/null
if ninja -C "$work/package-build" -t targets all | grep -Eq '^(bench_|tst_)'; then
  fail "a package build still has tests or benchmarks"
else
  pass "a package build has no tests and no benchmarks"
fi

# The Debian package, with its computed dependencies, installed into this machine.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(find "$work/deb" -maxdepth 1 -name 'tarvex_*.deb' | head -n1)
if [ -n "$deb" ]; then
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == *libqt6widgets6* && $depends == *libqt6serialport6* && $depends == *libc6* ]] \
    && pass "$(basename "$deb"): Depends: $depends" || fail "the package's dependencies: $depends"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  installed_before=$(dpkg-query -W -f='${Status}' tarvex 2>/dev/null | grep -c 'install ok installed' || true)
  if "${sudo_cmd[@]}" dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    pass "dpkg -i $(basename "$deb")"
    for program in tarvex tarvexctl tarvex-brick; do
      missing=$(ldd "/usr/bin/$program" | grep 'not found' || true)
      [ -z "$missing" ] || fail "/usr/bin/$program lacks: $missing"
    done
    version=$(/usr/bin/tarvexctl --version) && [ "$version" = "tarvexctl $(dpkg-deb -f "$deb" Version)" ] \
      && pass "/usr/bin/tarvexctl --version: $version" || fail "/usr/bin/tarvexctl --version: ${version:-}"
    status=$(/usr/bin/tarvexctl --port virtual status) && [[ $status == *"Brick: responds"* ]] \
      && pass "/usr/bin/tarvexctl --port virtual status" || fail "/usr/bin/tarvexctl status: $status"
    /usr/bin/tarvex-brick --help | grep -q -- '--baud' && pass "/usr/bin/tarvex-brick --help" \
      || fail "/usr/bin/tarvex-brick --help"
    [ -e /usr/lib/udev/rules.d/60-tarvex-tower.rules ] || fail "the package put no udev rule in /usr/lib/udev/rules.d"
    [ "$installed_before" -eq 1 ] || "${sudo_cmd[@]}" dpkg -r tarvex >/dev/null
  else
    cat "$work/dpkg.log" >&2
    fail "dpkg -i $(basename "$deb")"
  fi
else
  fail "cpack made no .deb"
fi

echo "test-install: $passes passed, $failures failed"
((failures == 0))
