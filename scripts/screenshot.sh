#!/usr/bin/env bash
# Makes the README's picture of the demo from the program itself: the demo runs under a
# virtual X server for a while, then the window is photographed.
#
#   scripts/screenshot.sh [OUT.png] [SECONDS]     (default doc/demo.png, 15 s)
#
# POLVANE_SCREENSHOT_ARGS adds program arguments, e.g. "-style Adwaita-Dark" (Debian's
# adwaita-qt6) or, with QT_QPA_PLATFORMTHEME=gtk3 and GTK_THEME=Adwaita:dark in the
# environment (qt6-gtk-platformtheme), the desktop's dark GTK theme, to see the window
# in a dark theme.
#
# Needs a built tree (scripts/dev.sh demo or run once) and installs Xvfb and ImageMagick
# when they are missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(realpath -m "${1:-$root/doc/demo.png}")"
seconds="${2:-15}"

missing=()
command -v xvfb-run >/dev/null || missing+=(xvfb xauth)
command -v import >/dev/null || missing+=(imagemagick)
command -v xdotool >/dev/null || missing+=(xdotool)
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

export POLVANE_SCREENSHOT_OUT="$out" POLVANE_SCREENSHOT_SECONDS="$seconds"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "'"$root"'/scripts/demo.sh" -geometry 1180x700+0+0 ${POLVANE_SCREENSHOT_ARGS:-} >/dev/null 2>&1 &
    demo=$!
    sleep "$POLVANE_SCREENSHOT_SECONDS"
    window=$(xdotool search --sync --onlyvisible --name "Modbus" | head -n 1)
    import -window "$window" "$POLVANE_SCREENSHOT_OUT"
    kill "$demo"
    wait "$demo" || true
'
echo "screenshot: $out"
