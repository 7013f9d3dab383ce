#include "ui/common/help.h"

#include "platform/qt/runtime.h"

namespace morvex::MakeGroupHelp {

void ShowHelpTopic(Runtime& rt, QWidget* owner, int context)
{
    // Joined as text, with no test for a separator already at the end.
    rt.dialogs.showHelp(owner, rt.appDir() + "/Morvex.hlp", context);
}

}  // namespace morvex::MakeGroupHelp
