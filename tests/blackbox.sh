#!/usr/bin/env bash
# The built panel as a user meets it, in a real X window (Xvfb), on a bare
# server and under a window manager (openbox), whose frames change outer
# sizes and positions. Per desktop: both windows at their outer places and
# sizes with the dialog's buttons whole; pick the simulated supply in the port
# dialog and press OK with real mouse events, wait for polling, press "End",
# then read the simulator's log and the written settings file; then three
# restarts that leave the window where it was; and a recording started and
# stopped from the chart's menu with a real right-click and the keyboard. The panel lives in a folder and
# the supply behind a link whose names are not valid UTF-8 (Latin-1).
# Optional second argument: a PNG screenshot of the connected panel.
set -euo pipefail
build="$1"
shot="${2:-}"
work=$(mktemp -d)
source "$(dirname "$0")/xsession.sh"
trap 'xs_cleanup; rm -rf "$work"' EXIT
desktop=""
fail() { xs_fail "blackbox ($desktop)" "$*"; }

XS_HOME="$work/caf"$'\xe9'
XS_LINK_NAME="ka3005p-sim-"$'\xe9'
settings="$XS_HOME/initfile.txt"

outer_is() { [ "$(xs_outer "$1")" = "$2" ]; }
expect_outer() { # window, expected "left,top widthxheight", what: once placed (a window manager frames it late)
  xs_waitfor 5 outer_is "$1" "$2" || fail "$3 stands at $(xs_outer "$1"), not $2"
}
ended() { xs_waitfor 10 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"; }

session() {
  xs_start_panel
  xs_waitfor 10 xdotool search --onlyvisible --name '^Setup Com-Port$' || fail "no port dialog"
  local dialog main size
  dialog=$(xs_window '^Setup Com-Port$')
  main=$(xs_window '^Korad KA3005P V 2.0$')
  expect_outer "$main" "388,145 1054x557" "the main window"
  expect_outer "$dialog" "806,272 228x196" "the port dialog"
  size=$(xs_client_size "$dialog") # OK and Cancel end at 209, 161
  [ "${size%x*}" -ge 209 ] && [ "${size#*x}" -ge 161 ] || fail "the dialog's buttons are cut ($size)"
  xs_connect || fail "could not connect through the port dialog"
  xs_waitfor 10 xdotool search --name '^KORADKA3005PV2.0$' || true
  main=$(xs_window '^KORADKA3005PV2.0$')
  [ -n "$main" ] || fail "the caption does not show the identity"
  if [ -n "$shot" ] && [ "$desktop" = "bare" ]; then
    # Something to look at: 12 V, 2 A, output on into the simulator's 10 ohm, a while of chart.
    xdotool mousemove --window "$main" 85 164 click 1  # "12 V"
    xdotool mousemove --window "$main" 173 140 click 1 # "2 A"
    xs_waitfor 10 grep -q 'RX ISET1:2.000' "$work/sim.log" || fail "2 A did not reach the supply"
    xdotool mousemove --window "$main" 309 196 click 1 # "OUTPUT on"
    sleep 12 # a picture only: the chart fills for this long
    xdotool mousemove --window "$main" 700 300 # no tooltip in the picture
    sleep 0.5 # a picture only: a tooltip shown goes
    xwd -root -silent | convert xwd:- -crop 1054x557+388+145 +repage "$shot"
  fi
  record "$main"
  xdotool mousemove --window "$main" 453 220 click 1 # "End"
  ended
  xs_ended_with_out0 || fail "the last command was '$(xs_last_rx)', not OUT0"
  LC_ALL=C grep -qF "= \"$XS_LINK\"" "$settings" || fail "initfile.txt does not hold the port's name"
}

chart_menu() { # window, how many items down: a real right-click on the chart, then keys
  xs_popup mousemove --window "$1" 700 140 click 3 || fail "the chart's menu did not open"
  local i
  for ((i = 0; i < $2; i++)); do xdotool key Down; done
  xdotool key Return
}

record() { # window: start a recording from the chart's menu, let it run, stop it the same way
  # Into a folder of its own with nothing in it: the dialog's completion list
  # has no entry to offer for the file's name when Enter is pressed.
  local csv="$work/rec-$desktop/readings.csv"
  mkdir -p "${csv%/*}"
  chart_menu "$1" 3 # "Start recording..."
  xs_waitfor 5 xdotool search --name '^Record readings$' || fail "no save dialog for the recording"
  xs_enter_path 'Record readings' "$csv" || fail "the save dialog for the recording stays"
  xs_waitfor 5 test -s "$csv" || fail "the recording did not start"
  xs_waitfor 20 bash -c "[ \$(wc -l <'$csv') -gt 5 ]" || fail "the recording writes no rows"
  local shown
  shown=$(xs_shown)
  chart_menu "$1" 3 # "Stop recording"
  xs_waitfor 5 xs_shown_is -le "$shown" || fail "the chart's menu stays"
  local header rows
  header=$(head -n 1 "$csv")
  [ "$header" = "time,elapsed_s,voltage_V,current_A,power_W,set_voltage_V,set_current_A,output"$'\r' ] ||
    fail "the recording's header is '$header'"
  rows=$(tail -n +2 "$csv" | grep -c -E '^[0-9T:.+-]+,[0-9]+\.[0-9]{3},[0-9]+\.[0-9]{2},[0-9]\.[0-9]{3},[0-9]+\.[0-9]{3},[^,]*,[^,]*,[01]?'$'\r''$' || true)
  [ "$rows" -ge 5 ] && [ "$rows" -eq $(($(wc -l <"$csv") - 1)) ] || fail "the recording is not well formed: $(cat -A "$csv" | head -n 5)"
  local size
  size=$(stat -c %s "$csv")
  sleep 0.6 # a window for a row after Stop, which must not come
  [ "$(stat -c %s "$csv")" = "$size" ] || fail "the recording goes on after Stop"
}

restarts() { # three runs that neither connect nor move: the window stays put
  sed -i 's/^\(FormLeft *= \).*\r$/\1100\r/; s/^\(FormTop *= \).*\r$/\1100\r/' "$settings"
  local run dialog main
  for run in 1 2 3; do
    xs_start_panel
    xs_waitfor 10 xdotool search --onlyvisible --name '^Setup Com-Port$' || fail "no port dialog (run $run)"
    dialog=$(xs_window '^Setup Com-Port$')
    main=$(xs_window '^Korad KA3005P V 2.0$')
    expect_outer "$main" "100,100 1054x557" "the main window (run $run)"
    xdotool mousemove --window "$dialog" 176 148 click 1 # "Cancel"
    xs_waitfor 5 bash -c "! xdotool search --onlyvisible --name '^Setup Com-Port\$'" || fail "Cancel left the dialog (run $run)"
    xdotool mousemove --window "$main" 453 220 click 1 # "End"
    ended
    grep -q '^FormLeft *= 100'$'\r''$' "$settings" && grep -q '^FormTop *= 100'$'\r''$' "$settings" ||
      fail "the window crept to $(grep '^Form' "$settings" | tr -s ' \r\n' ' ') (run $run)"
  done
}

for desktop in bare openbox; do
  rm -rf "$XS_HOME" "$work/run" "$work/sim.log"
  xs_start_display || fail "Xvfb did not start"
  if [ "$desktop" = openbox ]; then xs_start_wm || fail "openbox did not start"; fi
  xs_start_sim || fail "the simulator did not start"
  session
  restarts
  xs_cleanup
  echo "blackbox ($desktop): placed and sized, picked, polled, recorded from the chart menu, ended with OUT0, settings written, no creep"
done
echo "2 passed, 0 failed"
