#!/usr/bin/env bash
# Takes the screenshot of the main window that the software centres show,
# packaging/screenshots/main-window.png: Tarvex against its virtual brick under Xvfb, with the
# options dialog closed. Usage: scripts/screenshot.sh [BUILD_DIR] (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
out=$PWD/packaging/screenshots/main-window.png
[ -x "$build/bin/tarvex" ] || { echo "screenshot.sh: build $build/bin/tarvex first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/shoot.sh" <<'INNER'
set -euo pipefail
build=$1 out=$2 work=$3
# A home of its own, so that the window placement is not written to the user's settings; twice
# the size, as software centres show screenshots on large screens.
HOME=$work TARVEX_COM1=virtual QT_SCALE_FACTOR=2 "$build/bin/tarvex" &
tarvex=$!
trap 'kill $tarvex 2>/dev/null || true' EXIT
cd "$work"
main=$(xdotool search --sync --onlyvisible --name '^Tarvex$' | head -n1)
options=$(xdotool search --sync --onlyvisible --name '^Options$' | head -n1)
# Escape closes the options dialog (its settings are applied); then the system check and the
# sensor watch are turned on (their check boxes, at their places in the main window).
xdotool windowfocus --sync "$options" key Escape
sleep 1
xdotool mousemove --window "$main" 610 208 click 1 mousemove --window "$main" 216 284 click 1
sleep 2.5
xdotool search --onlyvisible --name '^Options$' >/dev/null && { echo "the options dialog did not close" >&2; exit 1; }
import -window "$main" "$work/shot.png"
convert "$work/shot.png" -strip "$out"
INNER

xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/shoot.sh" "$build" "$out" "$work"
echo "screenshot.sh: wrote $out ($(identify -format '%wx%h' "$out"))"
