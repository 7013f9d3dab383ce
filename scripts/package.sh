#!/usr/bin/env bash
# Builds the Debian package in build/ (cpack -G DEB) and checks it: its
# control fields, its file list against what a desktop needs, nothing outside
# /usr, and lintian's verdict: no errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
# dpkg-shlibdeps finds the dependencies; lintian judges the package.
"$root/scripts/deps.sh" dpkg-dev lintian
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
rm -f morvex_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
debs=(morvex_*.deb)
deb=${debs[0]}

echo "== $deb"
dpkg-deb -f "$deb"
echo "== files"
dpkg-deb -c "$deb" | awk '{print $1, $3, $6}'

fail=0
bad() { echo "FAIL: $*"; fail=1; }
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/morvex ./usr/share/morvex/Morvex.hlp ./usr/share/applications/org.morvex.Morvex.desktop \
         ./usr/share/metainfo/org.morvex.Morvex.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/morvex.svg \
         ./usr/share/icons/hicolor/48x48/apps/morvex.png ./usr/share/icons/hicolor/256x256/apps/morvex.png \
         ./usr/bin/morvex-grp ./usr/share/man/man1/morvex.1.gz ./usr/share/man/man1/morvex-grp.1.gz \
         ./usr/share/bash-completion/completions/morvex-grp ./usr/share/mime/packages/org.morvex.Morvex.xml \
         ./usr/share/doc/morvex/copyright ./usr/share/doc/morvex/changelog.gz; do
  grep -qxF "$f" <<<"$files" || bad "missing $f"
done
grep -v '^\./$' <<<"$files" | grep -v '^\./usr/' && bad "files outside /usr"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libqt6widgets6' <<<"$depends" || bad "Depends lacks Qt Widgets: $depends"

grep -q '^Maintainer: Morvex developers <morvex-devel@morvex.org>$' <(dpkg-deb -f "$deb") || bad "the maintainer field"

# Every tag lintian gives is printed; an error fails the package. The
# notes that stay are listed, each with its reason, in docs/testing.md.
echo "== lintian"
lintian --no-tag-display-limit "$deb" >lintian.log 2>&1 || true
cat lintian.log
grep -q '^E: ' lintian.log && bad "lintian reports errors"
[ "$fail" = 0 ] && echo "package ok: $build/$deb"
exit "$fail"
