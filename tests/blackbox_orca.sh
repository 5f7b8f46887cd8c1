#!/usr/bin/env bash
# The panel with the screen reader Debian ships (Orca), connected to the
# simulated supply, under Xvfb and openbox: what Orca would speak is in its
# debug log (no audio needed). The port dialog is cancelled with Escape,
# three steps are added with "Add step" (Orca stays on the button), Ctrl+Z
# and a refused run are spoken with the focus on the button; connected, every
# Tab through the main and the Sequence window is spoken, and a run started
# from the keyboard tells its steps, the output switching and its end while
# the focus stays on Stop. Skipped (77) when Orca cannot start.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
command -v orca >/dev/null || { echo "blackbox_orca: Orca is not installed, skipped"; exit 77; }
if [ -z "${KA_ORCA_BUS:-}" ]; then
  KA_ORCA_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
work=$(mktemp -d)
[ -z "${KA_KEEP:-}" ] || echo "blackbox_orca: working in $work"
source "$here/xsession.sh"
trap 'xs_cleanup; [ -n "${KA_KEEP:-}" ] || rm -rf "$work"' EXIT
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

xs_start_display || fail "Xvfb did not start"
xs_start_wm || fail "openbox did not start"
xs_a11y_ready || fail "the accessibility bus did not answer"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
# No speech server: Orca would try to start one (slowly) every time; what it
# would say still goes to its log. Orca itself, with its log written line by
# line (it would hold up to 8 KiB back) so that the test can follow it.
SPEECHD_CMD=/bin/false /usr/bin/python3 -c '
import builtins, runpy, sys
plain, log = builtins.open, sys.argv[1]
def by_line(name, mode="r", buffering=-1, *rest, **named):
    if name == log and "w" in mode:
        buffering = 1
    return plain(name, mode, buffering, *rest, **named)
builtins.open = by_line
sys.argv = ["orca", "--debug-file=" + log]
runpy.run_path("/usr/bin/orca", run_name="__main__")
' "$work/orca.log" >"$work/orca.out" 2>&1 &
xs_pids+=($!)
if ! heard 90 'Screen reader on'; then
  echo "blackbox_orca: Orca did not start, skipped: $(tail -n 3 "$work/orca.out")"
  exit 77
fi
xs_start_sim --load 10 || fail "the simulator did not start"
xs_start_panel
# Until the supply is connected the panel answers Orca at once: the keys go
# first. The port dialog is cancelled with Escape.
xs_waitfor 60 xdotool search --name '^Setup Com-Port$' || fail "no port dialog"
heard 120 'Port' || fail "Orca did not speak the port dialog"
xdotool key Escape
xs_waitfor 60 bash -c "! xdotool search --onlyvisible --name '^Setup Com-Port\$'" || fail "Escape left the port dialog open"
main=$(xs_visible_window 'K[Oo][Rr][Aa][Dd]') || fail "no main window"
# The chart's menu from the keyboard; its letter q opens "Sequence...".
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main" || true
xs_popup key shift+F10 || fail "the chart's menu did not open"; xdotool key q
xs_waitfor 60 xdotool search --name '^Sequence$' || fail "no window \"Sequence\""
xs_wait_focus '^Sequence$' || fail "the window \"Sequence\" has no focus"
seq=$(xs_window '^Sequence$')
heard 60 'Add step' || fail "Orca did not speak the focused \"Add step\""
# "Add step" three times (5 V, 100 mA, on, 10 s each): the keyboard stays on
# the button, and so does Orca.
mark=$(spoken | wc -l)
xdotool key space space space
# Ctrl+Z and a run refused (not connected yet) are spoken with the focus on the button.
xdotool key ctrl+z
heard 60 'Undone: 2 steps' || fail "Orca did not speak the undo"
# Orca takes the events in order: whatever the three presses made it say came before the undo.
after=$(spoken | tail -n +$((mark + 1)))
! grep -Eq 'Voltage in volts|table|cell' <<<"$after" || fail "Orca followed \"Add step\" into the table: $after"
xdotool key ctrl+r
heard 60 'Not connected: connect to the supply first' || fail "Orca did not speak the refused run"

# Connected: the supply session polls on its own thread and the window
# answers Orca at once. Every Tab through the main window and the Sequence
# window is spoken (no key lost); how soon is printed (scripts/bench-a11y
# measures it). A run started from the keyboard tells its steps, the output
# switching and its end while the focus stays on Stop, the supply connected.
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main" || true
xdotool mousemove --window "$main" 453 68 click 1 # "COM-Setup"
xs_connect || fail "could not connect through the port dialog"
xs_waitfor 60 bash -c "xdotool search --name '^KORADKA3005PV2.0\$' | grep -q ." || fail "not connected"
xs_waitfor 60 grep -q 'RX VOUT1?' "$work/sim.log" || fail "the poll did not start"
# What Orca says of a control, with its time (s since midnight): not the echo
# of a key ("'tab ' {...}", a space before the voice).
said_of_controls() { grep -E "^[0-9:.]+ - SPEECH OUTPUT: '.*'\{" "$work/orca.log"; }
stamped() { said_of_controls | awk '{ split($1, t, ":"); printf "%.3f\n", t[1] * 3600 + t[2] * 60 + t[3] }'; }
now() { date +%H:%M:%S.%N | awk '{ split($1, t, ":"); printf "%.3f\n", t[1] * 3600 + t[2] * 60 + t[3] }'; }
delays=()
tab_through() { # window keys: each key spoken before the next is pressed
  local window=$1 keys=$2 count before sent
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
  sleep 1 # what the activation made Orca say has been said
  for ((count = 0; count < keys; count++)); do
    before=$(stamped | wc -l)
    sent=$(now)
    xdotool key Tab
    xs_waitfor 30 bash -c "[ \$(grep -cE \"^[0-9:.]+ - SPEECH OUTPUT: '.*'\\\\{\" '$work/orca.log') -gt $before ]" ||
      fail "Tab $((count + 1)) in $3 was not spoken"
    delays+=("$(stamped | sed -n "$((before + 1))p" | awk -v s="$sent" '{ printf "%.3f", $1 - s }')")
  done
}
errors=$(grep -c keyEventError "$work/panel.log" || true)
tab_through "$main" 12 "the main window"
tab_through "$seq" 8 "the Sequence window"
# A key Orca was slow to take is handed to the window all the same (Qt says
# so on stderr); that every Tab was spoken is what a user hears.
echo "blackbox_orca: key events Orca did not take in time while connected: $(($(grep -c keyEventError "$work/panel.log" || true) - errors))"
sorted=$(printf '%s\n' "${delays[@]}" | sort -n)
echo "blackbox_orca: connected, each Tab spoken after (s): ${delays[*]}; median $(sed -n "$(((${#delays[@]} + 1) / 2))p" <<<"$sorted"), slowest $(tail -n 1 <<<"$sorted")"
xdotool windowactivate --sync "$seq" 2>/dev/null || xdotool windowfocus --sync "$seq" || true
mark=$(spoken | wc -l)
xdotool key ctrl+r
xs_waitfor 120 grep -q 'RX VSET1:05.00' "$work/sim.log" || fail "the run did not start"
news=('Step 1 of 2' 'Output is on' 'Step 2 of 2' 'Finished: 2 steps')
for said in "${news[@]}"; do
  xs_waitfor 120 bash -c "grep 'SPEECH OUTPUT:' '$work/orca.log' | tail -n +$((mark + 1)) | grep -q '$said'" ||
    fail "Orca did not speak \"$said\" of the run while connected"
done
grep -q 'RX VOUT1?' <(sed -n '/RX OUT0/,$p' "$work/sim.log") || fail "the supply was not polled after the run"
# The panel ends by SIGTERM, "OUT0" last.
kill "$XS_PANEL"
xs_waitfor 60 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"
xs_ended_with_out0 || fail "the last command was '$(xs_last_rx)', not OUT0"
echo "blackbox_orca: Escape, Add step (Orca kept on the button), Ctrl+Z and a refused run spoken; connected, every Tab spoken with no key lost, and the run's steps, the output switching and its end spoken"
