#!/usr/bin/env bash
# Two supplies on one bench (three here), a panel for each, as a user starts
# them in real X windows (Xvfb, under openbox and on a bare server), with
# real mouse clicks. Three simulated supplies A, B and C on three links; the
# panels run from one folder that holds initfile.txt from an earlier day
# (memory 1: 01.00/0.100) and C's own file (memory 2: 05.00/0.500):
# - panel 1, started without a port, connects to A through its port dialog;
# - panel 2, started with --port B, connects at once, with the same commands
#   as by hand, and starts from initfile.txt's memories (its M1 recalls
#   01.00 on B);
# - panel 3, started without a port while panel 1 runs, picks A (held by
#   panel 1: the open fails, "OOPS"), then C through "COM-Setup", and shows
#   C's memories (its M2 recalls 05.00 on C).
# Each stores its own supply's set-point in memory 4 with a long press. The
# titles (and the windows' names on the accessibility bus) say the port of
# panels 2 and 3, not of panel 1. Panels 2 and 3 end first and leave
# initfile.txt as it was; each panel's memories and place go to its own
# file; each supply's last command is OUT0.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${KA_A11Y_BUS:-}" ]; then
  # A session bus of its own; the accessibility bus is started on it on
  # demand, its socket in a runtime folder of this test's own (without one it
  # would be ~/.cache/at-spi/bus, which other sessions of the user share).
  work=$(mktemp -d)
  mkdir -m 700 "$work/run"
  KA_A11Y_BUS=1 KA_WORK="$work" XDG_RUNTIME_DIR="$work/run" exec dbus-run-session -- bash "$0" "$@"
fi
work="$KA_WORK"
source "$here/xsession.sh"
trap 'xs_cleanup; rm -rf "$work"' EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
desktop=""
fail() {
  echo "blackbox_twopanels ($desktop): $*"
  [ -z "${BLACKBOX_FAIL_SHOT:-}" ] || xwd -root -silent | convert xwd:- "$BLACKBOX_FAIL_SHOT" || true
  local f
  for f in "$work"/*.panel.log; do [ -s "$f" ] && { echo "${f##*/}:"; tail -n 20 "$f"; }; done
  for f in "$work"/supply-*.log; do [ -f "$f" ] && { echo "${f##*/}:"; tail -n 8 "$f"; }; done
  exit 1
}
xs_a11y_ready || fail "the accessibility bus did not answer"

port_file() { # port -> the name of its settings file
  printf 'initfile-%s.txt' "$(printf '%s' "${1#/dev/}" | sed 's/%/%25/g; s|/|%2F|g')"
}
key_line() { printf '%-30s= "%s"\r\n' "$1" "$2"; } # a quoted line as the panel writes it
value_of() { # file, key -> the quoted value
  LC_ALL=C sed -n "s/^$2 *= \"\\(.*\\)\"\\r\$/\\1/p" "$1"
}
name_pattern() { printf '^%s$' "$(printf '%s' "$1" | sed 's/[].[*^$\\/]/\\&/g')"; }

start_sim() { # name: a simulated supply at $XDG_RUNTIME_DIR/virtual-serial/name, its log in $work
  "$build/ka3005p-sim" --link "$XDG_RUNTIME_DIR/virtual-serial/$1" --log "$work/$1.log" >/dev/null &
  xs_pids+=($!)
  xs_waitfor 5 test -L "$XDG_RUNTIME_DIR/virtual-serial/$1" || fail "the simulator $1 did not start"
}
rx() { grep ' RX ' "$work/$1.log" | cut -d' ' -f3-; } # the commands supply $1 read
rx_count() { grep -c ' RX ' "$work/$1.log" || true; }
has_rx() { rx "$1" | grep -qxF "$2"; }
last_rx_is() { [ "$(rx "$1" | tail -n 1)" = "$2" ]; }
# A read-back of the set voltage after the command: the panel holds what it sent.
read_back_after() { rx "$1" | sed -n "/^$(printf '%s' "$2" | sed 's/[.*]/\\&/g')\$/,\$p" | grep -qx 'VSET1?'; }
more_rx() { [ "$(rx_count "$1")" -ge "$2" ]; }

start_panel() { # log name, options...: a panel from the one copy in $XS_HOME; its pid in $panel
  "$XS_HOME/ka3005p-panel" "${@:2}" >"$work/$1.panel.log" 2>&1 &
  panel=$!
  xs_pids+=($panel)
}
ended() { xs_waitfor 10 bash -c "! kill -0 $1" || fail "panel $2 did not end"; }

click() { # window, x, y: raised first (the panels overlap), then a real click
  # A window manager raises a window when it gets to it: under openbox the
  # click waits until the window is the active one (raised with it); on a
  # bare server the raise is done at once.
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  xdotool windowraise "$1"
  xdotool mousemove --window "$1" "$2" "$3" click 1
}
pick() { # how many entries up from the last: pick that port in the open port dialog, then OK
  local dialog ups=()
  dialog=$(xs_visible_window '^Setup Com-Port$') || fail "no port dialog"
  for ((i = 0; i < $1; i++)); do ups+=(Up); done
  xs_popup mousemove --window "$dialog" 180 42 click 1 || fail "the port list did not open"
  xs_popup_keys End "${ups[@]}" Return || fail "the port list stays"
  xdotool mousemove --window "$dialog" 104 148 click 1 # OK
}
hold_store() { # window, supply, memory button's y: a long press that stores
  local count
  count=$(rx_count "$2")
  xdotool windowraise "$1"
  xdotool mousemove --window "$1" 453 "$3" mousedown 1
  # Two seconds of the panel's own time: its thread takes a press between
  # exchanges, each over 100 ms; 30 more exchanges are over 3 s of it.
  xs_waitfor 60 more_rx "$2" $((count + 30)) || fail "supply $2 hears nothing while M4 is held"
  xdotool mouseup 1
}
window_of() { # title: the window's id, once it shows that title
  xs_waitfor 10 xdotool search --name "$(name_pattern "$1")" || fail "no window titled '$1'"
  xdotool search --name "$(name_pattern "$1")" | head -n 1
}

bench() { # the simulators publish themselves in $XDG_RUNTIME_DIR/virtual-serial
  rm -rf "$XDG_RUNTIME_DIR/virtual-serial" "$work"/*.log "$work/home"
  XS_HOME="$work/home"
  mkdir -p "$XS_HOME"
  cp "$build/ka3005p-panel" "$XS_HOME/"
  local a="$XDG_RUNTIME_DIR/virtual-serial/supply-a" b="$XDG_RUNTIME_DIR/virtual-serial/supply-b"
  local c="$XDG_RUNTIME_DIR/virtual-serial/supply-c"
  local fileb="$XS_HOME/$(port_file "$b")" filec="$XS_HOME/$(port_file "$c")"
  {
    printf '#Korad-InitFile    1.1.26\r\n#software-generated, do not edit !\r\n'
    printf '%-30s= %s\r\n' FormLeft 0 FormTop 0
    key_line ComPort /dev/ttyS7
    key_line StoreVolt_1 01.00
    key_line StoreAmpere_1 0.100
    printf '#end of ini-file\r\n'
  } >"$XS_HOME/initfile.txt"
  {
    key_line StoreVolt_2 05.00
    key_line StoreAmpere_2 0.500
  } >"$filec"
  cp "$XS_HOME/initfile.txt" "$work/earlier.txt"
  start_sim supply-a
  start_sim supply-b
  start_sim supply-c

  # Panel 1: the first without a port, by hand through its dialog.
  start_panel one
  local one=$panel
  pick 2 # supply-a (the virtual ports sort last: a, b, c)
  xs_waitfor 10 has_rx supply-a 'VOUT1?' || fail "panel 1 did not connect to A"
  local w1
  w1=$(window_of KORADKA3005PV2.0)
  xdotool windowmove --sync "$w1" 0 0 || true

  # Panel 2: given B, connected at once, without a dialog.
  start_panel two --port "$b"
  local two=$panel
  xs_waitfor 10 has_rx supply-b 'VOUT1?' || fail "panel 2 did not connect to B"
  local w2
  w2=$(window_of "KORADKA3005PV2.0 on $b")
  xdotool windowmove --sync "$w2" 540 0 || true
  [ "$(rx supply-b | head -n 3 | tr '\n' ' ')" = "$(rx supply-a | head -n 3 | tr '\n' ' ')" ] &&
    [ "$(rx supply-b | head -n 3 | tr '\n' ' ')" = "*IDN? VSET1? ISET1? " ] ||
    fail "panel 2 began with $(rx supply-b | head -n 3 | tr '\n' ' '), by hand: $(rx supply-a | head -n 3 | tr '\n' ' ')"

  # Panel 3: without a port while panel 1 runs. A is panel 1's: refused.
  start_panel three
  local three=$panel count
  count=$(rx_count supply-a)
  pick 2 # supply-a
  local box
  box=$(xs_visible_window '^OOPS$') || fail "no box for the port in use"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  xs_waitfor 5 bash -c "! xdotool search --onlyvisible --name '^OOPS\$'" || fail "the OOPS box stays"
  xs_waitfor 10 more_rx supply-a $((count + 4)) || fail "panel 1 stopped polling A"
  local w3
  w3=$(window_of 'Korad KA3005P V 2.0')
  click "$w3" 453 68 # "COM-Setup"
  pick 0 # supply-c
  xs_waitfor 10 has_rx supply-c 'VOUT1?' || fail "panel 3 did not connect to C"
  w3=$(window_of "KORADKA3005PV2.0 on $c")
  xdotool windowmove --sync "$w3" 0 440 || true
  xdotool search --name '^KORADKA3005PV2.0$' >/dev/null || fail "panel 1's title changed"
  xs_a11y_tree frames KORADKA3005PV2.0 "KORADKA3005PV2.0 on $b" \
    "KORADKA3005PV2.0 on $c" || fail "the windows' names on the accessibility bus"

  # The memories each shows: panel 2 initfile.txt's, panel 3 C's own.
  click "$w2" 453 108 # M1
  xs_waitfor 10 has_rx supply-b 'VSET1:01.00' || fail "panel 2's M1 did not recall 01.00 on B"
  click "$w3" 453 132 # M2
  xs_waitfor 10 has_rx supply-c 'VSET1:05.00' || fail "panel 3's M2 did not recall 05.00 on C"

  # Each stores its own supply's set voltage in M4.
  click "$w1" 85 116 # 5 V
  click "$w2" 85 140 # 9 V
  click "$w3" 85 164 # 12 V
  xs_waitfor 10 read_back_after supply-a 'VSET1:05.00' || fail "A did not take 5 V"
  xs_waitfor 10 read_back_after supply-b 'VSET1:09.00' || fail "B did not take 9 V"
  xs_waitfor 10 read_back_after supply-c 'VSET1:12.00' || fail "C did not take 12 V"
  hold_store "$w1" supply-a 180
  hold_store "$w2" supply-b 180
  hold_store "$w3" supply-c 180
  local place1 place2 place3
  place1=$(xs_outer "$w1")
  place2=$(xs_outer "$w2")
  place3=$(xs_outer "$w3")

  # Panels 2 and 3 end first: initfile.txt stays as it was.
  click "$w2" 453 220 # End
  ended "$two" 2
  click "$w3" 453 220
  ended "$three" 3
  cmp -s "$XS_HOME/initfile.txt" "$work/earlier.txt" || fail "a per-port panel changed initfile.txt"
  click "$w1" 453 220
  ended "$one" 1
  local s
  for s in supply-a supply-b supply-c; do
    xs_waitfor 10 last_rx_is "$s" OUT0 || fail "the last command on $s was '$(rx "$s" | tail -n 1)', not OUT0"
  done

  # Each file: its own panel's port, memories and place, in the writer's 14 lines.
  local file port volts1 volts2 volts4 place
  while IFS='|' read -r file port volts1 volts2 volts4 place; do
    [ "$(LC_ALL=C grep -c $'\r$' "$file")" = 14 ] && [ "$(wc -l <"$file")" = 14 ] &&
      LC_ALL=C grep -q '^#Korad-InitFile    ' "$file" || fail "${file##*/} is not the writer's: $(cat -A "$file")"
    [ "$(value_of "$file" ComPort)" = "$port" ] || fail "${file##*/} holds the port $(value_of "$file" ComPort)"
    [ "$(value_of "$file" StoreVolt_1)/$(value_of "$file" StoreVolt_2)/$(value_of "$file" StoreVolt_4)" = \
      "$volts1/$volts2/$volts4" ] || fail "${file##*/} holds the memories $(grep StoreVolt "$file" | tr -d '\r')"
    [ "$(sed -n 's/^FormLeft *= \(.*\)\r$/\1/p' "$file"),$(sed -n 's/^FormTop *= \(.*\)\r$/\1/p' "$file")" = \
      "${place%% *}" ] || fail "${file##*/} holds the place $(grep ^Form "$file" | tr -d '\r\n'), not ${place%% *}"
  done <<EOF
$XS_HOME/initfile.txt|$a|01.00||05.00|$place1
$fileb|$b|01.00||09.00|$place2
$filec|$c||05.00|12.00|$place3
EOF
  [ "$(ls -A "$XS_HOME" | sort | tr '\n' ' ')" = \
    "$(printf '%s\n' .initfile.lock initfile.txt "$(port_file "$b")" "$(port_file "$c")" ka3005p-panel | sort | tr '\n' ' ')" ] ||
    fail "the folder holds $(ls -A "$XS_HOME" | tr '\n' ' ')"
}

for desktop in openbox bare; do
  xs_start_display || fail "Xvfb did not start"
  if [ "$desktop" = openbox ]; then xs_start_wm || fail "openbox did not start"; fi
  bench
  xs_cleanup
  echo "blackbox_twopanels ($desktop): three panels, each on its own supply and file, titles with the port, a port in use refused, initfile.txt the first's, OUT0 last on each"
done
echo "2 passed, 0 failed"
