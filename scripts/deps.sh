#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail

# One package a line, with why; a new need joins the list.
packages=(
  g++ cmake make
  qt6-base-dev libgl-dev      # the windows (Qt's CMake files look for GL)
  qt6-multimedia-dev          # plays the preview's sounds
  libfluidsynth-dev           # renders MIDI entries to PCM in the process (optional: without it MIDI does not play)
  fluid-soundfont-gm          # the General MIDI sound font MIDI entries play with (FluidR3_GM.sf2)
  libpng-dev                  # the PNG files of 'morvex-grp export', without Qt
  libarchive-dev              # reads and writes ZIP and PK3 (one library both ways, the same code as bsdtar)
  zlib1g-dev                  # deflates the tests' hand-made ZIPs and sums their CRCs, apart from libarchive
  libgtest-dev                # the tests
  librsvg2-bin                # rasterises the icon at build time
  desktop-file-utils appstream  # validate the installed menu entry and metainfo
  time                        # GNU time: the bench reads peak memory from it
  mandoc                      # lints the manual pages
  shared-mime-info xdg-utils libfile-mimeinfo-perl  # a MIME database on the install prefix, asked for types
  bash-completion             # the functions the completion is built on
  xvfb xauth x11-utils        # the installed program started under a real X server
  strace                      # injects faults into every file system call (scripts/faultinject.sh)
  python3                     # the crash-state explorer (scripts/crashstates.py)
  dosfstools fusefat          # a small FAT disk, a file system without unnamed files or hard links
  xfsprogs                    # a small XFS image: in-place edits where the file system shares blocks
  clang-format                # holds the C++ sources to .clang-format (tests/format/check_format.sh)
  "$@")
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
