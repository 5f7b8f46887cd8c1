#!/usr/bin/env bash
# Every window inside the screen at scale factors 1.5 and 2, on a 1920x1200
# and a 2560x1440 screen under openbox: the port dialog, the main window (a
# main window wider than the screen, 1054 logical pixels at scale 2 on 1920
# pixels, keeps to the screen and scrolls), and the Sequence and I-V curve
# windows opened from the keyboard. A saved place partly off the screen is moved in,
# and the settings file keeps it as it was when the window was not moved.
set -euo pipefail
build="$1"
work=$(mktemp -d)
source "$(dirname "$0")/xsession.sh"
trap 'xs_cleanup; rm -rf "$work"' EXIT
case=""
fail() { xs_fail "blackbox_screens ($case)" "$*"; }

inside() { # window id, screen WxH[, strict]: the frame inside the screen (or from its left edge when wider)
  local geometry x y w h sw=${2%x*} sh=${2#*x}
  geometry=$(xs_outer "$1")
  IFS=', x' read -r x y w h <<<"${geometry/ /,}"
  if [ "$w" -gt "$sw" ] && [ -z "${3:-}" ]; then # at its left edge, its title bar on the screen
    [ "$x" -le 0 ] && [ "$x" -ge -2 ] && [ "$y" -ge 0 ]
  elif [ -n "${3:-}" ]; then # the main window at scale 2: its frame's pixel has no logical size
    [ "$x" -ge -1 ] && [ $((x + w)) -le "$sw" ] && [ "$y" -ge 0 ] && [ $((y + h)) -le "$sh" ]
  else
    [ "$x" -ge 0 ] && [ $((x + w)) -le "$sw" ] && [ "$y" -ge 0 ] && [ $((y + h)) -le "$sh" ]
  fi
}

for screen in 1920x1200 2560x1440; do
  for scale in 1.5 2; do
    case="$screen at $scale"
    rm -rf "$work/run" "$work/sim.log" "$work/home"
    XS_HOME="$work/home" XS_SCREEN="$screen"
    xs_start_display || fail "Xvfb did not start"
    xs_start_wm || fail "openbox did not start"
    xs_start_sim || fail "the simulator did not start"
    # A place saved on a larger screen: partly off this one.
    mkdir -p "$XS_HOME"
    printf '#Korad-InitFile    1.1.2026\r\n#software-generated, do not edit !\r\n%-30s= 1500\r\n%-30s= 900\r\n#end of ini-file\r\n' \
      FormLeft FormTop >"$XS_HOME/initfile.txt"
    QT_SCALE_FACTOR=$scale xs_start_panel
    xs_waitfor 10 xdotool search --name '^Setup Com-Port$' || fail "no port dialog"
    dialog=$(xs_window '^Setup Com-Port$')
    inside "$dialog" "$screen" || fail "the port dialog stands at $(xs_outer "$dialog")"
    # Cancel (at 144,136 in logical pixels, 65x25): its middle at this scale.
    xdotool mousemove --window "$dialog" $(awk -v s="$scale" 'BEGIN { printf "%d %d", 176 * s, 148 * s }') click 1
    xs_waitfor 10 bash -c "! xdotool search --onlyvisible --name '^Setup Com-Port\$'" || fail "the port dialog stays"
    main=$(xs_visible_window 'K[Oo][Rr][Aa][Dd]') || fail "no main window"
    xs_waitfor 5 inside "$main" "$screen" strict || fail "the main window stands at $(xs_outer "$main")"
    for entry in "Down Down Down:^Sequence$" "Down Down Down Down:^I-V curve$"; do
      xdotool windowfocus --sync "$main"
      xs_popup key shift+F10 || fail "the chart's menu did not open"; xdotool key ${entry%%:*} Return
      window=$(xs_visible_window "${entry#*:}") || fail "no window ${entry#*:}"
      xs_waitfor 5 inside "$window" "$screen" || fail "${entry#*:} stands at $(xs_outer "$window")"
      xdotool windowactivate --sync "$window" key Escape # hidden again, off the main window
      xs_waitfor 5 bash -c "! xdotool search --onlyvisible --name '${entry#*:}'" || fail "Escape left ${entry#*:} open"
    done
    xdotool windowactivate --sync "$main"
    # "End" (its middle at 453,220 in logical pixels) at this scale.
    xdotool mousemove --window "$main" $(awk -v s="$scale" 'BEGIN { printf "%d %d", 453 * s, 220 * s }') click 1
    xs_waitfor 10 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"
    for key in FormLeft:1500 FormTop:900; do
      saved=$(sed -n "s/^${key%%:*} *= *\([-0-9]*\)\r\$/\1/p" "$XS_HOME/initfile.txt")
      [ "$saved" = "${key#*:}" ] || fail "the settings file's ${key%%:*} is '$saved', not ${key#*:}"
    done
    xs_cleanup
    echo "blackbox_screens ($case): every window inside the screen, the saved place kept"
  done
done
