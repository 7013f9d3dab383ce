#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail

# librsvg2-bin rasterises the icon at build time; desktop-file-utils and
# appstream check the installed menu entry and metainfo.
packages=(g++ cmake make qt6-base-dev libgtest-dev libgl-dev librsvg2-bin desktop-file-utils appstream time "$@")
# xfsprogs makes the small XFS image on which the command line's in-place
# edits are tested where the file system shares blocks.
packages+=(xfsprogs)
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
