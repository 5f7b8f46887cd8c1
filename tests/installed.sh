#!/usr/bin/env bash
# An installed copy, run by an ordinary user: `cmake --install` into a scratch
# root, made read-only; the panel from there under Xvfb as a user who is not
# root (one is made when the test runs as root), with a private HOME. Connect
# to the simulated supply, store a memory pair, move the window, close; start
# again: the pair, the port and the position come back from the user's
# configuration folder, and nothing was written into the installed tree.
#
# Run as root, it then installs for real into the prefix the build was made
# for (removed again at the end) and checks a run as root there: nothing is
# written into the bin folder, the settings go into root's configuration
# folder, a settings file that an earlier version left in the bin folder is
# neither read nor changed, and the user's settings survive; and a copy in a
# folder of its own whose settings file belongs to another user keeps the
# user's settings in the configuration folder.
set -euo pipefail
build="$1"
work=$(mktemp -d)
chmod 755 "$work"
source "$(dirname "$0")/xsession.sh"
real_cleanup() { :; }
trap 'xs_cleanup; real_cleanup; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "installed: $*"; [ -f "$work/sim.log" ] && tail -n 10 "$work/sim.log"; exit 1; }

user=$(id -un)
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=ka3005p-tester
  id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  # setpriv execs the command itself, so $! is the command's pid and a kill reaches it.
  as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --)
fi

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
bindir=$(sed -n 's/^CMAKE_INSTALL_BINDIR:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$work/root" cmake --install "$build" >/dev/null
chmod -R a-w "$work/root"
bin="$work/root$prefix/$bindir"

home="$work/home"
mkdir -p -m 700 "$home/run"
touch "$work/sim.log"
chown -R "$user" "$home" "$work/sim.log"
config="$home/.config/Korad KA3005P/initfile.txt"
xs_start_display || fail "Xvfb did not start"
user_env=(env -u XDG_CONFIG_HOME HOME="$home" XDG_RUNTIME_DIR="$home/run" DISPLAY="$DISPLAY")
XS_LINK="$home/run/virtual-serial/ka3005p-sim"
"${as_user[@]}" "${user_env[@]}" "$bin/ka3005p-sim" --link "$XS_LINK" --log "$work/sim.log" >/dev/null &
xs_pids+=($!)
xs_waitfor 5 test -L "$XS_LINK" || fail "the simulator did not start"

start_panel() { # [executable], as the user
  "${as_user[@]}" "${user_env[@]}" "${1:-$bin/ka3005p-panel}" >"$work/panel.log" 2>&1 &
  XS_PANEL=$!
  xs_pids+=($XS_PANEL)
  xs_waitfor 10 xdotool search --onlyvisible --name '^Setup Com-Port$' || fail "no port dialog"
}
main_window() { xdotool search --name '^KORADKA3005PV2.0$' | head -n 1; }
main_window_shown() { [ -n "$(main_window)" ]; }
click() { xdotool mousemove --window "$(main_window)" "$1" "$2" click 1; }
end_panel() {
  click 453 220 # "End"
  xs_waitfor 10 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"
}

touch "$work/before"
start_panel
xs_connect || fail "could not connect"
xs_waitfor 10 main_window_shown || fail "the caption does not show the identity"
click 85 164  # "12 V"
click 173 140 # "2 A"
# The read-back brings the supply's set-points: its ISET1? answered after the 2 A.
xs_waitfor 10 bash -c "sed -n '/RX ISET1:2.000/,\$p' '$work/sim.log' | grep -A3 'RX ISET1?' | grep -q ' TX '" ||
  fail "no read-back after 2 A"
xdotool mousemove --window "$(main_window)" 453 108 mousedown 1 # hold "M 1" ...
sleep 2.6 # the press's length is what stores: two seconds and a margin
xdotool mouseup 1 # ... long enough to store
xdotool windowmove "$(main_window)" 200 150
xs_waitfor 5 bash -c "xwininfo -id $(main_window) | grep -q 'Absolute upper-left X: *200\$'" ||
  fail "the window did not move"
end_panel
[ -f "$config" ] || fail "no settings file in the user's configuration folder"
grep -q '^StoreVolt_1 *= "12.00"'$'\r''$' "$config" || fail "the pair was not stored: $(cat "$config")"
[ -z "$(find "$work/root" -newer "$work/before")" ] || fail "something was written into the installed tree"

start_panel
dialog=$(xdotool search --name '^Setup Com-Port$' | head -n 1)
lines=$(wc -l <"$work/sim.log")
xdotool mousemove --window "$dialog" 104 148 click 1 # OK: the port chosen last time is selected
xs_waitfor 10 bash -c "tail -n +$((lines + 1)) '$work/sim.log' | grep -q 'RX VOUT1?'" ||
  fail "the port did not come back"
main_at() { [ "$(xs_outer "$(main_window)")" = "200,150 1054x557" ]; }
xs_waitfor 5 main_at ||
  fail "the window stands at $(xs_outer "$(main_window)"), not 200,150"
lines=$(wc -l <"$work/sim.log")
click 453 108 # "12.00/2.000": a short press sends the pair
xs_waitfor 5 bash -c "tail -n +$((lines + 1)) '$work/sim.log' | grep -q 'RX VSET1:12.00'" ||
  fail "the memory pair did not come back"
end_panel
echo "installed: settings kept in the user's configuration folder, the installed tree untouched"
[ "$(id -u)" -eq 0 ] || { echo "1 passed, 0 failed"; exit 0; }
source "$(dirname "$0")/installed_root.sh"
echo "1 passed, 0 failed"
