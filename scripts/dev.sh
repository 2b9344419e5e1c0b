#!/usr/bin/env bash
# Set-up, build, run and test polvane on Debian 12.
#
#   scripts/dev.sh run [program arguments]   install what is missing, build, start polvane
#   scripts/dev.sh demo [program arguments]  the same, then simulated devices and polvane polling them
#   scripts/dev.sh test                      install what is missing, build, run every test
#   scripts/dev.sh package                   a Debian package in build/package, checked with lintian
#   scripts/dev.sh fuzz [SECONDS]            every fuzzing harness for SECONDS (60) under libFuzzer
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
    libmodbus-dev libmosquitto-dev libsystemd-dev
    dbus dbus-x11 libglib2.0-bin systemd
    python3 python3-pymodbus python3-serial python3-serial-asyncio python3-dbus python3-gi
    socat mbpoll
    mosquitto mosquitto-clients python3-paho-mqtt openssl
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

# Each peer the tests start, tried once: a package that installs but cannot start (a
# module it imports left out as a mere recommendation) stops us here, by name, before
# anything is built.
check_peers() {
    local failed=()
    local py=/usr/bin/python3
    local module
    for module in pymodbus serial serial_asyncio dbus gi \
            pymodbus.server.async_io pymodbus.datastore dbus.mainloop.glib paho.mqtt.client; do
        "$py" -c "import $module" >/dev/null 2>&1 || failed+=("python module '$module' ($py)")
    done
    local tool
    for tool in "openssl version" "socat -V" "mbpoll -V" "dbus-daemon --version" "dbus-run-session --version" \
            "gdbus help" "busctl --version"; do
        $tool >/dev/null 2>&1 || failed+=("'${tool%% *}'")
    done
    # The broker and its clients answer --help with a non-zero status: their banner counts.
    # Their output is taken whole first: under pipefail that status would fail the pipe.
    local banner
    for tool in /usr/sbin/mosquitto mosquitto_sub mosquitto_pub; do
        banner="$("$tool" --help 2>&1 || true)"
        [[ "${banner,,}" == *mosquitto* ]] || failed+=("'$tool'")
    done
    [ ${#failed[@]} -eq 0 ] && return 0
    echo "A test peer does not start:" >&2
    printf '  %s\n' "${failed[@]}" >&2
    echo "Install the missing piece (see the package list in scripts/dev.sh) and try again." >&2
    exit 1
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

# The Debian package, from a tree of its own configured for /usr (its executables stay
# out of build/bin), checked with lintian.
package() {
    local dir=build/package
    cmake -S . -B "$dir" -G Ninja -DPOLVANE_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DPOLVANE_BUILD_TESTS=OFF -DPOLVANE_BUILD_BENCH=OFF -DPOLVANE_BIN_DIR="$root/$dir/bin" >/dev/null
    cmake --build "$dir" -j "$jobs"
    rm -f "$dir"/polvane_*.deb
    (cd "$dir" && cpack -G DEB >/dev/null)
    local deb
    deb="$(ls "$dir"/polvane_*.deb)"
    echo "package: $deb"
    if ! command -v lintian >/dev/null; then
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends lintian </dev/null
    fi
    # Run as root lintian refuses to unpack; what it finds is shown, not fatal.
    lintian --allow-root --tag-display-limit 0 "$deb" || true
}

# The fuzzing tree (build/fuzz, clang with libFuzzer, ASan and UBSan) and a run of every
# harness for the given time, one after the other, each from a working copy of its seed
# corpus. Prints executions per second, executions and findings per harness; a finding
# (crash, leak, time-out, memory) is copied into the harness's corpus, where the replay
# test keeps failing on it until it is fixed. Ends non-zero when anything was found.
# clang is installed here when missing: CI only replays the corpus, built with g++.
fuzz() {
    local seconds="${1:-60}"
    local packages=(clang libclang-rt-14-dev cmake ninja-build pkg-config qt6-base-dev
                    qt6-serialport-dev libmodbus-dev libmosquitto-dev libsystemd-dev)
    install_missing
    if [ ! -f build/fuzz/build.ninja ]; then
        CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DPOLVANE_FUZZ=ON
    fi
    cmake --build build/fuzz -j "$jobs"

    local work
    work="$(mktemp -d)"
    # shellcheck disable=SC2064
    trap "rm -rf '$work'" EXIT
    local status=0 exe name dir log execs rate found f
    local report=()
    for exe in build/bin/fuzz_*_fuzz; do
        name="${exe#build/bin/fuzz_}"
        name="${name%_fuzz}"
        dir="$work/$name"
        mkdir -p "$dir/corpus" "$dir/findings"
        cp tests/fuzz/corpus/"$name"/* "$dir/corpus/" 2>/dev/null || true
        log="$dir/log"
        echo "fuzz_$name: ${seconds} s"
        # The harness's own output (the program's log lines) is dropped; libFuzzer's stays.
        nice "$root/$exe" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
            -close_fd_mask=3 -artifact_prefix="$dir/findings/" "$dir/corpus" >"$log" 2>&1 || true
        execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
        rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
        found=0
        for f in "$dir"/findings/*; do
            [ -e "$f" ] || continue
            found=$((found + 1))
            cp "$f" "tests/fuzz/corpus/$name/$(basename "$f")"
            echo "  finding: tests/fuzz/corpus/$name/$(basename "$f")"
            grep -m 3 -E 'ERROR|broken rule|runtime error|SUMMARY' "$log" | sed 's/^/    /' || true
        done
        [ "$found" -eq 0 ] || status=1
        report+=("$(printf '%-14s %10s exec/s %12s execs %3d findings' "$name" "${rate:-?}" "${execs:-?}" "$found")")
    done
    printf '%s\n' "${report[@]}"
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
    demo)
        install_missing
        configure_and_build build
        headless_if_needed
        exec scripts/demo.sh "$@"
        ;;
    package)
        install_missing
        package
        ;;
    test)
        install_missing
        check_peers
        configure_and_build build
        configure_and_build build/asan -DPOLVANE_SANITIZER=address -DPOLVANE_BUILD_BENCH=OFF
        configure_and_build build/tsan -DPOLVANE_SANITIZER=thread -DPOLVANE_BUILD_GUI=OFF -DPOLVANE_BUILD_BENCH=OFF
        run_tests
        ;;
    fuzz)
        fuzz "$@"
        ;;
    *)
        echo "usage: scripts/dev.sh run [arguments] | scripts/dev.sh demo [arguments] | scripts/dev.sh test | scripts/dev.sh package | scripts/dev.sh fuzz [seconds]" >&2
        exit 2
        ;;
esac
