#!/usr/bin/env bash
# The sequencer as a user meets it, in a real X window (Xvfb), on a bare server
# and under openbox: connect to the simulated supply, open "Sequence..." from
# the chart's menu with a real right-click and the keyboard, load a step file
# by typing its path into the open dialog, run it, see "SEQ" drawn on the
# chart, let it finish, and find the plan on the simulator's log, then OUT0.
set -euo pipefail
build="$1"
work=$(mktemp -d)
source "$(dirname "$0")/xsession.sh"
trap 'xs_cleanup; rm -rf "$work"' EXIT
desktop=""
fail() { xs_fail "blackbox_sequence ($desktop)" "$*"; }

# Five steps of 1.5 s; the last one keeps the voltage and changes only the current.
plan="$work/steps/plan.csv"
mkdir -p "${plan%/*}"
printf '%s\r\n' 'voltage_V,current_A,output,duration_s,until_current_below_A' \
  '1.00,0.500,1,1.5,' '2.00,0.500,1,1.5,' '3.00,0.400,0,1.5,' '4.00,0.400,1,1.5,' \
  '4.00,0.300,1,1.5,' >"$plan"
expected="VSET1:01.00 ISET1:0.500 OUT1 VSET1:02.00 OUT0 ISET1:0.400 VSET1:03.00 VSET1:04.00 OUT1 ISET1:0.300 OUT0"

session() {
  xs_start_panel
  xs_connect || fail "could not connect through the port dialog"
  xs_waitfor 10 xdotool search --name '^KORADKA3005PV2.0$' || true
  local main seq
  main=$(xs_window '^KORADKA3005PV2.0$')
  [ -n "$main" ] || fail "the caption does not show the identity"
  xs_popup mousemove --window "$main" 700 140 click 3 || fail "the chart's menu did not open"
  xdotool key Down Down Down Down Return # the fourth item: "Sequence..."
  xs_waitfor 5 xdotool search --name '^Sequence$' || fail "no window \"Sequence\""
  xs_wait_focus '^Sequence$' || fail "the window \"Sequence\" has no focus"
  seq=$(xs_window '^Sequence$')
  xdotool key ctrl+o
  xs_waitfor 5 xdotool search --name '^Load sequence$' || fail "no open dialog"
  xs_enter_path 'Load sequence' "$plan" || fail "the open dialog stays"
  local start try
  start=$(awk 'END { print $1 }' "$work/sim.log")
  # Back to the window "Sequence" and Ctrl+R, until the first step reaches the
  # supply: a window manager may still be handing the focus back from the
  # closed dialog when the key comes (Ctrl+R while a run goes on does nothing).
  for try in 1 2 3; do
    xdotool windowactivate --sync "$seq" 2>/dev/null || xdotool windowfocus --sync "$seq" || true
    xs_wait_focus '^Sequence$' || true
    xdotool key ctrl+r
    xs_waitfor 3 bash -c "awk -v s=$start '\$1 > s && \$3 == \"VSET1:01.00\"' '$work/sim.log' | grep -q ." && break
  done
  # "SEQ 1/5" in black on the chart's top-left: the chart has no black otherwise.
  seq_mark() {
    xwd -id "$main" -silent | convert xwd:- -crop 80x16+600+42 +repage -fill white +opaque black \
      -format '%[fx:int(mean*w*h+0.5)]' info: >"$work/white" || return 1
    [ "$(cat "$work/white")" -lt $((80 * 16)) ]
  }
  xs_waitfor 5 seq_mark || fail "no SEQ mark on the chart"
  changes() { awk -v s="$start" '$1 > s && $2 == "RX" && $3 !~ /\?/ { printf "%s%s", sep, $3; sep = " " }' "$work/sim.log"; }
  ran() { [ "$(changes | wc -w)" -ge "$(echo "$expected" | wc -w)" ]; }
  xs_waitfor 30 ran || true # five steps of 1.5 s
  local got
  got=$(changes)
  [ "$got" = "$expected" ] || fail "the log holds '$got', not '$expected'"
  # Escape hides the window, which may lie over the main window's buttons.
  xs_hide_with_escape "$seq" '^Sequence$' || fail "Escape did not hide the window"
  xdotool mousemove --window "$main" 453 220 click 1 # "End"
  xs_waitfor 10 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"
  xs_ended_with_out0 || fail "OUT0 was not last"
}

for desktop in bare openbox; do
  rm -rf "$work/run" "$work/sim.log"
  xs_start_display || fail "Xvfb did not start"
  if [ "$desktop" = openbox ]; then xs_start_wm || fail "openbox did not start"; fi
  xs_start_sim --load 10 || fail "the simulator did not start"
  session
  xs_cleanup
  echo "blackbox_sequence ($desktop): opened from the chart menu, loaded through the dialog, ran with SEQ on the chart, the plan on the line, OUT0 last"
done
echo "2 passed, 0 failed"
