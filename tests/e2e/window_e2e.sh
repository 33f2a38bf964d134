#!/usr/bin/env bash
# The real `tarnwell` in a real window under Xvfb, driven through the accessibility
# bus as a screen reader would, against a reference server on a free port.
#   window_e2e.sh TARNWELL TARNWELL_SERVER DRIVER.py [--tray | --two]
# With --tray the desktop has a system tray (a StatusNotifier watcher on the
# session bus). With either, the program runs as profile "un" and the driver is
# also given the program, the watcher's log and the program's PID, to start a
# second one.
# Everything started here is stopped by PID, in reverse order.
set -euo pipefail
tarnwell="$1"; server="$2"; driver="$3"; mode="${4:-}"
run="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

# A line of a file, waited for with a deadline.
wait_for_line() { # file pattern seconds
  local deadline=$((SECONDS + $3))
  until grep -qE "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || { echo "timed out waiting for $2 in $1" >&2; return 1; }
    sleep 0.05
  done
}
has_owner() { # bus-address name
  dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q "boolean true"
}
wait_owner() { # bus-address name seconds
  local deadline=$((SECONDS + $3))
  until has_owner "$1" "$2"; do
    ((SECONDS < deadline)) || { echo "timed out waiting for $2" >&2; return 1; }
    sleep 0.05
  done
}

export HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" XDG_DATA_HOME="$run/data"
export XDG_CONFIG_HOME="$run/config" GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

"$server" --port 0 --listen 127.0.0.1 --data "$run/server" --seed-demo >"$run/server.log" 2>&1 &
pids+=($!)
wait_for_line "$run/server.log" "^Démo : administrateur" 20
url="$(sed -nE 's/.*serveur de référence sur (http:[^ ]+).*/\1/p' "$run/server.log")"

exec 3>"$run/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >"$run/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for_line "$run/display" "^[0-9]+" 20
export DISPLAY=":$(head -n1 "$run/display")"

cat >"$run/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:path=$run/bus</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$run/bus.conf" --nofork >"$run/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
deadline=$((SECONDS + 10))
until [[ -S "$run/bus" ]]; do ((SECONDS < deadline)) || exit 1; sleep 0.05; done

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$run/a11y.log" 2>&1 &
pids+=($!)
wait_owner "$DBUS_SESSION_BUS_ADDRESS" org.a11y.Bus 30
a11y="$(dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress |
        sed -nE 's/.*string "([^"]+)".*/\1/p')"
/usr/libexec/at-spi2-registryd >"$run/registry.log" 2>&1 &
pids+=($!)
wait_owner "$a11y" org.a11y.atspi.Registry 30

# The secrets go to a keyring of this test's own, unlocked.
head -c 18 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets \
  >"$run/keyring.env" 2>"$run/keyring.log"
keyring_pid="$(sed -nE 's/^GNOME_KEYRING_PID=([0-9]+).*/\1/p' "$run/keyring.env")"
[[ -n "$keyring_pid" ]] && pids+=("$keyring_pid")

profile=()
if [[ "$mode" == --tray ]]; then
  /usr/bin/python3 "$(dirname "$0")/status_notifier_watcher.py" >"$run/watcher.log" 2>&1 &
  pids+=($!)
  wait_for_line "$run/watcher.log" "^ready" 10
fi
# With --tray or --two, the driver starts a second program of its own.
[[ "$mode" == --tray || "$mode" == --two ]] && profile=(--profile un)

# The software renderer: what is tested is the window's behaviour, not a GPU
# driver on a virtual display (Mesa's GL on Xvfb can stall under the sanitizers).
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software \
  "$tarnwell" "${profile[@]}" --server "$url" >"$run/tarnwell.log" 2>&1 &
pids+=($!)
program=$!

code="$(sed -nE 's/.*code du groupe « Salle commune » : ([A-Z0-9-]+).*/\1/p' "$run/server.log")"
admin_password="$(sed -nE 's/.*mot de passe de cette session : ([0-9a-f]+).*/\1/p' "$run/server.log")"
driven=("$url" "$code" "$admin_password")
[[ "$mode" == --tray || "$mode" == --two ]] &&
  driven=("$tarnwell" "${driven[@]}" "$run/watcher.log" "$program")
if ! timeout 170 /usr/bin/python3 "$driver" "${driven[@]}"; then
  echo "--- tarnwell" >&2; cat "$run/tarnwell.log" >&2
  exit 1
fi
