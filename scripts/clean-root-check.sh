#!/usr/bin/env bash
# Runs the README's test command on a Debian 12 root that never had our packages, so
# that a package installed by hand on a developer's machine cannot hide a missing
# install step.
#
#   scripts/clean-root-check.sh [--peers-only] [DIR]
#
# Makes a minimal bookworm root with debootstrap in DIR (default /var/tmp/polvane-root;
# made once, reused by later calls), copies a clean clone of the committed HEAD into it
# and runs `scripts/dev.sh test` there as root, with no display and no standard input,
# as CI does. --peers-only stops after the packages are installed and every test peer
# has been started once (minutes instead of a full build). Needs root; the mirror is the
# one this machine's apt uses.
set -euo pipefail

peers_only=0
if [ "${1:-}" = "--peers-only" ]; then
    peers_only=1
    shift
fi
target="${1:-/var/tmp/polvane-root}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

[ "$(id -u)" -eq 0 ] || { echo "clean-root-check: run as root" >&2; exit 2; }
if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap </dev/null
fi

mirror="$(grep -rhoE '^(URIs:|deb) +[a-z]+://[^ ]+' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
          2>/dev/null | grep -v security | head -n 1 | awk '{print $2}' || true)"
[ -n "$mirror" ] || { echo "clean-root-check: no Debian mirror in this machine's apt sources" >&2; exit 2; }

if [ ! -x "$target/usr/bin/apt-get" ]; then
    debootstrap --variant=minbase bookworm "$target" "$mirror"
fi

mounts=()
cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount -l "${mounts[$i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT
bind() {
    mkdir -p "$target$1"
    mount --bind "$1" "$target$1"
    mounts+=("$target$1")
}
bind /proc
bind /sys
bind /dev
bind /dev/pts
mkdir -p "$target/dev/shm"
cp /etc/resolv.conf "$target/etc/resolv.conf" 2>/dev/null || true

# A clean clone of what is committed, never the working tree with its builds.
rm -rf "$target/work"
mkdir -p "$target/work"
git -C "$root" archive --format=tar --prefix=polvane/ HEAD | tar -x -C "$target/work"
if [ -d "$root/../shared" ]; then
    cp -r "$root/../shared" "$target/work/shared"
fi

inner='cd /work/polvane && export CI=true && unset DISPLAY WAYLAND_DISPLAY'
if [ "$peers_only" -eq 1 ]; then
    # The set-up half of the test command: install, then start every peer.
    inner="$inner"' && source <(sed -n "/^packages=(/,/^)/p;/^install_missing()/,/^}/p;/^check_peers()/,/^}/p" scripts/dev.sh) && install_missing && check_peers && echo "clean root: every package installed and every peer starts"'
else
    inner="$inner && scripts/dev.sh test"
fi
chroot "$target" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 /bin/bash -c "$inner" </dev/null
