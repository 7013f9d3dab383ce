/*
 * Opens the runtime's help file at a numbered topic, owned by a given window.
 */
#include "ui/common/help.h"

#include "runtime/qt/runtime.h"

namespace morvex::MakeGroupHelp {

void ShowHelpTopic(Runtime& rt, QWidget* owner, int context) { rt.dialogs.showHelp(owner, rt.helpFile(), context); }

}  // namespace morvex::MakeGroupHelp
