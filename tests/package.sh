#!/usr/bin/env bash
# The Debian package as apt would take it: its files, its dependencies, its
# version, stripped binaries, the udev rule with the maintainer scripts that
# reload it, the manual pages, the licence, both programs' --version, and what
# Debian's checkers say of the desktop entry, the AppStream metadata and the
# package. Skipped (77) without dpkg-deb.
set -euo pipefail
build="$1"
source_dir="$2"
command -v dpkg-deb >/dev/null || { echo "package: no dpkg-deb, skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/ka3005p-panel_*.deb)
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
for bin in ka3005p-panel ka3005p-sim; do
  if command -v readelf >/dev/null && readelf -S "$work/root/usr/bin/$bin" | grep -q '\.debug_info\|\.symtab'; then
    fail "$bin is not stripped"
  fi
done

# Both programs answer --version with the project's version, without a display.
for bin in ka3005p-panel ka3005p-sim; do
  answer=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/$bin" --version) || fail "$bin --version failed"
  [ "$answer" = "$bin $version" ] || fail "$bin --version says '$answer', not '$bin $version'"
  env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/$bin" --help | grep -q -- '--version' ||
    fail "$bin --help does not list --version"
  zcat "$work/root/usr/share/man/man1/$bin.1.gz" | sed 's/\\-/-/g' | grep -q "^\.TH .* \"$bin $version\"" ||
    fail "the manual page of $bin does not carry version $version"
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
fi
echo "package: $(basename "$deb"): files, rule, manual pages, licence, dependencies, version, stripped, validated"
echo "1 passed, 0 failed"
