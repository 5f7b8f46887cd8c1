#!/usr/bin/env bash
# The built panel, connected to the simulated supply with its output on, ended
# by a signal as a desktop or a terminal ends it: SIGTERM (logout, shutdown,
# kill), SIGINT (Ctrl-C) and SIGHUP (the terminal closed). Each time "OUT0" is
# the last command the supply receives and the settings file is written. A
# SIGPIPE does not end it.
set -euo pipefail
build="$1"
work=$(mktemp -d)
source "$(dirname "$0")/xsession.sh"
trap 'xs_cleanup; rm -rf "$work"' EXIT
fail() { xs_fail "blackbox_signals ($sig)" "$*"; }

sig=start
xs_start_display || fail "Xvfb did not start"
passed=0
for sig in TERM INT HUP; do
  rm -rf "$work/run" "$work/sim.log"
  xs_start_sim || fail "the simulator did not start"
  XS_HOME="$work/panel-$sig"
  xs_start_panel
  xs_connect || fail "could not connect through the port dialog"
  main=$(xdotool search --name '^KORADKA3005PV2.0$' | head -n 1)
  [ -n "$main" ] || fail "no connected window"
  xdotool mousemove --window "$main" 309 196 click 1 # "OUTPUT on"
  xs_waitfor 5 grep -q 'RX OUT1' "$work/sim.log" || fail "OUT1 did not reach the supply"
  if [ "$sig" = TERM ]; then
    kill -PIPE "$XS_PANEL"
    sleep 1
    kill -0 "$XS_PANEL" 2>/dev/null || fail "SIGPIPE ended the panel"
  fi
  kill -"$sig" "$XS_PANEL"
  xs_waitfor 10 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"
  last=$(grep ' RX ' "$work/sim.log" | tail -n 1 | cut -d' ' -f3-)
  [ "$last" = "OUT0" ] || fail "the last command was '$last', not OUT0"
  LC_ALL=C grep -qF "= \"$XS_LINK\"" "$XS_HOME/initfile.txt" 2>/dev/null ||
    fail "the settings file was not written"
  xs_cleanup
  xs_start_display || fail "Xvfb did not start"
  passed=$((passed + 1))
  echo "blackbox_signals: SIG$sig ended the panel with OUT0 last and the settings written"
done
echo "$passed passed, 0 failed"
