// The builder's group written while the windows stay live: the engine's
// WriteGroup with the handles of the group being written (2) and of the
// file being packed (3) taken for the whole build, so that work run while
// the build yields meets them busy.
#pragma once

#include "engine/writer.h"

#include <string>
#include <vector>

namespace morvex {
class FileHandles;
}

namespace morvex::grp {

// As the engine's WriteGroup of the files `names` of `folder`; throws 55
// before anything is written when either handle is taken.
WriteOutcome WriteGroup(FileHandles& files, const std::string& folder, const std::vector<std::string>& names,
                        const std::string& groupName, const WriteCallbacks& callbacks);

}  // namespace morvex::grp
