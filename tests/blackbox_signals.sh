#!/usr/bin/env bash
# The built panel, connected to the simulated supply with its output on, ended
# by a signal as a desktop or a terminal ends it: SIGTERM (logout, shutdown,
# kill), SIGINT (Ctrl-C) and SIGHUP (the terminal closed). Each time "OUT0" is
# the last command the supply receives and the settings file is written. A
# SIGPIPE does not end it. With a full disk the settings cannot be saved: a
# SIGTERM still ends it, OUT0 last, the reason on stderr and a failing status.
# With the window's thread stuck, the watchdog sends OUT0 itself; with the
# display gone, the exit Qt takes sends it.
set -euo pipefail
build="$1"
work=$(mktemp -d)
source "$(dirname "$0")/xsession.sh"
trap 'xs_cleanup; rm -rf "$work"' EXIT
fail() { xs_fail "blackbox_signals ($sig)" "$*"; }
end_by_term() { # SIGTERM: the panel ends at once, with status 0
  kill -TERM "$XS_PANEL"
  xs_waitfor 10 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"
  local code=0
  wait "$XS_PANEL" || code=$?
  [ "$code" = 0 ] || fail "it ended with status $code, not 0"
}

sig=start
xs_start_display || fail "Xvfb did not start"
passed=0

# During start-up: the settings file is a folder, and the box that says it
# cannot be read is open before the window shows. SIGTERM ends the program at
# once and cleanly (status 0, no port was open), and nothing is written.
sig="TERM during start-up"
XS_HOME="$work/panel-start"
mkdir -p "$XS_HOME/initfile.txt"
xs_start_panel
xs_waitfor 10 xdotool search --name '^Korad KA3005P$' || fail "no box for the unreadable settings file"
end_by_term
[ -d "$XS_HOME/initfile.txt" ] && [ -z "$(ls -A "$XS_HOME/initfile.txt")" ] ||
  fail "the settings folder was touched"
[ "$(ls "$XS_HOME")" = "$(printf 'initfile.txt\nka3005p-panel')" ] || fail "a file was left: $(ls "$XS_HOME")"
passed=$((passed + 1))
echo "blackbox_signals: SIGTERM during the start-up box ended the panel cleanly"

# A sparse settings file of 100 GiB: only its first mebibyte is read, and the
# port dialog opens as at any start.
sig="a 100 GiB settings file"
XS_HOME="$work/panel-huge"
mkdir -p "$XS_HOME"
printf 'FormLeft = 40\r\nFormTop = 30\r\n' >"$XS_HOME/initfile.txt"
truncate -s 100G "$XS_HOME/initfile.txt"
xs_start_panel
xs_waitfor 10 xdotool search --name '^Setup Com-Port$' || fail "no port dialog within 10 s"
end_by_term
passed=$((passed + 1))
echo "blackbox_signals: a 100 GiB settings file started the panel at once"
start_with_output_on() { # the panel in $XS_HOME, connected, its output switched on
  xs_start_panel
  xs_connect || fail "could not connect through the port dialog"
  main=$(xdotool search --name '^KORADKA3005PV2.0$' | head -n 1)
  [ -n "$main" ] || fail "no connected window"
  xdotool mousemove --window "$main" 309 196 click 1 # "OUTPUT on"
  xs_waitfor 5 grep -q 'RX OUT1' "$work/sim.log" || fail "OUT1 did not reach the supply"
}

for sig in TERM INT HUP; do
  rm -rf "$work/run" "$work/sim.log"
  xs_start_sim || fail "the simulator did not start"
  XS_HOME="$work/panel-$sig"
  start_with_output_on
  if [ "$sig" = TERM ]; then
    rx=$(grep -c ' RX ' "$work/sim.log")
    kill -PIPE "$XS_PANEL"
    # The poll goes on after it: the signal has been taken and did not end the panel.
    xs_waitfor 10 bash -c "[ \$(grep -c ' RX ' '$work/sim.log') -ge $((rx + 3)) ]" || true
    kill -0 "$XS_PANEL" 2>/dev/null || fail "SIGPIPE ended the panel"
  fi
  kill -"$sig" "$XS_PANEL"
  xs_waitfor 10 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"
  xs_ended_with_out0 || fail "the last command was '$(xs_last_rx)', not OUT0"
  LC_ALL=C grep -qF "= \"$XS_LINK\"" "$XS_HOME/initfile.txt" 2>/dev/null ||
    fail "the settings file was not written"
  xs_cleanup
  xs_start_display || fail "Xvfb did not start"
  passed=$((passed + 1))
  echo "blackbox_signals: SIG$sig ended the panel with OUT0 last and the settings written"
done
# The window's thread stuck for good (the tests' hook blocks it, as a hung X
# connection would): the poll goes on, and SIGTERM still switches the output
# off, from the watchdog, within seconds; nothing of the poll follows it; the
# panel ends with status 1 and says why.
sig="TERM, the window's thread stuck"
rm -rf "$work/run" "$work/sim.log"
xs_start_sim || fail "the simulator did not start"
XS_HOME="$work/panel-stuck"
export KA3005P_TEST_STALL_ON_USR1=1
start_with_output_on
unset KA3005P_TEST_STALL_ON_USR1
kill -USR1 "$XS_PANEL"
# The window's thread stuck: the supply session polls on its own thread.
# Once the stall has surely set in (a tick of the window's own timer would
# have run), the poll is seen to go on.
sleep 1
size=$(stat -c %s "$work/sim.log")
xs_waitfor 10 bash -c "[ \$(stat -c %s '$work/sim.log') -gt $size ]" || fail "the poll stopped with the window's thread"
grep -q ' RX OUT0' "$work/sim.log" && fail "OUT0 came before the signal"
kill -TERM "$XS_PANEL"
timeout 10 tail --pid="$XS_PANEL" -f /dev/null || fail "the panel did not end within 10 s"
status=0
wait "$XS_PANEL" || status=$?
[ "$status" = 1 ] || fail "it ended with status $status, not 1"
xs_ended_with_out0 || fail "the last command was '$(xs_last_rx)', not OUT0"
grep -q 'went straight to the supply' "$work/panel.log" || fail "no line on stderr"
xs_cleanup
xs_start_display || fail "Xvfb did not start"
passed=$((passed + 1))
echo "blackbox_signals: SIGTERM with the window's thread stuck: OUT0 from the watchdog, status 1"

# The display gone (the X server ends at logout before any signal comes, or
# drops the panel): Qt ends the process at once, and "OUT0" still goes last.
sig="the display gone"
display_pid=${xs_pids[0]} # the Xvfb just started
rm -rf "$work/run" "$work/sim.log"
xs_start_sim || fail "the simulator did not start"
XS_HOME="$work/panel-nodisplay"
start_with_output_on
kill -TERM "$display_pid"
timeout 10 tail --pid="$XS_PANEL" -f /dev/null || fail "the panel did not end within 10 s"
status=0
wait "$XS_PANEL" || status=$?
[ "$status" != 0 ] || fail "it ended with status 0 without its settings"
xs_ended_with_out0 || fail "the last command was '$(xs_last_rx)', not OUT0"
grep -q 'went straight to the supply' "$work/panel.log" || fail "no line on stderr"
xs_cleanup
xs_start_display || fail "Xvfb did not start"
passed=$((passed + 1))
echo "blackbox_signals: the display gone: OUT0 last, status $status"

# The full disk: a small tmpfs holding the panel's copy, filled up once it runs
# (mounting needs root, as in CI; elsewhere this round is skipped).
sig="TERM, full disk"
if [ "$(id -u)" -eq 0 ]; then
  rm -rf "$work/run" "$work/sim.log"
  xs_start_sim || fail "the simulator did not start"
  XS_HOME="$work/panel-full"
  mkdir -p "$XS_HOME"
  mount -t tmpfs -o mode=0755,size=$(($(stat -c %s "$build/ka3005p-panel") / 1024 + 512))k tmpfs "$XS_HOME" ||
    fail "could not mount a tmpfs"
  trap 'xs_cleanup; umount "$XS_HOME" 2>/dev/null; rm -rf "$work"' EXIT
  start_with_output_on
  dd if=/dev/zero of="$XS_HOME/fill" bs=4k 2>/dev/null || true
  kill -TERM "$XS_PANEL"
  status=0
  timeout 10 tail --pid="$XS_PANEL" -f /dev/null || fail "the panel did not end"
  wait "$XS_PANEL" || status=$?
  [ "$status" -ne 0 ] || fail "the panel ended with status 0 although the save failed"
  last=$(grep ' RX ' "$work/sim.log" | tail -n 1 | cut -d' ' -f3-)
  [ "$last" = "OUT0" ] || fail "the last command was '$last', not OUT0"
  grep -q 'No space left on device' "$work/panel.log" || fail "no reason on stderr"
  [ ! -e "$XS_HOME/initfile.txt" ] || fail "a settings file was written"
  passed=$((passed + 1))
  echo "blackbox_signals: SIGTERM with a full disk ended the panel ($status), OUT0 last, the reason said"
else
  echo "blackbox_signals: the full-disk round needs root to mount a tmpfs; skipped"
fi
echo "$passed passed, 0 failed"
