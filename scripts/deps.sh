#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail

# librsvg2-bin rasterises the icon at build time; desktop-file-utils and
# appstream check the installed menu entry and metainfo; qt6-multimedia-dev
# plays the preview's sounds; libpng-dev writes the PNG files of
# 'morvex-grp export' without Qt.
packages=(g++ cmake make qt6-base-dev qt6-multimedia-dev libpng-dev libgtest-dev libgl-dev librsvg2-bin desktop-file-utils appstream time "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
