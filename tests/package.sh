#!/usr/bin/env bash
# The Debian package as apt would take it: its files, its dependencies, its
# version, the same bytes from two builds of one commit (also under umask
# 0002), binaries hardened and stripped as Debian's, the udev rule with the
# maintainer scripts that reload it, the manual pages and their options against --help, the licence, both
# programs' command lines without a display, and what Debian's checkers say of
# the desktop entry, the AppStream metadata and the package. Skipped (77)
# without dpkg-deb.
set -euo pipefail
build="$1"
source_dir="$2"
command -v dpkg-deb >/dev/null || { echo "package: no dpkg-deb, skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*"; exit 1; }

pack() { (cd "$build" && cpack -G DEB -B "$1" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }; }
pack "$work"
deb=$(ls "$work"/ka3005p-panel_*.deb)
# Reproducible: packed again later, from files with other times, the same bytes.
touch "$build"/ka3005p-panel "$build"/ka3005p-sim "$build"/man/*.gz "$build"/changelog.gz
pack "$work/again"
cmp "$deb" "$work/again/$(basename "$deb")" || fail "two builds of one commit differ"
# The same bytes under a umask that leaves the group writing (a private group per user).
(umask 0002 && pack "$work/umask")
cmp "$deb" "$work/umask/$(basename "$deb")" || {
  dpkg-deb -c "$work/umask/$(basename "$deb")" | grep -v '^-rw-r--r--\|^drwxr-xr-x\|^-rwxr-xr-x'
  fail "packed under umask 0002, the package differs"
}
epoch=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || true)
if [ -n "$epoch" ] && [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  newest=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{print $4" "$5}' | sort | tail -n 1)
  [ "$(date -u -d "$newest" +%s)" -le "$epoch" ] || fail "a file is newer ($newest) than the last commit"
fi
version=$(sed -n 's/^project(ka3005p_panel VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/ka3005p-panel ./usr/bin/ka3005p-sim \
  ./usr/share/applications/org.ka3005p.Panel.desktop \
  ./usr/share/icons/hicolor/scalable/apps/org.ka3005p.Panel.svg \
  ./usr/share/metainfo/org.ka3005p.Panel.metainfo.xml \
  ./usr/share/doc/ka3005p-panel/copyright ./usr/share/doc/ka3005p-panel/changelog.gz \
  ./usr/share/man/man1/ka3005p-panel.1.gz ./usr/share/man/man1/ka3005p-sim.1.gz \
  ./lib/udev/rules.d/70-ka3005p-panel.rules; do
  grep -qxF "$f" <<<"$files" || fail "the package lacks $f"
done

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6serialport6 libqt6widgets6 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$work/root"
# Built with Debian's hardening flags and stripped as dh_strip does.
for bin in ka3005p-panel ka3005p-sim; do
  elf="$work/root/usr/bin/$bin"
  sections=$(readelf -SW "$elf" | awk '$1 ~ /^\[/ {print ($1 == "[" ? $3 : $2)}')
  for unneeded in .debug_info .symtab .comment .note; do
    ! grep -qxF -- "$unneeded" <<<"$sections" || fail "$bin keeps its $unneeded section"
  done
  readelf -hW "$elf" | grep -c 'Type: *DYN' >/dev/null || fail "$bin is not a position-independent executable"
  readelf -lW "$elf" | grep -c 'GNU_RELRO' >/dev/null || fail "$bin has no read-only relocations"
  readelf -dW "$elf" | grep -c 'BIND_NOW\|FLAGS_1.*NOW' >/dev/null || fail "$bin is not bound at load (bindnow)"
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$bin has no stack protector"
  grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "$bin has no fortified functions"
done

# Both programs answer --version with the project's version, without a display.
# (grep -c, not -q, after a pipe: -q stops reading at the first match, and the
# writer's SIGPIPE would fail the pipeline.)
for bin in ka3005p-panel ka3005p-sim; do
  answer=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/$bin" --version) || fail "$bin --version failed"
  [ "$answer" = "$bin $version" ] || fail "$bin --version says '$answer', not '$bin $version'"
  env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/$bin" --help | grep -c -- '--version' >/dev/null ||
    fail "$bin --help does not list --version"
  zcat "$work/root/usr/share/man/man1/$bin.1.gz" | sed 's/\\-/-/g' | grep -c "^\.TH .* \"$bin $version\"" >/dev/null ||
    fail "the manual page of $bin does not carry version $version"
  # The manual page lists the options --help lists, no more and no fewer.
  helped=$(env -u DISPLAY "$work/root/usr/bin/$bin" --help | grep -o '^  --[a-z-]*' | sed 's/^ *//' | sort)
  paged=$(zcat "$work/root/usr/share/man/man1/$bin.1.gz" | sed -n '/^\.SH OPTIONS/,/^\.SH /p' |
    sed -n 's/\\-/-/g; s/^\.BI\{0,1\} \(--[a-z-]*\).*/\1/p' | sort)
  [ "$helped" = "$paged" ] || fail "$bin: --help lists $(echo $helped), the manual page $(echo $paged)"
done
# No display: one clear line and exit status 1, not Qt's abort. An unknown
# argument or a server's option given twice: one line, a hint at --help and
# exit status 2, while Qt's own options pass.
panel="$work/root/usr/bin/ka3005p-panel"
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
status=0; "${nodisplay[@]}" "$panel" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "without a display the panel ends with $status, not 1: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" = 1 ] && grep -q '^ka3005p-panel: cannot open a window: no display' "$work/err" ||
  fail "without a display the panel says: $(cat "$work/err")"
while IFS='|' read -r wrong said; do
  status=0; "${nodisplay[@]}" "$panel" $wrong >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 2 ] || fail "'$wrong' ends with $status, not 2"
  [ "$(sed -n 1p "$work/err")" = "ka3005p-panel: $said" ] &&
    [ "$(sed -n 2p "$work/err")" = "Try 'ka3005p-panel --help' for more." ] &&
    [ "$(wc -l <"$work/err")" = 2 ] || fail "'$wrong' is answered with: $(cat "$work/err")"
done <<'EOF'
--bogus|unknown argument '--bogus'
-x|unknown argument '-x'
stray|unknown argument 'stray'
--help=1|unknown argument '--help=1'
--remote 5025 --remote 5026|--remote is given more than once
--metrics=9105 --metrics=9105|--metrics is given more than once
--port ttyUSB0 --port=ttyUSB1|--port is given more than once
--port|--port takes the name of a serial port
EOF
# Both servers on one port: the second cannot listen, and the line names it.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
status=0
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" timeout 60 "${nodisplay[@]}" "$panel" \
  -platform offscreen --remote "$port" --metrics "$port" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] && grep -q "^ka3005p-panel: --metrics $port: cannot listen: " "$work/err" ||
  fail "two servers on port $port end with $status and: $(cat "$work/err")"
for qt in "-platform offscreen" "--platform offscreen" "-style=Fusion" "-reverse"; do
  status=0; "${nodisplay[@]}" "$panel" $qt --version >"$work/out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "Qt's option '$qt' is refused: $(cat "$work/out")"
done

# The udev rule: the desktop's user may open the supply's adapter, ModemManager keeps off it.
rule="$work/root/lib/udev/rules.d/70-ka3005p-panel.rules"
grep -q '^SUBSYSTEM=="tty", ATTRS{idVendor}=="0416", ATTRS{idProduct}=="5011",.*TAG+="uaccess"' "$rule" ||
  fail "the udev rule does not give the desktop's user the supply's port"
[ "$(grep -c '^SUBSYSTEM=.*0416.*5011.*ENV{ID_MM_DEVICE_IGNORE}="1"' "$rule")" = 2 ] ||
  fail "the udev rule does not keep ModemManager away from the adapter and its port"
dpkg-deb -e "$deb" "$work/control"
# The maintainer scripts, with a stand-in udevadm that notes its calls: installing
# and removing reload the rules and replay them; an upgrade's removal does not.
mkdir "$work/fakebin"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/udevadm.log" >"$work/fakebin/udevadm"
chmod +x "$work/fakebin/udevadm"
for run in "postinst configure" "postrm remove" "postrm upgrade"; do
  set -- $run
  [ -x "$work/control/$1" ] || fail "no executable $1"
  : >"$work/udevadm.log"
  PATH="$work/fakebin:$PATH" "$work/control/$1" "$2" || fail "$run failed"
  calls=$(cat "$work/udevadm.log")
  if [ "$2" = upgrade ]; then
    [ -z "$calls" ] || fail "$run called udevadm: $calls"
  else
    grep -qx 'control --reload-rules' <<<"$calls" || fail "$run does not reload the udev rules: $calls"
    grep -q '^trigger .*--subsystem-match=tty' <<<"$calls" || fail "$run does not replay the rules: $calls"
  fi
done
PATH=/nonexistent "$work/control/postinst" configure || fail "postinst fails without udevadm"

# The licence: MIT (Expat, as Debian names it) in the machine-readable copyright file and the metadata.
copyright="$work/root/usr/share/doc/ka3005p-panel/copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file does not name the Expat (MIT) licence"
grep -q 'Permission is hereby granted, free of charge' "$copyright" || fail "the copyright file lacks the licence text"
grep -q '<project_license>MIT</project_license>' "$work/root/usr/share/metainfo/org.ka3005p.Panel.metainfo.xml" ||
  fail "the AppStream metadata does not say MIT"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/root/usr/share/applications/org.ka3005p.Panel.desktop" ||
    fail "desktop-file-validate"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.ka3005p.Panel.metainfo.xml" ||
    fail "appstreamcli validate"
fi
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian reports errors"; }
  cat "$work/lintian.log"
  ! grep -q 'no-manual-page' "$work/lintian.log" || fail "lintian misses a manual page"
  ! grep -q 'manpage' "$work/lintian.log" || fail "lintian finds fault with a manual page"
  ! grep -q 'non-standard-dir-perm\|non-standard-file-perm' "$work/lintian.log" ||
    fail "lintian finds a file or folder with odd permissions"
  ! grep -q 'hardening-no\|binary-has-unneeded-section' "$work/lintian.log" ||
    fail "lintian finds the binaries built or stripped unlike Debian's"
fi
echo "package: $(basename "$deb"): reproducible, hardened, stripped; files, rule, manual pages, options, licence, dependencies, version, validated"
echo "1 passed, 0 failed"
