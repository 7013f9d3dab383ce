/*
 * Passes each key press to onKeyDown through raiseKeyDown, then lets the line edit apply its own
 * editing.
 */
#include "runtime/qt/text_box.h"

#include <QKeyEvent>

namespace morvex {

TextBox::TextBox(Runtime& rt, QWidget* parent, int maxLength) : QLineEdit(parent), rt_(rt)
{
    if (maxLength > 0)
        setMaxLength(maxLength);
}

void TextBox::keyPressEvent(QKeyEvent* e)
{
    raiseKeyDown(rt_, onKeyDown, e, this);
    QLineEdit::keyPressEvent(e);
}

}  // namespace morvex
