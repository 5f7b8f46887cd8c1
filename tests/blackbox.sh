#!/usr/bin/env bash
# The built panel as a user meets it, in a real X window (Xvfb): pick the
# simulated supply in the port dialog and press OK with real mouse events,
# wait for polling, press "End"; then read the simulator's log and the
# written settings file. Optional second argument: a PNG screenshot of the
# connected panel.
set -euo pipefail
build="$1"
shot="${2:-}"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "blackbox: $*"; [ -f "$work/sim.log" ] && tail -n 20 "$work/sim.log"; exit 1; }
waitfor() { # seconds, command...
  local end=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done
}

cp "$build/ka3005p-panel" "$work/" # the settings file is written beside the executable
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM

display=""
for n in $(seq 91 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
[ -n "$display" ] || fail "no free display number"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
waitfor 10 xdotool getmouselocation || fail "Xvfb did not start"

"$build/ka3005p-sim" --link "$XDG_RUNTIME_DIR/virtual-serial/ka3005p-sim" --log "$work/sim.log" >/dev/null &
pids+=($!)
waitfor 5 test -L "$XDG_RUNTIME_DIR/virtual-serial/ka3005p-sim" || fail "the simulator did not start"

"$work/ka3005p-panel" >"$work/panel.log" 2>&1 &
panel=$!
pids+=($panel)

waitfor 10 xdotool search --name '^Setup Com-Port$' || fail "the port dialog did not open"
dialog=$(xdotool search --name '^Setup Com-Port$' | head -n 1)
sleep 0.5
# Open the port list, take its last entry (the virtual ports sort after /dev), press OK.
xdotool mousemove --window "$dialog" 180 42 click 1
sleep 0.5
xdotool key End Return
sleep 0.3
xdotool mousemove --window "$dialog" 104 148 click 1

waitfor 10 grep -q 'RX VOUT1?' "$work/sim.log" || fail "the panel is not polling"
sleep 1
main=$(xdotool search --name '^KORADKA3005PV2.0$' | head -n 1)
[ -n "$main" ] || fail "the caption does not show the identity"
if [ -n "$shot" ]; then
  # Something to look at: 12 V, 2 A, output on into the simulator's 10 ohm, a while of chart.
  xdotool mousemove --window "$main" 85 164 click 1   # "12 V"
  xdotool mousemove --window "$main" 173 140 click 1  # "2 A"
  sleep 1
  xdotool mousemove --window "$main" 309 196 click 1  # "OUTPUT on"
  sleep 12
  xdotool mousemove --window "$main" 700 300          # no tooltip in the picture
  sleep 0.5
  xwd -root -silent | convert xwd:- -crop 1054x557+388+145 +repage "$shot"
fi
xdotool mousemove --window "$main" 453 220 click 1 # "End"
waitfor 10 bash -c "! kill -0 $panel" || fail "the panel did not end"

last=$(grep ' RX ' "$work/sim.log" | tail -n 1 | cut -d' ' -f3-)
[ "$last" = "OUT0" ] || fail "the last command was '$last', not OUT0"
grep -q "^ComPort *= \"$XDG_RUNTIME_DIR/virtual-serial/ka3005p-sim\"" "$work/initfile.txt" \
  || fail "initfile.txt does not hold the port"
echo "blackbox: picked, polled, ended with OUT0, settings written"
echo "1 passed, 0 failed"
