# Shared by the black-box test and the benchmarks: a private X display, the
# simulated supply and the panel, driven with xdotool. Source it, then call
# xs_start_display, xs_start_sim, xs_start_panel, xs_connect.
# Needs: $build (the build folder) and $work (a scratch folder).

xs_pids=()
xs_cleanup() {
  for p in "${xs_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  xs_pids=()
}

xs_fail() { # what failed ("blackbox (openbox)"), why: says so with the logs, and ends the test
  echo "$1: $2"
  [ -z "${BLACKBOX_FAIL_SHOT:-}" ] || xwd -root -silent | convert xwd:- "$BLACKBOX_FAIL_SHOT" || true
  [ -s "$work/panel.log" ] && { echo "the panel printed:"; tail -n 20 "$work/panel.log"; }
  [ -f "$work/sim.log" ] && tail -n 20 "$work/sim.log"
  exit 1
}

xs_window() { xdotool search --name "$1" 2>/dev/null | head -n 1; } # name pattern -> id

xs_waitfor() { # seconds, command... (a shell function too): until the command succeeds
  local end=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do [ $SECONDS -lt $end ] || return 1; sleep 0.05; done
}

# The accessibility bus starts on demand; on a loaded machine its first
# answer may come after a client's own time-out, which ends that client. So
# it is asked until it answers, before any test client asks it.
xs_a11y_ready() {
  xs_waitfor 120 /usr/bin/python3 -c 'import pyatspi; pyatspi.Registry.getDesktop(0).childCount'
}

# A question over the accessibility bus (tests/a11y_tree.py ARGS...). A client
# that the loaded bus does not answer in time is ended by its library before
# it asks anything: such a client is started anew (three times at most); any
# other failure is the answer.
xs_a11y_tree() {
  local out err code try
  for try in 1 2 3; do
    code=0
    out=$(/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/a11y_tree.py" "$@" 2>"$work/a11y.err") || code=$?
    err=$(cat "$work/a11y.err")
    if [ "$code" != 0 ] && grep -q "Couldn't connect to accessibility bus\|Couldn't register with accessibility bus" <<<"$err"; then
      echo "xs_a11y_tree: the accessibility bus did not answer the client in time (try $try)" >&2
      continue
    fi
    [ -z "$out" ] || echo "$out"
    [ -z "$err" ] || echo "$err" >&2
    return "$code"
  done
  echo "$err" >&2
  return 1
}

xs_last_rx() { grep ' RX ' "$work/sim.log" | tail -n 1 | cut -d' ' -f3-; } # what the simulator read last
xs_last_rx_is() { [ "$(xs_last_rx)" = "$1" ]; }
# The panel ended: its last command reaches the simulator's log a moment
# later (the simulator has to run to read it), so wait for it.
xs_ended_with_out0() { xs_waitfor 10 xs_last_rx_is OUT0; }

# A window that goes while xdotool looks at the windows on screen fails the
# whole search: the search is made again.
xs_found=""
xs_search_visible() { # xdotool search options...: the ids of such windows on screen, in $xs_found
  local ids
  ids=$(xdotool search --onlyvisible "$@" 2>/dev/null) || return 1
  xs_found="$ids"
}
xs_visible_window() { # name pattern -> id of such a window on screen, once there is one
  xs_waitfor 10 xs_search_visible --name "$1" && echo "${xs_found%%$'\n'*}"
}
xs_shown() { # the panel's windows on screen (there is always one)
  xs_waitfor 10 xs_search_visible --classname ka3005p-panel && grep -c . <<<"$xs_found"
}
xs_shown_is() { [ "$(xs_shown)" "$1" "$2" ]; } # test operator, count
xs_popup() { # xdotool arguments that open a menu or a list: until it shows
  local before
  before=$(xs_shown)
  xdotool "$@"
  xs_waitfor 10 xs_shown_is -gt "$before"
}
xs_popup_keys() { # keys that close an open menu or list without opening a window: until it has gone
  local before
  before=$(xs_shown)
  xdotool key "$@"
  xs_waitfor 10 xs_shown_is -lt "$before"
}

xs_start_display() {
  # Xvfb picks a free display itself: tests that start displays side by side
  # (ctest -j) cannot race for the same number. Without -noreset the server
  # resets whenever its last client leaves (the panel closing, an xdotool call
  # ending), and a client connecting just then is refused: the next panel
  # would abort at start, "could not connect to display".
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "${XS_SCREEN:-1600x1000}x24" -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
  xs_pids+=($!)
  xs_waitfor 10 grep -q '[0-9]' "$work/display" || return 1
  XS_DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY="$XS_DISPLAY"
  unset QT_QPA_PLATFORM
  xs_waitfor 10 xdotool getmouselocation
}

xs_start_wm() { # openbox, once it has taken the screen over
  openbox >/dev/null 2>&1 &
  xs_pids+=($!)
  xs_waitfor 10 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
}

xs_start_sim() { # extra simulator options...; the link's name from $XS_LINK_NAME
  mkdir -p -m 700 "$work/run"
  export XDG_RUNTIME_DIR="$work/run"
  XS_LINK="$XDG_RUNTIME_DIR/virtual-serial/${XS_LINK_NAME:-ka3005p-sim}"
  "$build/ka3005p-sim" --link "$XS_LINK" --log "$work/sim.log" "$@" >/dev/null &
  xs_pids+=($!)
  xs_waitfor 5 test -L "$XS_LINK"
}

xs_start_panel() { # a copy in $XS_HOME (default $work), beside which the settings file is written
  # $XS_PANEL_WRAP (a command that execs the panel: prlimit ...) and
  # $XS_PANEL_ARGS (the panel's options), split at blanks, when set.
  XS_HOME="${XS_HOME:-$work}"
  mkdir -p "$XS_HOME"
  cp "$build/ka3005p-panel" "$XS_HOME/"
  # shellcheck disable=SC2086
  ${XS_PANEL_WRAP:-} "$XS_HOME/ka3005p-panel" ${XS_PANEL_ARGS:-} >"$work/panel.log" 2>&1 &
  XS_PANEL=$!
  xs_pids+=($XS_PANEL)
}

xs_hide_with_escape() { # window id, name pattern: Escape hides it (it may cover the main window)
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" || true
  xdotool key Escape
  xs_waitfor 5 bash -c "! xdotool search --onlyvisible --name '$2'"
}

xs_wait_focus() { # window name pattern: until that window has the keyboard focus
  xs_waitfor 10 bash -c "xdotool getwindowfocus getwindowname | grep -q '$1'"
}

xs_enter_path() { # dialog title, path: types the path into that file dialog until it takes it
  # Typing into the name field opens a completion list that comes and goes
  # with the folder entries Qt's file-system thread delivers. While it is
  # open, Enter only closes it; as it closes, the keyboard focus may go
  # elsewhere (nowhere on a bare server, the window behind under a window
  # manager) and the rest of what was typed is lost. Do what a user would:
  # bring the dialog back, type the whole path again and press Enter.
  local title="^$1\$" dialog try
  xs_waitfor 5 xdotool search --name "$title" || return 1
  dialog=$(xdotool search --name "$title" | head -n 1)
  for try in 1 2 3 4; do
    # A warning from the dialog (no such file) carries the dialog's title too.
    if [ "$(xdotool search --name "$title" 2>/dev/null | wc -l)" -gt 1 ]; then
      xdotool key Return
      xs_waitfor 5 bash -c "[ \$(xdotool search --name '$title' | wc -l) -le 1 ]" || true
    fi
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    xs_wait_focus "$title" || true
    xdotool key ctrl+a
    xdotool type --delay 5 "$2"
    # Nothing tells whether a completion list is still to come: a moment for
    # it, and the next try if Enter only closed it.
    sleep 0.3
    xdotool key Return
    xs_waitfor 3 bash -c "! xdotool search --name '$title'" && return 0
  done
  return 1
}

xs_connect() { # pick the simulated supply in the port dialog and press OK
  # A key that reaches the dialog before its list has opened (a screen reader
  # holds every key a while; a tooltip shows as a window too) closes the
  # dialog on the port it shows: then "COM-Setup" again, as a user would.
  local dialog main try
  for try in 1 2 3; do
    if [ "$try" -gt 1 ]; then
      echo "xs_connect: not connected after try $((try - 1)), once more from \"COM-Setup\"" >&2
      if xdotool search --onlyvisible --name '^OOPS$' >/dev/null 2>&1; then # that port would not open
        xdotool key Return
        xs_waitfor 10 bash -c "! xdotool search --onlyvisible --name '^OOPS\$'" || return 1
      fi
      main=$(xs_visible_window 'K[Oo][Rr][Aa][Dd]') || return 1
      xdotool search --onlyvisible --name '^Setup Com-Port$' >/dev/null 2>&1 ||
        xdotool mousemove --window "$main" 453 68 click 1 # "COM-Setup"
    fi
    dialog=$(xs_visible_window '^Setup Com-Port$') || continue
    # Open the port list and take its last entry (the virtual ports sort after /dev).
    xs_popup mousemove --window "$dialog" 180 42 click 1 || continue
    xs_popup_keys End Return || continue
    xdotool search --onlyvisible --name '^Setup Com-Port$' 2>/dev/null | grep -qx "$dialog" || continue
    xdotool mousemove --window "$dialog" 104 148 click 1 # OK
    xs_waitfor 10 grep -q 'RX VOUT1?' "$work/sim.log" && return 0
  done
  return 1
}

xs_outer() { # window id -> "left,top widthxheight" of the frame (the client where none)
  local extents
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -o '[0-9, ]*$' | tr -d ,)
  [ -n "$extents" ] || extents="0 0 0 0"
  xwininfo -id "$1" | awk -v e="$extents" 'BEGIN { split(e, f, " ") }
    /Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 }
    END { print x - f[1] "," y - f[3] " " w + f[1] + f[2] "x" h + f[3] + f[4] }'
}

xs_client_size() { # window id -> "widthxheight" of its client area
  xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}
