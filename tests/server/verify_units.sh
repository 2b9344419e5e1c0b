#!/bin/sh
# The systemd units as "cmake --install" puts them (into a temporary prefix, with the
# server they start), checked by systemd-analyze verify. verify lets a misspelt key or a
# bad value through with a warning and status 0: any output fails the check too.
#   verify_units.sh BUILD_DIR
set -eu
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/usr" --component polvane_server >/dev/null
server="$tmp/usr/bin/polvane-server"
[ -x "$server" ] || { echo "not installed: $server"; exit 1; }

status=0
for unit in "$tmp/usr/lib/systemd/user/polvane.service" "$tmp/usr/lib/systemd/system/polvane@.service"; do
    [ -f "$unit" ] || { echo "not installed: $unit"; status=1; continue; }
    grep -q "^ExecStart=$server\( \|\$\)" "$unit" || { echo "$unit does not start $server"; status=1; }
    grep -q '^Type=notify$' "$unit" || { echo "$unit is not Type=notify"; status=1; }
    # Without a running systemd (containers, CI) only the system manager's view can be had;
    # the checks of the file are the same.
    out="$(systemd-analyze verify --man=no "$unit" 2>&1)" || { echo "$out"; status=1; continue; }
    [ -z "$out" ] || { echo "$unit:"; echo "$out"; status=1; }
done
[ $status -eq 0 ] && echo "units verified"
exit $status
