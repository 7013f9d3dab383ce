/*
 * Holds handle 2 on the group's path and handle 3 on the folder, recording each with OwnedHandles,
 * then runs the four-argument WriteGroup with the same folder, names, group name and callbacks.
 */
#include "runtime/group_build.h"

#include "platform/paths.h"
#include "runtime/files.h"

namespace morvex::grp {

WriteOutcome WriteGroup(FileHandles& files, const std::string& folder, const std::vector<std::string>& names,
                        const std::string& groupName, const WriteCallbacks& callbacks)
{
    OwnedHandles own(files);
    files.hold(handle::Output, joinFolder(folder, groupName));
    own.opened(handle::Output);
    files.hold(handle::Packed, folder);
    own.opened(handle::Packed);
    return WriteGroup(folder, names, groupName, callbacks);
}

}  // namespace morvex::grp
