// The commands that change a group where it is: add, remove and rename,
// and what every edit of a group shares.
#pragma once

#include "cli/args.h"
#include "platform/errors.h"
#include "platform/group_lock.h"

#include <optional>
#include <string>

namespace morvex::cli {

class GroupSource;

int addCommand(Args& a, Streams& s);
int removeCommand(Args& a, Streams& s);
int renameCommand(Args& a, Streams& s);

// Opens a group to edit: a plain file (no link, no folder) whose every entry
// lies inside it, locked first unless the edit is a dry run. Reports why not.
bool openForEdit(const Args& a, GroupSource& src, Streams& s, std::optional<GroupLock>& lock);

// How an edit or a create waits for a group another process is changing.
LockWait lockWaitOf(const Args& a);
// Reports a failure to change `group`: another process changing it in its
// own words, anything else by its description.
void reportChangeFailure(Streams& s, const std::string& group, const RtError& e, const std::string& after = {});

}  // namespace morvex::cli
