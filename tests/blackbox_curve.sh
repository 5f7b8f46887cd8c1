#!/usr/bin/env bash
# The curve tracer as a user meets it, in a real X window (Xvfb), on a bare
# server or under openbox: connect to the simulated supply with an LED on its
# output, open "I-V curve..." from the chart's menu with a real right-click,
# set a short sweep by the keyboard, run it, let it finish, export the CSV
# through the save dialog; then the file holds the points and the
# simulator's log holds the sweep, and "End" still sends OUT0 last.
# Usage: blackbox_curve.sh BUILD [bare|openbox] [PICTURE.png]
# With PICTURE, a longer sweep there and back is run and the curve window's
# picture is written to PICTURE (the README's picture).
set -euo pipefail
build="$1"
desktop="${2:-bare}"
shot="${3:-}"
work=$(mktemp -d)
source "$(dirname "$0")/xsession.sh"
trap 'xs_cleanup; rm -rf "$work"' EXIT
fail() { xs_fail "blackbox_curve ($desktop)" "$*"; }

# Into the focused spin box's value: select it and type the new one.
type_value() { # alt-key of the field's label, value
  xdotool key "alt+$1" # the focus moves before the next key is taken: keys come in order
  xdotool key ctrl+a
  xdotool type --delay 10 "$2"
  xdotool key Tab
}

save_as() { # dialog title, path
  xs_enter_path "$1" "$2" || fail "the save dialog '$1' stays"
  xs_waitfor 5 test -s "$2" || fail "nothing was saved to $2"
}

xs_start_display || fail "Xvfb did not start"
if [ "$desktop" = openbox ]; then xs_start_wm || fail "openbox did not start"; fi
xs_start_sim --led 2.0 || fail "the simulator did not start"
xs_start_panel
xs_connect || fail "could not connect through the port dialog"
xs_waitfor 10 xdotool search --name '^KORADKA3005PV2.0$' || true
main=$(xs_window '^KORADKA3005PV2.0$')
[ -n "$main" ] || fail "the panel did not identify the supply"

# A real right-click on the chart; "I-V curve..." is its third item from the
# end ("Remote control..." and "Metrics..." follow it).
xs_popup mousemove --window "$main" 700 140 click 3 || fail "the chart's menu did not open"
xdotool key Up Up Up Return
xs_waitfor 5 xdotool search --name '^I-V curve$' || fail "no I-V curve window"
curve=$(xs_window '^I-V curve$')
xdotool windowactivate "$curve" 2>/dev/null || xdotool windowfocus --sync "$curve"
xs_wait_focus '^I-V curve$' || fail "the I-V curve window has no focus"

to=3.00
step=0.25
[ -n "$shot" ] && { to=3.40; step=0.05; }
type_value f 1.50   # From
type_value t "$to"  # To
type_value e "$step" # Step
type_value l 0.2    # Settle
type_value r 1      # Readings per point
if [ -n "$shot" ]; then
  xdotool key alt+b # Both directions
fi
start=$(wc -l <"$work/sim.log")
xdotool key alt+u # Run
xs_waitfor 5 bash -c "tail -n +$start '$work/sim.log' | grep -q 'RX OUT1'" || fail "the sweep did not start"
xs_waitfor 120 bash -c "tail -n +$start '$work/sim.log' | grep -q 'RX OUT0'" || fail "the sweep did not end"
# The window shows the end once the end's status read is answered.
xs_waitfor 10 bash -c "tail -n +$start '$work/sim.log' | grep -A3 'RX OUT0' | grep -q 'TX '" ||
  fail "the end's status read got no answer"

if [ -n "$shot" ]; then
  xdotool mousemove 5 5
  sleep 0.5 # a picture only: a tooltip shown goes
  xwd -id "$curve" -silent | convert xwd:- "$shot" || fail "no picture"
fi

csv="$work/out-$desktop/curve.csv"
mkdir -p "${csv%/*}"
xdotool key alt+x # Export CSV...
save_as 'Export curve' "$csv"

# The sweep as the supply saw it: the held limit, the points in order, on, off.
sweep=$(tail -n +"$start" "$work/sim.log" | grep ' RX ' | cut -d' ' -f3- | grep -E '^(VSET1:|ISET1:|OUT)')
expected=$(
  echo "ISET1:1.000"
  python3 -c "
to, step = $to, $step
pts = []
v = 150
while v < round(to * 100):
    pts.append(v); v += round(step * 100)
pts.append(round(to * 100))
if '$shot': pts += pts[-2::-1]
print('VSET1:%05.2f' % (pts[0] / 100)); print('OUT1')
for p in pts[1:]: print('VSET1:%05.2f' % (p / 100))
"
  echo "OUT0"
)
[ "$sweep" = "$expected" ] || fail "the simulator saw $(echo $sweep), not $(echo $expected)"
points=$(($(echo "$expected" | grep -c VSET1:)))

header=$(head -n 1 "$csv")
[ "$header" = "set_voltage_V,set_current_A,voltage_V,current_A,power_W,readings,current_min_A,current_max_A,direction"$'\r' ] ||
  fail "the CSV's header is '$header'"
rows=$(tail -n +2 "$csv" | grep -c -E '^[0-9]+\.[0-9]{2},1\.000,[0-9]+\.[0-9]{3},[0-9]\.[0-9]{4},[0-9]+\.[0-9]{4},1,[0-9]\.[0-9]{3},[0-9]\.[0-9]{3},(up|down)'$'\r''$' || true)
[ "$rows" -eq "$points" ] && [ "$(wc -l <"$csv")" -eq $((points + 1)) ] ||
  fail "the CSV holds $rows good rows of $points: $(cat -A "$csv" | head -n 5)"
first=$(sed -n 2p "$csv" | cut -d, -f1)
[ "$first" = "1.50" ] || fail "the first point was set to $first"
# The LED: dark at 1.5 V, lit at the end.
lit=$(awk -F, -v to="$to" 'NR > 1 && $1 + 0 == to + 0 { print ($4 > 0.2) ? "yes" : "no"; exit }' "$csv")
[ "$(sed -n 2p "$csv" | cut -d, -f4)" = "0.0000" ] && [ "$lit" = yes ] || fail "this is no LED's curve"

# Escape hides the window, which may lie over the main window's buttons.
xs_hide_with_escape "$curve" '^I-V curve$' || fail "Escape did not hide the window"
xdotool mousemove --window "$main" 453 220 click 1 # "End"
xs_waitfor 10 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"
xs_ended_with_out0 || fail "the last command was '$(xs_last_rx)', not OUT0"
echo "blackbox_curve ($desktop): opened from the chart menu, set by keyboard, swept $points points, exported the CSV, ended with OUT0"
echo "1 passed, 0 failed"
