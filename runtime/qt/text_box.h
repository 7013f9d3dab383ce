// The text box. Provides: the key-down event with the run time's key codes,
// through Runtime::dispatch, before the text changes; an optional length
// limit. Suppresses nothing of the line edit's own editing.
#pragma once

#include "runtime/qt/control_common.h"

#include <QLineEdit>

namespace morvex {

class Runtime;

class TextBox : public QLineEdit {
public:
    TextBox(Runtime& rt, QWidget* parent = nullptr, int maxLength = 0);
    KeyHandler onKeyDown;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    Runtime& rt_;
};

}  // namespace morvex
