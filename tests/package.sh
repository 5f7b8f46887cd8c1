#!/usr/bin/env bash
# The Debian package as apt would take it: its files, its dependencies, its
# version, stripped binaries, and what Debian's checkers say of the desktop
# entry, the AppStream metadata and the package. Skipped (77) without dpkg-deb.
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
  ./usr/share/doc/ka3005p-panel/copyright ./usr/share/doc/ka3005p-panel/changelog.gz; do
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

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/root/usr/share/applications/org.ka3005p.Panel.desktop" ||
    fail "desktop-file-validate"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.ka3005p.Panel.metainfo.xml" ||
    fail "appstreamcli validate"
fi
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" || fail "lintian reports errors"
fi
echo "package: $(basename "$deb"): files, dependencies, version, stripped, validated"
echo "1 passed, 0 failed"
