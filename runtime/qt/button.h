// The command button. Provides: onClick through Runtime::dispatch, so a
// failure its handler did not trap shows one box; Enter (and Space) on the
// focused button presses it. Suppresses: the click of a mnemonic that
// arrives after a handler disabled the button.
#pragma once

#include <QPushButton>
#include <QString>
#include <functional>

namespace morvex {

class Runtime;

class Button : public QPushButton {
public:
    Button(Runtime& rt, const QString& caption, QWidget* parent = nullptr);
    std::function<void()> onClick;
};

}  // namespace morvex
