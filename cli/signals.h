// The signals that end morvex-grp: an interrupted save leaves nothing behind.
#pragma once

namespace morvex::cli {

// On SIGINT, SIGTERM and SIGHUP the part files of the saves in progress are
// removed, then the process ends by that same signal, so a shell shows 130,
// 143 or 129 and a script's loop stops as it would for any other command.
// A new output is written without a name until complete, so it needs no
// removing; an older file is never touched. A signal the process was
// started with ignored (a background job) stays ignored.
void removePartsOnEndingSignals();

}  // namespace morvex::cli
