#!/usr/bin/env bash
# The panel with the screen reader Debian ships (Orca), connected to the
# simulated supply, under Xvfb and openbox: what Orca would speak is in its
# debug log (no audio needed). A short sequence is loaded and run from the
# keyboard while the focus stays on Stop: each step, the run's end with its
# reason and the output switching are spoken without the focus moving there;
# "Add step" leaves Orca on the button. Skipped (77) when Orca cannot start.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
command -v orca >/dev/null || { echo "blackbox_orca: Orca is not installed, skipped"; exit 77; }
if [ -z "${KA_ORCA_BUS:-}" ]; then
  KA_ORCA_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
work=$(mktemp -d)
source "$here/xsession.sh"
trap 'xs_cleanup; rm -rf "$work"' EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
desktop=openbox
fail() {
  [ -f "$work/orca.log" ] && { echo "Orca spoke:"; grep 'SPEECH OUTPUT' "$work/orca.log" | tail -n 30; }
  xs_fail "blackbox_orca" "$*"
}
spoken() { grep 'SPEECH OUTPUT:' "$work/orca.log" 2>/dev/null | sed "s/.*SPEECH OUTPUT: '//; s/'{.*//"; }
heard() { # seconds, extended pattern: until Orca has spoken a line that matches
  xs_waitfor "$1" bash -c "grep 'SPEECH OUTPUT:' '$work/orca.log' | grep -Eq \"$2\""
}

# Two steps of 1.5 s: on at 1 V, then off at 2 V; the run switches the output off at its end.
plan="$work/steps/plan.csv"
mkdir -p "${plan%/*}"
printf '%s\r\n' 'voltage_V,current_A,output,duration_s,until_current_below_A' \
  '1.00,0.500,1,1.5,' '2.00,0.500,0,1.5,' >"$plan"

xs_start_display || fail "Xvfb did not start"
xs_start_wm || fail "openbox did not start"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
orca --debug-file="$work/orca.log" >"$work/orca.out" 2>&1 &
xs_pids+=($!)
if ! heard 30 'Screen reader on'; then
  echo "blackbox_orca: Orca did not start, skipped: $(tail -n 3 "$work/orca.out")"
  exit 77
fi
xs_start_sim --load 10 || fail "the simulator did not start"
xs_start_panel
xs_connect || fail "could not connect through the port dialog"
main=$(xs_window '^KORADKA3005PV2.0$')
[ -n "$main" ] || fail "not connected"
# The chart's menu from the keyboard; its letter q opens "Sequence...".
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key shift+F10; sleep 1; xdotool key q
xs_waitfor 20 xdotool search --name '^Sequence$' || fail "no window \"Sequence\""
xs_wait_focus '^Sequence$' || fail "the window \"Sequence\" has no focus"
seq=$(xs_window '^Sequence$')
heard 60 'Add step' || fail "Orca did not speak the focused \"Add step\""

# "Add step": the keyboard stays on the button, and so does Orca.
mark=$(spoken | wc -l)
xdotool key space
sleep 3
after=$(spoken | tail -n +$((mark + 1)))
! grep -Eq 'Voltage in volts|table|cell' <<<"$after" || fail "Orca followed \"Add step\" into the table: $after"

xdotool key ctrl+o
xs_waitfor 20 xdotool search --name '^Load sequence$' || fail "no open dialog"
xs_enter_path 'Load sequence' "$plan" || fail "the open dialog stays"
start=$(awk 'END { print $1 }' "$work/sim.log")
for try in 1 2 3; do
  xdotool windowactivate --sync "$seq" 2>/dev/null || xdotool windowfocus --sync "$seq" || true
  sleep 0.5
  xdotool key ctrl+r
  xs_waitfor 5 bash -c "awk -v s=$start '\$1 > s && \$3 == \"VSET1:01.00\"' '$work/sim.log' | grep -q ." && break
done
mark=$(spoken | wc -l)
# The focus is on Stop for the whole run; the run's news come anyway.
for said in 'Step 1' 'Output is on' 'Step 2' 'Output is off' 'Finished'; do
  xs_waitfor 90 bash -c "grep 'SPEECH OUTPUT:' '$work/orca.log' | tail -n +$((mark + 1)) | grep -q '$said'" ||
    fail "Orca did not speak \"$said\" during the run"
done
xs_hide_with_escape "$seq" '^Sequence$' || fail "Escape did not hide the window"
xdotool mousemove --window "$main" 453 220 click 1 # "End"
xs_waitfor 30 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"
echo "blackbox_orca: the run's steps, its end and the output switching spoken by Orca; Add step kept Orca's focus"
