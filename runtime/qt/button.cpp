#include "runtime/qt/button.h"

#include "runtime/qt/runtime.h"

namespace morvex {

Button::Button(Runtime& rt, const QString& caption, QWidget* parent) : QPushButton(caption, parent)
{
    // Enter on the focused button presses it, as on every command button;
    // a plain push button outside a dialog leaves Enter alone.
    setAutoDefault(true);
    QObject::connect(this, &QPushButton::clicked, this, [this, &rt] {
        // A mnemonic's click comes a moment after the key; a button that a
        // handler disabled in between stays unclicked.
        if (onClick && isEnabled()) {
            const auto handler = onClick;
            rt.dispatch(handler, this);
        }
    });
}

}  // namespace morvex
