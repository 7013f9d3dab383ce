#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a desktop needs:
# the tree, the menu entry and metainfo through their validators, the icon
# sizes, the manuals under mandoc's lint, the group type in a MIME database
# made on the prefix, the completion of morvex-grp, and that the installed
# program starts, with a group too.
#   check_install.sh BUILD_DIR SOURCE_DIR PREFIX [CMAKE]
set -euo pipefail
# A step that stops the script names itself rather than ending it silently.
trap 'echo "check_install.sh: line $LINENO stopped the check: $BASH_COMMAND"' ERR
build=$1 source=$2 prefix=$3 cmake=${4:-cmake}
here=$(cd "$(dirname "$0")" && pwd)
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
  share/man/man1/morvex.1.gz
  share/man/man1/morvex-grp.1.gz
  share/bash-completion/completions/morvex-grp
  share/mime/packages/org.morvex.Morvex.xml
  share/doc/morvex/copyright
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
grep -qx 'Exec=morvex %f' "$prefix/share/applications/org.morvex.Morvex.desktop" || bad "the menu entry starts another program"
grep -qx 'MimeType=application/x-build-engine-group;application/x-blood-rff;application/x-build-engine-pk3;' \
  "$prefix/share/applications/org.morvex.Morvex.desktop" || bad "the menu entry does not name the archive types"
grep -q '<mediatype>application/x-build-engine-group</mediatype>' "$prefix/share/metainfo/org.morvex.Morvex.metainfo.xml" ||
  bad "the metainfo does not name the group type"

# The manuals: clean under mandoc's lint at every level. A cross-reference
# to a page this machine has not installed is no fault of the page.
for page in "$prefix"/share/man/man1/*.1.gz; do
  lint=$(mandoc -T lint "$page" 2>&1 | grep -v -e 'referenced manual not found' -e 'mandoc.db' || true)
  [ -z "$lint" ] || bad "mandoc lint: $lint"
done

scratch=$(mktemp -d)
cleanup() { chmod -R u+rwx "$scratch" 2>/dev/null; rm -rf "$scratch"; }
trap cleanup EXIT
# A group of three entries, the last two named to try the completion.
(cd "$scratch" && printf A >A.ART && printf BB >B.MAP && printf C >'$(touch P)' && printf D >'W*[1]?.T' &&
  "$prefix/bin/morvex-grp" create x.GRP A.ART B.MAP '$(touch P)' 'W*[1]?.T' && cp x.GRP other.bin &&
  "$prefix/bin/morvex-grp" create y.rff A.ART B.MAP &&
  cp x.GRP 'My Mod.GRP' && cp x.GRP c.Grp && rm A.ART B.MAP '$(touch P)' 'W*[1]?.T' && touch a.txt && mkdir sub) ||
  bad "could not make the groups"

# The group type: by name in any case, and by the signature under another name.
XDG_DATA_DIRS="$prefix/share:/usr/share" update-mime-database "$prefix/share/mime" || bad "update-mime-database"
for f in x.GRP other.bin; do
  type=$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
    XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share:/usr/share" xdg-mime query filetype "$scratch/$f" 2>&1) || true
  [ "$type" = application/x-build-engine-group ] || bad "xdg-mime gives $f the type: $type"
done
# An RFF by its signature under any name; a .pk3 by its name (it is a ZIP).
# Made in sub/, whose files no completion below lists.
(cd "$scratch/sub" && printf A >A.ART && "$prefix/bin/morvex-grp" create t.grp A.ART &&
  "$prefix/bin/morvex-grp" convert t.grp r.rff && cp r.rff rff.bin && rm A.ART t.grp &&
  printf 'PK\005\006%018d' 0 | tr 0 '\000' >m.pk3) || bad "could not make the archives"
for f in r.rff:application/x-blood-rff rff.bin:application/x-blood-rff m.pk3:application/x-build-engine-pk3; do
  type=$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
    XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share:/usr/share" xdg-mime query filetype "$scratch/sub/${f%%:*}" 2>&1) || true
  [ "$type" = "${f#*:}" ] || bad "xdg-mime gives ${f%%:*} the type: $type"
done

# Completion: each command line, and what it offers (sorted, one a line).
complete_case() {
  local expected=$1
  shift
  local got
  got=$(cd "$scratch" && "$here/complete.sh" "$prefix" "$@") || true
  [ "$got" = "$expected" ] || bad "completing 'morvex-grp $*' offers [${got//$'\n'/|}], not [${expected//$'\n'/|}]"
}
nl=$'\n'
complete_case "add${nl}check${nl}convert${nl}create${nl}diff${nl}export${nl}extract${nl}import${nl}list${nl}remove${nl}rename" ''
complete_case "grp${nl}rff${nl}zip" convert --format ''
complete_case "grp${nl}rff${nl}zip" create --format ''
complete_case "My Mod.GRP${nl}a.txt${nl}c.Grp${nl}other.bin${nl}sub${nl}x.GRP${nl}y.rff" convert --format rff x.GRP ''
complete_case "export${nl}extract" ex
complete_case "--help${nl}--version" --
complete_case "My Mod.GRP${nl}c.Grp${nl}sub${nl}x.GRP${nl}y.rff" extract ''
complete_case "A.ART${nl}B.MAP" extract y.rff ''
complete_case "\$(touch P)${nl}A.ART${nl}B.MAP${nl}W\\*\\[1]\\?.T" extract 'My\ Mod.GRP' ''
complete_case "A.ART" remove -v x.GRP a
complete_case "\$(touch P)${nl}A.ART${nl}B.MAP${nl}W*[1]?.T" rename x.GRP ''
complete_case "" rename x.GRP A.ART ''
complete_case "B.MAP" export --tile 3 x.GRP b
complete_case "My Mod.GRP${nl}a.txt${nl}c.Grp${nl}other.bin${nl}sub${nl}x.GRP${nl}y.rff" export x.GRP B.MAP ''
complete_case "sub" extract -C ''
complete_case "sub" create -C ''
complete_case "--dry-run${nl}--files-from${nl}--force${nl}--help${nl}--if-changed${nl}--jobs${nl}--literal${nl}--null${nl}--overwrite${nl}--to-stdout${nl}--verbose${nl}--version" extract x.GRP --
complete_case "A.ART" extract -- x.GRP A
complete_case "A.ART" extract -j 2 x.GRP a
complete_case "" create -j ''
complete_case "" extract - ''
[ -e "$scratch/P" ] && bad "completion ran an entry name as a command"

# The installed program starts and keeps running until it is stopped; a
# crash or an early exit shows as another status.
state=$(mktemp -d)
rc=0
HOME=$state XDG_STATE_HOME=$state/state QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/morvex" || rc=$?
rm -rf "$state"
[ "$rc" = 124 ] || bad "the installed program ended with status $rc instead of running"

# Started with a group's path offscreen, it opens it and keeps running.
rc=0
HOME=$scratch XDG_STATE_HOME=$scratch/state QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/morvex" "$scratch/x.GRP" || rc=$?
[ "$rc" = 124 ] || bad "the installed program started with a group ended with status $rc instead of running"

# Help and version need no display.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/morvex" --help) || bad "morvex --help failed"
[[ $help == "Usage: morvex [GROUP]"* ]] || bad "morvex --help printed: $help"
[ "$(env -u DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/morvex" --version)" = "morvex 1.0.0" ] || bad "morvex --version"

# Started with a group's path, under a real X server where there is one: the
# browser's title names the group and its count, as after opening it by hand,
# and no box is shown.
if command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null; then
  # An X server that fails to start on a loaded machine is no fault of the
  # program: up to three tries, each one's errors kept for the report.
  xerr=$(mktemp)
  for try in 1 2 3; do
    # libxkbcommon-x11 copies the server's atom names with strndup, which a
    # sanitizer build's strict string checks stop inside that library.
    windows=$(cd / && HOME=$scratch XDG_STATE_HOME=$scratch/state \
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0" xvfb-run -a -s '-screen 0 1280x1024x24' sh -c '
      QT_QPA_PLATFORM=xcb "$1" "$2" & pid=$!
      for i in $(seq 100); do
        xwininfo -root -tree | grep -q "\"x.GRP - 4\"" && break
        sleep 0.1
      done
      xwininfo -root -tree
      kill $pid' sh "$prefix/bin/morvex" "$scratch/x.GRP" 2>"$xerr") || true
    grep -q 'Root window id' <<<"$windows" && break
  done
  grep -q 'Root window id' <<<"$windows" || { cat "$xerr"; bad "no X server could be started for the start with a group"; }
  rm -f "$xerr"
  grep -q '"x.GRP - 4"' <<<"$windows" || bad "the installed program started with a group shows no window titled x.GRP - 4"
  # Boxes are the program's windows too: the browser must be the only one.
  [ "$(grep -c '("morvex" "Morvex")' <<<"$windows")" = 1 ] || bad "the installed program started with a group shows a box"
else
  echo "no xvfb-run or xwininfo: the start with a group is checked offscreen only"
fi

[ "$fail" = 0 ] && echo "installed tree, validators and start: ok"
exit "$fail"
