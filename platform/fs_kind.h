// What kind of file system holds a folder, where that changes what a save
// can promise.
#pragma once

#include <string>

namespace morvex {

// The type of the file system that holds `folder` (as the mount table
// names it: "vfat", "fuse.fusefat" ...) when that file system cannot
// rename a file in one step that survives a power cut, as FAT cannot; empty
// for every other file system, and where the folder or the mount table
// cannot be read.
std::string renameNotAtomicOn(const std::string& folder);

}  // namespace morvex
