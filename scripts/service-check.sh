#!/usr/bin/env bash
# The Debian package's services under a real systemd: a fresh Debian 12 root made with
# debootstrap, the package installed into it with apt, the root booted as a container
# (systemd-nspawn, a network namespace of its own: only its loopback), then
#   - the system unit polvane@check.service started: systemctl waits for READY=1;
#   - a value read over MQTT from the container's own broker, polled from polvane-sim;
#   - the user unit polvane.service started by a user's own service manager (lingering
#     user, session bus from dbus-user-session), its bus services on that bus, a value
#     read over MQTT again;
#   - both stopped with SIGTERM (systemctl stop), each timed; the journal's lines.
# Prints `name: value` lines and ends non-zero when a check fails.
#
#   scripts/service-check.sh build/package/polvane_<version>_<arch>.deb [ROOT]
#
# Needs root, debootstrap and systemd-container (installed when missing) and the Debian
# archive for the root's packages. ROOT (build/service-check/root) is copied anew each run
# from ROOT.base, which debootstrap makes once.
set -euo pipefail

deb="$(realpath "${1:?usage: scripts/service-check.sh PACKAGE.deb [ROOT]}")"
root="$(realpath -m "${2:-build/service-check/root}")"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

[ "$(id -u)" -eq 0 ] || { echo "service-check: needs root (debootstrap, systemd-nspawn)" >&2; exit 2; }
for p in debootstrap systemd-container; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && continue
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p" </dev/null
done

failures=0
check() { # check NAME CONDITION-STATUS DETAIL
    if [ "$2" -eq 0 ]; then echo "ok: $1${3:+ ($3)}"; else echo "FAILED: $1${3:+ ($3)}"; failures=$((failures + 1)); fi
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

leader=""
cleanup() {
    if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null; then
        kill -RTMIN+4 "$leader" 2>/dev/null || true   # systemd: power off
        for _ in $(seq 50); do kill -0 "$leader" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$leader" 2>/dev/null || true
    fi
}
trap cleanup EXIT

echo "root: $root"
# The bootstrapped root is kept beside it ($root.base) and copied for each run, so that
# every run starts from a root that never had the package.
if [ ! -x "$root.base/usr/bin/apt-get" ]; then
    rm -rf "$root.base"
    mkdir -p "$(dirname "$root")"
    debootstrap --variant=minbase \
        --include=systemd,systemd-sysv,dbus,dbus-user-session,libpam-systemd,mosquitto,mosquitto-clients \
        bookworm "$root.base" "$mirror" >"$root.debootstrap.log" 2>&1 \
        || { tail -20 "$root.debootstrap.log" >&2; rm -rf "$root.base"; exit 1; }
fi
rm -rf "$root"
cp -a "$root.base" "$root"
echo polvane-check >"$root/etc/hostname"

# The package with apt, so that its dependencies come from the archive as a user's would.
cp "$deb" "$root/root/polvane.deb"
nspawn=(systemd-nspawn --quiet --register=no --keep-unit -D "$root")
"${nspawn[@]}" bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /root/polvane.deb' \
    >"$root.apt.log" 2>&1 || { tail -20 "$root.apt.log" >&2; exit 1; }
check "package installs with apt on a fresh root" 0 "$(basename "$deb")"

# One TCP port to the simulator, MQTT to the container's broker; the same file for both units.
config='{
  "app": {"log_flags": ["ERR", "WARN", "INFO"], "opc_enabled": true,
          "mqtt": {"enabled": true, "host": "127.0.0.1", "port": 1883, "prefix": "t", "client_id": "ID"}},
  "srv": {"ports": [{"name": "P", "port_type": "MODBUS_TCP", "ip_address": "127.0.0.1:1502", "enabled": true,
                     "response_timeout": 1000, "byte_timeout": 100,
                     "devices": [{"name": "D", "address": 1, "enabled": true, "tags": [
                        {"name": "u", "address": "0", "access": "ReadOnly", "device_type": "uint16",
                         "server_type": "uint16", "read_func": 3, "write_func": 0, "polling_period": 100,
                         "request_delay": 0, "enabled": true}]}]}]}
}'
mkdir -p "$root/etc/polvane"
echo "${config/ID/polvane-system}" >"$root/etc/polvane/check.cfg"
"${nspawn[@]}" useradd --create-home --uid 1000 plant >/dev/null
mkdir -p "$root/home/plant/.config/systemd/user/polvane.service.d"
echo "${config/ID/polvane-user}" >"$root/home/plant/check.cfg"
cat >"$root/home/plant/.config/systemd/user/polvane.service.d/check.conf" <<'EOF'
[Service]
ExecStart=
ExecStart=/usr/bin/polvane-server --config %h/check.cfg
EOF
"${nspawn[@]}" chown -R plant:plant /home/plant >/dev/null

# Boot it. The container's systemd is the leader of the new namespaces.
systemd-nspawn --quiet --register=no --keep-unit --private-network -D "$root" -b --console=pipe \
    >"$root.boot.log" 2>&1 </dev/null &
nspawn_pid=$!
for _ in $(seq 100); do
    leader="$(pgrep -P "$nspawn_pid" -x systemd || true)"
    [ -n "$leader" ] && break
    sleep 0.1
done
[ -n "$leader" ] || { echo "the container did not boot" >&2; cat "$root.boot.log" >&2; exit 1; }
in_ct() { nsenter -t "$leader" -a "$@"; }
state=""
for _ in $(seq 120); do
    state="$(in_ct systemctl is-system-running 2>/dev/null || true)"
    [ "$state" = running ] || [ "$state" = degraded ] && break
    sleep 0.5
done
check "container booted" "$([ "$state" = running ]; echo $?)" "systemd $(in_ct systemctl --version | head -1 | cut -d' ' -f2), state $state"

# The tag's retained message, read until it carries the slave's value: the first poll may
# run before the slave listens, and its message says so ("not connected").
mqtt_value() {
    local v=""
    for _ in $(seq 10); do
        v="$(in_ct mosquitto_sub -h 127.0.0.1 -t t/P/D/u -C 1 -W 2 2>&1 || true)"
        [[ "$v" == *4321* ]] && break
        sleep 1
    done
    echo "$v"
}

in_ct systemd-run --quiet --unit=slave /usr/bin/polvane-sim --tcp 1502 --set "hr 0 = 4321"

# The system unit: `systemctl start` returns once the server said READY=1.
t0="$(now_ms)"
started=0
in_ct systemctl start polvane@check.service || started=$?
t1="$(now_ms)"
check "system unit started (READY=1)" "$started" "$((t1 - t0)) ms"
echo "system_start_ms: $((t1 - t0))"
in_ct systemctl show -p Type -p ActiveState -p SubState -p StatusText -p WatchdogUSec -p User polvane@check.service | sed 's/^/  /'
value="$(mqtt_value)"
check "MQTT client reads the value from the system service" "$([[ "$value" == *4321* ]]; echo $?)" "$value"
# The watchdog: the manager's time of the last ping moves on while the server runs.
watchdog() { in_ct systemctl show -p WatchdogTimestampMonotonic --value polvane@check.service; }
first="$(watchdog)"
sleep 16
last="$(watchdog)"
check "watchdog pings reach the manager" "$([ "${last:-0}" -gt "${first:-0}" ]; echo $?)" "last ping moved by $(( (${last:-0} - ${first:-0}) / 1000 )) ms in 16 s"
t0="$(now_ms)"
in_ct systemctl stop polvane@check.service
t1="$(now_ms)"
result="$(in_ct systemctl show -p Result --value polvane@check.service)"
status="$(in_ct systemctl show -p ExecMainStatus --value polvane@check.service)"
check "system unit stopped by SIGTERM in under a second" "$([ $((t1 - t0)) -lt 1000 ] && [ "$result" = success ] && [ "$status" = 0 ]; echo $?)" \
    "$((t1 - t0)) ms, result $result, exit status $status"
echo "system_stop_ms: $((t1 - t0))"
journal="$(in_ct journalctl -q -u polvane@check.service -o json --output-fields=PRIORITY,MESSAGE --no-pager)"
check "journal has the server's lines with their priorities" "$([[ "$journal" == *'"PRIORITY"'* ]] && [[ "$journal" == *'"MESSAGE"'* ]]; echo $?)" \
    "$(echo "$journal" | grep -c MESSAGE) lines"
in_ct journalctl -q -u polvane@check.service --no-pager -o short-monotonic | tail -8 | sed 's/^/  /'

# The user unit, under the user's own manager.
in_ct loginctl enable-linger plant
for _ in $(seq 100); do
    [ "$(in_ct systemctl is-active user@1000.service || true)" = active ] && break
    sleep 0.2
done
as_user() { in_ct runuser -u plant -- env XDG_RUNTIME_DIR=/run/user/1000 "$@"; }
as_user systemctl --user daemon-reload
t0="$(now_ms)"
started=0
as_user systemctl --user start polvane.service || started=$?
t1="$(now_ms)"
check "user unit started (READY=1)" "$started" "$((t1 - t0)) ms"
echo "user_start_ms: $((t1 - t0))"
names="$(as_user busctl --user list --no-pager 2>&1 | grep -i polvane || true)"
check "bus services on the user's session bus" "$([ -n "$names" ]; echo $?)" "$(echo "$names" | awk '{print $1}' | tr '\n' ' ')"
[ -n "$names" ] || { as_user busctl --user list --no-pager 2>&1 | head -20; in_ct journalctl -q --user-unit polvane.service -n 30 --no-pager; } | sed 's/^/  /'
value="$(mqtt_value)"
check "MQTT client reads the value from the user service" "$([[ "$value" == *4321* ]]; echo $?)" "$value"
t0="$(now_ms)"
as_user systemctl --user stop polvane.service
t1="$(now_ms)"
result="$(as_user systemctl --user show -p Result --value polvane.service)"
check "user unit stopped by SIGTERM in under a second" "$([ $((t1 - t0)) -lt 1000 ] && [ "$result" = success ]; echo $?)" \
    "$((t1 - t0)) ms, result $result"
echo "user_stop_ms: $((t1 - t0))"

echo "failed_checks: $failures"
[ "$failures" -eq 0 ]
