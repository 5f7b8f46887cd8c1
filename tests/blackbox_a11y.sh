#!/usr/bin/env bash
# The built panel as a screen reader meets it: its windows read through the
# desktop's accessibility bus (AT-SPI, what Orca uses), on a bare X server and
# under openbox. The port dialog's fields, the main window's names and roles
# (the hidden controls left out), the sliders' set-points with units, the
# output indicator's state and the output buttons' description after "OUTPUT
# on" and "OUTPUT off" as the simulated supply reports it; the Sequence and
# I-V curve windows opened from the keyboard (names, roles, labels, the status
# line and the plan reaching the bus) and hidden again with Escape.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${KA_A11Y_BUS:-}" ]; then
  # A session bus of its own; the accessibility bus is started on it on demand.
  KA_A11Y_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
work=$(mktemp -d)
source "$here/xsession.sh"
trap 'xs_cleanup; rm -rf "$work"' EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
desktop=""
fail() { xs_fail "blackbox_a11y ($desktop)" "$*"; }
tree() { xs_a11y_tree "$@"; }
xs_a11y_ready || fail "the accessibility bus did not answer"

for desktop in bare openbox; do
  rm -rf "$work/run" "$work/sim.log" "$work/home"
  XS_HOME="$work/home"
  xs_start_display || fail "Xvfb did not start"
  if [ "$desktop" = openbox ]; then xs_start_wm || fail "openbox did not start"; fi
  xs_start_sim || fail "the simulator did not start"
  xs_start_panel
  xs_waitfor 10 xdotool search --name '^Setup Com-Port$' || fail "no port dialog"
  tree dialog || fail "the port dialog's fields"
  xs_connect || fail "could not connect through the port dialog"
  xs_waitfor 10 xdotool search --name '^KORADKA3005PV2.0$' || true
  main=$(xs_window '^KORADKA3005PV2.0$')
  [ -n "$main" ] || fail "not connected"
  tree main || fail "the main window"
  xdotool mousemove --window "$main" 309 196 click 1 # "OUTPUT on"
  tree output on || fail "after OUTPUT on"
  xdotool mousemove --window "$main" 309 220 click 1 # "OUTPUT off"
  tree output off || fail "after OUTPUT off"
  # The chart's menu from the keyboard: its first item highlighted, the fourth "Sequence...".
  xs_popup key shift+F10 || fail "the chart's menu did not open"; xdotool key Down Down Down Return
  xs_waitfor 5 xdotool search --name '^Sequence$' || fail "no window \"Sequence\""
  xs_wait_focus '^Sequence$' || fail "the window \"Sequence\" has no focus"
  tree sequence || fail "the Sequence window"
  xdotool key ctrl+r # no steps: refused, in the status line
  tree status || fail "the status line"
  xdotool key Escape
  xs_waitfor 5 bash -c "! xdotool search --onlyvisible --name '^Sequence\$'" || fail "Escape left Sequence open"
  xdotool windowfocus --sync "$main" # a bare server hands the focus to nobody
  xs_popup key shift+F10 || fail "the chart's menu did not open"; xdotool key Down Down Down Down Return
  xs_waitfor 5 xdotool search --name '^I-V curve$' || fail "no window \"I-V curve\""
  xs_wait_focus '^I-V curve$' || fail "the window \"I-V curve\" has no focus"
  tree curve || fail "the I-V curve window"
  xdotool key Escape
  xs_waitfor 5 bash -c "! xdotool search --onlyvisible --name '^I-V curve\$'" || fail "Escape left I-V curve open"
  xdotool mousemove --window "$main" 453 220 click 1 # "End"
  xs_waitfor 10 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"
  xs_cleanup
  echo "blackbox_a11y ($desktop): fields, names, roles and the output's state read through AT-SPI"
done
