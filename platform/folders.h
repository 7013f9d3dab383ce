// Folder paths as the folder lists keep them: the file system's bytes,
// whatever their encoding, so that a folder named on an old disk in Latin-1
// is entered exactly as it is shown.
#pragma once

#include "platform/errors.h"

#include <optional>
#include <string>

namespace morvex {

// The process's current folder. One removed under the process still gives
// the path it had (as the kernel keeps it); "/" when nothing is known.
std::string currentFolder();

// An absolute path with no "." or ".." names and no doubled or trailing
// separator, read textually as it stands; a relative one is taken from the
// current folder.
std::string cleanFolder(const std::string& path);

// Where a folder list starts on `folder`: the folder itself when it can be
// listed, else the nearest folder above it that can ("/" at worst), with the
// failure the folder itself gave.
struct ReadableFolder {
    std::string path;
    std::optional<RtError> failure;
};
ReadableFolder nearestReadable(const std::string& folder);

// A path as the lists show it: every name through nameText (UTF-8 as it is,
// anything else through Windows-1252).
std::string shownPath(const std::string& path);

}  // namespace morvex
