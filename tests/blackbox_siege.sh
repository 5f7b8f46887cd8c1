#!/usr/bin/env bash
# The built panel under a siege of its metrics port, at the usual limit of
# 1,024 descriptors (soft and hard, so raising the soft one gains nothing):
# 1,100 connections held open, each sending a byte now and then. The panel
# goes on polling, keeps few descriptors, its chart's menu opens, a recording
# starts through the file dialog, the port dialog lists the ports (the
# supply is picked there again), and SIGTERM ends it with OUT0 last.
set -euo pipefail
build="$1"
work=$(mktemp -d)
source "$(dirname "$0")/xsession.sh"
siege_pid=""
trap '[ -z "$siege_pid" ] || kill "$siege_pid" 2>/dev/null; xs_cleanup; rm -rf "$work"' EXIT
fail() { xs_fail "blackbox_siege" "$*"; }
measurements() { grep -c -E ' RX (VOUT1|IOUT1)\?$' "$work/sim.log" || true; }
measuring() { # the poll measures: at least 5 more readings
  local before
  before=$(measurements)
  xs_waitfor 10 bash -c "[ \$(grep -c -E ' RX (VOUT1|IOUT1)\?\$' '$work/sim.log') -ge $((before + 5)) ]"
}
descriptors() { ls "/proc/$XS_PANEL/fd" | wc -l; }

[ "$(ulimit -Hn)" -ge 1200 ] || { echo "blackbox_siege: needs a hard limit of 1,200 descriptors for the clients; skipped"; exit 77; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
xs_start_display || fail "Xvfb did not start"
xs_start_sim || fail "the simulator did not start"
XS_PANEL_WRAP="prlimit --nofile=1024:1024 --"
XS_PANEL_ARGS="--metrics $port"
xs_start_panel
xs_connect || fail "could not connect through the port dialog"
main=$(xs_window '^KORADKA3005PV2.0$')
[ -n "$main" ] || fail "no connected window"
[ "$(awk '/Max open files/ {print $4}' "/proc/$XS_PANEL/limits")" = 1024 ] || fail "the panel's limit is not 1024"

mkfifo "$work/siege.in"
python3 "$(dirname "$0")/metrics_client.py" siege "$port" 1100 <"$work/siege.in" >"$work/siege.out" &
siege_pid=$!
exec 5>"$work/siege.in"
xs_waitfor 30 grep -q '^HELD 1100' "$work/siege.out" || fail "the clients did not connect"
measuring || fail "the poll stopped under the siege"
held=$(descriptors)
[ "$held" -lt 200 ] || fail "the panel holds $held descriptors"
echo "blackbox_siege: 1100 connections held, the panel polls with $held descriptors"

# The chart's menu, "Start recording...", its file dialog: the recording starts.
csv="$work/rec/readings.csv"
mkdir -p "${csv%/*}"
xs_popup mousemove --window "$main" 700 140 click 3 || fail "the chart's menu did not open"
xdotool key Down Down Down Return # "Start recording..."
xs_waitfor 10 xdotool search --name '^Record readings$' || fail "no save dialog for the recording"
xs_enter_path 'Record readings' "$csv" || fail "the save dialog for the recording stays"
xs_waitfor 10 test -s "$csv" || fail "the recording did not start"
measuring || fail "the poll stopped while recording"

# The port dialog lists the ports: the simulated supply is picked again.
xdotool mousemove --window "$main" 440 66 click 1 # "COM-Setup"
connects=$(grep -c 'RX \*IDN?' "$work/sim.log" || true)
xs_connect || fail "the port dialog did not list the supply"
xs_waitfor 10 bash -c "[ \$(grep -c 'RX \*IDN?' '$work/sim.log') -gt $connects ]" ||
  fail "no new identification after the port dialog"
measuring || fail "the poll stopped after the port dialog"
held=$(descriptors)
[ "$held" -lt 200 ] || fail "the panel holds $held descriptors"

kill -TERM "$XS_PANEL"
timeout 15 tail --pid="$XS_PANEL" -f /dev/null || fail "the panel did not end"
status=0
wait "$XS_PANEL" || status=$?
[ "$status" = 0 ] || fail "the panel ended with status $status"
xs_ended_with_out0 || fail "the last command was '$(xs_last_rx)', not OUT0"
exec 5>&-
echo "blackbox_siege: recorded, picked the port again, ended with OUT0 last under the siege"
echo "1 passed, 0 failed"
