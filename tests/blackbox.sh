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
source "$(dirname "$0")/xsession.sh"
trap 'xs_cleanup; rm -rf "$work"' EXIT
fail() { echo "blackbox: $*"; [ -f "$work/sim.log" ] && tail -n 20 "$work/sim.log"; exit 1; }

xs_start_display || fail "Xvfb did not start"
xs_start_sim || fail "the simulator did not start"
xs_start_panel
xs_connect || fail "could not connect through the port dialog"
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
xs_waitfor 10 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"

last=$(grep ' RX ' "$work/sim.log" | tail -n 1 | cut -d' ' -f3-)
[ "$last" = "OUT0" ] || fail "the last command was '$last', not OUT0"
grep -q "^ComPort *= \"$XS_LINK\"" "$work/initfile.txt" || fail "initfile.txt does not hold the port"
echo "blackbox: picked, polled, ended with OUT0, settings written"
echo "1 passed, 0 failed"
