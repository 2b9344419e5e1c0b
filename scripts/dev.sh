#!/usr/bin/env bash
# Set-up, build, run and test polvane on Debian 12.
#
#   scripts/dev.sh run [program arguments]   install what is missing, build, start polvane
#   scripts/dev.sh test                      install what is missing, build, run every test
#
# Both are idempotent: packages are only installed when missing and the build is
# incremental. Without a display the program runs on Qt's offscreen platform.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-serialport-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    qt6-qpa-plugins libgl-dev
    libmodbus-dev
    dbus dbus-x11 libglib2.0-bin systemd
    python3 python3-pymodbus python3-serial python3-dbus python3-gi
    socat mbpoll
)

install_missing() {
    local missing=()
    local p
    for p in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

jobs="$(nproc 2>/dev/null || echo 2)"

# configure_and_build DIR [cmake options...]
configure_and_build() {
    local dir="$1"; shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S . -B "$dir" -G Ninja -DPOLVANE_WERROR=ON "$@"
    fi
    cmake --build "$dir" -j "$jobs"
}

headless_if_needed() {
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
    fi
}

run_tests() {
    export QT_QPA_PLATFORM=offscreen
    local status=0
    # The plain tree runs every test; the sanitizer trees run the tests that ask for them.
    ctest --test-dir build --output-on-failure -j "$jobs" || status=1
    for tree in build/asan build/tsan; do
        [ -f "$tree/CTestTestfile.cmake" ] || continue
        ctest --test-dir "$tree" --output-on-failure -j "$jobs" || status=1
    done
    return $status
}

cmd="${1:-}"
[ $# -gt 0 ] && shift
case "$cmd" in
    run)
        install_missing
        configure_and_build build
        headless_if_needed
        exec build/bin/polvane "$@"
        ;;
    test)
        install_missing
        configure_and_build build
        configure_and_build build/asan -DPOLVANE_SANITIZER=address -DPOLVANE_BUILD_GUI=OFF -DPOLVANE_BUILD_BENCH=OFF
        configure_and_build build/tsan -DPOLVANE_SANITIZER=thread -DPOLVANE_BUILD_GUI=OFF -DPOLVANE_BUILD_BENCH=OFF
        # Tests that talk over D-Bus get a private session bus of their own.
        export -f run_tests
        export jobs
        exec dbus-run-session -- bash -c run_tests
        ;;
    *)
        echo "usage: scripts/dev.sh run [arguments] | scripts/dev.sh test" >&2
        exit 2
        ;;
esac
