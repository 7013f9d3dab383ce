// Opening the program's help file at a numbered topic.
#pragma once

class QWidget;

namespace morvex {

class Runtime;

namespace MakeGroupHelp {
// The help file beside the executable, at `context`, owned by `owner`.
void ShowHelpTopic(Runtime& rt, QWidget* owner, int context);
}  // namespace MakeGroupHelp

}  // namespace morvex
