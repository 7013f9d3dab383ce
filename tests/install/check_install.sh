#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a desktop needs:
# the tree, the menu entry and metainfo through their validators, the icon
# sizes, and that the installed program starts.
#   check_install.sh BUILD_DIR SOURCE_DIR PREFIX [CMAKE]
set -euo pipefail
build=$1 source=$2 prefix=$3 cmake=${4:-cmake}
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail=0
bad() { echo "FAIL: $*"; fail=1; }

expect=(
  bin/morvex
  share/morvex/Morvex.hlp
  share/applications/org.morvex.Morvex.desktop
  share/metainfo/org.morvex.Morvex.metainfo.xml
  share/icons/hicolor/scalable/apps/morvex.svg
)
sizes=(16 22 24 32 48 64 128 256)
for s in "${sizes[@]}"; do expect+=("share/icons/hicolor/${s}x${s}/apps/morvex.png"); done
for f in "${expect[@]}"; do [ -f "$prefix/$f" ] || bad "missing $f"; done
[ -x "$prefix/bin/morvex" ] || bad "bin/morvex is not executable"
cmp -s "$source/help/Morvex.hlp" "$prefix/share/morvex/Morvex.hlp" || bad "the help file differs from help/Morvex.hlp"

# Each PNG is a PNG of its folder's size (width and height from its header).
for s in "${sizes[@]}"; do
  png=$prefix/share/icons/hicolor/${s}x${s}/apps/morvex.png
  [ -f "$png" ] || continue
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || bad "$png is not a PNG"
  read -r w h < <(od -An -j16 -N8 -tu1 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$w" = "$s" ] && [ "$h" = "$s" ] || bad "$png is ${w}x${h}"
done

desktop-file-validate "$prefix/share/applications/org.morvex.Morvex.desktop" || bad "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/org.morvex.Morvex.metainfo.xml" >/dev/null ||
  { appstreamcli validate --no-net "$prefix/share/metainfo/org.morvex.Morvex.metainfo.xml"; bad "appstreamcli validate"; }
grep -qx 'Icon=morvex' "$prefix/share/applications/org.morvex.Morvex.desktop" || bad "the menu entry names another icon"
grep -qx 'Exec=morvex' "$prefix/share/applications/org.morvex.Morvex.desktop" || bad "the menu entry starts another program"

# The installed program starts and keeps running until it is stopped; a
# crash or an early exit shows as another status.
state=$(mktemp -d)
rc=0
HOME=$state XDG_STATE_HOME=$state/state QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/morvex" || rc=$?
rm -rf "$state"
[ "$rc" = 124 ] || bad "the installed program ended with status $rc instead of running"

[ "$fail" = 0 ] && echo "installed tree, validators and start: ok"
exit "$fail"
