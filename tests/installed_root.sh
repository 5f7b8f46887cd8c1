# Sourced by installed.sh when it runs as root, after the ordinary user's run
# has left settings in the user's configuration folder ($config). The copy is
# installed for real into the prefix the build was made for (the rule for an
# installed copy is about that prefix; a DESTDIR copy is not one), and removed
# again at the end. Nothing is done where the prefix already holds any file of
# ours: a real installation stays as it is.

real_bin="$prefix/$bindir"
exec 9>/tmp/ka3005p-installed.lock # one real installation at a time on this machine
flock -w 100 9 || fail "another run holds $prefix"
mapfile -t ours < <(cd "$work/root$prefix" && find . ! -type d | sed 's|^\./||')
for f in "${ours[@]}" "$bindir/initfile.txt"; do
  if [ -e "$prefix/$f" ] || [ -L "$prefix/$f" ]; then
    echo "installed: $prefix/$f exists already; the run as root in $prefix is skipped"
    return 0
  fi
done
mapfile -t new_dirs < <(cd "$work/root$prefix" && find . -mindepth 1 -type d | sed 's|^\./||' |
  while read -r d; do [ -d "$prefix/$d" ] || echo "$prefix/$d"; done | sort -r)
real_cleanup() {
  for f in "${ours[@]}" "$bindir/initfile.txt"; do rm -f "$prefix/$f"; done
  for d in "${new_dirs[@]}"; do rmdir "$d" 2>/dev/null || true; done
}
cmake --install "$build" >/dev/null
[ -x "$real_bin/ka3005p-panel" ] || fail "nothing installed into $real_bin"

# What an earlier version, run as root, left in the bin folder.
stale=$'#Korad-InitFile    1.1.20\r\n#software-generated, do not edit !\r\n'
stale+=$'FormLeft                      = 5\r\nFormTop                       = 5\r\n'
stale+=$'ComPort                       = "/dev/stale"\r\n'
stale+=$'StoreVolt_1                   = "29.99"\r\nStoreAmpere_1                 = "2.999"\r\n'
stale+=$'#end of ini-file\r\n'
printf '%s' "$stale" >"$real_bin/initfile.txt"
printf '%s' "$stale" >"$work/stale.txt"

run_and_close() { # command...: start the panel, cancel the port dialog, press "End"
  "$@" >"$work/panel.log" 2>&1 &
  XS_PANEL=$!
  xs_pids+=($XS_PANEL)
  xs_waitfor 10 xdotool search --onlyvisible --name '^Setup Com-Port$' || fail "no port dialog: $(cat "$work/panel.log")"
  xdotool mousemove --window "$(xdotool search --name '^Setup Com-Port$' | head -n 1)" 176 148 click 1
  xs_waitfor 10 bash -c "! xdotool search --onlyvisible --name '^Setup Com-Port\$'" || fail "Cancel left the dialog"
  # Not connected, the window keeps its own title.
  xdotool mousemove --window "$(xdotool search --name '^Korad KA3005P V 2.0$' | head -n 1)" 453 220 click 1 # "End"
  xs_waitfor 10 bash -c "! kill -0 $XS_PANEL" || fail "the panel did not end"
}
bin_untouched() {
  cmp -s "$real_bin/initfile.txt" "$work/stale.txt" || fail "the old file in $real_bin was changed"
  [ -z "$(find "$real_bin" -maxdepth 1 -newer "$work/installed")" ] ||
    fail "written into $real_bin: $(find "$real_bin" -maxdepth 1 -newer "$work/installed")"
}
users_settings() { tail -n +2 "$config"; } # all but the date
sleep 0.1 # the marker's time stands apart from the files written before it
touch "$work/installed"
before=$(users_settings)

# Root, as after "sudo ka3005p-panel": its own configuration folder, nothing in bin.
root_home="$work/roothome"
mkdir -p -m 700 "$root_home/run"
run_and_close env -u XDG_CONFIG_HOME HOME="$root_home" XDG_RUNTIME_DIR="$root_home/run" \
  DISPLAY="$DISPLAY" "$real_bin/ka3005p-panel"
root_config="$root_home/.config/Korad KA3005P/initfile.txt"
[ -f "$root_config" ] || fail "the run as root saved nothing in root's configuration folder"
[ "$(stat -c %u "$root_config")" = 0 ] || fail "root's settings file is not root's"
! grep -q 'stale\|29.99' "$root_config" || fail "the run as root read the old file in $real_bin"
bin_untouched
[ "$(users_settings)" = "$before" ] || fail "the run as root changed the user's settings"

# The user again, with the copy in the real bin folder: the user's own settings.
run_and_close "${as_user[@]}" "${user_env[@]}" "$real_bin/ka3005p-panel"
[ "$(users_settings)" = "$before" ] ||
  fail "the user's settings did not survive the run as root: $(users_settings)"
[ "$(stat -c %U "$config")" = "$user" ] || fail "the user's settings file changed hands"
bin_untouched

# A copy in a folder of the user's own whose settings file belongs to root: it
# is neither read nor written; the user's configuration folder is used.
copy="$work/copy"
mkdir -p "$copy"
cp "$build/ka3005p-panel" "$copy/"
cp "$work/stale.txt" "$copy/initfile.txt"
chown "$user" "$copy"
run_and_close "${as_user[@]}" "${user_env[@]}" "$copy/ka3005p-panel"
cmp -s "$copy/initfile.txt" "$work/stale.txt" || fail "root's file beside the copy was changed"
[ "$(ls -A "$copy" | wc -l)" = 2 ] || fail "written beside the copy: $(ls -A "$copy")"
[ "$(users_settings)" = "$before" ] ||
  fail "the copy did not keep the user's settings in the configuration folder: $(users_settings)"
echo "installed: run as root in $real_bin: nothing written there, root's own settings, the user's kept"
