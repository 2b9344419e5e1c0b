#!/usr/bin/env bash
# Runs the README's test command on a Debian 12 root that never had our packages, so
# that a package installed by hand on a developer's machine cannot hide a missing
# install step.
#
#   scripts/clean-root-check.sh [--peers-only] [DIR]
#   scripts/clean-root-check.sh --package DEB [DIR]
#
# Makes a minimal bookworm root with debootstrap in DIR (default /var/tmp/polvane-root;
# made once, reused by later calls), copies a clean clone of the committed HEAD into it
# and runs `scripts/dev.sh test` there as root, with no display and no standard input,
# as CI does. --peers-only stops after the packages are installed and every test peer
# has been started once (minutes instead of a full build). --package installs a Debian
# package made by `scripts/dev.sh package` with apt instead (its dependencies come from
# the package alone) and starts `polvane -platform offscreen` and `polvane-sim --help`;
# use a root of its own for it. Needs root; the mirror is the one this machine's apt uses.
set -euo pipefail

peers_only=0
package=""
if [ "${1:-}" = "--peers-only" ]; then
    peers_only=1
    shift
elif [ "${1:-}" = "--package" ]; then
    package="$(realpath "${2:?--package needs the .deb}")"
    shift 2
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
if [ -n "$package" ]; then
    cp "$package" "$target/work/polvane.deb"
    # Started offscreen, the program must still be running after some seconds (timeout's
    # status 124), with its own files in a fresh home.
    inner='export DEBIAN_FRONTEND=noninteractive HOME=/tmp/pkg-home && mkdir -p $HOME && apt-get update -qq && apt-get install -y -qq /work/polvane.deb </dev/null >/dev/null && polvane-sim --help >/dev/null && echo "polvane-sim --help: ok" && { timeout 8 dbus-run-session -- polvane -platform offscreen >/tmp/polvane.out 2>&1; rc=$?; [ $rc -eq 124 ] || { cat /tmp/polvane.out; echo "polvane ended early with $rc"; exit 1; }; } && echo "polvane -platform offscreen: running after 8 s" && man -w polvane >/dev/null 2>&1; echo "clean root: the package installs and starts"'
elif [ "$peers_only" -eq 1 ]; then
    # The set-up half of the test command: install, then start every peer.
    inner="$inner"' && source <(sed -n "/^packages=(/,/^)/p;/^install_missing()/,/^}/p;/^check_peers()/,/^}/p" scripts/dev.sh) && install_missing && check_peers && echo "clean root: every package installed and every peer starts"'
else
    inner="$inner && scripts/dev.sh test"
fi
chroot "$target" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 /bin/bash -c "$inner" </dev/null
