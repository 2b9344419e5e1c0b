#!/usr/bin/env bash
# The live demo: simulated devices on a virtual serial line and on a loopback TCP port,
# and polvane polling them in run mode, on a configuration in a data folder of its own
# (the user's configuration and settings are never touched). Everything it started ends
# when the window closes, or on Ctrl+C.
#
#   scripts/demo.sh [polvane options]     (scripts/dev.sh demo builds first)
#
# POLVANE_DEMO_DIR names the folder (default: a fresh one under /tmp, removed at the end).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$root/build/bin"
for program in polvane polvane-sim; do
    [ -x "$bin/$program" ] || { echo "demo: $bin/$program is missing; run scripts/dev.sh demo" >&2; exit 2; }
done

if [ -n "${POLVANE_DEMO_DIR:-}" ]; then
    rm -rf "${POLVANE_DEMO_DIR:?}/data"
    demo="$POLVANE_DEMO_DIR"
    mkdir -p "$demo"
    keep=1
else
    demo="$(mktemp -d /tmp/polvane-demo.XXXXXX)"
    keep=0
fi

pids=()
polvane=""
cleanup() {
    local pid
    # polvane first, so that it never sees its devices vanish.
    if [ -n "$polvane" ]; then
        kill "$polvane" 2>/dev/null || true
        wait "$polvane" 2>/dev/null || true
    fi
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    [ "$keep" -eq 1 ] || rm -rf "$demo"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_for WHAT SECONDS COMMAND...: until the command succeeds.
wait_for() {
    local what="$1" tries=$(( $2 * 10 ))
    shift 2
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || { echo "demo: $what did not come up" >&2; exit 1; }
        sleep 0.1
    done
}

# The serial line: a pair of linked pseudo terminals; polvane opens one end, the
# simulated slaves (a power meter at 1, a temperature controller at 2) the other.
socat pty,raw,echo=0,link="$demo/line-polvane" pty,raw,echo=0,link="$demo/line-devices" 2>"$demo/socat.log" &
pids+=($!)
wait_for "the virtual serial line" 5 test -e "$demo/line-devices"
"$bin/polvane-sim" --rtu "$demo/line-devices" --baud 19200 --slave 1 --device vpm-310 \
    --unit 2=vtc-48 --live >"$demo/sim-line.log" 2>&1 &
pids+=($!)
wait_for "the simulated serial devices" 10 grep -q ready "$demo/sim-line.log"

# The network: a drive on loopback TCP, with a signed 32-bit value beside its own.
"$bin/polvane-sim" --tcp 0 --device vfx-22 --live \
    --set "dyn ir 40 int32 sine center=0 amplitude=150000 period=30" >"$demo/sim-tcp.log" 2>&1 &
pids+=($!)
wait_for "the simulated drive" 10 grep -q "port=" "$demo/sim-tcp.log"
tcp_port="$(sed -n 's/^port=\([0-9]*\).*/\1/p' "$demo/sim-tcp.log" | head -n 1)"

# polvane keeps its files under $XDG_DATA_HOME/Velmora/polvane: the demo's own folder.
data="$demo/data"
cfg_dir="$data/Velmora/polvane/cfg"
/usr/bin/python3 "$root/scripts/demo-config.py" --serial "$demo/line-polvane" --tcp-port "$tcp_port" \
    --out "$cfg_dir/demo.cfg"
printf '{\n    "cfg_filename": "%s"\n}\n' "$cfg_dir/demo.cfg" >"$cfg_dir/queltstartup.cfg"

echo "demo: devices on $demo/line-polvane (addresses 1, 2; 3 is switched off) and 127.0.0.1:$tcp_port"
# In the background and waited for, so that a signal to this script reaches the trap
# (and ends polvane too) at once.
# Clients reach polvane on the session bus; without one (a bare console), the demo
# brings its own and ends it too.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    bus_info="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
    DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus_info")"
    export DBUS_SESSION_BUS_ADDRESS
    pids+=("$(sed -n 2p <<<"$bus_info")")
fi
# The serial enumerator lists virtual lines named in POLVANE_SERIAL_PORTS.
export POLVANE_SERIAL_PORTS="$demo/line-polvane${POLVANE_SERIAL_PORTS:+:$POLVANE_SERIAL_PORTS}"
echo "demo: polvane's messages go to $demo/polvane.log (and to its Log tab)"
XDG_DATA_HOME="$data" "$bin/polvane" --run "$@" >"$demo/polvane.log" 2>&1 &
polvane=$!
status=0
wait "$polvane" || status=$?
exit "$status"
